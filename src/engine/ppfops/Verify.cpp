/*
 * Compares a reverse patch with its source and the unpatched image to tell whether it undoes the
 * source. verifyReverse compares lengths and headers first, then walks the records, then compares
 * the trailing bytes and last the fields that describe the image. The record walk has to come
 * before those fields, because it also feeds the source's writes into a PatchedImageHeader, which
 * supplies the expected size and check block. The first difference ends the work and is returned
 * as text; a header that still describes the unpatched image earns a note instead.
 */
#include "engine/ppfops/Verify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/patch/PatchText.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/PatchScanner.h"
#include "engine/ppf/PatchedImageHeader.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

std::string hexByte(std::uint8_t value) {
    return hex(value, 2);
}

std::string headerField(std::int64_t offset) {
    // The tests run upward through the header, so an upper bound is enough for each range.
    if (offset < ppf::kEncodingOffset) {
        return "signature";
    }
    if (offset == ppf::kEncodingOffset) {
        return "encoding byte";
    }
    if (offset < ppf::kImageSizeOffset) {
        return "description";
    }
    // These are PPF 3.0's bytes; for the other versions headerDifference stops short of
    // kImageSizeOffset and does not ask about them.
    switch (offset) {
        case ppf30::kImageTypeOffset:
            return "image type";
        case ppf30::kBlockCheckOffset:
            return "block check flag";
        case ppf30::kUndoFlagOffset:
            return "undo data flag";
        default:
            return "unused byte";
    }
}

// `index` counts from 1, and `offset` is the record's place in the patch file, not in the image.
std::string atRecord(std::int64_t index, std::int64_t offset) {
    return "Record " + std::to_string(index) + " at " + describePatchPosition(offset);
}

// The header up to the fields that describe the image is carried over (PPF 3.0's flags too), with the stamp.
std::optional<std::string> headerDifference(const PpfHeader& source, const PpfHeader& reverse) {
    const auto a = source.bytes();
    const auto b = reverse.bytes();
    // In the other versions, what follows kImageSizeOffset may rightly differ, as it can describe
    // either image; imageFieldsDifference judges it.
    const std::int64_t carried = source.format().version == PpfVersion::Ppf30
                                     ? constantsOf(PpfVersion::Ppf30).headerSize
                                     : ppf::kImageSizeOffset;
    for (std::int64_t at = 0; at < carried; ++at) {
        // The source may have other description text where the reverse patch has its stamp. With
        // six stamp bytes at offset 49, bytes 49 to 54 are passed over while 48 and 55 are still
        // compared.
        const bool stamp =
            at >= ppf::kStampOffset && at < ppf::kStampOffset + static_cast<std::int64_t>(ppf::kStamp.size());
        if (!stamp && a[static_cast<std::size_t>(at)] != b[static_cast<std::size_t>(at)]) {
            return "The headers differ at byte offset " + std::to_string(at) + " (the " + headerField(at) +
                   "): the source patch has " + hexByte(a[static_cast<std::size_t>(at)]) + ", the reverse patch " +
                   hexByte(b[static_cast<std::size_t>(at)]) + ".";
        }
    }
    // The loop left the stamp's bytes out, so they are tested here, on the reverse patch alone.
    if (!reverse.stamped()) {
        return "The reverse patch does not carry the stamp \"*UNDO*\" at offsets 49..54.";
    }
    return std::nullopt;
}

