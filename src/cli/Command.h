#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tolvane::cli {

// One command of tolvane-cli. The program keeps them in one list: it parses through them, builds the usage text
// from their synopses and runs the chosen one (see Program.cpp).
class Command {
public:
    Command(CLI::App& parent, const std::string& name, const std::string& description, std::string synopsis);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    Command(Command&&) = delete;
    Command& operator=(Command&&) = delete;
    virtual ~Command() = default;

    const std::string& name() const { return m_name; }
    // "tolvane-cli NAME ARGUMENTS...", as the usage text shows it.
    std::string usage() const;
    bool chosen() const;
    // Commands that write files: a stop signal asks them to stop instead of killing the process.
    virtual bool writes() const { return false; }

    // Returns the exit status. What it throws is reported by the program, as a failed run.
    virtual int run() = 0;

protected:
    // Where the command's options go.
    CLI::App& options() { return *m_app; }

private:
    CLI::App* m_app;
    std::string m_name;
    std::string m_synopsis;
};

// Each line on stderr as a warning of tolvane-cli's.
void warn(const std::vector<std::string>& lines);

}  // namespace tolvane::cli
