#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::engine::chd {

// One track of a CD image as its metadata describes it, and where it lies on both sides: in the CHD's frames,
// and in the single BIN file that unpacking the image writes (each frame's data only, no subcode, no padding).
struct CdTrack {
    unsigned number = 0;
    std::string type;     // "MODE1_RAW", "MODE2_RAW", "AUDIO", ...
    std::string subtype;  // subcode kept in the image: "NONE", "RW", "RW_RAW"
    std::uint32_t frames = 0;
    std::uint32_t pregap = 0;
    std::uint32_t dataBytes = 0;   // of each frame, in the BIN
    bool audio = false;            // stored with each 16-bit sample's bytes swapped
    std::uint64_t firstFrame = 0;  // in the CHD
    std::uint64_t binOffset = 0;   // in the BIN
};

// Each track starts on a multiple of this many frames in the CHD; the padding frames are the image's own.
constexpr std::uint32_t kTrackPadding = 4;

// Parses one track entry ("TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:... PREGAP:... ..."); false when it is not
// one, or names a key that no writer of track entries uses. The positions are left for layOut().
bool parseTrack(std::string_view text, CdTrack& track);

// Places the tracks one after another on both sides; returns the frames the CHD needs for them.
std::uint64_t layOut(std::vector<CdTrack>& tracks);

}  // namespace tolvane::engine::chd