// Every record of the reverse patch as the source's, with the image's bytes as its data (and the source's data as
// its undo bytes). Counts the records and bytes checked into `result`; the first difference ends the walk.
void checkRecords(const File& source, const PatchShape& shape, const File& reverse, ImageReader& image,
                  PatchedImageHeader& patched, PpfVerifyResult& result) {
    // A block of the source at a time: the same bytes of the reverse patch in one read, the image's bytes of all
    // its records come with the walk, then record by record.
    std::vector<std::uint8_t> reverseBlock(PpfScanner::kBlockSize + kLargestRecordSize);
    std::int64_t index = 0;
    const std::int64_t width = shape.format.offsetWidth;

    // Returns false once it has put a difference into `result`, true when the record matched.
    // `reverseRecord` is the place in the reverse patch with the same file offset as the source's
    // record; the two stay in step because a differing length byte ends the comparison.
    const auto compare = [&](const WalkedRecord& walked, const std::uint8_t* reverseRecord) {
        const PpfRecord& p = walked.record;
        ++index;
        const auto length = p.data.size();
        // Both offset widths end up in 64 bits, so one comparison with p.target serves them.
        const std::int64_t target = width == 8 ? readInt64Le(reverseRecord) : readInt32Le(reverseRecord);
        // The length byte follows the offset directly: index 4 after a four-byte offset, index 8
        // after an eight-byte one.
        const std::uint8_t reverseLengthByte = reverseRecord[width];
        // Settled before any data is looked at, because `length` is then used to find the data and
        // undo bytes in the reverse record too.
        if (target != p.target || reverseLengthByte != length) {
            result.difference = atRecord(index, p.offset) + ": the source patch writes " + std::to_string(length) +
                                " bytes at image offset " + std::to_string(p.target) + ", the reverse patch " +
                                std::to_string(reverseLengthByte) + " bytes at image offset " + std::to_string(target) +
                                "; the record structure differs.";
            return false;
        }
        // An empty record writes nothing, so it counts as checked whatever its target, even a
        // negative one. This must stay ahead of the test for negative targets.
        if (length == 0) {
            ++result.records;
            return true;
        }
        // Has to come before walked.image is used, since there are no image bytes below offset 0
        // to compare with.
        if (p.target < 0) {
            result.difference = atRecord(index, p.offset) + " has a negative target offset (" +
                                std::to_string(p.target) + "); no image has bytes there to restore.";
            return false;
        }
        const std::uint8_t* data = reverseRecord + p.headerSize;
        const std::uint8_t* held = walked.image.data();
        // `held` is passed without an end, so this relies on the walk supplying `length` image
        // bytes for the record.
        const auto differ = std::mismatch(data, data + length, held);
        if (differ.first != data + length) {
            // `k` counts from 0 and the message from 1: with a target of 1000 and k = 2 it names
            // byte 3, at image offset 1002.
            const auto k = differ.first - data;
            result.difference = atRecord(index, p.offset) + ", byte " + std::to_string(k + 1) + " of " +
                                std::to_string(length) + ": the reverse patch writes " + hexByte(*differ.first) +
                                " at image offset " + std::to_string(p.target + k) + ", but the image holds " +
                                hexByte(*differ.second) + " there.";
            return false;
        }
        if (!p.undo.empty()) {
            // Undoing the reverse patch must apply the source again.
            const std::uint8_t* undo = data + length;
            // Undo bytes follow the data and are as many: with a length of 4, the data takes bytes
            // 0 to 3 and the undo data bytes 4 to 7. They are held against the source's data, not
            // the image's.
            const auto undoDiffer = std::mismatch(undo, undo + length, p.data.data());
            if (undoDiffer.first != undo + length) {
                const auto k = undoDiffer.first - undo;
                result.difference = atRecord(index, p.offset) + ", undo byte " + std::to_string(k + 1) + " of " +
                                    std::to_string(length) + ": the reverse patch's undo data holds " +
                                    hexByte(*undoDiffer.first) + " for image offset " + std::to_string(p.target + k) +
                                    ", but the source patch writes " + hexByte(*undoDiffer.second) + " there.";
                return false;
            }
        }
        // Reached only when the whole record matched, so after a difference the counts cover just
        // the records before it.
        ++result.records;
        result.dataBytes += static_cast<std::int64_t>(length);
        return true;
    };

    PpfRecordWalk(source, shape, &image)
        .passNegativeTargets()
        .run(
            [&](const PpfRecord& record) {
                // Uses the source's data, which is what the image will hold once patched;
                // gathering it here spares a second walk.
                if (!record.data.empty() && record.target >= 0) {
                    patched.record(record.target, record.data);
                }
                // The batch callback finds the differences; returning false here is how one of
                // them stops the walk.
                return result.difference.empty();
            },
            [&](const WalkBatch& batch) {
                // A batch may still arrive after a difference was found; comparing it could
                // overwrite the first difference with a later one.
                if (!result.difference.empty()) {
                    return;
                }
                // Reading at the source's offset works because verifyReverse has already made sure
                // that both files are equally long.
                reverse.readExactlyAt(batch.offset, std::span(reverseBlock.data(), batch.bytes.size()));
                for (const WalkedRecord& walked : batch.records) {
                    // Turns a file offset into a place in the block: a record at 1060 in a batch
                    // that starts at 1000 is found at index 60.
                    if (!compare(walked, reverseBlock.data() + (walked.record.offset - batch.offset))) {
                        break;
                    }
                }
            });
}

