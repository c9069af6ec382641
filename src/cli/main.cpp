/*
 * Passes the arguments to runCli() and exits with its status.
 */
#include "cli/Program.h"

int main(int argc, char** argv) {
    return tolvane::cli::runCli(argc, argv);
}
