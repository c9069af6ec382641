/*
 * Builds the benchmark's input files from one seed. A single SplitMix64 stream supplies the image
 * bytes, then the records, then the shuffle, so adding, dropping or moving a draw changes what
 * follows it. makeCase assembles the ordered patch in memory and notes where its records lie; the
 * other patches are made by copying those records in another number, order or format. A stamp file
 * with the parameters and the counts is removed before the files are rewritten and written again
 * at the end, so a run cut short is not taken for a finished case.
 */
#include "BenchCase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "BenchTools.h"

namespace tolvane::bench {

namespace {

// Points into the ordered patch by offset, not by pointer, because that buffer grows while records
// are added and may move. A record is a 4-byte target, a length byte and the data, so the data
// starts at patchOffset + 5.
struct RecordSpan {
    std::int32_t target;
    std::size_t patchOffset;  // where the record's header sits in the ordered patch
    std::uint8_t length;
};

// 5 bytes of signature, 1 byte, 50 of description, 4 of image size and 1024 of check block: 5 + 1
// + 50 + 4 + 1024 = 1084.
constexpr std::size_t kHeaderSize = 1084;
constexpr std::int64_t kCheckBlockImageOffset = 0x9320;
constexpr std::size_t kCheckBlockSize = 1024;

void putLe32(Bytes& out, std::uint32_t value) {
    putLe(out, value, 4);
}

Bytes patchHeader(const Bytes& image, std::int64_t imageSize) {
    Bytes header;
    header.reserve(kHeaderSize);
    const std::string_view signature = "PPF20";
    header.insert(header.end(), signature.begin(), signature.end());
    header.push_back(0x01);
    std::string description = "Tolvane benchmark patch";
    // Padding to exactly 50 keeps the image size at offset 56 and the check block at 60, whatever
    // the description says.
    description.resize(50, ' ');
    header.insert(header.end(), description.begin(), description.end());
    // The largest image makeCase accepts is 2^31 bytes, which still fits in 32 unsigned bits.
    putLe32(header, static_cast<std::uint32_t>(imageSize));
    // The block covers image bytes 37664 to 38687. An image that ends sooner gets zeros for the
    // missing bytes, so the header keeps its 1084 bytes.
    for (std::size_t i = 0; i < kCheckBlockSize; ++i) {
        const auto at = static_cast<std::size_t>(kCheckBlockImageOffset) + i;
        header.push_back(at < image.size() ? image[at] : 0);
    }
    return header;
}

// Adds 18 + text + 16 + 4 bytes. The text's length comes last, so a reader finds the end of the
// records by working back from the end of the file: size - 38 - length.
void appendTrailer(Bytes& patch, const std::string& text) {
    const std::string_view begin = "@BEGIN_FILE_ID.DIZ";
    const std::string_view end = "@END_FILE_ID.DIZ";
    patch.insert(patch.end(), begin.begin(), begin.end());
    patch.insert(patch.end(), text.begin(), text.end());
    patch.insert(patch.end(), end.begin(), end.end());
    putLe32(patch, static_cast<std::uint32_t>(text.size()));
}

// Lengths over 0..255 with many full records (the applier's block size) and many short ones, as patches made
// by comparing images have.
std::uint8_t recordLength(SplitMix64& random) {
    // About 30 in 100 records are full, 30 have 0 to 15 bytes and 40 have any length, which
    // averages near 130 bytes. A full record takes one draw from the stream, the others two.
    const auto kind = random.below(100);
    if (kind < 30) {
        return 255;
    }
    if (kind < 60) {
        return static_cast<std::uint8_t>(random.below(16));
    }
    return static_cast<std::uint8_t>(random.below(256));
}

Bytes patchFromRecords(const Bytes& header, const Bytes& ordered, const std::vector<RecordSpan>& records,
                       const std::string& trailer) {
    Bytes patch = header;
    std::size_t size = 0;
    for (const RecordSpan& r : records) {
        size += 5 + r.length;
    }
    // The spare 64 bytes cover the 38 fixed bytes of the trailer, so the inserts below need no
    // second allocation.
    patch.reserve(header.size() + size + trailer.size() + 64);
    for (const RecordSpan& r : records) {
        // Header and data are copied as they stand; the order of `records` alone decides the order
        // in the new patch.
        const auto* from = ordered.data() + r.patchOffset;
        patch.insert(patch.end(), from, from + 5 + r.length);
    }
    appendTrailer(patch, trailer);
    return patch;
}

// The same records as a PPF 3.0 patch: header with the image's check block, 8-byte offsets, a 36 + L trailer.
Bytes ppf30FromRecords(const Bytes& image, const Bytes& ordered, const std::vector<RecordSpan>& records,
                       const std::string& trailer) {
    Bytes patch = {'P', 'P', 'F', '3', '0', 0x02};
    // A record here has a 4-byte longer offset than in the ordered patch, hence 4 bytes more for
    // each; the 64 cover the trailer's 36 fixed bytes.
    patch.reserve(ordered.size() + 4 * records.size() + trailer.size() + 64);
    std::string description = "Tolvane benchmark patch";
    description.resize(50, ' ');
    patch.insert(patch.end(), description.begin(), description.end());
    patch.insert(patch.end(), {0, 1, 0, 0});
    for (std::size_t i = 0; i < kCheckBlockSize; ++i) {
        const auto at = static_cast<std::size_t>(kCheckBlockImageOffset) + i;
        patch.push_back(at < image.size() ? image[at] : 0);
    }
    for (const RecordSpan& r : records) {
        putLe32(patch, static_cast<std::uint32_t>(r.target));
        // The upper half of the little-endian 8-byte offset. It is zero because the image is at
        // most 2 GiB.
        putLe32(patch, 0);
        // Skips the old 4-byte target and takes the length byte with the data after it, so 1 +
        // length bytes are copied.
        const auto* from = ordered.data() + r.patchOffset + 4;
        patch.insert(patch.end(), from, from + 1 + r.length);
    }
    const std::string_view begin = "@BEGIN_FILE_ID.DIZ";
    const std::string_view end = "@END_FILE_ID.DIZ";
    // The cap keeps the length within the two bytes written below, low byte first: 3072 is 0x0C00
    // and becomes 00 0C.
    const std::string text = trailer.substr(0, 3072);
    patch.insert(patch.end(), begin.begin(), begin.end());
    patch.insert(patch.end(), text.begin(), text.end());
    patch.insert(patch.end(), end.begin(), end.end());
    patch.push_back(static_cast<std::uint8_t>(text.size()));
    patch.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    return patch;
}

// Gives all zeros when the stamp is missing, was written for other parameters or does not parse.
// The caller takes records > 0 as the sign of a usable stamp, and a real case has at least one
// record.
CaseStats readStats(const std::filesystem::path& stamp, const std::string& expected) {
    std::ifstream in(stamp);
    std::string line;
    CaseStats stats;
    if (!std::getline(in, line) || line != expected ||
        !(in >> stats.records >> stats.dataBytes >> stats.fullRecords >> stats.smallDataBytes)) {
        return CaseStats{};
    }
    return stats;
}

}  // namespace

CaseFiles::CaseFiles(const std::filesystem::path& folder)
    : image(folder / "image.bin"),
      patched(folder / "patched.bin"),
      ordered(folder / "ordered.ppf"),
      shuffled(folder / "random.ppf"),
      small(folder / "small.ppf"),
      ppf30(folder / "ordered30.ppf") {}

// This text is both the stamp's first line and part of the patches' trailers. With the default
// parameters it reads "seed 1 image 536870912 records 1000000 small 10000 layout 2". A change to
// the generator that alters the files must change it too, or cases made earlier stay in use. The
// wish for a patched image is left out; makeCase looks for that file instead.
std::string describe(const CaseParameters& p) {
    std::ostringstream text;
    text << "seed " << p.seed << " image " << p.imageSize << " records " << p.records << " small " << p.smallRecords
         << " layout 2";
    return text.str();
}

CaseStats makeCase(const std::filesystem::path& folder, const CaseParameters& p) {
    if (p.imageSize <= 0 || p.imageSize > (std::int64_t{1} << 31) || p.records <= 0 || p.smallRecords < 1 ||
        p.smallRecords > p.records) {
        throw std::invalid_argument("the image must be 1 byte to 2 GiB and 1 <= small records <= records");
    }
    std::filesystem::create_directories(folder);
    const CaseFiles files(folder);
    const auto stamp = folder / "case.txt";
    const std::string description = describe(p);
    if (const CaseStats known = readStats(stamp, description); known.records > 0) {
        bool present = std::filesystem::exists(files.image) && std::filesystem::exists(files.ordered) &&
                       std::filesystem::exists(files.shuffled) && std::filesystem::exists(files.small) &&
                       std::filesystem::exists(files.ppf30);
        // A missing patched image counts only when it is asked for, and then the whole case is
        // made again, from the same seed and so with the same bytes.
        if (present && (!p.withPatchedImage || std::filesystem::exists(files.patched))) {
            return known;
        }
    }
    // From here on the files are rewritten, so the stamp must not vouch for them until the end.
    std::filesystem::remove(stamp);

    SplitMix64 random(p.seed);
    Bytes image(static_cast<std::size_t>(p.imageSize));
    random.fill(image.data(), image.size());
    saveBytes(files.image, image);

    const Bytes header = patchHeader(image, p.imageSize);
    std::vector<RecordSpan> records;
    records.reserve(static_cast<std::size_t>(p.records));
    Bytes ordered = header;
    CaseStats stats;
    // Ascending targets a random step apart, so the records spread over the whole image; a few jump anywhere,
    // as a patch assembled from several comparisons does.
    const std::uint64_t meanStep = static_cast<std::uint64_t>(p.imageSize / p.records);
    std::int64_t cursor = 0;
    for (std::int64_t i = 0; i < p.records; ++i) {
        const std::uint8_t length = recordLength(random);
        // The highest target from which an image at least as long as the record still holds all of
        // it.
        const std::int64_t room = std::max<std::int64_t>(p.imageSize - length, 0);
        std::int64_t target = 0;
        // About 2 in 100 records land anywhere. They leave the cursor alone, so the next record
        // goes on from where the ascending run was.
        if (random.below(100) < 2) {
            target = static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(room) + 1));
        } else {
            // Steps run from 0 to twice the mean: with 512 MiB and 1,000,000 records the mean is
            // 536 and a step is at most 1072. Held to `room`, the cursor cannot pass the end, but
            // it can fall back a little there when a longer record follows a shorter one.
            cursor = std::min<std::int64_t>(cursor + static_cast<std::int64_t>(random.below(2 * meanStep + 1)), room);
            target = cursor;
        }
        // The span is noted before the record is appended, so ordered.size() is still the offset
        // of its header.
        records.push_back(RecordSpan{static_cast<std::int32_t>(target), ordered.size(), length});
        putLe32(ordered, static_cast<std::uint32_t>(target));
        ordered.push_back(length);
        const std::size_t at = ordered.size();
        ordered.resize(at + length);
        random.fill(ordered.data() + at, length);
        ++stats.records;
        stats.dataBytes += length;
        stats.fullRecords += length == 255 ? 1 : 0;
        stats.smallDataBytes += i < p.smallRecords ? length : 0;
    }

    const std::string trailer = "Tolvane benchmark case: " + description;
    saveBytes(files.ordered, patchFromRecords(header, ordered, records, trailer));

    const std::vector<RecordSpan> first(records.begin(), records.begin() + p.smallRecords);
    saveBytes(files.small, patchFromRecords(header, ordered, first, trailer));

    std::vector<RecordSpan> shuffled = records;
    // A Fisher-Yates shuffle drawing from the same stream. Where records overlap, another order
    // leaves other bytes, so patched.bin matches the ordered patch and not necessarily this one.
    for (std::size_t i = shuffled.size(); i > 1; --i) {
        std::swap(shuffled[i - 1], shuffled[random.below(i)]);
    }
    saveBytes(files.shuffled, patchFromRecords(header, ordered, shuffled, trailer));

    saveBytes(files.ppf30, ppf30FromRecords(image, ordered, records, trailer));

    if (p.withPatchedImage) {
        // Patches the image in place, so this comes after the image is saved and after both
        // headers have taken their check block from it. Going in patch order lets the later of two
        // overlapping records win, as when the patch is applied.
        for (const RecordSpan& r : records) {
            std::memcpy(image.data() + r.target, ordered.data() + r.patchOffset + 5, r.length);
        }
        saveBytes(files.patched, image);
    }

    std::ofstream out(stamp);
    out << description << '\n'
        << stats.records << ' ' << stats.dataBytes << ' ' << stats.fullRecords << ' ' << stats.smallDataBytes << '\n';
    return stats;
}

}  // namespace tolvane::bench
