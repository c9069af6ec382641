/*
 * Times the command-line tool on a generated multi-track disc given as a CUE sheet and again as
 * one merged BIN, and checks that both routes yield the same bytes. makeCueCase writes the track
 * files and the merged image in one pass, feeding each sector before and after its change to
 * PatchMaker, which grows a PPF and a BPS patch side by side. cueBenchmark builds the commands,
 * has timeRounds run them, and watches the track files through FileStamp after in-place runs.
 * Applies and undos alter the set itself, so they must come in pairs for the kept files to stay
 * usable.
 */
#include "CueBench.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "BenchTools.h"
#include "engine/cd/Sector.h"

namespace fs = std::filesystem;

namespace tolvane::bench {
namespace {

namespace cd = engine::cd;

constexpr int kAudioTracks = 10;
// A sheet's second audio track (track 5) is the one the patches change besides the data track.
constexpr int kPatchedAudio = 5;
constexpr std::int64_t kPregap = 150;            // an audio track's INDEX 00, kept in its file as Redump dumps keep it
constexpr std::int64_t kFirstChangedData = 100;  // past sector 16, which a PPF 3.0 block check copies
constexpr std::int64_t kChangedDataEvery = 256;
// Past the 150-sector pregap, and 200 + 64 = 264 stays inside even the shortest audio track
// makeCueCase allows, 300 sectors.
constexpr std::int64_t kChangedAudioAt = 200;
constexpr std::int64_t kChangedAudioSectors = 64;

// Paths and sizes follow from the folder and the requested sector count alone, so they are the
// same whether the files are written or reused.
struct CueCase {
    fs::path sheet;
    fs::path merged;
    fs::path ppf;
    fs::path bps;
    std::vector<fs::path> tracks;  // tracks[0] is the data track
    std::int64_t dataSectors = 0;
    std::int64_t audioSectors = 0;  // each, its pregap included
    std::int64_t changedSectors = 0;
};

// The patches of the merged disc, made a sector at a time as the disc is written: each run of changed bytes is a
// PPF record (at most 255 bytes) and a BPS target read after a source read of the bytes before it.
class PatchMaker {
public:
    PatchMaker() {
        const std::string description = "Bench Game (USA) translation";
        m_ppf = {'P', 'P', 'F', '3', '0', 2};
        for (std::size_t i = 0; i < 50; ++i) {
            m_ppf.push_back(i < description.size() ? static_cast<std::uint8_t>(description[i]) : ' ');
        }
        m_ppf.insert(m_ppf.end(), {0, 1, 0, 0});
        // The block is reserved now, at byte 6 + 50 + 4 = 60, and filled once sector() is handed
        // the part of the disc it copies.
        m_blockAt = m_ppf.size();
        m_ppf.resize(m_ppf.size() + 1024);
        // The total size is not known yet, so finish() replaces these four bytes with the full
        // head.
        m_bps = {'B', 'P', 'S', '1'};
        m_sourceCrc = ::crc32(0, nullptr, 0);
        m_targetCrc = m_sourceCrc;
    }

