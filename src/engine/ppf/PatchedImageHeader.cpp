#include "engine/ppf/PatchedImageHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tolvane::engine {

PatchedImageHeader::PatchedImageHeader(const PpfHeader& source)
    : m_format(source.format()), m_size(source.imageSize()) {
    const auto block = source.checkBlock();
    std::copy(block.begin(), block.end(), m_block.begin());
}

void PatchedImageHeader::record(std::int64_t target, std::span<const std::uint8_t> data) {
    const std::int64_t end = target + static_cast<std::int64_t>(data.size());
    m_highestEnd = std::max(m_highestEnd, end);
    if (!m_format.hasCheckBlock) {
        return;
    }
    const std::int64_t blockStart = m_format.checkBlockImageOffset;
    // The part of the record inside the block: with the block at 0x9320, 16 bytes for 0x9318 set
    // its first 8 bytes, taken from data offset 8.
    const std::int64_t from = std::max(target, blockStart);
    const std::int64_t to = std::min(end, blockStart + ppf::kCheckBlockSize);
    if (from < to) {
        std::memcpy(m_block.data() + (from - blockStart), data.data() + (from - target),
                    static_cast<std::size_t>(to - from));
    }
}

std::uint32_t PatchedImageHeader::size() const {
    // Capped before the cast, which would wrap an end beyond 32 bits to a small size.
    return static_cast<std::uint32_t>(std::max<std::int64_t>(m_size, std::min<std::int64_t>(m_highestEnd, UINT32_MAX)));
}

void PatchedImageHeader::writeInto(std::span<std::uint8_t> header) const {
    if (m_format.namesImageSize && size() > m_size) {
        writeUint32Le(header.data() + ppf::kImageSizeOffset, size());
    }
    if (m_format.hasCheckBlock) {
        std::memcpy(header.data() + ppf::kCheckBlockOffset, m_block.data(), m_block.size());
    }
}

}  // namespace tolvane::engine
