#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine/chd/ChdImage.h"
#include "engine/chd/Codecs.h"
#include "engine/io/Error.h"
#include "engine/io/SysCalls.h"
#include "engine/io/WorkerPool.h"
#include "support/ChdDiscs.h"
#include "support/FaultInjector.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::engine::chd {
namespace {

using testing::Bytes;
using testing::Fill;
using testing::TrackSpec;

Bytes readAll(ChdImage& image) {
    Bytes bytes(static_cast<std::size_t>(image.size()));
    const ImageSource::Request request{0, bytes.data(), bytes.size()};
    image.read({&request, 1});
    return bytes;
}

// Scattered reads of every length across the image, frame and hunk edges included, all in one block.
void expectScatteredReads(ChdImage& image, const Bytes& expected) {
    std::mt19937 rng(5);
    std::vector<std::pair<std::int64_t, Bytes>> reads;
    for (int i = 0; i < 400; ++i) {
        const auto offset = static_cast<std::int64_t>(rng() % expected.size());
        reads.emplace_back(offset, Bytes(1 + rng() % 6000));
    }
    std::vector<ImageSource::Request> requests;
    for (auto& [offset, bytes] : reads) {
        requests.push_back({offset, bytes.data(), bytes.size()});
    }
    image.read(requests);
    for (const auto& [offset, bytes] : reads) {
        Bytes want(bytes.size(), 0);
        const std::size_t have = std::min(bytes.size(), expected.size() - static_cast<std::size_t>(offset));
        std::copy_n(expected.begin() + offset, have, want.begin());
        ASSERT_TRUE(testing::sameBytes(bytes, want)) << "read of " << bytes.size() << " at " << offset;
    }
}

// How the map keeps the image's hunks: codec names, "stored", "copy", "zeros".
std::set<std::string> hunkKinds(const ChdImage& image) {
    std::set<std::string> kinds;
    for (const HunkEntry& entry : image.map()) {
        switch (entry.kind) {
            case HunkEntry::Stored:
                kinds.insert("stored");
                break;
            case HunkEntry::Copy:
                kinds.insert("copy");
                break;
            case HunkEntry::Zeros:
                kinds.insert("zeros");
                break;
            default:
                kinds.insert(tagName(image.header().codecs[entry.kind]));
        }
    }
    return kinds;
}

struct DiscCase {
    const char* name;
    std::vector<TrackSpec> tracks;
    std::vector<std::string> options;  // for createcd
    std::set<std::string> kinds;       // that the map must show, so that the case tests what it is about
    bool mode2Stripped = false;        // that chdman must have stripped the sync and ECC of some Mode 2 frames
};

// The Mode 2 frames of the image whose sync and ECC chdman stripped, as the bitmaps of its CD hunks mark them.
std::size_t strippedMode2Frames(ChdImage& image) {
    const std::size_t frames = image.header().hunkBytes / kCdFrameBytes;
    std::size_t stripped = 0;
    std::vector<std::uint8_t> stored;
    Bytes hunk(image.header().hunkBytes);
    for (std::uint32_t index = 0; index < image.map().size(); ++index) {
        const HunkEntry& entry = image.map()[index];
        if (entry.kind > HunkEntry::Codec3) {
            continue;
        }
        const std::uint32_t tag = image.header().codecs[entry.kind];
        if (tag != codec::kCdLzma && tag != codec::kCdZlib && tag != codec::kCdZstd) {
            continue;
        }
        image.readStored(index, stored);
        image.readHunk(index, hunk);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            if ((stored.at(frame / 8) & (1U << (frame % 8))) != 0 && hunk[frame * kCdFrameBytes + 15] == 2) {
                ++stripped;
            }
        }
    }
    return stripped;
}

