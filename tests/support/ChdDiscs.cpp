/*
 * Builds disc images with known content for the CHD tests, runs chdman on request, and edits the
 * bytes of finished CHDs. writeDisc asks trackBytes for each track, which fills frame after frame
 * and then adds headers and codes where the track type calls for them. Content depends only on the
 * seed and the frame's index in its track, while sector addresses follow the frame's place on the
 * whole disc. The editing functions share getBig for the header, map and metadata fields; an edit
 * of the metadata leaves the stored SHA-1 as it was until resealSha1 is called.
 */
#include "support/ChdDiscs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/cd/Sector.h"
#include "engine/chd/ChdHeader.h"
#include "engine/chd/ChdImage.h"
#include "engine/chd/Sha1.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"

namespace tolvane::testing {

namespace {

constexpr std::size_t kSector = 2352;

// Fills all 2352 bytes from the fill, index and seed alone, so the same arguments give the same
// frame again. For Mixed the index first picks a run: frame 50 is in run 2 and so Repeated, while
// frame 130 is in run 5 and becomes text.
void fillFrame(std::uint8_t* frame, Fill fill, std::uint32_t index, std::uint32_t seed) {
    Fill kind = fill;
    if (fill == Fill::Mixed) {
        // Runs of 24 frames (three hunks) of each kind, so that whole hunks go to each codec.
        static constexpr Fill kRuns[] = {Fill::Random, Fill::Waveform, Fill::Repeated, Fill::Random, Fill::Waveform};
        kind = kRuns[(index / 24) % 5];
        // These two cases override the table above. As the table repeats every 5 runs and they
        // repeat every 7, the whole pattern comes round after 35 runs, or 840 frames.
        if ((index / 24) % 7 == 3) {
            std::memset(frame, 0, kSector);
            return;
        }
        if ((index / 24) % 7 == 5) {
            // Text-like: few distinct bytes, long repeats, the Huffman and LZ codecs' ground.
            for (std::size_t i = 0; i < kSector; ++i) {
                // The text has 20 characters before its terminator, so the index stays inside it.
                // A step of 7 shares no factor with 20, so all 20 characters come up before the
                // pattern repeats.
                frame[i] = static_cast<std::uint8_t>("the quick brown fox "[(i * 7 + index) % 20]);
            }
            return;
        }
    }
    switch (kind) {
        case Fill::Random: {
            // Each frame of a track gets its own random seed: with seed 1, frame 0 uses 7919 and
            // frame 1 uses 7920.
            const Bytes bytes = randomBytes(kSector, seed * 7919 + index);
            std::memcpy(frame, bytes.data(), kSector);
            return;
        }
        case Fill::Waveform:
            for (std::size_t sample = 0; sample < kSector / 4; ++sample) {
                // Time runs on from frame to frame, 588 stereo samples each, so frame 1 starts at
                // sample 588 and the tones have no jump at frame edges.
                const double t = static_cast<double>(index * (kSector / 4) + sample) / 44100.0;
                const auto left = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
                const auto right = static_cast<std::int16_t>(7000 * std::sin(2 * M_PI * 660 * t + seed));
                // CD audio order: left before right, low byte before high byte.
                frame[sample * 4 + 0] = static_cast<std::uint8_t>(left & 0xff);
                frame[sample * 4 + 1] = static_cast<std::uint8_t>((left >> 8) & 0xff);
                frame[sample * 4 + 2] = static_cast<std::uint8_t>(right & 0xff);
                frame[sample * 4 + 3] = static_cast<std::uint8_t>((right >> 8) & 0xff);
            }
            return;
        case Fill::Repeated: {
            // Only 16 different frames come out for one seed: frame 16 equals frame 0, so hunks of
            // 8 frames repeat every second hunk.
            const Bytes bytes = randomBytes(kSector, seed * 31 + index % 16);
            std::memcpy(frame, bytes.data(), kSector);
            return;
        }
        // Mixed has been turned into another kind above, and trackBytes sends Xa to makeXaSector
        // instead.
        case Fill::Mixed:
        case Fill::Xa:
            return;
    }
}

// Packs two decimal digits into one byte, 42 becoming 0x42; the value must be below 100.
std::uint8_t bcd(unsigned value) {
    return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
}

// Sync and the address of the sector's place on the disc, in BCD, and the mode.
void writeHeader(std::uint8_t* sector, std::uint32_t frame, std::uint8_t mode) {
    // The header takes bytes 0 to 15: twelve of sync, three of address and the mode. Whatever the
    // fill put there is overwritten.
    std::copy(engine::cd::kSync.begin(), engine::cd::kSync.end(), sector);
    const engine::cd::Msf msf = engine::cd::msfOfSector(frame);
    sector[12] = bcd(msf.minute);
    sector[13] = bcd(msf.second);
    sector[14] = bcd(msf.frame);
    sector[15] = mode;
}

// Sync, the address of the sector's place on the disc, mode 1, and the EDC and parity over the data there.
void makeMode1Sector(std::uint8_t* sector, std::uint32_t frame) {
    const std::span<std::uint8_t, kSector> bytes(sector, kSector);
    writeHeader(sector, frame, 1);
    // The eight bytes from 2068 to 2075, between the EDC and the parity, must be zero in Mode 1.
    // The parity covers them, so they are cleared before the codes are computed.
    std::fill(bytes.begin() + 2064 + 4, bytes.begin() + 2076, std::uint8_t{0});
    engine::cd::writeCodes(bytes, engine::cd::SectorKind::Mode1, false);
}

// A Mode 2 sector as an XA disc holds it, from the frame's `index` within its track; `frame` is its place on the
// disc. Runs of 5 frames of each kind, across the edges of hunks of 8 or 4 frames.
void makeXaSector(std::uint8_t* sector, std::uint32_t index, std::uint32_t frame, std::uint32_t seed) {
    const std::span<std::uint8_t, kSector> bytes(sector, kSector);
    enum class Kind { Form1Random, Form2WithEdc, Form1Text, Form2WithoutEdc, Form1Zeros, Empty, Form2Zeros };
    static constexpr Kind kRuns[] = {Kind::Form1Random,     Kind::Form2WithEdc, Kind::Form1Text, Kind::Form1Random,
                                     Kind::Form2WithoutEdc, Kind::Form1Zeros,   Kind::Empty,     Kind::Form2Zeros};
    // Eight runs of 5 frames make a cycle of 40: index 30 falls in run 6, an empty frame, and
    // index 40 starts over with random Form 1 data.
    const Kind kind = kRuns[(index / 5) % std::size(kRuns)];
    // Clearing the whole sector first gives the zero kinds their data and leaves zeros in the last
    // four bytes of a Form 2 sector written without its EDC.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (kind == Kind::Empty) {
        return;  // a frame of zeros: no sync, nothing to strip
    }
    writeHeader(sector, frame, 2);
    const bool form2 = kind == Kind::Form2WithEdc || kind == Kind::Form2WithoutEdc || kind == Kind::Form2Zeros;
    // File 1, channel 0, the submode's data or form 2 bit, coding 0; twice.
    const std::array<std::uint8_t, 4> subheader = {1, 0, static_cast<std::uint8_t>(form2 ? 0x64 : 0x08), 0};
    std::copy(subheader.begin(), subheader.end(), bytes.begin() + 16);
    std::copy(subheader.begin(), subheader.end(), bytes.begin() + 20);
    // Data starts at byte 24, after the doubled subheader. Form 2's 2324 bytes end at 2348, which
    // leaves exactly the four bytes of the EDC.
    const std::size_t dataBytes = form2 ? 2324 : 2048;
    if (kind == Kind::Form1Random || kind == Kind::Form2WithoutEdc) {
        const Bytes data = randomBytes(dataBytes, seed * 7919 + index);
        std::copy(data.begin(), data.end(), bytes.begin() + 24);
    } else if (kind == Kind::Form1Text) {
        for (std::size_t i = 0; i < dataBytes; ++i) {
            bytes[24 + i] = static_cast<std::uint8_t>("the quick brown fox "[(i * 7 + index) % 20]);
        }
    } else if (kind == Kind::Form2WithEdc) {
        // A stream of smooth samples, as XA audio and video streams compress.
        for (std::size_t i = 0; i < dataBytes; ++i) {
            // The sine swings between 28 and 228, so the cast to a byte never wraps.
            bytes[24 + i] = static_cast<std::uint8_t>(128 + 100 * std::sin(static_cast<double>(index * 31 + i) / 40));
        }
    }
    if (kind == Kind::Form2WithoutEdc || kind == Kind::Form2Zeros) {
        return;  // the optional EDC left out
    }
    // The codes are computed over the header, subheader or data already in place, so this has to
    // be the last write to the sector.
    engine::cd::writeCodes(bytes, form2 ? engine::cd::SectorKind::Mode2Form2 : engine::cd::SectorKind::Mode2Form1,
                           form2);
}

}  // namespace