// The trailing description block, if any, is carried over byte for byte.
std::optional<std::string> trailerDifference(const File& source, const PatchShape& shape, const File& reverse) {
    constexpr std::int64_t kTailBlock = std::int64_t{1} << 20;
    // A patch smaller than a block gets buffers of its own size, which is enough because no piece
    // read below is longer than the file.
    std::vector<std::uint8_t> tailA(static_cast<std::size_t>(std::min(kTailBlock, shape.fileLength)));
    std::vector<std::uint8_t> tailB(tailA.size());
    // Without a trailing block recordAreaEnd equals fileLength, the loop does not run and there is
    // no difference.
    for (std::int64_t at = shape.recordAreaEnd; at < shape.fileLength;) {
        const std::int64_t want = std::min(kTailBlock, shape.fileLength - at);
        const auto count = static_cast<std::size_t>(want);
        source.readExactlyAt(at, std::span(tailA.data(), count));
        reverse.readExactlyAt(at, std::span(tailB.data(), count));
        // Compares `want` bytes rather than whole buffers, since after a shorter last read the
        // rest still holds the previous piece.
        const auto differ = std::mismatch(tailA.begin(), tailA.begin() + want, tailB.begin());
        if (differ.first != tailA.begin() + want) {
            return "The trailing description blocks differ at " +
                   describePatchPosition(at + (differ.first - tailA.begin())) + ".";
        }
        at += want;
    }
    return std::nullopt;
}

// The header's image size and check block describe the unpatched image as the source's do, or the patched one as
// Tolvane writes them. Returns the difference, or whether they describe the patched image.
std::variant<std::string, bool> imageFieldsDifference(const PpfHeader& source, const PpfHeader& reverse,
                                                      const PatchedImageHeader& patched) {
    const PpfPatchFormat& format = source.format();
    // Starts as true so that a format with neither an image size nor a check block earns no note.
    bool describesPatched = true;
    if (format.namesImageSize) {
        const std::uint32_t size = reverse.imageSize();
        // Either size is accepted, but only the patched one keeps describesPatched true. Where the
        // patch leaves the size as it was, the two are equal and it counts as patched.
        if (size != source.imageSize() && size != patched.size()) {
            return "The reverse patch names an image of " + std::to_string(size) + " bytes; it should name " +
                   std::to_string(patched.size()) + ", the size of the patched image.";
        }
        describesPatched = size == patched.size();
    }
    if (format.hasCheckBlock) {
        const auto block = reverse.checkBlock();
        const auto expected = patched.block();
        const bool blockPatched = std::equal(block.begin(), block.end(), expected.begin());
        if (!blockPatched && !std::equal(block.begin(), block.end(), source.checkBlock().begin())) {
            // The place named is the first byte that departs from the patched image's block; there
            // is one, since blockPatched is false here.
            const auto differ = std::mismatch(block.begin(), block.end(), expected.begin());
            const auto at = ppf::kCheckBlockOffset + (differ.first - block.begin());
            return "The reverse patch's check block differs at byte offset " + std::to_string(at) +
                   " from both the source's and the patched image's.";
        }
        // Both fields must describe the patched image: a patched size beside the source's own
        // check block gives false, and so the note.
        describesPatched = describesPatched && blockPatched;
    }
    return describesPatched;
}

}  // namespace

