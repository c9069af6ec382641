#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "engine/io/Error.h"
#include "engine/ppfops/AddUndo.h"
#include "engine/ppfops/Apply.h"
#include "engine/ppfops/ImageCheck.h"
#include "support/RecordingProgress.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;
using testing::sameBytes;

void appendLe(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// One byte that the new patch changes: where, the patched value and the image's.
struct Change {
    std::int64_t at;
    std::uint8_t patched;
    std::uint8_t original;
};

// The records of the changes, given in ascending order: each maximal run cut into records of 255 from its start.
void appendRecords(Bytes& out, const std::vector<Change>& changes) {
    for (std::size_t i = 0; i < changes.size();) {
        std::size_t n = 1;
        while (n < 255 && i + n < changes.size() && changes[i + n].at == changes[i].at + static_cast<std::int64_t>(n)) {
            ++n;
        }
        appendLe(out, static_cast<std::uint64_t>(changes[i].at), 8);
        out.push_back(static_cast<std::uint8_t>(n));
        for (std::size_t k = i; k < i + n; ++k) {
            out.push_back(changes[k].patched);
        }
        for (std::size_t k = i; k < i + n; ++k) {
            out.push_back(changes[k].original);
        }
        i += n;
    }
}

// The empty trailing block, or the source's text in one, that follows the records.
void appendTrailer(Bytes& out, const std::optional<std::string>& trailer) {
    const bool looksLikeBlock = std::string(out.end() - 6, out.end() - 2) == ".DIZ";
    if (trailer || looksLikeBlock) {
        const std::string text = trailer.value_or("").substr(0, 3072);
        const Bytes block = testing::toBytes("@BEGIN_FILE_ID.DIZ" + text + "@END_FILE_ID.DIZ");
        out.insert(out.end(), block.begin(), block.end());
        appendLe(out, text.size(), 2);
    }
}

// What add-undo must write, worked out byte by byte from the patched image rather than from the records.
Bytes expectedOutput(const Bytes& image, const PatchBuilder& source, const std::optional<std::string>& trailer) {
    const Bytes patched = testing::applyPatch(image, source.build());
    const auto original = [&](std::size_t at) { return at < image.size() ? image[at] : std::uint8_t{0}; };

    const std::uint8_t type = source.version() == 3 && source.header()[56] != 0 ? 1 : 0;
    const std::size_t blockAt = type == 0 ? 0x9320 : 0x80A0;
    const bool block = image.size() >= blockAt + 1024;
    Bytes out = testing::toBytes("PPF30");
    out.push_back(2);
    out.insert(out.end(), source.header().begin() + 6, source.header().begin() + 56);
    out.insert(out.end(), {type, static_cast<std::uint8_t>(block ? 1 : 0), 1, 0});
    if (block) {
        out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(blockAt),
                   image.begin() + static_cast<std::ptrdiff_t>(blockAt + 1024));
    }
    std::vector<Change> changes;
    for (std::size_t at = 0; at < patched.size(); ++at) {
        if (patched[at] != original(at) || (patched.size() > image.size() && at + 1 == patched.size())) {
            changes.push_back(Change{static_cast<std::int64_t>(at), patched[at], original(at)});
        }
    }
    appendRecords(out, changes);
    appendTrailer(out, trailer);
    return out;
}

struct SourceCase {
    const char* name;
    std::size_t imageSize;
    // Builds the source for the image, and may plant bytes in the image first.
    std::function<PatchBuilder(Bytes& image)> source;
    std::optional<std::string> trailer;
};

Bytes slice(const Bytes& image, std::size_t from, std::size_t length) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
                 image.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// `data` with a few of its bytes flipped, so that only those differ from it.
Bytes flipped(Bytes data, std::initializer_list<std::size_t> at) {
    for (const std::size_t i : at) {
        data[i] ^= 0xFF;
    }
    return data;
}

const std::string kLongText(4000, 'x');

