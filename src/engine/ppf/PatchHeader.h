#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/io/Bytes.h"
#include "engine/ppf/PatchFormat.h"

namespace tolvane::engine {

// The header of a patch of any version, with its fields by name. readPatch (PatchLayout.h) reads it.
class PpfHeader {
public:
    PpfHeader() = default;
    PpfHeader(const PpfPatchFormat& format, std::vector<std::uint8_t> bytes)
        : m_format(format), m_bytes(std::move(bytes)) {}

    const PpfPatchFormat& format() const { return m_format; }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    // The signature's five bytes, each taken as one character, so that any bytes make valid UTF-8.
    std::string signatureText() const;
    std::uint8_t encoding() const { return m_bytes[ppf::kEncodingOffset]; }
    std::span<const std::uint8_t> description() const {
        return std::span(m_bytes).subspan(ppf::kDescriptionOffset, ppf::kDescriptionSize);
    }
    bool stamped() const;
    // The image size a PPF 2.0 header names; 0 for the versions that name none.
    std::uint32_t imageSize() const {
        return m_format.namesImageSize ? readUint32Le(m_bytes.data() + ppf::kImageSizeOffset) : 0;
    }
    // The copy of the image's bytes at format().checkBlockImageOffset; empty when the header carries none.
    std::span<const std::uint8_t> checkBlock() const {
        if (!m_format.hasCheckBlock) {
            return {};
        }
        return std::span(m_bytes).subspan(ppf::kCheckBlockOffset, ppf::kCheckBlockSize);
    }
    // PPF 3.0's flag bytes as they stand (56 image type, 57 block check, 58 undo data, 59 unused); 0 otherwise.
    std::uint8_t ppf30Byte(std::int64_t offset) const {
        return m_format.version == PpfVersion::Ppf30 ? m_bytes[static_cast<std::size_t>(offset)] : 0;
    }

private:
    PpfPatchFormat m_format;
    std::vector<std::uint8_t> m_bytes = std::vector<std::uint8_t>(ppf::kHeaderSize);
};

}  // namespace tolvane::engine
