// The command-line reversal with one difference: the reverse patch is not flushed to disk before it is moved
// into place. Only for the benchmark, to show what that flush costs; the tool itself always flushes.
//
//   tolvane_bench_nosync SOURCE IMAGE REVERSE

#include <iostream>

#include "cli/CliWindow.h"
#include "commands/ReverseCommand.h"
#include "engine/SysCalls.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tolvane_bench_nosync SOURCE IMAGE REVERSE\n";
        return 2;
    }
    tolvane::engine::sysCalls().fsync = [](int /*fd*/) { return 0; };
    tolvane::cli::CliWindow window(argv[1], argv[2], argv[3], false);
    const auto outcome = tolvane::commands::reverseCommand(window);
    if (!outcome.ok) {
        std::cerr << "tolvane_bench_nosync: " << outcome.message << '\n';
        return 1;
    }
    std::cout << outcome.message << '\n';
    return 0;
}