const SourceCase kSources[] = {
    // Records whose bytes are partly the image's own: only the bytes that differ go in, split where they stop.
    {"Ppf10EqualBytesLeftOut", 4096,
     [](Bytes& image) {
         return PatchBuilder::ppf10()
             .description("A PPF 1.0 fix")
             .record(100, flipped(slice(image, 100, 20), {0, 1, 2, 10, 19}))
             .record(200, slice(image, 200, 50))
             .record(300, {})
             .record(400, testing::randomBytes(255, 3));
     },
     std::nullopt},
    {"Ppf20WithTrailerAndCheckBlock", 40000,
     [](Bytes& image) {
         return PatchBuilder()
             .imageSize(40000)
             .record(0x9320 + 5, flipped(slice(image, 0x9325, 8), {0, 7}))
             .record(39990, testing::randomBytes(10, 4))
             .trailer("made by hand");
     },
     std::string("made by hand")},
    {"Ppf20TrailerLongerThanPpf30Allows", 1000,
     [](Bytes& /*image*/) {
         return PatchBuilder().record(10, {1, 2, 3}).trailer(kLongText);
     },
     kLongText},
    {"Ppf30GiImageTypeAndBlock", 40000,
     [](Bytes& image) {
         return PatchBuilder::ppf30(1, 1).record(0x80A0, flipped(slice(image, 0x80A0, 30), {3})).trailer("");
     },
     std::string()},
    {"Ppf30ImageTypeOtherThanOneWrittenAsOne", 20000,
     [](Bytes& /*image*/) {
         return PatchBuilder::ppf30(7).record(5, {9, 9});
     },
     std::nullopt},
    {"Ppf30ImageTooShortForTheBlock", 0x9320 + 1023,
     [](Bytes& /*image*/) { return PatchBuilder::ppf30().record(0, {1}); }, std::nullopt},
    {"Ppf30UndoDataOfTheSourceIgnored", 3000,
     [](Bytes& image) {
         return PatchBuilder::ppf30(0, 0, 1)
             .record(10, flipped(slice(image, 10, 4), {1, 2}), {7, 7, 7, 7})
             .record(2000, testing::randomBytes(100, 5), testing::randomBytes(100, 6));
     },
     std::nullopt},
    // Adjacent records make one run, cut into records of 255 from its start whatever the source's cuts were.
    {"RunLongerThan255AcrossRecords", 5000,
     [](Bytes& /*image*/) {
         return PatchBuilder()
             .record(1000, testing::randomBytes(200, 7))
             .record(1200, testing::randomBytes(200, 8))
             .record(1400, testing::randomBytes(200, 9));
     },
     std::nullopt},
    // Later records win; records out of order and overlapping take the sliced path.
    {"OverlappingRecordsLastOneWins", 5000,
     [](Bytes& image) {
         return PatchBuilder::ppf30()
             .record(500, testing::randomBytes(100, 10))
             .record(450, testing::randomBytes(100, 11))
             .record(100, slice(image, 100, 50))
             .record(520, slice(image, 520, 10))
             .record(0, {1});
     },
     std::nullopt},
    {"GrowingAscendingEndsInZeros", 1000,
     [](Bytes& /*image*/) {
         return PatchBuilder::ppf10().record(990, Bytes(20, 0)).record(1500, {5, 0, 0});
     },
     std::nullopt},
    {"GrowingOutOfOrder", 1000,
     [](Bytes& /*image*/) {
         return PatchBuilder().record(1100, {0, 0}).record(995, {1, 2, 3, 4, 5, 6, 7});
     },
     std::nullopt},
    {"EmptyAndNegativeRecordsWithoutDataSkipped", 1000,
     [](Bytes& /*image*/) { return PatchBuilder::ppf30().record(-5, {}).record(8, {1}).record(4, {}); }, std::nullopt},
    {"LastUndoBytesThatLookLikeATrailerGetAnEmptyOne", 2000,
     [](Bytes& image) {
         std::memcpy(image.data() + 1000, ".DIZ..", 6);
         return PatchBuilder::ppf10().record(1000, testing::toBytes("ABCDEF"));
     },
     std::nullopt},
    // A run pieced together from records that come out of order is still cut from its own start.
    {"RunPiecedFromRecordsOutOfOrder", (std::size_t{4} << 20) + 4096,
     [](Bytes& /*image*/) {
         const std::int64_t edge = std::int64_t{4} << 20;
         return PatchBuilder::ppf30()
             .record(edge - 300, testing::randomBytes(255, 12))
             .record(edge - 45, testing::randomBytes(255, 13))
             .record(edge + 210, testing::randomBytes(90, 14))
             .record(edge + 2000, testing::randomBytes(30, 15))
             .record(0, {1, 2});
     },
     std::nullopt},
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class AddUndoFixture : public ::testing::Test {
protected:
    AddUndoJob job() const { return AddUndoJob{m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-undo.ppf"}; }
    testing::TempDir m_dir;
};

class AddUndoSource : public AddUndoFixture, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(AddUndoSource, WritesTheSourcesChangeWithTheImagesBytesAsUndoData) {
    const SourceCase& c = GetParam();
    Bytes image = testing::randomBytes(c.imageSize, 1);
    const PatchBuilder builder = c.source(image);
    const Bytes source = builder.build();
    testing::writeBytes(m_dir / "fix.ppf", source);
    testing::writeBytes(m_dir / "game.bin", image);

    NoProgress progress;
    const AddUndoSummary summary = addUndo(job(), progress);
    const Bytes out = testing::readBytes(m_dir / "fix-undo.ppf");
    EXPECT_TRUE(sameBytes(out, expectedOutput(image, builder, c.trailer)));
    EXPECT_EQ(summary.fileSize, static_cast<std::int64_t>(out.size()));
    EXPECT_EQ(summary.sourceVersion, static_cast<PpfVersion>(builder.version()));

    const Bytes patched = testing::applyPatch(image, source);
    EXPECT_TRUE(sameBytes(testing::applyPatch(image, out), patched));
    Bytes unpatched = image;
    unpatched.resize(patched.size(), 0);
    EXPECT_TRUE(sameBytes(testing::applyPatch(patched, out, true), unpatched));
    EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "game.bin"), image));

    const auto warned = [&](const std::string& part) {
        return std::any_of(summary.warnings.begin(), summary.warnings.end(),
                           [&](const std::string& w) { return w.find(part) != std::string::npos; });
    };
    EXPECT_EQ(warned("only its first 3072 bytes"), c.trailer && c.trailer->size() > 3072);
    EXPECT_EQ(warned("makes the image longer"), patched.size() > image.size());
}