    // `original` and `patched` are the sector at `offset` on the merged disc.
    void sector(std::int64_t offset, const std::uint8_t* original, const std::uint8_t* patched) {
        // Calls must follow disc order without gaps, as both checksums and m_done carry on from
        // the previous sector.
        constexpr std::int64_t kBlockCheckAt = 0x9320;
        // True for sector 16 alone: 0x9320 is 37664 = 16 * 2352 + 32, so the 1024 bytes lie within
        // that one sector.
        if (offset <= kBlockCheckAt && kBlockCheckAt + 1024 <= offset + std::int64_t{cd::kSectorSize}) {
            std::copy_n(original + (kBlockCheckAt - offset), 1024,
                        m_ppf.begin() + static_cast<std::ptrdiff_t>(m_blockAt));
        }
        m_sourceCrc = ::crc32(m_sourceCrc, original, static_cast<uInt>(cd::kSectorSize));
        m_targetCrc = ::crc32(m_targetCrc, patched, static_cast<uInt>(cd::kSectorSize));
        for (std::size_t i = 0; i < cd::kSectorSize;) {
            if (original[i] == patched[i]) {
                ++i;
                continue;
            }
            std::size_t end = i;
            // A run stops at the sector's end even if the next sector starts with a changed byte;
            // that byte then begins a new run.
            while (end < cd::kSectorSize && original[end] != patched[end]) {
                ++end;
            }
            const std::int64_t at = offset + static_cast<std::int64_t>(i);
            // A PPF record keeps its length in one byte, so a long run is split: a fully changed
            // sector of 2352 bytes becomes nine records of 255 and one of 57.
            for (std::size_t from = i; from < end; from += 255) {
                const std::size_t n = std::min<std::size_t>(255, end - from);
                putLe(m_ppf, static_cast<std::uint64_t>(offset) + from, 8);
                m_ppf.push_back(static_cast<std::uint8_t>(n));
                m_ppf.insert(m_ppf.end(), patched + from, patched + from + n);
            }
            // A BPS action is ((length - 1) << 2) | kind, which cannot express length zero, so the
            // source read is left out when this run touches the last one. A gap of 10 bytes gives
            // 9 << 2 = 36.
            if (at > m_done) {
                putNumber(m_bps, static_cast<std::uint64_t>(((at - m_done - 1) << 2) | 0));
            }
            // Unlike the PPF records, the whole run is one target read: 2352 bytes give (2351 <<
            // 2) | 1 = 9405, followed by the bytes.
            putNumber(m_bps, static_cast<std::uint64_t>(((end - i - 1) << 2) | 1));
            m_bps.insert(m_bps.end(), patched + i, patched + end);
            m_done = offset + static_cast<std::int64_t>(end);
            i = end;
        }
    }

