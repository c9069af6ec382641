#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/io/File.h"

namespace tolvane::engine {

// A CUE sheet told by its text, whatever its name: what the commands must not take for the disc it describes.
struct CueSheet {
    // The sheet's own size at most; a file past it is a disc image, however it begins.
    static constexpr std::int64_t kMaxBytes = std::int64_t{1} << 20;

    // The names of its FILE lines, in order, as the sheet writes them (relative to the sheet's folder).
    std::vector<std::string> files;

    // The sheet these bytes are: text (an optional UTF-8 byte-order mark; LF, CRLF or CR line ends; no control
    // bytes but tabs) whose every non-blank line begins with a sheet keyword, FILE among them. Nothing otherwise.
    static std::optional<CueSheet> parse(std::span<const std::uint8_t> bytes);
    // The same over a file's bytes, read past the system-call table: only a read that gives the whole file counts,
    // and a failure means "not a sheet", left for the reader chosen next to meet again.
    static std::optional<CueSheet> read(const File& file);
};

}  // namespace tolvane::engine