INSTANTIATE_TEST_SUITE_P(Sources, AddUndoSource, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AddUndoFixture, ProgressGrowsToTheMaximumOnBothPathsAndStoppingWritesNothing) {
    const Bytes image = testing::randomBytes(5'000'000, 1);
    testing::writeBytes(m_dir / "game.bin", image);
    struct Path {
        const char* name;
        bool ascending;
        AddUndoSortLimits limits;
        std::vector<std::size_t> stops;  // the progress reports that say stop: while reading, while merging
    };
    const Path paths[] = {{"ascending", true, {}, {10}},
                          {"out of order", false, {}, {10, 75}},
                          {"out of order, merged over levels", false, {1000, 2, 300}, {10, 60, 99}}};
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        PatchBuilder builder;
        for (int i = 0; i < 50; ++i) {
            const std::int64_t target = path.ascending ? i * 100'000 : (49 - i) * 100'000;
            builder.record(static_cast<std::int32_t>(target), testing::randomBytes(200, static_cast<std::uint32_t>(i)));
        }
        const Bytes source = builder.build();
        testing::writeBytes(m_dir / "fix.ppf", source);

        testing::RecordingProgress progress;
        addUndo(job(), progress, path.limits);
        EXPECT_EQ(progress.maximum, static_cast<std::int64_t>(source.size()) + 1);
        ASSERT_FALSE(progress.values.empty());
        EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
        EXPECT_EQ(progress.values.back(), progress.maximum);

        for (const std::size_t stop : path.stops) {
            SCOPED_TRACE("stopped at report " + std::to_string(stop));
            std::filesystem::remove(m_dir / "fix-undo.ppf");
            progress.values.clear();
            progress.stopAfter = stop;
            try {
                addUndo(job(), progress, path.limits);
                ADD_FAILURE() << "the run went on after being told to stop";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.kind(), EngineError::Kind::Stopped);
            }
            EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
        }
    }
}

