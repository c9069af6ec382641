#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/ReverseCli.h"

int main(int argc, char** argv) {
    CLI::App app("Tolvane: makes undo patches for PPF 2.0 patches", "tolvane-cli");
    app.set_version_flag("--version", std::string("tolvane-cli ") + TOLVANE_VERSION);
    app.require_subcommand(1);
    tolvane::cli::ReverseCli reverse(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "tolvane-cli: " << e.what() << '\n'
                  << "usage: tolvane-cli reverse SOURCE IMAGE [REVERSE] [--debug]   (see tolvane-cli --help)\n";
        return 2;
    }
    if (reverse.chosen()) {
        return reverse.run();
    }
    return 2;
}