// Each disc goes through chdman createcd and back through extractcd; the reader must hand out what extractcd
// wrote, whatever codecs and map entries chdman chose.
const DiscCase kDiscCases[] = {
    {"Mode2DataTrack", {{"MODE2/2352", 403, Fill::Mixed}}, {}, {"cdlz", "cdzl", "cdfl", "copy"}},
    {"DataAndAudioTracks",
     {{"MODE2/2352", 130, Fill::Mixed}, {"AUDIO", 201, Fill::Waveform}, {"AUDIO", 77, Fill::Random}},
     {},
     {"cdlz", "cdfl"}},
    // Mode 1 sectors with intact codes: chdman drops their sync and parity, and the reader makes them again.
    {"Mode1DataTrack", {{"MODE1/2352", 260, Fill::Mixed}}, {}, {"cdlz", "cdzl"}},
    {"Mode1DataAndAudio", {{"MODE1/2352", 90, Fill::Random}, {"AUDIO", 150, Fill::Mixed}}, {}, {"cdfl"}},
    // A cooked track: 2048 bytes a frame in the BIN.
    {"CookedMode1AndAudio", {{"MODE1/2048", 120, Fill::Mixed}, {"AUDIO", 40, Fill::Waveform}}, {}, {"cdfl"}},
    {"RepeatedHunks", {{"MODE2/2352", 320, Fill::Repeated}}, {}, {"copy"}},
    {"Uncompressed", {{"MODE2/2352", 150, Fill::Mixed}, {"AUDIO", 61, Fill::Waveform}}, {"-c", "none"}, {"stored"}},
    {"CdDeflateAlone", {{"MODE2/2352", 99, Fill::Mixed}}, {"-c", "cdzl"}, {"cdzl"}},
    {"LargeHunks", {{"AUDIO", 333, Fill::Mixed}}, {"-hs", std::to_string(2448 * 24)}, {"cdfl"}},
    // Mode 2 discs as they are pressed: Form 1 sectors with valid codes, whose sync and ECC chdman strips, among
    // Form 2 streams with and without EDC and empty frames; every CD codec chdman has, and several hunk sizes.
    {"XaDefaultCodecs", {{"MODE2/2352", 403, Fill::Xa}}, {}, {"cdlz", "cdzl"}, true},
    {"XaLzmaAlone", {{"MODE2/2352", 203, Fill::Xa}}, {"-c", "cdlz"}, {"cdlz"}, true},
    {"XaDeflateAlone", {{"MODE2/2352", 203, Fill::Xa}}, {"-c", "cdzl"}, {"cdzl"}, true},
    {"XaFlacAlone", {{"MODE2/2352", 203, Fill::Xa}}, {"-c", "cdfl"}, {"cdfl"}},
    {"XaUncompressed", {{"MODE2/2352", 203, Fill::Xa}}, {"-c", "none"}, {"stored"}},
    {"XaOneFrameHunks", {{"MODE2/2352", 150, Fill::Xa}}, {"-hs", "2448"}, {"cdlz", "cdzl"}, true},
    {"XaFourFrameHunks", {{"MODE2/2352", 203, Fill::Xa}}, {"-hs", std::to_string(2448 * 4)}, {"cdlz"}, true},
    // Past 64 KiB a hunk's sector part has a 3-byte length.
    {"XaLargeHunks", {{"MODE2/2352", 403, Fill::Xa}}, {"-hs", std::to_string(2448 * 32)}, {"cdlz"}, true},
    {"XaDataAndAudioTracks",
     {{"MODE2/2352", 203, Fill::Xa}, {"AUDIO", 150, Fill::Waveform}, {"AUDIO", 77, Fill::Mixed}},
     {},
     {"cdlz", "cdfl"},
     true},
    {"Mode1XaAndAudioTracks",
     {{"MODE1/2352", 90, Fill::Mixed}, {"MODE2/2352", 150, Fill::Xa}, {"AUDIO", 40, Fill::Waveform}},
     {"-c", "cdzl,cdfl"},
     {"cdzl", "cdfl"},
     true},
};

void PrintTo(const DiscCase& disc, std::ostream* out) {
    *out << disc.name;
}

class ChdDiscTest : public ::testing::TestWithParam<DiscCase> {};

TEST_P(ChdDiscTest, HandsOutWhatExtractcdWrites) {
    TOLVANE_NEEDS_CHDMAN();
    const DiscCase& disc = GetParam();
    testing::TempDir dir;
    Bytes bin;
    const auto cue = testing::writeDisc(dir.path(), disc.tracks, bin);
    std::vector<std::string> create = {"createcd", "-i", cue.string(), "-o", (dir / "disc.chd").string()};
    create.insert(create.end(), disc.options.begin(), disc.options.end());
    testing::runChdman(create);
    testing::runChdman({"extractcd", "-i", (dir / "disc.chd").string(), "-o", (dir / "out.cue").string(), "-ob",
                        (dir / "out.bin").string()});
    const Bytes extracted = testing::readBytes(dir / "out.bin");
    ASSERT_TRUE(testing::sameBytes(extracted, bin)) << "chdman itself does not give the disc back";

    ChdImage image(File::openForReading(dir / "disc.chd"));
    ASSERT_TRUE(image.isCd());
    const std::set<std::string> kinds = hunkKinds(image);
    for (const std::string& kind : disc.kinds) {
        EXPECT_TRUE(kinds.contains(kind)) << "no hunk is " << kind;
    }
    if (disc.tracks.front().type == "MODE1/2352") {
        // The first hunk's frames are all Mode 1: chdman marks them in the hunk's first byte as made again.
        ASSERT_LE(image.map()[0].kind, HunkEntry::Codec3);
        ASSERT_NE(image.header().codecs[image.map()[0].kind], codec::kCdFlac);
        std::vector<std::uint8_t> stored;
        image.readStored(0, stored);
        EXPECT_EQ(stored.at(0), 0xff);
    }
    if (disc.mode2Stripped) {
        EXPECT_GT(strippedMode2Frames(image), 0U) << "chdman stripped no Mode 2 frame";
    }
    EXPECT_EQ(image.tracks().size(), disc.tracks.size());
    EXPECT_EQ(image.size(), static_cast<std::int64_t>(extracted.size()));
    EXPECT_TRUE(testing::sameBytes(readAll(image), extracted));
    // Once through the image decodes each hunk of it once.
    EXPECT_LE(image.hunksDecoded(), image.map().size());
    expectScatteredReads(image, extracted);
}