// Offsets this large cannot go through the model, which builds the patched image; the bytes are few enough to spell.
TEST_F(AddUndoFixture, RecordsNearTheLargestOffsetInEitherOrder) {
    const Bytes image = testing::randomBytes(2000, 1);
    testing::writeBytes(m_dir / "game.bin", image);
    const std::int64_t far = INT64_MAX - 300;
    Bytes farData(20);
    for (std::size_t i = 0; i < farData.size(); ++i) {
        farData[i] = static_cast<std::uint8_t>(i + 1);
    }
    Bytes expected = testing::toBytes("PPF30");
    expected.push_back(2);
    const Bytes description = testing::toBytes("Test patch" + std::string(40, ' '));
    expected.insert(expected.end(), description.begin(), description.end());
    expected.insert(expected.end(), {0, 0, 1, 0});
    appendLe(expected, 5, 8);
    expected.insert(expected.end(), {1, static_cast<std::uint8_t>(image[5] ^ 0xFF), image[5]});
    appendLe(expected, static_cast<std::uint64_t>(far), 8);
    expected.push_back(20);
    expected.insert(expected.end(), farData.begin(), farData.end());
    expected.insert(expected.end(), 20, 0);

    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "out of order");
        PatchBuilder builder = PatchBuilder::ppf30();
        if (ascending) {
            builder.record(5, {static_cast<std::uint8_t>(image[5] ^ 0xFF)}).record(far, farData);
        } else {
            builder.record(far, farData).record(5, {static_cast<std::uint8_t>(image[5] ^ 0xFF)});
        }
        testing::writeBytes(m_dir / "fix.ppf", builder.build());
        NoProgress progress;
        const AddUndoSummary summary = addUndo(job(), progress);
        EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "fix-undo.ppf"), expected));
        EXPECT_EQ(summary.warnings.size(), 2U);  // the image grows, and offsets past 4 GiB
    }
}

// Sources out of order and overlapping at random, held to the model: with the limits as shipped, and with limits
// so small that a few records fill many runs, merged over several levels.
TEST_F(AddUndoFixture, RandomOutOfOrderSourcesMatchTheModel) {
    const AddUndoSortLimits limits[] = {{}, {600, 2, 300}, {3000, 3, 700}};
    std::mt19937 random(20261218);
    const auto below = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Bytes image = testing::randomBytes(1 + below(5000), static_cast<std::uint32_t>(round));
        PatchBuilder builder = round % 3 == 0   ? PatchBuilder::ppf10()
                               : round % 3 == 1 ? PatchBuilder()
                                                : PatchBuilder::ppf30();
        const std::uint32_t records = 1 + below(80);
        for (std::uint32_t i = 0; i < records; ++i) {
            const std::uint32_t target = below(static_cast<std::uint32_t>(image.size()) + 300);
            Bytes data = testing::randomBytes(below(256), below(1U << 30));
            // Some of each record's bytes are the image's own, which the new patch leaves out.
            for (std::size_t k = 0; k < data.size(); ++k) {
                if (target + k < image.size() && below(3) == 0) {
                    data[k] = image[target + k];
                }
            }
            builder.record(target, data);
        }
        const Bytes source = builder.build();
        testing::writeBytes(m_dir / "fix.ppf", source);
        testing::writeBytes(m_dir / "game.bin", image);
        const Bytes patched = testing::applyPatch(image, source);
        const bool changes = patched.size() > image.size() || !std::equal(image.begin(), image.end(), patched.begin());

        NoProgress progress;
        try {
            addUndo(job(), progress, limits[round % 3]);
            ASSERT_TRUE(changes) << "a source that changes nothing was taken";
            ASSERT_TRUE(
                sameBytes(testing::readBytes(m_dir / "fix-undo.ppf"), expectedOutput(image, builder, std::nullopt)));
        } catch (const EngineError& e) {
            ASSERT_FALSE(changes) << e.what();
            EXPECT_NE(std::string(e.what()).find("changes nothing"), std::string::npos) << e.what();
        }
        const std::vector<std::string> left = changes ? std::vector<std::string>{"fix-undo.ppf", "fix.ppf", "game.bin"}
                                                      : std::vector<std::string>{"fix.ppf", "game.bin"};
        EXPECT_EQ(m_dir.entries(), left);
        std::filesystem::remove(m_dir / "fix-undo.ppf");
    }
}

