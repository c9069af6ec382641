/*
 * Turns the text of a CUE sheet into a Sheet and throws an EngineError at the first thing it
 * cannot read. Sheet::parse cuts the text into trimmed lines and hands those that are not empty,
 * in order, to one Parser, whose line() picks a handler by the first word. The handlers share a
 * running position in the current file, from which index() works out where an INDEX lies in bytes.
 * What can be judged only of a finished file or track is checked when the next one begins, and in
 * finish(), which comes last because it moves the Sheet out.
 */
#include "engine/cue/Sheet.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "engine/io/CueText.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace tolvane::engine::cue {

namespace {

struct ModeRow {
    std::string_view name;
    std::uint32_t blockBytes;
};

// The modes whose blocks, as the file holds them, are the disc's bytes.
constexpr std::array<ModeRow, 6> kModes{{
    {"MODE1/2352", 2352},
    {"MODE2/2352", 2352},
    {"CDI/2352", 2352},
    {"AUDIO", 2352},
    {"MODE1/2048", 2048},
    {"MODE2/2336", 2336},
}};

// Lines a sheet may hold that say nothing about where the disc's bytes are.
constexpr std::array<std::string_view, 8> kPassedOver{"REM",       "CATALOG",    "CDTEXTFILE", "TITLE",
                                                      "PERFORMER", "SONGWRITER", "ISRC",       "FLAGS"};

// Files that hold audio in another encoding than the disc's samples.
constexpr std::array<std::string_view, 6> kEncodedAudio{"WAVE", "MP3", "AIFF", "FLAC", "OGG", "APE"};

constexpr std::uint32_t kFramesPerSecond = 75;

using cuetext::isBlank;
using cuetext::trimmed;
using cuetext::upper;

// Splits off the first word of `rest`.
std::string_view nextWord(std::string_view& rest) {
    rest = trimmed(rest);
    // With no blank left, npos becomes the whole length, so the last word is taken whole. An empty
    // `rest` gives an empty word, which the handlers refuse like a malformed one.
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    // Trimmed again so that callers can ask rest.empty() to learn whether more stands on the line.
    rest = trimmed(rest);
    return word;
}

// Takes digits alone, so a sign or an empty text gives nullopt. `maxDigits` also bounds the value:
// the callers ask for 2 or 3, at most 999, which cannot overflow.
std::optional<unsigned> number(std::string_view digits, std::size_t maxDigits) {
    if (digits.empty() || digits.size() > maxDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// mm:ss:ff, 75 frames a second.
std::optional<std::uint32_t> frames(std::string_view time) {
    // Exactly two colons are needed. If the first is missing, its npos is passed on to `second`,
    // so one test covers both.
    const std::size_t first = time.find(':');
    const std::size_t second = first == std::string_view::npos ? first : time.find(':', first + 1);
    if (second == std::string_view::npos || time.find(':', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto minutes = number(time.substr(0, first), 3);
    const std::string_view secondsText = time.substr(first + 1, second - first - 1);
    const std::string_view framesText = time.substr(second + 1);
    const auto seconds = number(secondsText, 2);
    const auto frame = number(framesText, 2);
    // Minutes may have one to three digits, seconds and frames need two: "0:02:00" is 150 frames,
    // "00:2:00" is refused. The largest time, 999:59:74, is 4499999 frames and fits in 32 bits.
    if (!minutes || !seconds || !frame || secondsText.size() != 2 || framesText.size() != 2 || *seconds >= 60 ||
        *frame >= kFramesPerSecond) {
        return std::nullopt;
    }
    return (*minutes * 60 + *seconds) * kFramesPerSecond + *frame;
}

// The reverse of frames(), for messages: 9150 frames are 122 seconds, written 02:02:00.
std::string timeOf(std::uint32_t frame) {
    std::string text;
    for (const std::uint32_t part :
         {frame / kFramesPerSecond / 60, frame / kFramesPerSecond % 60, frame % kFramesPerSecond}) {
        text += (text.empty() ? "" : ":") + std::string(part < 10 ? "0" : "") + std::to_string(part);
    }
    return text;
}

class Parser {
public:
    explicit Parser(const std::filesystem::path& path) : m_path(path) {}

    void line(const SheetLine& line) {
        // fail() reads the line through this pointer. The line is the caller's and good only
        // during this call, so what a later message has to name is copied into the sheet.
        m_line = &line;
        std::string_view rest = line.text;
        const std::string keyword = upper(nextWord(rest));
        if (keyword == "FILE") {
            file(rest);
        } else if (keyword == "TRACK") {
            track(rest);
        } else if (keyword == "INDEX") {
            index(rest);
        } else if (keyword == "PREGAP" || keyword == "POSTGAP") {
            gap(keyword, rest);
        } else if (std::find(kPassedOver.begin(), kPassedOver.end(), keyword) == kPassedOver.end()) {
            fail("not a line of a CUE sheet");
        }
    }

    // No further FILE or TRACK line comes to check the last file and track, so it is done here.
    // `lastLine` places the message when there is no FILE line to name.
    Sheet finish(std::size_t lastLine) {
        if (m_sheet.files.empty()) {
            fail(SheetLine{lastLine, ""}, "the sheet names no FILE");
        }
        endFile();
        endTrack();
        return std::move(m_sheet);
    }

private:
    [[noreturn]] void fail(const std::string& what) const { fail(*m_line, what); }
    [[noreturn]] void fail(const SheetLine& line, const std::string& what) const {
        throw EngineError(lineProblem(m_path, line, what), EngineError::Kind::General, EngineError::Changes::None);
    }

    void file(std::string_view rest) {
        std::string name;
        std::string_view type;
        if (!rest.empty() && rest.front() == '"') {
            const std::size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) {
                fail("the file's name has no closing quote");
            }
            name = std::string(rest.substr(1, close - 1));
            rest.remove_prefix(close + 1);
            type = trimmed(rest);
            if (!rest.empty() && !isBlank(rest.front())) {
                fail("the file's name is not followed by its type");
            }
        } else {
            // An unquoted name may hold blanks, as the last blank parts it from the type: FILE my
            // disc.bin BINARY names "my disc.bin".
            const std::size_t lastBlank = rest.find_last_of(" \t");
            if (lastBlank != std::string_view::npos) {
                name = std::string(trimmed(rest.substr(0, lastBlank)));
                type = trimmed(rest.substr(lastBlank));
            }
        }
        if (name.empty() || type.empty()) {
            fail("a FILE line gives a name and a type: FILE \"name.bin\" BINARY");
        }
        const std::string kind = upper(type);
        if (std::find(kEncodedAudio.begin(), kEncodedAudio.end(), kind) != kEncodedAudio.end()) {
            fail("a " + kind +
                 " file holds encoded audio, not the disc's bytes; Tolvane reads sheets whose files are "
                 "BINARY");
        }
        if (kind == "MOTOROLA") {
            fail(
                "a MOTOROLA file holds audio with its bytes swapped, not the disc's bytes as they stand; Tolvane "
                "reads sheets whose files are BINARY");
        }
        if (kind != "BINARY") {
            fail("a file type Tolvane does not read (it reads BINARY files)");
        }
        // Looks at the file before, so it must run before the push and before m_indexInFile is
        // cleared. The open track is not checked here, because its INDEX 01 may still come in the
        // new file.
        endFile();
        m_sheet.files.push_back({std::move(name), *m_line});
        m_indexInFile = false;
        m_lastFrame = 0;
        m_lastPlace = 0;
        // Bytes ahead of the new file's first INDEX are counted in blocks of the track still open,
        // unless a TRACK line comes first and sets its own size.
        m_running = m_sheet.tracks.empty() ? 0 : m_sheet.tracks.back().blockBytes;
    }

    void track(std::string_view rest) {
        if (m_sheet.files.empty()) {
            fail("a TRACK before any FILE");
        }
        const std::string_view numberText = nextWord(rest);
        const auto trackNumber = number(numberText, 2);
        if (!trackNumber || *trackNumber == 0) {
            fail("a track number is 01 to 99");
        }
        const std::string mode = upper(nextWord(rest));
        if (!rest.empty()) {
            fail("a TRACK line holds its number and mode only");
        }
        const auto row = std::find_if(kModes.begin(), kModes.end(), [&](const ModeRow& r) { return r.name == mode; });
        if (row == kModes.end()) {
            fail(
                "a track mode Tolvane does not read (it reads MODE1/2352, MODE2/2352, CDI/2352, AUDIO, MODE1/2048 "
                "and MODE2/2336)");
        }
        // Checks the track before, so it has to run before the new one is pushed.
        endTrack();
        if (!m_sheet.tracks.empty() && *trackNumber <= m_sheet.tracks.back().number) {
            fail("track numbers go up, and track " + std::to_string(m_sheet.tracks.back().number) + " came before");
        }
        SheetTrack track;
        track.number = *trackNumber;
        track.mode = mode;
        track.blockBytes = row->blockBytes;
        track.line = *m_line;
        m_sheet.tracks.push_back(std::move(track));
        // Once the file has had an INDEX, the bytes up to the new track's first INDEX still belong
        // to the track before, so its block size stays in force.
        if (!m_indexInFile) {
            m_running = row->blockBytes;
        }
    }

    void index(std::string_view rest) {
        if (m_sheet.tracks.empty()) {
            fail("an INDEX before any TRACK");
        }
        SheetTrack& track = m_sheet.tracks.back();
        const auto indexNumber = number(nextWord(rest), 2);
        const auto frame = frames(nextWord(rest));
        if (!indexNumber || !frame || !rest.empty()) {
            fail("an INDEX line is INDEX nn mm:ss:ff (75 frames a second)");
        }
        // Each later number is exactly one more: 00, 01, 02 passes, 01, 03 does not. A track with
        // INDEX 00 alone passes here and is caught by endTrack().
        if (track.indexes.empty() ? *indexNumber > 1 : *indexNumber != track.indexes.back().number + 1) {
            fail(track.indexes.empty() ? "a track's first INDEX is 00 or 01"
                                       : "INDEX numbers go up by one, and INDEX " +
                                             std::to_string(track.indexes.back().number) + " came before");
        }
        // This also keeps the unsigned subtraction below from wrapping. A file's first INDEX is
        // exempt, so it may stand at 00:00:00.
        if (m_indexInFile && *frame <= m_lastFrame) {
            fail("INDEX times go up within a file, and the INDEX before is at " + timeOf(m_lastFrame));
        }
        // Only the stretch since the last INDEX is counted in m_running's blocks, so block sizes
        // may differ within a file. After a MODE1/2048 track from frame 0, an AUDIO track's INDEX
        // 00 at frame 150 lies at 150 * 2048 = 307200, and its INDEX 01 at frame 300 lies at
        // 307200 + 150 * 2352 = 660000.
        const std::int64_t place =
            m_lastPlace + static_cast<std::int64_t>(*frame - m_lastFrame) * static_cast<std::int64_t>(m_running);
        track.indexes.push_back({*indexNumber, *frame, m_sheet.files.size() - 1, place, *m_line});
        m_indexInFile = true;
        m_lastFrame = *frame;
        m_lastPlace = place;
        m_running = track.blockBytes;
    }

    // These lengths leave the running position alone, since their frames take up no bytes of a
    // file.
    void gap(const std::string& keyword, std::string_view rest) {
        if (m_sheet.tracks.empty()) {
            fail("a " + keyword + " outside a TRACK");
        }
        SheetTrack& track = m_sheet.tracks.back();
        const auto length = frames(nextWord(rest));
        if (!length || !rest.empty()) {
            fail("a " + keyword + " line is " + keyword + " mm:ss:ff (75 frames a second)");
        }
        if (keyword == "PREGAP") {
            if (!track.indexes.empty()) {
                fail("a PREGAP comes before the track's INDEX lines");
            }
            track.pregap = *length;
        } else {
            if (track.indexes.empty()) {
                fail("a POSTGAP comes after the track's INDEX lines");
            }
            track.postgap = *length;
        }
    }

    void endFile() const {
        if (!m_sheet.files.empty() && !m_indexInFile) {
            fail(m_sheet.files.back().line, "no INDEX says where a track lies in this file");
        }
    }

    void endTrack() const {
        if (m_sheet.tracks.empty()) {
            return;
        }
        const SheetTrack& track = m_sheet.tracks.back();
        if (std::none_of(track.indexes.begin(), track.indexes.end(),
                         [](const SheetIndex& i) { return i.number == 1; })) {
            fail(track.line, "the track has no INDEX 01, which says where it starts");
        }
    }

    // A reference, so the path given to the constructor has to outlive the parser.
    const std::filesystem::path& m_path;
    const SheetLine* m_line = nullptr;
    Sheet m_sheet;
    bool m_indexInFile = false;     // the current file has had an INDEX
    std::uint32_t m_lastFrame = 0;  // of the current file's last INDEX
    std::int64_t m_lastPlace = 0;   // its bytes into the file
    std::uint32_t m_running = 0;    // the block size of the track the bytes after it belong to
};

}  // namespace

// Needs a track that has an INDEX 01, since the result of find_if is dereferenced untested.
// endTrack() sees to that for the tracks of a parsed sheet.
const SheetIndex& SheetTrack::start() const {
    return *std::find_if(indexes.begin(), indexes.end(), [](const SheetIndex& i) { return i.number == 1; });
}

// The line's text is cut at 80 bytes, and left out together with its brackets when empty. A full
// stop is added unless `what` already ends with one.
std::string lineProblem(const std::filesystem::path& sheet, const SheetLine& line, const std::string& what) {
    constexpr std::size_t kShown = 80;
    std::string text = line.text.size() > kShown ? line.text.substr(0, kShown) + "..." : line.text;
    return quoted(sheet) + ", line " + std::to_string(line.number) + (text.empty() ? "" : " (" + text + ")") + ": " +
           what + (what.ends_with('.') ? "" : ".");
}

Sheet Sheet::parse(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    std::string_view text =
        cuetext::withoutByteOrderMark(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    Parser parser(path);
    std::size_t number = 0;
    while (!text.empty()) {
        // Blank lines are counted though they are not parsed; rewrittenSheet() finds the FILE
        // lines by these numbers.
        ++number;
        const SheetLine line{number, std::string(trimmed(cuetext::nextLine(text)))};
        if (std::any_of(line.text.begin(), line.text.end(), cuetext::isControl)) {
            // The line is passed with an empty text, so the control byte is not repeated in the
            // message.
            throw EngineError(lineProblem(path, {number, ""}, "a control byte in the text"), EngineError::Kind::General,
                              EngineError::Changes::None);
        }
        if (!line.text.empty()) {
            parser.line(line);
        }
    }
    return parser.finish(number);
}

}  // namespace tolvane::engine::cue