std::filesystem::path chdmanPath() {
    return findOnPath("chdman");
}

// The first argument names the chdman command in the error message, so the list must not be empty.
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

std::string chdmanSummary(const std::filesystem::path& chd) {
    const std::filesystem::path chdman = chdmanPath();
    if (chdman.empty()) {
        throw std::runtime_error(notInstalled("chdman"));
    }
    const ProgramResult run = runProgram(chdman, {"info", "-v", "-i", chd.string()});
    if (run.exitCode != 0) {
        throw std::runtime_error("chdman info failed: " + run.out + run.err);
    }
    std::string kept;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // A line is kept if it holds one of these words anywhere, so "SHA1" catches the data
        // SHA-1's line as well as the overall one. The break keeps a line that matches two words
        // from being added twice.
        for (const char* key :
             {"Logical size", "Hunk Size", "Unit Size", "Compression", "SHA1", "Metadata", "TRACK:"}) {
            if (line.find(key) != std::string::npos) {
                kept += line + "\n";
                break;
            }
        }
    }
    return kept;
}

// The fill takes the frame's index within the track, while the header takes firstFrame plus that
// index. A track that moves on the disc therefore keeps its content and changes only its addresses
// and codes.
Bytes trackBytes(const TrackSpec& track, std::uint32_t firstFrame, std::uint32_t seed) {
    // A cooked track keeps only each sector's 2048 bytes of data.
    const std::size_t frameBytes = track.type == "MODE1/2048" ? 2048 : kSector;
    Bytes bytes(std::size_t{track.frames} * frameBytes);
    Bytes sector(kSector);
    for (std::uint32_t frame = 0; frame < track.frames; ++frame) {
        if (track.fill == Fill::Xa) {
            makeXaSector(sector.data(), frame, firstFrame + frame, seed);
        } else {
            fillFrame(sector.data(), track.fill, frame, seed);
        }
        // Comes after the fill, whose bytes 16 to 2063 stay as the sector's data; the header and
        // the codes replace the rest. Even a zero frame of the Mixed fill thus becomes a full Mode
        // 1 sector.
        if (track.type == "MODE1/2352") {
            makeMode1Sector(sector.data(), firstFrame + frame);
        }
        std::copy_n(sector.begin(), frameBytes, bytes.begin() + static_cast<std::ptrdiff_t>(frame * frameBytes));
    }
    return bytes;
}