// Records thinly spread over the whole range of 8-byte offsets, far beyond the image, out of order and some of them
// overlapping: the work must follow the records, not the range they span. The model holds only the bytes written.
TEST_F(AddUndoFixture, SparseRecordsOverTheWholeOffsetRange) {
    const Bytes image = testing::randomBytes(2000, 1);
    testing::writeBytes(m_dir / "game.bin", image);
    std::mt19937_64 random(99);
    PatchBuilder builder = PatchBuilder::ppf30();
    std::map<std::int64_t, std::uint8_t> written;
    std::int64_t previous = 0;
    for (int i = 0; i < 20000; ++i) {
        // Every third record lands on the one before, partly or wholly, or just behind it.
        const std::int64_t target = i % 3 == 2 ? previous + static_cast<std::int64_t>(random() % 40)
                                               : static_cast<std::int64_t>(random() % (std::uint64_t{1} << 62)) + 4096;
        const Bytes data = testing::randomBytes(1 + random() % 32, static_cast<std::uint32_t>(i));
        builder.record(target, data);
        for (std::size_t k = 0; k < data.size(); ++k) {
            written[target + static_cast<std::int64_t>(k)] = data[k];
        }
        previous = target;
    }
    builder.record(7, {static_cast<std::uint8_t>(image[7] ^ 1)});
    written[7] = image[7] ^ 1;
    testing::writeBytes(m_dir / "fix.ppf", builder.build());

    Bytes expected = testing::toBytes("PPF30");
    expected.push_back(2);
    expected.insert(expected.end(), builder.header().begin() + 6, builder.header().begin() + 56);
    expected.insert(expected.end(), {0, 0, 1, 0});
    std::vector<Change> changes;
    const std::int64_t last = written.rbegin()->first;
    for (const auto& [at, value] : written) {
        const std::uint8_t original = at < 2000 ? image[static_cast<std::size_t>(at)] : 0;
        if (value != original || at == last) {
            changes.push_back(Change{at, value, original});
        }
    }
    appendRecords(expected, changes);
    appendTrailer(expected, std::nullopt);

    for (const AddUndoSortLimits& limits : {AddUndoSortLimits{}, AddUndoSortLimits{20000, 4, 4096}}) {
        SCOPED_TRACE("runs of " + std::to_string(limits.runMemory) + " bytes");
        NoProgress progress;
        const AddUndoSummary summary = addUndo(job(), progress, limits);
        EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "fix-undo.ppf"), expected));
        EXPECT_EQ(summary.fileSize, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(summary.warnings.size(), 2U);  // the image grows, and offsets past 4 GiB
        std::filesystem::remove(m_dir / "fix-undo.ppf");
    }
}

// ---- Refusals: an error naming the problem, and nothing written -------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<Bytes(const Bytes& image)> source;
    const char* message;           // part of the error
    const char* output = nullptr;  // other than fix-undo.ppf
};

const RefusalCase kRefusals[] = {
    {"ChangesNothing",
     [](const Bytes& image) { return PatchBuilder::ppf30().record(10, slice(image, 10, 40)).record(3, {}).build(); },
     "changes nothing on the image"},
    {"OnlyEmptyRecords", [](const Bytes& /*image*/) { return PatchBuilder::ppf10().record(10, {}).build(); },
     "changes nothing on the image"},
    {"NotAPatch", [](const Bytes& /*image*/) { return testing::toBytes("Hello, this is not a patch at all."); },
     "is not a PPF patch"},
    {"RecordPastTheRecordArea",
     [](const Bytes& /*image*/) {
         Bytes patch = PatchBuilder::ppf30().record(10, {1, 2, 3}).build();
         patch.resize(patch.size() - 1);
         return patch;
     },
     "is damaged"},
    {"NegativeTargetWithData",
     [](const Bytes& /*image*/) { return PatchBuilder::ppf30().record(10, {1}).record(-2, {1}).build(); },
     "negative target offset"},
    {"RecordEndsPastTheLargestOffset",
     [](const Bytes& /*image*/) {
         return PatchBuilder::ppf30().record(10, {1}).record(INT64_MAX - 10, Bytes(20, 1)).build();
     },
     "run past the largest offset"},
    {"OntoTheSource", [](const Bytes& /*image*/) { return PatchBuilder().record(10, {1}).build(); },
     "that is the source patch itself", "fix.ppf"},
    {"OntoTheImageByAnotherName", [](const Bytes& /*image*/) { return PatchBuilder().record(10, {1}).build(); },
     "that is the disc image", "./link-to-game.bin"},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class AddUndoRefusal : public AddUndoFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AddUndoRefusal, WritesNothing) {
    const RefusalCase& c = GetParam();
    const Bytes image = testing::randomBytes(2000, 1);
    const Bytes source = c.source(image);
    testing::writeBytes(m_dir / "fix.ppf", source);
    testing::writeBytes(m_dir / "game.bin", image);
    testing::writeBytes(m_dir / "fix-undo.ppf", testing::toBytes("older file"));
    std::filesystem::create_symlink("game.bin", m_dir / "link-to-game.bin");
    AddUndoJob j = job();
    if (c.output != nullptr) {
        j.output = m_dir / c.output;
    }

    NoProgress progress;
    try {
        addUndo(j, progress);
        ADD_FAILURE() << "not refused";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix-undo.ppf", "fix.ppf", "game.bin", "link-to-game.bin"}));
    EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "fix-undo.ppf"), testing::toBytes("older file")));
    EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "fix.ppf"), source));
    EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "game.bin"), image));
}

