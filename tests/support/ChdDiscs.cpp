#include "support/ChdDiscs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/cd/Sector.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"

namespace tolvane::testing {

namespace {

constexpr std::size_t kSector = 2352;

void fillFrame(std::uint8_t* frame, Fill fill, std::uint32_t index, std::uint32_t seed) {
    Fill kind = fill;
    if (fill == Fill::Mixed) {
        // Runs of 24 frames (three hunks) of each kind, so that whole hunks go to each codec.
        static constexpr Fill kRuns[] = {Fill::Random, Fill::Waveform, Fill::Repeated, Fill::Random, Fill::Waveform};
        kind = kRuns[(index / 24) % 5];
        if ((index / 24) % 7 == 3) {
            std::memset(frame, 0, kSector);
            return;
        }
        if ((index / 24) % 7 == 5) {
            // Text-like: few distinct bytes, long repeats, the Huffman and LZ codecs' ground.
            for (std::size_t i = 0; i < kSector; ++i) {
                frame[i] = static_cast<std::uint8_t>("the quick brown fox "[(i * 7 + index) % 20]);
            }
            return;
        }
    }
    switch (kind) {
        case Fill::Random: {
            const Bytes bytes = randomBytes(kSector, seed * 7919 + index);
            std::memcpy(frame, bytes.data(), kSector);
            return;
        }
        case Fill::Waveform:
            for (std::size_t sample = 0; sample < kSector / 4; ++sample) {
                const double t = static_cast<double>(index * (kSector / 4) + sample) / 44100.0;
                const auto left = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
                const auto right = static_cast<std::int16_t>(7000 * std::sin(2 * M_PI * 660 * t + seed));
                frame[sample * 4 + 0] = static_cast<std::uint8_t>(left & 0xff);
                frame[sample * 4 + 1] = static_cast<std::uint8_t>((left >> 8) & 0xff);
                frame[sample * 4 + 2] = static_cast<std::uint8_t>(right & 0xff);
                frame[sample * 4 + 3] = static_cast<std::uint8_t>((right >> 8) & 0xff);
            }
            return;
        case Fill::Repeated: {
            const Bytes bytes = randomBytes(kSector, seed * 31 + index % 16);
            std::memcpy(frame, bytes.data(), kSector);
            return;
        }
        case Fill::Mixed:
            return;
    }
}

std::uint8_t bcd(unsigned value) {
    return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
}

// Sync, the address of the sector's place on the disc, mode 1, and the EDC and parity over the data there.
void makeMode1Sector(std::uint8_t* sector, std::uint32_t frame) {
    const std::span<std::uint8_t, kSector> bytes(sector, kSector);
    std::copy(engine::cd::kSync.begin(), engine::cd::kSync.end(), bytes.begin());
    const engine::cd::Msf msf = engine::cd::msfOfSector(frame);
    bytes[12] = bcd(msf.minute);
    bytes[13] = bcd(msf.second);
    bytes[14] = bcd(msf.frame);
    bytes[15] = 1;
    std::fill(bytes.begin() + 2064 + 4, bytes.begin() + 2076, std::uint8_t{0});
    engine::cd::writeCodes(bytes, engine::cd::SectorKind::Mode1, false);
}

}  // namespace

std::filesystem::path chdmanPath() {
    return findOnPath("chdman");
}

void runChdman(const std::vector<std::string>& arguments) {
    const std::filesystem::path chdman = chdmanPath();
    if (chdman.empty()) {
        throw std::runtime_error(notInstalled("chdman"));
    }
    const ProgramResult result = runProgram(chdman, arguments);
    if (result.exitCode != 0) {
        throw std::runtime_error("chdman " + arguments.front() + " failed: " + result.out + result.err);
    }
}

Bytes trackBytes(const TrackSpec& track, std::uint32_t firstFrame, std::uint32_t seed) {
    // A cooked track keeps only each sector's 2048 bytes of data.
    const std::size_t frameBytes = track.type == "MODE1/2048" ? 2048 : kSector;
    Bytes bytes(std::size_t{track.frames} * frameBytes);
    Bytes sector(kSector);
    for (std::uint32_t frame = 0; frame < track.frames; ++frame) {
        fillFrame(sector.data(), track.fill, frame, seed);
        if (track.type == "MODE1/2352") {
            makeMode1Sector(sector.data(), firstFrame + frame);
        }
        std::copy_n(sector.begin(), frameBytes, bytes.begin() + static_cast<std::ptrdiff_t>(frame * frameBytes));
    }
    return bytes;
}

std::filesystem::path writeDisc(const std::filesystem::path& dir, const std::vector<TrackSpec>& tracks, Bytes& bin,
                                std::uint32_t seed) {
    std::ostringstream cue;
    bin.clear();
    std::uint32_t frame = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::string name = "track" + std::to_string(i + 1) + ".bin";
        const Bytes bytes = trackBytes(tracks[i], frame, seed + static_cast<std::uint32_t>(i));
        writeBytes(dir / name, bytes);
        bin.insert(bin.end(), bytes.begin(), bytes.end());
        frame += tracks[i].frames;
        const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        cue << "FILE \"" << name << "\" BINARY\n  TRACK " << number << " " << tracks[i].type
            << "\n    INDEX 01 00:00:00\n";
    }
    const std::filesystem::path cuePath = dir / "disc.cue";
    std::ofstream(cuePath) << cue.str();
    return cuePath;
}

}  // namespace tolvane::testing
