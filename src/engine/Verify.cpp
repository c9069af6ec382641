/*
 * Checks whether a reverse PPF patch puts back the image bytes that a source patch overwrites,
 * without writing anything. The cheap comparisons come first: file length, header bytes and stamp.
 * Then the source's records are walked a block at a time, and each is held against the reverse
 * patch's bytes at the same file offset and against the image. The trailing description and the
 * header's size and check block come last, because the last two depend on what all the records
 * did. The first difference ends the check with a text in the result, and only a run through to
 * the end reports success.
 */
#include "engine/Verify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <vector>

#include "engine/Error.h"
#include "engine/File.h"
#include "engine/ImageReader.h"
#include "engine/PatchHeader.h"
#include "engine/PatchScanner.h"

namespace tolvane::engine {

namespace {

// The value goes out as an int, since a stream would print a std::uint8_t as a character. One
// digit is padded to two: 10 gives 0x0A.
std::string hexByte(std::uint8_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << (value < 16 ? "0" : "") << int{value};
    return out.str();
}

// Meant for offsets before the image size field, the range verifyReverse compares; anything past
// the encoding byte is called the description.
std::string headerField(std::int64_t offset) {
    if (offset < ppf::kEncodingOffset) {
        return "signature";
    }
    if (offset == ppf::kEncodingOffset) {
        return "encoding byte";
    }
    return "description";
}

// The header a reverse patch carries when it describes the image it is meant for, the patched one: the
// source's records applied to the check block, the size raised to the end of the highest record.
class PatchedImageHeader {
public:
    // Starts from the source's own size and check block, so a patch whose records miss the block
    // and stay inside the image leaves both unchanged.
    explicit PatchedImageHeader(const PatchHeader& source) : m_size(source.imageSize()) {
        std::copy(source.checkBlock().begin(), source.checkBlock().end(), m_block.begin());
    }

    // Only the part of a record that overlaps the check block's range in the image is copied. A
    // record of 30 bytes that starts 10 bytes before that range gives its bytes 10 to 29 to the
    // block's first 20. Records must arrive in the order they are applied, since a later one
    // overwrites an earlier one here too. The target must not be negative; the caller leaves such
    // records out.
    void record(std::int64_t target, std::span<const std::uint8_t> data) {
        const std::int64_t end = target + static_cast<std::int64_t>(data.size());
        const std::int64_t from = std::max(target, ppf::kCheckBlockImageOffset);
        const std::int64_t to = std::min(end, ppf::kCheckBlockImageOffset + ppf::kCheckBlockSize);
        if (from < to) {
            std::copy(data.begin() + (from - target), data.begin() + (to - target),
                      m_block.begin() + (from - ppf::kCheckBlockImageOffset));
        }
        m_highestEnd = std::max(m_highestEnd, end);
    }