INSTANTIATE_TEST_SUITE_P(Refusals, AddUndoRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What add-undo writes, Tolvane itself and other appliers take as meant ---------------------------------------

// Some appliers take a record whose offset field starts with the bytes "@BEG" for the trailing block and read no
// further; the new patch starts such a record a byte earlier, with the byte the image keeps there.
TEST_F(AddUndoFixture, NoRecordStartsWhereItsOffsetReadsAsTheTrailingBlock) {
    constexpr std::int64_t kBeg = 0x47454240;  // "@BEG", little-endian
    const Bytes image = testing::randomBytes(2000, 3);
    testing::writeBytes(m_dir / "game.bin", image);
    struct Row {
        const char* name;
        std::int64_t target;
        std::size_t length;
        std::vector<std::pair<std::int64_t, std::size_t>> records;  // (offset, length) of the new patch's records
    };
    const Row rows[] = {
        {"ARunStartingThere", kBeg, 3, {{kBeg - 1, 4}}},
        {"ARunWhoseSecondRecordWouldStartThere", kBeg - 255, 300, {{kBeg - 255, 254}, {kBeg - 1, 46}}},
        {"ARunWithThoseLowBytesPast4GiB", kBeg + (std::int64_t{1} << 32), 1, {{kBeg + (std::int64_t{1} << 32) - 1, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Bytes that are never zero, so that every one differs from the zeros past the image's end.
        Bytes data = testing::randomBytes(row.length, 8);
        for (std::uint8_t& b : data) {
            b |= 1;
        }
        PatchBuilder source = PatchBuilder::ppf30();
        for (std::size_t from = 0; from < data.size(); from += 255) {
            const auto to = std::min(data.size(), from + 255);
            source.record(row.target + static_cast<std::int64_t>(from),
                          Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                                data.begin() + static_cast<std::ptrdiff_t>(to)));
        }
        testing::writeBytes(m_dir / "fix.ppf", source.build());
        NoProgress progress;
        addUndo(job(), progress);

        Bytes expected = testing::toBytes("PPF30");
        expected.push_back(2);
        expected.insert(expected.end(), source.header().begin() + 6, source.header().begin() + 56);
        expected.insert(expected.end(), {0, 0, 1, 0});
        std::vector<Change> changes;
        for (const auto& [offset, length] : row.records) {
            for (std::size_t k = 0; k < length; ++k) {
                const std::int64_t at = offset + static_cast<std::int64_t>(k);
                const std::int64_t into = at - row.target;
                changes.push_back(Change{at, into >= 0 ? data[static_cast<std::size_t>(into)] : std::uint8_t{0}, 0});
            }
        }
        // The records, each written as the model cuts them.
        for (std::size_t r = 0, from = 0; r < row.records.size(); from += row.records[r].second, ++r) {
            appendRecords(expected, std::vector<Change>(
                                        changes.begin() + static_cast<std::ptrdiff_t>(from),
                                        changes.begin() + static_cast<std::ptrdiff_t>(from + row.records[r].second)));
        }
        appendTrailer(expected, std::nullopt);
        EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "fix-undo.ppf"), expected));
        std::filesystem::remove(m_dir / "fix-undo.ppf");
    }
}

