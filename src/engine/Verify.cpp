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

std::string hexByte(std::uint8_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << (value < 16 ? "0" : "") << int{value};
    return out.str();
}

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
    explicit PatchedImageHeader(const PatchHeader& source) : m_size(source.imageSize()) {
        std::copy(source.checkBlock().begin(), source.checkBlock().end(), m_block.begin());
    }

    void record(std::int64_t target, std::span<const std::uint8_t> data) {
        const std::int64_t blockEnd = ppf::kCheckBlockImageOffset + ppf::kCheckBlockSize;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const std::int64_t at = target + static_cast<std::int64_t>(i);
            if (at >= ppf::kCheckBlockImageOffset && at < blockEnd) {
                m_block[static_cast<std::size_t>(at - ppf::kCheckBlockImageOffset)] = data[i];
            }
        }
        m_highestEnd = std::max(m_highestEnd, target + static_cast<std::int64_t>(data.size()));
    }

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
    if (reverseLength != shape.fileLength) {
        return fail("The reverse patch is " + std::to_string(reverseLength) + " bytes long and the source patch " +
                    std::to_string(shape.fileLength) + " bytes; a reverse patch is as long as its source.");
    }
    const auto& a = sourceHeader.bytes();
    const auto& b = reverseHeader.bytes();
    for (std::int64_t at = 0; at < ppf::kImageSizeOffset; ++at) {
        const bool stamp =
            at >= ppf::kStampOffset && at < ppf::kStampOffset + static_cast<std::int64_t>(ppf::kStamp.size());
        if (!stamp && a[static_cast<std::size_t>(at)] != b[static_cast<std::size_t>(at)]) {
            return fail("The headers differ at byte offset " + std::to_string(at) + " (the " + headerField(at) +
                        "): the source patch has " + hexByte(a[static_cast<std::size_t>(at)]) + ", the reverse patch " +
                        hexByte(b[static_cast<std::size_t>(at)]) + ".");
        }
    }
    if (!reverseHeader.stamped()) {
        return fail("The reverse patch does not carry the stamp \"*UNDO*\" at offsets 49..54.");
    }

    ImageReader reverse(File::openForReading(reversePath));
    PatchedImageHeader patched(sourceHeader);
    std::array<std::uint8_t, ppf::kRecordHeaderSize> reverseRecord{};
    std::array<std::uint8_t, ppf::kMaxRecordData> reverseData{};
    std::array<std::uint8_t, ppf::kMaxRecordData> imageData{};
    std::int64_t index = 0;
    PatchScanner(source, shape)
        .scan(
            [&](Record& record) {
                ++index;
                const auto length = record.data.size();
                reverse.read(record.offset, reverseRecord);
                const std::int32_t target = readInt32Le(reverseRecord.data());
                if (target != record.target || reverseRecord[4] != length) {
                    result.difference = atRecord(index, record.offset) + ": the source patch writes " +
                                        std::to_string(length) + " bytes at image offset " +
                                        std::to_string(record.target) + ", the reverse patch " +
                                        std::to_string(reverseRecord[4]) + " bytes at image offset " +
                                        std::to_string(target) + "; the record structure differs.";
                    return false;
                }
                if (length == 0) {
                    ++result.records;
                    return true;
                }
                if (record.target < 0) {
                    result.difference = atRecord(index, record.offset) + " has a negative target offset (" +
                                        std::to_string(record.target) + "); no image has bytes there to restore.";
                    return false;
                }
                patched.record(record.target, record.data);
                reverse.read(record.offset + ppf::kRecordHeaderSize, std::span(reverseData.data(), length));
                image.read(record.target, std::span(imageData.data(), length));
                const auto differ = std::mismatch(reverseData.begin(), reverseData.begin() + length, imageData.begin());
                if (differ.first != reverseData.begin() + length) {
                    const auto k = differ.first - reverseData.begin();
                    result.difference = atRecord(index, record.offset) + ", byte " + std::to_string(k + 1) + " of " +
                                        std::to_string(length) + ": the reverse patch writes " +
                                        hexByte(*differ.first) + " at image offset " +
                                        std::to_string(record.target + k) + ", but the image holds " +
                                        hexByte(*differ.second) + " there.";
                    return false;
                }
                ++result.records;
                result.dataBytes += static_cast<std::int64_t>(length);
                return true;
            },
            [](std::int64_t, std::span<const std::uint8_t>) {});
    if (!result.difference.empty()) {
        return result;
    }

    // The trailing description block, if any, is carried over byte for byte.
    constexpr std::int64_t kTailBlock = std::int64_t{1} << 20;
    std::vector<std::uint8_t> tailA(static_cast<std::size_t>(std::min(kTailBlock, shape.fileLength)));
    std::vector<std::uint8_t> tailB(tailA.size());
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
    if (size != sourceHeader.imageSize() && size != patched.size()) {
        return fail("The reverse patch names an image of " + std::to_string(size) + " bytes; it should name " +
                    std::to_string(patched.size()) + ", the size of the patched image.");
    }
    const auto block = reverseHeader.checkBlock();
    const bool blockPatched = std::equal(block.begin(), block.end(), patched.block().begin());
    if (!blockPatched && !std::equal(block.begin(), block.end(), sourceHeader.checkBlock().begin())) {
        const auto differ = std::mismatch(block.begin(), block.end(), patched.block().begin());
        const auto at = ppf::kCheckBlockOffset + (differ.first - block.begin());
        return fail("The reverse patch's check block differs at byte offset " + std::to_string(at) +
                    " from both the source's and the patched image's.");
    }
    if (size != patched.size() || !blockPatched) {
        result.notes.push_back(
            "The reverse patch's header still describes the unpatched image (its size or check "
            "block); appliers that check the header may refuse it on the patched image.");
    }
    result.undoes = true;
    return result;
}

}  // namespace tolvane::engine
