/*
 * Reads the text of a CD track entry into a CdTrack and works out where each track lies in the CHD
 * and in the BIN. parseTrack() takes one entry at a time and sets the frame count and the bytes
 * per frame. layOut() multiplies and adds up those two values, so it needs the full list of parsed
 * tracks, in disc order.
 */
#include "engine/chd/CdTracks.h"

#include <array>
#include <charconv>
#include <utility>

namespace tolvane::engine::chd {

namespace {

struct TrackType {
    std::string_view name;
    std::uint32_t dataBytes;
};

// Names must match exactly; parseTrack() refuses an entry whose type is not listed here.
constexpr std::array<TrackType, 8> kTypes = {{
    {"MODE1", 2048},
    {"MODE1_RAW", 2352},
    {"MODE2", 2336},
    {"MODE2_FORM1", 2048},
    {"MODE2_FORM2", 2324},
    {"MODE2_FORM_MIX", 2336},
    {"MODE2_RAW", 2352},
    {"AUDIO", 2352},
}};

// The whole text must be digits: an empty value, "12x" or a number past 32 bits fails.
bool parseNumber(std::string_view text, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

bool parseTrack(std::string_view text, CdTrack& track) {
    // Entries end in a NUL where the writer counted it into the length.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    bool haveNumber = false;
    bool haveType = false;
    bool haveFrames = false;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // The last word has no space after it; emptying the text then ends the loop.
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        if (word.empty()) {
            continue;
        }
        const std::size_t colon = word.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        const std::string_view key = word.substr(0, colon);
        const std::string_view value = word.substr(colon + 1);
        std::uint32_t number = 0;
        if (key == "TRACK") {
            if (!parseNumber(value, number)) {
                return false;
            }
            track.number = number;
            haveNumber = true;
        } else if (key == "TYPE") {
            track.type = std::string(value);
            haveType = true;
        } else if (key == "SUBTYPE") {
            track.subtype = std::string(value);
        } else if (key == "FRAMES") {
            if (!parseNumber(value, track.frames)) {
                return false;
            }
            haveFrames = true;
        } else if (key == "PREGAP") {
            if (!parseNumber(value, track.pregap)) {
                return false;
            }
        } else if (key != "PGTYPE" && key != "PGSUB" && key != "POSTGAP") {
            // A key no writer uses is a damaged entry, whose values cannot be trusted to place the tracks.
            return false;
        }
    }
    // SUBTYPE and PREGAP may be absent and then keep what the caller's track held.
    if (!haveNumber || !haveType || !haveFrames) {
        return false;
    }
    for (const TrackType& type : kTypes) {
        if (type.name == track.type) {
            track.dataBytes = type.dataBytes;
            track.audio = type.name == "AUDIO";
            return true;
        }
    }
    return false;
}

std::uint64_t layOut(std::vector<CdTrack>& tracks) {
    std::uint64_t frame = 0;
    std::uint64_t bin = 0;
    for (CdTrack& track : tracks) {
        track.firstFrame = frame;
        track.binOffset = bin;
        // Rounds up to whole padding groups: 5 frames take (5 + 3) / 4 * 4 = 8 in the CHD. The BIN
        // has no padding, so `bin` grows by the 5 real frames. Widening to 64 bits first keeps
        // large counts from wrapping.
        frame += (std::uint64_t{track.frames} + kTrackPadding - 1) / kTrackPadding * kTrackPadding;
        bin += std::uint64_t{track.frames} * track.dataBytes;
    }
    return frame;
}

}  // namespace tolvane::engine::chd
