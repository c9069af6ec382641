/*
 * Registers a subcommand with the parser and keeps what the usage text needs.
 */
#include "cli/Command.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace tolvane::cli {

// The parent owns the subcommand behind m_app, so it must outlive this object. chosen() means
// something only after the parent has parsed.
Command::Command(CLI::App& parent, const std::string& name, const std::string& description, std::string synopsis)
    : m_app(parent.add_subcommand(name, description)), m_name(name), m_synopsis(std::move(synopsis)) {}

std::string Command::usage() const {
    return "tolvane-cli " + m_name + " " + m_synopsis;
}

bool Command::chosen() const {
    return m_app->parsed();
}

void warn(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::cerr << "tolvane-cli: warning: " << line << '\n';
    }
}

}  // namespace tolvane::cli
