// tolvane-cli reverse with one difference: the reverse patch is not flushed to disk before it is moved into
// place. Only for the benchmark, to show what that flush costs; the tool itself always flushes.
//
//   tolvane_bench_nosync SOURCE IMAGE REVERSE [--debug]

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "cli/ReverseCli.h"
#include "engine/io/SysCalls.h"

int main(int argc, char** argv) {
    CLI::App app("tolvane-cli reverse without the flush to disk", "tolvane_bench_nosync");
    tolvane::cli::ReverseCli reverse(app);
    // The arguments of tolvane-cli reverse, in the last-first order that CLI11 takes a vector in.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    arguments.insert(arguments.begin(), "reverse");
    std::reverse(arguments.begin(), arguments.end());
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    tolvane::engine::sysCalls().fsync = [](int /*fd*/) { return 0; };
    return reverse.run();
}