namespace {

// Reads a big-endian number of the given width. A header field that falls past the end of a short
// file gives an exception with a plain message instead of a stray read.
std::uint64_t getBig(const Bytes& bytes, std::size_t at, std::size_t width) {
    if (at + width > bytes.size()) {
        throw std::runtime_error("not a CHD whole enough to damage");
    }
    return engine::chd::readBig(bytes, at, width);
}

// Walks the chain of metadata entries from the header's offset until a next offset of 0, keeping
// their order. For an entry at 1000 the tag is at 1000, the flags at 1004, the 3-byte length at
// 1005, the next offset at 1008 and the data from 1016.
std::vector<engine::chd::ChdImage::Metadata> metadataOf(const Bytes& chd) {
    std::vector<engine::chd::ChdImage::Metadata> metadata;
    for (std::uint64_t at = getBig(chd, engine::chd::ChdHeader::Offsets::metadataOffset, 8); at != 0;
         at = getBig(chd, at + 8, 8)) {
        engine::chd::ChdImage::Metadata item;
        item.tag = static_cast<std::uint32_t>(getBig(chd, at, 4));
        item.flags = chd[at + 4];
        const std::size_t length = getBig(chd, at + 5, 3);
        item.data.assign(chd.begin() + static_cast<std::ptrdiff_t>(at + 16),
                         chd.begin() + static_cast<std::ptrdiff_t>(at + 16 + length));
        metadata.push_back(std::move(item));
    }
    return metadata;
}

}  // namespace

void changeTrackText(Bytes& chd, const std::string& from, const std::string& to) {
    const std::size_t entry = getBig(chd, engine::chd::ChdHeader::Offsets::metadataOffset, 8);
    const std::size_t length = getBig(chd, entry + 5, 3);
    const std::string text(chd.begin() + static_cast<std::ptrdiff_t>(entry + 16),
                           chd.begin() + static_cast<std::ptrdiff_t>(entry + 16 + length));
    const std::size_t at = text.find(from);
    // The new text must be as long as the old, since it is written in place: the entry's length
    // and the offsets of all that follows stay valid.
    if (at == std::string::npos || from.size() != to.size()) {
        throw std::runtime_error("no \"" + from + "\" to change in \"" + text + "\"");
    }
    std::copy(to.begin(), to.end(), chd.begin() + static_cast<std::ptrdiff_t>(entry + 16 + at));
}