    // A patch can lengthen the image but not shorten it: with a size of 100, a highest end of 120
    // gives 120 and one of 80 gives 100. The end is capped so that the result fits in 32 bits.
    std::uint32_t size() const {
        return static_cast<std::uint32_t>(
            std::max<std::int64_t>(m_size, std::min<std::int64_t>(m_highestEnd, UINT32_MAX)));
    }
    const std::array<std::uint8_t, ppf::kCheckBlockSize>& block() const { return m_block; }

private:
    std::int64_t m_size;
    std::int64_t m_highestEnd = 0;
    std::array<std::uint8_t, ppf::kCheckBlockSize> m_block{};
};

std::string atRecord(std::int64_t index, std::int64_t offset) {
    return "Record " + std::to_string(index) + " at " + describePatchPosition(offset);
}

}  // namespace

// The image given must be the unpatched one, since the reverse patch's data is expected to equal
// what the image holds at each target.
VerifyResult verifyReverse(const std::filesystem::path& sourcePath, const std::filesystem::path& reversePath,
                           const std::filesystem::path& imagePath) {
    const File source = File::openForReading(sourcePath);
    const PatchHeader sourceHeader = PatchHeader::read(source);
    const PatchShape shape = readPatchShape(source);
    const File reverseFile = File::openForReading(reversePath);
    const PatchHeader reverseHeader = PatchHeader::read(reverseFile);
    ImageReader image(File::openForReading(imagePath));

    VerifyResult result;
    const auto fail = [&](std::string text) {
        result.difference = std::move(text);
        return result;
    };

    const std::int64_t reverseLength = reverseFile.size();
    // Equal lengths come first because everything below reads both files at the same offsets; a
    // shorter reverse patch would run out of bytes.
    if (reverseLength != shape.fileLength) {
        return fail("The reverse patch is " + std::to_string(reverseLength) + " bytes long and the source patch " +
                    std::to_string(shape.fileLength) + " bytes; a reverse patch is as long as its source.");
    }
    const auto& a = sourceHeader.bytes();
    const auto& b = reverseHeader.bytes();
    // Stops before the image size field. The size and the check block may rightly differ between
    // the two patches, so they are judged at the end, once every record has been seen.
    for (std::int64_t at = 0; at < ppf::kImageSizeOffset; ++at) {
        const bool stamp =
            at >= ppf::kStampOffset && at < ppf::kStampOffset + static_cast<std::int64_t>(ppf::kStamp.size());
        if (!stamp && a[static_cast<std::size_t>(at)] != b[static_cast<std::size_t>(at)]) {
            return fail("The headers differ at byte offset " + std::to_string(at) + " (the " + headerField(at) +
                        "): the source patch has " + hexByte(a[static_cast<std::size_t>(at)]) + ", the reverse patch " +
                        hexByte(b[static_cast<std::size_t>(at)]) + ".");
        }
    }
    // The loop above passed over the stamp's bytes, so their presence is settled here.
    if (!reverseHeader.stamped()) {
        return fail("The reverse patch does not carry the stamp \"*UNDO*\" at offsets 49..54.");
    }

    // A block of the source at a time: the same bytes of the reverse patch in one read, the image's bytes of all
    // its records at once, then record by record.
    struct Pending {
        std::int64_t index;
        // Position of the record in the patch file, which is the same in both patches once their
        // lengths and structure agree.
        std::int64_t offset;
        std::int32_t target;
        // A view, not a copy: the bytes must still be in place when the block callback compares
        // them, so no entry is kept beyond its block.
        std::span<const std::uint8_t> data;
        std::size_t at;  // in `imageBytes`
    };
    // One round's block, and the data of all its records together, must fit in this size. The
    // buffers are not resized later, because the image reader is handed spans into imageBytes that
    // a reallocation would leave dangling.
    const std::size_t bufferSize = PatchScanner::kBlockSize + kLargestRecordSize;
    std::vector<std::uint8_t> imageBytes(bufferSize);
    std::vector<std::uint8_t> reverseBlock(bufferSize);
    std::size_t used = 0;
    std::vector<Pending> pending;
    PatchedImageHeader patched(sourceHeader);
    std::int64_t index = 0;

    // Holds one record of the source against its counterpart at reverseRecord, and needs the
    // image's bytes to be in imageBytes already. It returns false after setting the difference,
    // and counts the record otherwise.
    const auto compare = [&](const Pending& p, const std::uint8_t* reverseRecord) {
        const auto length = p.data.size();
        const std::int32_t target = readInt32Le(reverseRecord);
        // The length is the single byte right after the four-byte target offset. Target and length
        // must both match before the data is looked at, since the length says how many bytes to
        // compare.
        if (target != p.target || reverseRecord[4] != length) {
            result.difference = atRecord(p.index, p.offset) + ": the source patch writes " + std::to_string(length) +
                                " bytes at image offset " + std::to_string(p.target) + ", the reverse patch " +
                                std::to_string(reverseRecord[4]) + " bytes at image offset " + std::to_string(target) +
                                "; the record structure differs.";
            return false;
        }
        // An empty record writes nothing, so it counts as matching whatever its target is, even a
        // negative one. That is why this test stands before the next.
        if (length == 0) {
            ++result.records;
            return true;
        }
        // Nothing was queued for such a record, so imageBytes holds no bytes of its own to
        // compare.
        if (p.target < 0) {
            result.difference = atRecord(p.index, p.offset) + " has a negative target offset (" +
                                std::to_string(p.target) + "); no image has bytes there to restore.";
            return false;
        }
        const std::uint8_t* data = reverseRecord + ppf::kRecordHeaderSize;
        const std::uint8_t* held = imageBytes.data() + p.at;
        const auto differ = std::mismatch(data, data + length, held);
        if (differ.first != data + length) {
            // k counts from zero. A mismatch in the third of 5 bytes gives k = 2, reported as byte
            // 3 of 5 at the target offset plus 2.
            const auto k = differ.first - data;
            result.difference = atRecord(p.index, p.offset) + ", byte " + std::to_string(k + 1) + " of " +
                                std::to_string(length) + ": the reverse patch writes " + hexByte(*differ.first) +
                                " at image offset " + std::to_string(p.target + k) + ", but the image holds " +
                                hexByte(*differ.second) + " there.";
            return false;
        }
        ++result.records;
        result.dataBytes += static_cast<std::int64_t>(length);
        return true;
    };

    PatchScanner(source, shape)
        .scan(
            [&](Record& record) {
                // The block callback returns nothing, so a difference it found is picked up here,
                // at the next record.
                if (!result.difference.empty()) {
                    return false;
                }
                // The index is raised first, so records are numbered from 1 in the messages.
                Pending p{++index, record.offset, record.target, record.data, 0};
                if (!record.data.empty() && record.target >= 0) {
                    patched.record(record.target, record.data);
                    // Each record gets the next free stretch of imageBytes; p.at remembers where
                    // it begins. The bytes arrive only with readQueued in the block callback.
                    image.queue(record.target, std::span(imageBytes.data() + used, record.data.size()));
                    p.at = used;
                    used += record.data.size();
                }
                pending.push_back(p);
                return true;
            },
            [&](std::int64_t offset, std::span<const std::uint8_t> bytes) {
                if (!result.difference.empty()) {
                    return;
                }
                reverseFile.readExactlyAt(offset, std::span(reverseBlock.data(), bytes.size()));
                // Must run before the comparisons, which read imageBytes.
                image.readQueued();
                for (const Pending& p : pending) {
                    // Turns the record's file offset into a place in the block: with the block at
                    // 1000 and the record at 1024, its counterpart starts 24 bytes in.
                    if (!compare(p, reverseBlock.data() + (p.offset - offset))) {
                        break;
                    }
                }
                // The next block fills the image buffer from its start again, so the old entries
                // must go along with the count.
                pending.clear();
                used = 0;
            });
    if (!result.difference.empty()) {
        return result;
    }

    // The trailing description block, if any, is carried over byte for byte.
    constexpr std::int64_t kTailBlock = std::int64_t{1} << 20;
    // A patch shorter than the block size gets buffers of its own length, which still hold the
    // largest piece the loop asks for.
    std::vector<std::uint8_t> tailA(static_cast<std::size_t>(std::min(kTailBlock, shape.fileLength)));
    std::vector<std::uint8_t> tailB(tailA.size());
    // Without a trailing block the record area ends at the file's end and the loop does not run.
    for (std::int64_t at = shape.recordAreaEnd; at < shape.fileLength;) {
        const std::int64_t want = std::min(kTailBlock, shape.fileLength - at);
        const auto count = static_cast<std::size_t>(want);
        source.readExactlyAt(at, std::span(tailA.data(), count));
        reverseFile.readExactlyAt(at, std::span(tailB.data(), count));
        const auto differ = std::mismatch(tailA.begin(), tailA.begin() + want, tailB.begin());
        if (differ.first != tailA.begin() + want) {
            return fail("The trailing description blocks differ at " +
                        describePatchPosition(at + (differ.first - tailA.begin())) + ".");
        }
        at += want;
    }

    const std::uint32_t size = reverseHeader.imageSize();
    // Either size is accepted: the source's, when the header was carried over unchanged, or that
    // of the patched image.
    if (size != sourceHeader.imageSize() && size != patched.size()) {
        return fail("The reverse patch names an image of " + std::to_string(size) + " bytes; it should name " +
                    std::to_string(patched.size()) + ", the size of the patched image.");
    }
    const auto block = reverseHeader.checkBlock();
    const bool blockPatched = std::equal(block.begin(), block.end(), patched.block().begin());
    if (!blockPatched && !std::equal(block.begin(), block.end(), sourceHeader.checkBlock().begin())) {
        // Reached only when the block matches neither candidate, so a mismatch with the patched
        // block is sure to exist. The offset reported is the first one against that block.
        const auto differ = std::mismatch(block.begin(), block.end(), patched.block().begin());
        const auto at = ppf::kCheckBlockOffset + (differ.first - block.begin());
        return fail("The reverse patch's check block differs at byte offset " + std::to_string(at) +
                    " from both the source's and the patched image's.");
    }
    // A header that still describes the unpatched image does not keep the bytes from being
    // restored, so it earns a note and not a failure.
    if (size != patched.size() || !blockPatched) {
        result.notes.push_back(
            "The reverse patch's header still describes the unpatched image (its size or check "
            "block); appliers that check the header may refuse it on the patched image.");
    }
    result.undoes = true;
    return result;
}

}  // namespace tolvane::engine