PpfVerifyResult verifyReverse(const std::filesystem::path& sourcePath, const std::filesystem::path& reversePath,
                              const std::filesystem::path& imagePath) {
    // With null for all three files, the overload below opens them by path.
    return verifyReverse(sourcePath, reversePath, imagePath, nullptr, nullptr, nullptr);
}

// A difference is returned in the result, while a file that cannot be opened or read leaves as an
// exception, as nothing here catches one.
PpfVerifyResult verifyReverse(const std::filesystem::path& sourcePath, const std::filesystem::path& reversePath,
                              const std::filesystem::path& imagePath, const File* sourceFile, const File* reverseGiven,
                              const File* imageFile) {
    // Kept at function level because `source` may refer to the file inside it until the last
    // comparison; reverseOpened does the same for the reverse patch.
    std::optional<File> opened;
    const File& source = sourceFile != nullptr ? *sourceFile : opened.emplace(File::openForReading(sourcePath));
    const PpfPatch sourcePatch = readPatch(source);
    const PatchShape& shape = sourcePatch.shape;
    std::optional<File> reverseOpened;
    const File& reverseFile =
        reverseGiven != nullptr ? *reverseGiven : reverseOpened.emplace(File::openForReading(reversePath));
    // Read in the source's layout: a reverse patch of another version shows up as differing header bytes.
    const PpfHeader reverseHeader = readHeaderAs(reverseFile, shape.format.version);
    ImageReader image =
        engine::image::openImage(imageFile != nullptr ? imageFile->duplicate() : File::openForReading(imagePath));

    PpfVerifyResult result;
    // Returns a copy of `result` as it stands, so records already counted go along with the
    // difference.
    const auto fail = [&](std::string text) {
        result.difference = std::move(text);
        return result;
    };

    const std::int64_t reverseLength = reverseFile.size();
    // Comes first because the later steps read the reverse patch at offsets taken from the source.
    if (reverseLength != shape.fileLength) {
        return fail("The reverse patch is " + std::to_string(reverseLength) + " bytes long and the source patch " +
                    std::to_string(shape.fileLength) + " bytes; a reverse patch is as long as its source.");
    }
    if (auto difference = headerDifference(sourcePatch.header, reverseHeader)) {
        return fail(std::move(*difference));
    }
    // Starts from the source's header and is complete only after checkRecords has walked all
    // records, hence the return on a difference before imageFieldsDifference asks it anything.
    PatchedImageHeader patched(sourcePatch.header);
    checkRecords(source, shape, reverseFile, image, patched, result);
    if (!result.difference.empty()) {
        return result;
    }
    if (auto difference = trailerDifference(source, shape, reverseFile)) {
        return fail(std::move(*difference));
    }
    const auto fields = imageFieldsDifference(sourcePatch.header, reverseHeader, patched);
    // A string in `fields` is a difference; otherwise it holds the bool that says whether the
    // header describes the patched image.
    if (const auto* difference = std::get_if<std::string>(&fields)) {
        return fail(*difference);
    }
    // The image's bytes are restored all the same, so this is a note and `undoes` still becomes
    // true.
    if (!std::get<bool>(fields)) {
        result.notes.push_back(
            "The reverse patch's header still describes the unpatched image (its size or check "
            "block); appliers that check the header may refuse it on the patched image.");
    }
    result.undoes = true;
    return result;
}

}  // namespace tolvane::engine