void changeEveryTag(Bytes& chd) {
    for (std::uint64_t at = getBig(chd, engine::chd::ChdHeader::Offsets::metadataOffset, 8); at != 0;
         at = getBig(chd, at + 8, 8)) {
        // Only a byte of the tag changes, so the length and next offset that the loop reads
        // afterwards are untouched. A letter already in lower case, or a digit, stays as it is.
        chd[at + 2] = static_cast<std::uint8_t>(std::tolower(chd[at + 2]));
    }
}

void resealSha1(Bytes& chd) {
    using Offsets = engine::chd::ChdHeader::Offsets;
    engine::chd::Sha1Digest raw{};
    std::copy_n(chd.begin() + Offsets::rawSha1, raw.size(), raw.begin());
    // The data SHA-1 is taken from the header as it stands, not computed from the hunks. Changes
    // to the metadata or to that field must come before this call to be covered by it.
    const engine::chd::Sha1Digest overall = engine::chd::ChdImage::overallSha1(raw, metadataOf(chd));
    std::copy(overall.begin(), overall.end(), chd.begin() + Offsets::sha1);
}

void giveUncompressedSha1(Bytes& chd) {
    using Offsets = engine::chd::ChdHeader::Offsets;
    // A first codec of zero marks a CHD without compression, the only kind whose map has the plain
    // 4-byte entries read below.
    if (getBig(chd, Offsets::codecs, 4) != 0) {
        throw std::runtime_error("not an uncompressed CHD");
    }
    const std::uint64_t logical = getBig(chd, Offsets::logicalBytes, 8);
    const std::uint64_t map = getBig(chd, Offsets::mapOffset, 8);
    const std::size_t hunkBytes = getBig(chd, Offsets::hunkBytes, 4);
    // Its map: each hunk's place in the file in hunks, 0 for one never written (zeros).
    engine::chd::Sha1 sha1;
    const Bytes zeros(hunkBytes, 0);
    for (std::uint64_t hunk = 0; hunk * hunkBytes < logical; ++hunk) {
        const std::uint64_t block = getBig(chd, map + hunk * 4, 4);
        // The last hunk counts only up to the logical size: with hunks of 4096 bytes and 10000
        // logical bytes, the third hunk adds 1808.
        const auto here = static_cast<std::size_t>(std::min<std::uint64_t>(hunkBytes, logical - hunk * hunkBytes));
        if (block == 0) {
            sha1.update(std::span(zeros).first(here));
        } else {
            // Read only for its bounds check: subspan does none, so a hunk whose last byte lies
            // past the file's end must throw here first.
            getBig(chd, block * hunkBytes + here - 1, 1);
            sha1.update(std::span(chd).subspan(block * hunkBytes, here));
        }
    }
    const engine::chd::Sha1Digest raw = sha1.finish();
    std::copy(raw.begin(), raw.end(), chd.begin() + Offsets::rawSha1);
    // resealSha1 reads the data SHA-1 back from the header, so it has to follow the copy above.
    resealSha1(chd);
}

std::filesystem::path writeDisc(const std::filesystem::path& dir, const std::vector<TrackSpec>& tracks, Bytes& bin,
                                std::uint32_t seed) {
    std::ostringstream cue;
    bin.clear();
    std::uint32_t frame = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::string name = "track" + std::to_string(i + 1) + ".bin";
        // Each track gets its own seed, so two tracks of the same fill differ. The frame count
        // carries on from track to track: after 800 frames, the second track's addresses start at
        // frame 800.
        const Bytes bytes = trackBytes(tracks[i], frame, seed + static_cast<std::uint32_t>(i));
        writeBytes(dir / name, bytes);
        bin.insert(bin.end(), bytes.begin(), bytes.end());
        frame += tracks[i].frames;
        const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        // Every track has a file of its own, so its INDEX 01 is at the start of that file whatever
        // the track's place on the disc.
        cue << "FILE \"" << name << "\" BINARY\n  TRACK " << number << " " << tracks[i].type
            << "\n    INDEX 01 00:00:00\n";
    }
    const std::filesystem::path cuePath = dir / "disc.cue";
    // The temporary stream closes at the end of this statement, so the sheet is on disk before its
    // path is returned.
    std::ofstream(cuePath) << cue.str();
    return cuePath;
}

}  // namespace tolvane::testing
