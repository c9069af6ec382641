// The Reverse command alone, driven as tolvane-cli drives it but without the image check that tolvane-cli
// reverse runs first; the window runs no such check, so this is what the window's time compares with. With
// --no-flush the reverse patch is also not flushed to disk before it is moved into place, which leaves the walk
// itself (bench only; the tool always flushes).
//
//   tolvane_bench_command SOURCE IMAGE REVERSE [--no-flush]

#include <iostream>
#include <string_view>

#include "CliWindow.h"
#include "commands/ReverseCommand.h"
#include "engine/io/SysCalls.h"

int main(int argc, char** argv) {
    const bool noFlush = argc == 5 && std::string_view(argv[4]) == "--no-flush";
    if (argc != 4 && !noFlush) {
        std::cerr << "usage: tolvane_bench_command SOURCE IMAGE REVERSE [--no-flush]\n";
        return 2;
    }
    if (noFlush) {
        tolvane::engine::sysCalls().fsync = [](int /*fd*/) { return 0; };
    }
    tolvane::bench::CliWindow window(argv[1], argv[2], argv[3], false);
    const auto outcome = tolvane::commands::reverseCommand(window);
    if (!outcome.ok) {
        std::cerr << "tolvane_bench_command: " << outcome.message << '\n';
        return 1;
    }
    std::cout << outcome.message << '\n';
    return 0;
}
