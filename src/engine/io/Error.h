#pragma once

#include <stdexcept>
#include <string>

namespace tolvane::engine {

// The one error type of the engine: its text is written for the user and says what went wrong and where.
class EngineError : public std::runtime_error {
public:
    enum class Kind {
        General,
        NotFound,       // a file that was there a moment ago has gone
        Stopped,        // the caller asked the run to stop
        OutputIsImage,  // a copy was to be written over the image it is made from
    };
    // What the failed run did to the user's files, as far as the error knows. Decisions go by this, never by
    // the text.
    enum class Changes {
        Unknown,  // the text says what became of the files, or the caller must
        None,     // nothing was changed, and the text says so
    };

    explicit EngineError(const std::string& message, Kind kind = Kind::General, Changes changes = Changes::Unknown)
        : std::runtime_error(message), m_kind(kind), m_changes(changes) {}

    Kind kind() const { return m_kind; }
    bool changedNothing() const { return m_changes == Changes::None; }

    // This error, said to have changed nothing: its text gets `saying` unless it says so already.
    EngineError withNothingChanged(const std::string& saying) const {
        return changedNothing() ? *this : EngineError(what() + saying, m_kind, Changes::None);
    }

private:
    Kind m_kind;
    Changes m_changes;
};

}  // namespace tolvane::engine
