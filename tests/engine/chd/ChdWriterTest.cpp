#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/chd/ChdImage.h"
#include "engine/chd/ChdWriter.h"
#include "engine/chd/Codecs.h"
#include "engine/io/Error.h"
#include "support/ChdDiscs.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::engine::chd {
namespace {

using testing::Bytes;
using testing::Fill;

File createFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path.string());
    }
    return File(fd, path);
}

Bytes readAll(ChdImage& image) {
    Bytes bytes(static_cast<std::size_t>(image.size()));
    const ImageSource::Request request{0, bytes.data(), bytes.size()};
    image.read({&request, 1});
    return bytes;
}

// The SHA-1 of the logical bytes, hunk by hunk.
Sha1Digest dataSha1(ChdImage& image) {
    Sha1 sha1;
    Bytes hunk(image.header().hunkBytes);
    std::uint64_t left = image.header().logicalBytes;
    for (std::uint32_t i = 0; i < image.map().size(); ++i) {
        image.readHunk(i, hunk);
        const std::size_t here = std::min<std::uint64_t>(left, hunk.size());
        sha1.update({hunk.data(), here});
        left -= here;
    }
    return sha1.finish();
}

// A copy of `from` with other codecs: every hunk decoded and compressed again, or, with `asStored`, copied as
// the file stores it (codecs unchanged).
void rewrite(ChdImage& from, const std::filesystem::path& to, std::array<std::uint32_t, 4> codecs, bool asStored) {
    File out = createFile(to);
    const ChdHeader& header = from.header();
    ChdWriter writer(out, {asStored ? header.codecs : codecs, header.logicalBytes, header.hunkBytes, header.unitBytes},
                     from.metadata());
    Bytes hunk(header.hunkBytes);
    std::vector<std::uint8_t> stored;
    for (std::uint32_t i = 0; i < from.map().size(); ++i) {
        const HunkEntry& entry = from.map()[i];
        if (entry.kind == HunkEntry::Copy) {
            writer.addCopy(static_cast<std::uint32_t>(entry.offset));
        } else if (asStored && entry.kind != HunkEntry::Zeros) {
            from.readStored(i, stored);
            writer.addStored(entry.kind, stored, entry.crc);
        } else {
            from.readHunk(i, hunk);
            writer.addData(hunk);
        }
    }
    writer.finish(dataSha1(from));
    out.close();
}

struct Source {
    std::filesystem::path chd;
    Bytes extracted;  // what chdman's extractcd or extractraw gives
    bool cd;
};

Source makeCd(const testing::TempDir& dir) {
    Bytes bin;
    const auto cue = testing::writeDisc(
        dir.path(),
        {{"MODE2/2352", 150, Fill::Mixed}, {"AUDIO", 90, Fill::Waveform}, {"MODE2/2352", 70, Fill::Repeated}}, bin);
    testing::runChdman({"createcd", "-i", cue.string(), "-o", (dir / "source.chd").string()});
    return {dir / "source.chd", bin, true};
}

Source makeRaw(const testing::TempDir& dir) {
    Bytes data = testing::trackBytes({"MODE2/2352", 200, Fill::Mixed}, 0, 4);
    data.resize(data.size() / 2048 * 2048);
    testing::writeBytes(dir / "data.iso", data);
    testing::runChdman({"createraw", "-i", (dir / "data.iso").string(), "-o", (dir / "source.chd").string(), "-us",
                        "2048", "-hs", "8192", "-c", "lzma,zlib,huff,flac"});
    return {dir / "source.chd", data, false};
}

Bytes extractWithChdman(const testing::TempDir& dir, const std::filesystem::path& chd, bool cd) {
    if (cd) {
        testing::runChdman({"extractcd", "-f", "-i", chd.string(), "-o", (dir / "check.cue").string(), "-ob",
                            (dir / "check.bin").string()});
        return testing::readBytes(dir / "check.bin");
    }
    testing::runChdman({"extractraw", "-f", "-i", chd.string(), "-o", (dir / "check.raw").string()});
    return testing::readBytes(dir / "check.raw");
}

TEST(ChdSha1Test, BothDigestsAreThoseChdmanWrote) {
    TOLVANE_NEEDS_CHDMAN();
    for (const bool cd : {true, false}) {
        testing::TempDir dir;
        const Source source = cd ? makeCd(dir) : makeRaw(dir);
        ChdImage image(File::openForReading(source.chd));
        const Sha1Digest raw = dataSha1(image);
        EXPECT_EQ(raw, image.header().rawSha1) << (cd ? "CD" : "raw");
        EXPECT_EQ(ChdImage::overallSha1(raw, image.metadata()), image.header().sha1) << (cd ? "CD" : "raw");
    }
}

struct RewriteCase {
    const char* name;
    bool cd;
    std::array<std::uint32_t, 4> codecs;
    bool asStored;
    bool chdmanReads;  // Debian's chdman has no zstd
};

const RewriteCase kRewriteCases[] = {
    {"CdDeflate", true, {codec::kCdZlib, 0, 0, 0}, false, true},
    {"CdLzma", true, {codec::kCdLzma, 0, 0, 0}, false, true},
    {"CdZstd", true, {codec::kCdZstd, 0, 0, 0}, false, false},
    {"CdHunksAsStored", true, {}, true, true},
    {"RawLzma", false, {codec::kLzma, 0, 0, 0}, false, true},
    {"RawZstd", false, {codec::kZstd, 0, 0, 0}, false, false},
    {"RawDeflateBeforeHuffman", false, {codec::kHuffman, codec::kZlib, 0, 0}, false, true},
    {"RawHunksAsStored", false, {}, true, true},
    {"RawNothingToCompressWith", false, {codec::kHuffman, 0, 0, 0}, false, true},
};

void PrintTo(const RewriteCase& rewriteCase, std::ostream* out) {
    *out << rewriteCase.name;
}

class ChdRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(ChdRewriteTest, ReadsBackAndPassesChdmanVerify) {
    TOLVANE_NEEDS_CHDMAN();
    const RewriteCase& param = GetParam();
    testing::TempDir dir;
    const Source source = param.cd ? makeCd(dir) : makeRaw(dir);
    ChdImage from(File::openForReading(source.chd));
    rewrite(from, dir / "new.chd", param.codecs, param.asStored);

    ChdImage image(File::openForReading(dir / "new.chd"));
    // The hunks that compress went to the one codec the writer can make.
    const bool canCompress = std::any_of(param.codecs.begin(), param.codecs.end(), HunkEncoder::canEncode);
    const bool compressed = std::any_of(image.map().begin(), image.map().end(),
                                        [](const HunkEntry& entry) { return entry.kind <= HunkEntry::Codec3; });
    EXPECT_EQ(compressed, canCompress || param.asStored);
    EXPECT_EQ(image.header().rawSha1, from.header().rawSha1);
    EXPECT_EQ(image.header().sha1, from.header().sha1);
    EXPECT_TRUE(testing::sameBytes(readAll(image), source.extracted));
    if (param.chdmanReads) {
        testing::runChdman({"verify", "-i", (dir / "new.chd").string()});
        EXPECT_TRUE(testing::sameBytes(extractWithChdman(dir, dir / "new.chd", param.cd), source.extracted));
    }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, ChdRewriteTest, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine::chd
