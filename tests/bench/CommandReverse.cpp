// The Reverse command alone, driven as tolvane-cli drives it but without the image check that tolvane-cli
// reverse runs first; the window runs no such check, so this is what the window's time compares with.
//
//   tolvane_bench_command SOURCE IMAGE REVERSE

#include <iostream>

#include "cli/CliWindow.h"
#include "commands/ReverseCommand.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tolvane_bench_command SOURCE IMAGE REVERSE\n";
        return 2;
    }
    tolvane::cli::CliWindow window(argv[1], argv[2], argv[3], false);
    const auto outcome = tolvane::commands::reverseCommand(window);
    if (!outcome.ok) {
        std::cerr << "tolvane_bench_command: " << outcome.message << '\n';
        return 1;
    }
    std::cout << outcome.message << '\n';
    return 0;
}