INSTANTIATE_TEST_SUITE_P(Discs, ChdDiscTest, ::testing::ValuesIn(kDiscCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stands in for pread and notes the threads it is called from. Where threads are expected, the calling thread's first
// call waits (20 s at most) until another thread has called, so that the helpers take hunks whatever the
// scheduling.
struct ThreadsSeen {
    static inline std::thread::id caller;
    static inline std::mutex lock;
    static inline std::condition_variable called;
    static inline bool otherThread = false;
    static inline bool waited = true;

    static ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
        std::unique_lock held(lock);
        if (std::this_thread::get_id() != caller) {
            otherThread = true;
            called.notify_all();
        } else if (!waited) {
            waited = true;
            called.wait_for(held, std::chrono::seconds(20), [] { return otherThread; });
        }
        held.unlock();
        return realSysCalls().pread(fd, buf, count, offset);
    }
};

TEST(ChdImageThreads, TheSystemCallTableSaysWhetherHunksAreDecodedOnSeveralThreads) {
    TOLVANE_NEEDS_CHDMAN();
    if (WorkerPool::shared().helpers() == 0) {
        GTEST_SKIP() << "one core: the worker pool has no helper threads";
    }
    testing::TempDir dir;
    Bytes bin;
    const auto cue = testing::writeDisc(dir.path(), {{"MODE2/2352", 403, Fill::Xa}}, bin);
    testing::runChdman({"createcd", "-i", cue.string(), "-o", (dir / "disc.chd").string()});
    for (const bool threads : {true, false}) {
        ChdImage image(File::openForReading(dir / "disc.chd"));
        const ScopedSysCalls restore;
        sysCalls().pread = &ThreadsSeen::pread;
        sysCalls().readOnThreads = threads;
        ThreadsSeen::caller = std::this_thread::get_id();
        ThreadsSeen::otherThread = false;
        ThreadsSeen::waited = !threads;
        EXPECT_TRUE(testing::sameBytes(readAll(image), bin));
        EXPECT_EQ(ThreadsSeen::otherThread, threads) << (threads ? "a table that allows threads" : "one that does not");
    }
}

struct RawCase {
    const char* name;
    std::vector<std::string> options;
    std::set<std::string> kinds;
};

// 2048-byte units with the general codecs, as DVD images are made.
const RawCase kRawCases[] = {
    {"AllGeneralCodecs", {"-c", "lzma,zlib,huff,flac"}, {"lzma", "zlib", "flac", "stored", "copy"}},
    {"HuffmanAlone", {"-c", "huff"}, {"huff"}},
    {"FlacAlone", {"-c", "flac"}, {"flac"}},
    {"Uncompressed", {"-c", "none"}, {"stored"}},
};

void PrintTo(const RawCase& raw, std::ostream* out) {
    *out << raw.name;
}

class ChdRawTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(ChdRawTest, HandsOutWhatExtractrawWrites) {
    TOLVANE_NEEDS_CHDMAN();
    testing::TempDir dir;
    // Every kind of content, and a size that ends inside a hunk.
    Bytes data = testing::trackBytes({"MODE2/2352", 300, Fill::Mixed}, 0, 3);
    data.resize(data.size() / 2048 * 2048);
    testing::writeBytes(dir / "data.iso", data);
    std::vector<std::string> create = {
        "createraw", "-i",  (dir / "data.iso").string(), "-o", (dir / "data.chd").string(), "-us", "2048",
        "-hs",       "8192"};
    create.insert(create.end(), GetParam().options.begin(), GetParam().options.end());
    testing::runChdman(create);
    testing::runChdman({"extractraw", "-i", (dir / "data.chd").string(), "-o", (dir / "out.iso").string()});
    const Bytes extracted = testing::readBytes(dir / "out.iso");

    ChdImage image(File::openForReading(dir / "data.chd"));
    EXPECT_FALSE(image.isCd());
    const std::set<std::string> kinds = hunkKinds(image);
    for (const std::string& kind : GetParam().kinds) {
        EXPECT_TRUE(kinds.contains(kind)) << "no hunk is " << kind;
    }
    EXPECT_TRUE(testing::sameBytes(readAll(image), extracted));
    expectScatteredReads(image, extracted);
}

INSTANTIATE_TEST_SUITE_P(Raw, ChdRawTest, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine::chd