    void finish(std::int64_t size, const fs::path& ppf, const fs::path& bps) {
        // Covers the unchanged rest of the disc; without it the actions would produce fewer bytes
        // than the stated target size.
        if (m_done < size) {
            putNumber(m_bps, static_cast<std::uint64_t>(((size - m_done - 1) << 2) | 0));
        }
        Bytes head{'B', 'P', 'S', '1'};
        // Source and target sizes are equal, since bytes are only replaced, and the zero after
        // them says there is no metadata.
        putNumber(head, static_cast<std::uint64_t>(size));
        putNumber(head, static_cast<std::uint64_t>(size));
        putNumber(head, 0);
        m_bps.erase(m_bps.begin(), m_bps.begin() + 4);
        m_bps.insert(m_bps.begin(), head.begin(), head.end());
        putLe(m_bps, static_cast<std::uint32_t>(m_sourceCrc), 4);
        putLe(m_bps, static_cast<std::uint32_t>(m_targetCrc), 4);
        // Must come last, as the patch's own checksum covers everything before it, the two disc
        // checksums included.
        putLe(m_bps, static_cast<std::uint32_t>(::crc32(0, m_bps.data(), static_cast<uInt>(m_bps.size()))), 4);
        saveBytes(ppf, m_ppf);
        saveBytes(bps, m_bps);
    }

private:
    Bytes m_ppf;
    std::size_t m_blockAt = 0;
    Bytes m_bps;
    std::int64_t m_done = 0;
    uLong m_sourceCrc = 0;
    uLong m_targetCrc = 0;
};

std::string trackName(int track) {
    std::array<char, 64> name{};
    std::snprintf(name.data(), name.size(), "Bench Game (USA) (Track %02d).bin", track);
    return name.data();
}

CueCase makeCueCase(const fs::path& folder, std::int64_t sectors) {
    CueCase c;
    // The minimums keep the changed ranges inside the tracks, so a small request yields a larger
    // disc: 1000 sectors become 10 * 300 + 1000 = 4000. The default 333,000 gives ten tracks of
    // 13,320 and 199,800 data sectors.
    c.audioSectors = std::max<std::int64_t>(300, sectors / 25);
    c.dataSectors = std::max<std::int64_t>(1000, sectors - kAudioTracks * c.audioSectors);
    c.sheet = folder / "set" / "Bench Game (USA).cue";
    c.merged = folder / "merged" / "Bench Game (USA).bin";
    c.ppf = folder / "Bench Game (USA) translation.ppf";
    c.bps = folder / "Bench Game (USA) translation.bps";
    for (int t = 1; t <= 1 + kAudioTracks; ++t) {
        c.tracks.push_back(folder / "set" / trackName(t));
    }
    // Rounded up to count the first changed sector: 199,800 data sectors give (199800 - 100 + 255)
    // / 256 = 781, and 64 audio sectors make it 845.
    c.changedSectors =
        (c.dataSectors - kFirstChangedData + kChangedDataEvery - 1) / kChangedDataEvery + kChangedAudioSectors;
    const fs::path stamp = folder / "cue.txt";
    const std::string description = "sectors " + std::to_string(sectors) + " layout 1";
    if (stampSays(stamp, description) && fs::exists(c.sheet) && fs::exists(c.merged) && fs::exists(c.ppf) &&
        fs::exists(c.bps)) {
        return c;
    }
    fs::create_directories(folder / "set");
    fs::create_directories(folder / "merged");
    // Removed first and rewritten last, so an interrupted run is rebuilt instead of reused.
    fs::remove(stamp);

    std::ofstream merged(c.merged, std::ios::binary | std::ios::trunc);
    std::string sheet;
    PatchMaker patches;
    XorShift64 random(0x2545F4914F6CDD1DULL);
    std::array<std::uint8_t, cd::kSectorSize> original{};
    std::array<std::uint8_t, cd::kSectorSize> patched{};
    std::int64_t disc = 0;  // sectors of the merged disc so far
    for (int t = 1; t <= 1 + kAudioTracks; ++t) {
        const bool data = t == 1;
        std::array<char, 128> line{};
        std::snprintf(line.data(), line.size(), "FILE \"%s\" BINARY\r\n  TRACK %02d %s\r\n", trackName(t).c_str(), t,
                      data ? "MODE2/2352" : "AUDIO");
        sheet += line.data();
        // INDEX 01 at two seconds is 2 * 75 = 150 frames, which must agree with kPregap.
        sheet += data ? "    INDEX 01 00:00:00\r\n" : "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
        std::ofstream track(c.tracks[static_cast<std::size_t>(t - 1)], std::ios::binary | std::ios::trunc);
        const std::int64_t count = data ? c.dataSectors : c.audioSectors;
        // i restarts with each track and picks the content, while disc runs on and gives the
        // offset in the merged image.
        for (std::int64_t i = 0; i < count; ++i, ++disc) {
            const cd::SectorBytes sector(original.data(), original.size());
            bool change = false;
            if (data) {
                random.fill(original.data(), original.size());
                std::copy(cd::kSync.begin(), cd::kSync.end(), original.begin());
                const cd::Msf msf = cd::msfOfSector(i);
                original[12] = bcd(msf.minute);
                original[13] = bcd(msf.second);
                original[14] = bcd(msf.frame);
                original[15] = 2;
                // Form 1 sectors, every 16th Form 2 (as streamed video and audio are stored), all codes valid.
                const std::array<std::uint8_t, 4> subheader = {
                    1, 0, static_cast<std::uint8_t>(i % 16 == 15 ? 0x28 : 0x08), 0};
                std::copy(subheader.begin(), subheader.end(), original.begin() + 16);
                std::copy(subheader.begin(), subheader.end(), original.begin() + 20);
                // The codes are made before the copy, so a sector left alone is byte for byte the
                // same in both versions.
                cd::recompute(sector);
                patched = original;
                // A translation's changed sectors: new user data, its codes made again.
                if (i >= kFirstChangedData && (i - kFirstChangedData) % kChangedDataEvery == 0) {
                    random.fill(patched.data() + 24, i % 16 == 15 ? 2324 : 2048);
                    cd::recompute(cd::SectorBytes(patched.data(), patched.size()));
                    change = true;
                }
            } else {
                if (i < kPregap) {
                    original.fill(0);
                } else {
                    random.fill(original.data(), original.size());
                }
                patched = original;
                if (t == kPatchedAudio && i >= kChangedAudioAt && i < kChangedAudioAt + kChangedAudioSectors) {
                    for (std::size_t b = 0; b < patched.size(); ++b) {
                        // The mask lies between 1 and 255, never 0, so every byte of these sectors
                        // really differs and each sector is one unbroken run.
                        patched[b] ^= static_cast<std::uint8_t>(1 + random.next() % 255);
                    }
                    change = true;
                }
            }
            if (!change) {
                patched = original;
            }
            patches.sector(disc * static_cast<std::int64_t>(cd::kSectorSize), original.data(), patched.data());
            // Only the unpatched sector reaches the disc files; the patched one lives on solely in
            // the patches.
            track.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
            merged.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
        }
        track.close();
        if (!track) {
            throw std::runtime_error("cannot write " + c.tracks[static_cast<std::size_t>(t - 1)].string());
        }
    }
    merged.close();
    if (!merged) {
        throw std::runtime_error("cannot write " + c.merged.string());
    }
    std::ofstream(c.sheet, std::ios::binary | std::ios::trunc) << sheet;
    patches.finish(disc * static_cast<std::int64_t>(cd::kSectorSize), c.ppf, c.bps);
    std::ofstream(stamp) << description << '\n';
    return c;
}

// Shows both ways of writing a file: a replacement brings a new inode, a write in place a new
// modification time.
struct FileStamp {
    ino_t inode = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const fs::path& path) {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) {
        fail("cannot stat " + path.string());
    }
    return {s.st_ino, static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec};
}

}  // namespace

