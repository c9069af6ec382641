#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/ppf/PatchHeader.h"

namespace tolvane::engine {

// What a reverse patch's header must say about the image it will be applied to: the patched one. The check
// block is a copy of image bytes, so the source's records are applied to it where they overlap it; a named image
// size grows to cover the highest record.
class PatchedImageHeader {
public:
    explicit PatchedImageHeader(const PpfHeader& source);

    // Feeds one of the source's records, in file order.
    void record(std::int64_t target, std::span<const std::uint8_t> data);

    // The size field of the patched image: the source's, raised to the end of the highest record.
    std::uint32_t size() const;
    // The check block of the patched image (meaningful only when the format has one).
    std::span<const std::uint8_t> block() const { return m_block; }

    // Writes the size (only when it grew, so a header that names none keeps its bytes where no record reaches
    // past them) and the check block into a copy of the source's header.
    void writeInto(std::span<std::uint8_t> header) const;

private:
    PpfPatchFormat m_format;
    std::uint32_t m_size;
    std::array<std::uint8_t, ppf::kCheckBlockSize> m_block{};
    std::int64_t m_highestEnd = 0;
};

}  // namespace tolvane::engine