// A source that grows the image and writes zeros past its end: the new patch's records hold zeros where the image
// has no bytes yet. Tolvane's own check and in-place apply must take the new patch for what it is, a patch not
// applied yet, and the patched image for the patched one.
TEST_F(AddUndoFixture, ItsPatchFitsTheImageAndItsUndoFitsThePatchedImage) {
    std::mt19937 random(23);
    int cases = 0;
    const auto check = [&](const Bytes& image, const PatchBuilder& builder) {
        ++cases;
        testing::writeBytes(m_dir / "game.bin", image);
        testing::writeBytes(m_dir / "fix.ppf", builder.build());
        NoProgress progress;
        try {
            addUndo(job(), progress);
        } catch (const EngineError&) {
            return;  // a source that changes nothing
        }
        const ImageFit fit = checkImage(m_dir / "fix-undo.ppf", m_dir / "game.bin");
        EXPECT_EQ(fit.problems(), std::vector<std::string>{}) << "case " << cases;
        EXPECT_EQ(fit.undo, ImageFit::Undo::Unpatched) << "case " << cases;
        const Bytes patched = testing::applyPatch(image, builder.build());
        testing::writeBytes(m_dir / "patched.bin", patched);
        const ImageFit undoFit = checkImage(m_dir / "fix-undo.ppf", m_dir / "patched.bin");
        EXPECT_EQ(undoProblems(undoFit), std::vector<std::string>{}) << "case " << cases;
        {
            InPlaceApply apply(m_dir / "game.bin", m_dir / "fix-undo.ppf");
            EXPECT_EQ(apply.check().problems(), std::vector<std::string>{}) << "case " << cases;
            apply.apply(progress);
        }
        EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "game.bin"), patched)) << "case " << cases;
        std::filesystem::remove(m_dir / "fix-undo.ppf");
    };
    // The case as found: a PPF 1.0 record of "A" and two zeros just past a 100-byte image.
    check(testing::randomBytes(100, 1), PatchBuilder::ppf10().record(100, {'A', 0, 0}));
    for (int i = 0; i < 300; ++i) {
        const auto size = 60 + random() % 140;
        const Bytes image = testing::randomBytes(size, static_cast<std::uint32_t>(i));
        PatchBuilder builder = PatchBuilder::ppf10();
        for (std::uint32_t r = 0, records = 1 + random() % 5; r < records; ++r) {
            Bytes data(1 + random() % 6);
            for (std::uint8_t& b : data) {
                b = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random());
            }
            builder.record(static_cast<std::int32_t>(random() % (size + 12)), data);
        }
        check(image, builder);
    }
}

// A source that changes bytes of the check block: the new patch's block holds them as they were, so on the patched
// image it differs; that is said, and Tolvane's own undo compares the block as the patch leaves it.
TEST_F(AddUndoFixture, ASourceThatChangesTheCheckBlockIsWarnedOfAndStillUndoneInPlace) {
    const Bytes image = testing::randomBytes(0x10000, 5);
    testing::writeBytes(m_dir / "game.bin", image);
    const Bytes source =
        PatchBuilder::ppf10().record(0x9400, testing::randomBytes(16, 6)).record(0x100, {1, 2}).build();
    testing::writeBytes(m_dir / "fix.ppf", source);
    NoProgress progress;
    const AddUndoSummary summary = addUndo(job(), progress);
    ASSERT_TRUE(summary.checkBlock);
    EXPECT_TRUE(std::any_of(summary.warnings.begin(), summary.warnings.end(), [](const std::string& w) {
        return w.find("check block (image offsets 0x9320..0x971F)") != std::string::npos &&
               w.find("refuse to undo") != std::string::npos;
    }));
    testing::writeBytes(m_dir / "game.bin", testing::applyPatch(image, source));
    {
        InPlaceApply undo(m_dir / "game.bin", m_dir / "fix-undo.ppf", ApplyBytes::Undo);
        EXPECT_EQ(undoProblems(undo.check()), std::vector<std::string>{});
        undo.apply(progress);
    }
    EXPECT_TRUE(sameBytes(testing::readBytes(m_dir / "game.bin"), image));
    // The image the patch made does not get the same warning: its block is as the patch left it.
    const Bytes other = PatchBuilder::ppf10().record(0x100, {1, 2}).build();
    testing::writeBytes(m_dir / "fix.ppf", other);
    std::filesystem::remove(m_dir / "fix-undo.ppf");
    EXPECT_EQ(addUndo(job(), progress).warnings, std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvane::engine