void cueBenchmark(const CueBenchOptions& options) {
    const fs::path folder = fs::absolute(options.folder);
    std::cout << "Preparing the CUE case in " << folder << " (kept for later runs) ..." << std::endl;
    const CueCase c = makeCueCase(folder, options.sectors);
    const fs::path out = folder / "out";
    // Results of an earlier run are cleared, so the comparison of undo files further down cannot
    // pass on old ones.
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string& cli = options.cli;
    const std::string sheet = c.sheet.string();
    const std::string merged = c.merged.string();

    std::vector<Timed> methods;
    // For each format the order counts: reverse and check need the unpatched set, apply then
    // patches it, and undo needs both that apply and the undo file reverseCue wrote. The set must
    // be restored before the next format starts.
    for (const auto& [format, patch] : {std::pair{"ppf", c.ppf}, std::pair{"bps", c.bps}}) {
        const std::string upper = format == std::string("ppf") ? "PPF" : "BPS";
        const std::string cueUndo = (out / ("undo-cue." + std::string(format))).string();
        const std::string binUndo = (out / ("undo-bin." + std::string(format))).string();
        methods.push_back({std::string("reverseCue") + format, "tolvane-cli reverse, " + upper + ", on the sheet",
                           Command{{cli, "reverse", patch.string(), sheet, cueUndo}, {}}});
        methods.push_back({std::string("reverseBin") + format, "tolvane-cli reverse, " + upper + ", on the merged BIN",
                           Command{{cli, "reverse", patch.string(), merged, binUndo}, {}}});
        methods.push_back({std::string("checkCue") + format, "tolvane-cli check, " + upper + ", on the sheet",
                           Command{{cli, "check", patch.string(), sheet}, {}}});
        methods.push_back({std::string("checkBin") + format, "tolvane-cli check, " + upper + ", on the merged BIN",
                           Command{{cli, "check", patch.string(), merged}, {}}});
        methods.push_back({std::string("applyCue") + format, "tolvane-cli apply in place, " + upper + ", on the sheet",
                           Command{{cli, "apply", sheet, patch.string()}, {}}});
        methods.push_back({std::string("undoCue") + format,
                           "tolvane-cli apply in place, " + upper + " undo (the sheet's reversal), on the sheet",
                           Command{{cli, "apply", sheet, cueUndo}, {}}});
    }

    // Only the data track and track 5 hold changed bytes; the other nine track files must be left as they are.
    std::vector<std::size_t> untouched;
    for (std::size_t t = 0; t < c.tracks.size(); ++t) {
        if (t != 0 && t != static_cast<std::size_t>(kPatchedAudio - 1)) {
            untouched.push_back(t);
        }
    }
    // Taken before the first run. The entries of untouched tracks are not updated later, so every
    // in-place run is compared with this starting state.
    std::vector<FileStamp> before;
    for (const fs::path& track : c.tracks) {
        before.push_back(stampOf(track));
    }
    int inPlaceRuns = 0;
    int touchedReplaced = 0;  // in-place runs after which both patched tracks' files had a new stamp
    // An apply onto the sheet, after which the untouched track files are looked at.
    const auto inPlace = [](const Timed& m) { return m.key.starts_with("applyCue") || m.key.starts_with("undoCue"); };
    timeRounds("the CUE case", options.runs, methods, [&](const Timed& m) {
        if (!inPlace(m)) {
            return;
        }
        ++inPlaceRuns;
        for (const std::size_t t : untouched) {
            if (!(stampOf(c.tracks[t]) == before[t])) {
                fail(show(m.command) + " wrote into " + c.tracks[t].string() + ", which the patch does not touch");
            }
        }
        // The patched tracks' files are written; each apply or undo gives them a new stamp.
        bool written = true;
        for (const std::size_t t : {std::size_t{0}, static_cast<std::size_t>(kPatchedAudio - 1)}) {
            const FileStamp now = stampOf(c.tracks[t]);
            written = written && !(now == before[t]);
            // Moved on after each in-place run; otherwise a run that left the file alone would
            // still look like a write because of an earlier one.
            before[t] = now;
        }
        touchedReplaced += written ? 1 : 0;
    });

    // The runs did the real work: the sheet is read as the merged disc (its reversal writes the same bytes as the
    // merged BIN's), the apply changed the data track and the undo brought the set back.
    for (const char* format : {"ppf", "bps"}) {
        if (!sameFiles(out / (std::string("undo-cue.") + format), out / (std::string("undo-bin.") + format))) {
            fail(std::string("the ") + format + " reversal on the sheet differs from the one on the merged BIN");
        }
    }
    if (touchedReplaced != inPlaceRuns) {
        fail("an in-place apply left the file of the data track or of track 5 as it was");
    }
    {
        // Joined in track order, the files must equal the merged BIN, which no apply is given. The
        // single quotes keep the spaces and parentheses in the names from the shell.
        std::string line = "cat";
        for (const fs::path& track : c.tracks) {
            line += " '" + track.string() + "'";
        }
        line += " | cmp -s - '" + merged + "'";
        if (std::system(line.c_str()) != 0) {
            fail("after the rounds of apply and undo, the set's tracks are not the merged BIN's bytes");
        }
    }

    const auto med = [&](const std::string& key) { return median(timedByKey(methods, key).times); };
    const auto cpu = [&](const std::string& key) { return median(timedByKey(methods, key).cpu); };
    const int usable = usableCores();
    std::printf(
        "\nCUE case: one sheet, a Mode 2 data track of %lld sectors and %d audio tracks of %lld (%.2f MiB in all), "
        "%lld sectors changed by the patches (PPF %.2f MiB, BPS %.2f MiB); %ld cores, %d of them allowed to this run\n",
        static_cast<long long>(c.dataSectors), kAudioTracks, static_cast<long long>(c.audioSectors),
        static_cast<double>(fs::file_size(c.merged)) / 1048576.0, static_cast<long long>(c.changedSectors),
        static_cast<double>(fs::file_size(c.ppf)) / 1048576.0, static_cast<double>(fs::file_size(c.bps)) / 1048576.0,
        ::sysconf(_SC_NPROCESSORS_ONLN), usable);
    printTimes(methods);
    std::printf("\nRatios of medians (CUE)\n");
    for (const char* format : {"ppf", "bps"}) {
        const std::string upper = format == std::string("ppf") ? "PPF" : "BPS";
        const std::string f = format;
        // The sheet's median is held against a bound of 1.05 times the merged BIN's; the CPU ratio
        // is shown without a bound.
        printAtMost("reverse, " + upper + ": on the sheet / on the merged BIN", med("reverseCue" + f),
                    med("reverseBin" + f), 1.05);
        printInfo("  CPU: the same", cpu("reverseCue" + f) / cpu("reverseBin" + f));
        printAtMost("check, " + upper + ": on the sheet / on the merged BIN", med("checkCue" + f), med("checkBin" + f),
                    1.05);
        printInfo("  CPU: the same", cpu("checkCue" + f) / cpu("checkBin" + f));
    }
    // One count can stand for both numbers because a run that touched another track has already
    // ended the program through fail().
    std::printf("  %-64s %8d/%d   target all %s\n", "in-place applies that left the 9 untouched track files alone",
                inPlaceRuns, inPlaceRuns, "met");
    // Only the results go; the disc files and patches stay for the next run.
    fs::remove_all(out);
}

}  // namespace tolvane::bench
