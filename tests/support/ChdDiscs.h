#pragma once

// Disc images for the CHD tests: BIN/CUE sets built in code, packed and unpacked by chdman (the reference
// tool), so that each test compares what Tolvane hands out with what chdman writes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace tolvane::testing {

// What a track's frames hold: kinds of content that lead chdman to each of its codecs and map entries.
enum class Fill {
    Mixed,     // runs of random, text-like, waveform and zero frames
    Random,    // incompressible: hunks stored as they are
    Waveform,  // smooth 16-bit stereo samples: FLAC's
    Repeated,  // the same few hunks over and over: copies in the map
};

struct TrackSpec {
    std::string type;  // as a cue sheet names it: "MODE1/2352", "MODE1/2048", "MODE2/2352", "AUDIO"
    std::uint32_t frames;
    Fill fill;
};

// chdman's path; empty where it is not installed.
std::filesystem::path chdmanPath();
// Whether TOLVANE_REQUIRE_TOOLS=1 asks that tests needing an outside tool fail where it is missing.
bool toolsRequired();

// In a test body: skips the test where chdman is not installed, or fails it where tools are required.
#define TOLVANE_NEED_CHDMAN()                                                                              \
    do {                                                                                                   \
        if (::tolvane::testing::chdmanPath().empty()) {                                                    \
            if (::tolvane::testing::toolsRequired()) {                                                     \
                FAIL() << "chdman (mame-tools) is not installed, and TOLVANE_REQUIRE_TOOLS=1 asks for it"; \
            }                                                                                              \
            GTEST_SKIP() << "chdman (mame-tools) is not installed (scripts/setup.sh installs it)";         \
        }                                                                                                  \
    } while (false)
// Runs chdman; throws with its output when it fails.
void runChdman(const std::vector<std::string>& arguments);

// The bytes of a track's frames, 2352 each (2048 for a cooked Mode 1 track). Mode 1 frames get a valid header, EDC and
// ECC for `firstFrame` onwards, so that chdman finds their error correction intact and drops it.
Bytes trackBytes(const TrackSpec& track, std::uint32_t firstFrame, std::uint32_t seed);

// Writes one BIN per track and a cue sheet for them in `dir`; returns the cue sheet's path and, in `bin`, the
// bytes of all tracks one after another (what unpacking the CHD must give back).
std::filesystem::path writeDisc(const std::filesystem::path& dir, const std::vector<TrackSpec>& tracks, Bytes& bin,
                                std::uint32_t seed = 1);

}  // namespace tolvane::testing
