#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tolvane::engine::cue {

// A line of the sheet, kept for the messages that name it.
struct SheetLine {
    std::size_t number = 0;  // from 1
    std::string text;        // trimmed
};

struct SheetFile {
    std::string name;  // as the sheet writes it: relative to the sheet's folder
    SheetLine line;
};

struct SheetIndex {
    unsigned number = 0;
    std::uint32_t frame = 0;  // mm:ss:ff from the start of its file
    std::size_t file = 0;     // into Sheet::files: a track's pregap may end one file and INDEX 01 begin the next
    std::int64_t inFile = 0;  // bytes from the start of its file
    SheetLine line;
};

struct SheetTrack {
    unsigned number = 0;
    std::string mode;  // as the sheet writes it, in capitals: "MODE2/2352"
    std::uint32_t blockBytes = 0;
    std::uint32_t pregap = 0;   // PREGAP frames, not in any file
    std::uint32_t postgap = 0;  // POSTGAP frames, likewise
    std::vector<SheetIndex> indexes;
    SheetLine line;

    // INDEX 01, where the track starts.
    const SheetIndex& start() const;
};

// A CUE sheet read strictly: BINARY files, the track modes whose bytes are the disc's as they stand, INDEXes
// increasing, every track with its INDEX 01 and every FILE with an INDEX in it. Whatever it cannot read is an
// EngineError naming the sheet's line. What a sheet says about CD-Text, flags, codes and remarks is passed over.
//
// Written here rather than taken from Debian's CUE parser (libcue 2.2), which on the sheets of the tests read no
// CDI/2352 track (it gave that track as audio with no start and still returned the disc), printed "bad
// character" to stderr for a byte-order mark, accepted 00:99:00 as a time, tells no FILE's type (a WAVE file
// looks like a BINARY one) and names no line to the caller.
struct Sheet {
    std::vector<SheetFile> files;
    std::vector<SheetTrack> tracks;

    // `bytes` is the sheet's text; `path` names it in messages.
    static Sheet parse(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);
};

// The message for what the sheet's `line` holds that cannot be read.
std::string lineProblem(const std::filesystem::path& sheet, const SheetLine& line, const std::string& what);

}  // namespace tolvane::engine::cue
