#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/PatchLayout.h"

namespace tolvane::engine {

class File;

// The 1084-byte header of a PPF 2.0 patch, with its fields by name.
class PatchHeader {
public:
    using Bytes = std::array<std::uint8_t, ppf::kHeaderSize>;

    PatchHeader() = default;
    explicit PatchHeader(const Bytes& bytes) : m_bytes(bytes) {}

    // Reads the header of an open patch; throws an EngineError naming the file when it is not a PPF 2.0 patch
    // (another signature, or too short for the header).
    static PatchHeader read(const File& patch);

    const Bytes& bytes() const { return m_bytes; }
    // The signature's five bytes, each taken as one character, so that any bytes make valid UTF-8.
    std::string signatureText() const;
    std::uint8_t encoding() const { return m_bytes[ppf::kEncodingOffset]; }
    std::span<const std::uint8_t> description() const {
        return std::span(m_bytes).subspan(ppf::kDescriptionOffset, ppf::kDescriptionSize);
    }
    bool stamped() const;
    std::uint32_t imageSize() const { return readUint32Le(m_bytes.data() + ppf::kImageSizeOffset); }
    std::span<const std::uint8_t> checkBlock() const {
        return std::span(m_bytes).subspan(ppf::kCheckBlockOffset, ppf::kCheckBlockSize);
    }

private:
    Bytes m_bytes{};
};

// Text from a patch's bytes for people to read: UTF-8 as it stands, anything else taken as Latin-1; trailing
// blanks and NUL bytes dropped.
std::string patchText(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::engine
