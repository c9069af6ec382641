#pragma once

// Disc images for the CHD tests: BIN/CUE sets built in code, packed and unpacked by chdman (the reference
// tool), so that each test compares what Tolvane hands out with what chdman writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/OutsideTools.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

// What a track's frames hold: kinds of content that lead chdman to each of its codecs and map entries.
enum class Fill {
    Mixed,     // runs of random, text-like, waveform and zero frames
    Random,    // incompressible: hunks stored as they are
    Waveform,  // smooth 16-bit stereo samples: FLAC's
    Repeated,  // the same few hunks over and over: copies in the map
    // For a MODE2/2352 track, sectors as a Mode 2 disc records them: Form 1 sectors with valid EDC and ECC (random,
    // text-like and zero data), Form 2 streams with and without their EDC, and empty frames, in runs that do not
    // keep to hunk edges, so that a hunk mixes frames chdman strips of sync and ECC with frames it keeps whole.
    Xa,
};

struct TrackSpec {
    std::string type;  // as a cue sheet names it: "MODE1/2352", "MODE1/2048", "MODE2/2352", "AUDIO"
    std::uint32_t frames;
    Fill fill;
};

// chdman's path; empty where it is not installed.
std::filesystem::path chdmanPath();
// Ends the test where chdman is missing: a skip, or a failure where the tools are required.
#define TOLVANE_NEEDS_CHDMAN() TOLVANE_NEED_TOOL("chdman")
// Runs chdman; throws with its output when it fails.
void runChdman(const std::vector<std::string>& arguments);

// What `chdman info` says of a CHD that two images of one disc with one layout share: sizes, codecs, the track
// entries and both SHA-1s (not the file's size, nor how each hunk was compressed). Throws where chdman fails.
std::string chdmanSummary(const std::filesystem::path& chd);

// The bytes of a track's frames, 2352 each (2048 for a cooked Mode 1 track). Mode 1 frames, and the Form 1 frames of
// Fill::Xa, get a valid header, EDC and ECC for `firstFrame` onwards, so that chdman finds their error correction
// intact and drops it.
Bytes trackBytes(const TrackSpec& track, std::uint32_t firstFrame, std::uint32_t seed);

// Writes one BIN per track and a cue sheet for them in `dir`; returns the cue sheet's path and, in `bin`, the
// bytes of all tracks one after another (what unpacking the CHD must give back).
std::filesystem::path writeDisc(const std::filesystem::path& dir, const std::vector<TrackSpec>& tracks, Bytes& bin,
                                std::uint32_t seed = 1);

// Damage of the size of one changed letter, done to a CHD's bytes, for the tests of what is refused.
// Changes `from` to `to` (as long) where it first comes in the first metadata entry's text: a track's.
void changeTrackText(Bytes& chd, const std::string& from, const std::string& to);
// Lowers the third letter of every metadata entry's tag: "CHT2" becomes "CHt2".
void changeEveryTag(Bytes& chd);
// Writes the header's SHA-1 over its data SHA-1 and its metadata as they now stand, as a writer that took them
// for right would: the damage is then for the checks past the SHA-1 to find.
void resealSha1(Bytes& chd);
// Gives an uncompressed CHD, whose SHA-1s chdman leaves zero, the data SHA-1 of its hunks and the SHA-1 over
// that and its metadata, as a writer may.
void giveUncompressedSha1(Bytes& chd);

}  // namespace tolvane::testing
