#pragma once

#include <stdexcept>
#include <string>

namespace tolvane::engine {

// The one error type of the engine: its text is written for the user and says what went wrong and where.
class EngineError : public std::runtime_error {
public:
    enum class Kind {
        General,
        NotFound,  // a file that was there a moment ago has gone
        Stopped,   // the caller asked the run to stop
    };

    explicit EngineError(const std::string& message, Kind kind = Kind::General)
        : std::runtime_error(message), m_kind(kind) {}

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

}  // namespace tolvane::engine
