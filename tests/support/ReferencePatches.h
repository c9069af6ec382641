#pragma once

// IPS, UPS and BPS as their format descriptions have them, written apart from the engine: appliers that the
// round-trip tests hold the engine's undo patches against, and builders that lay out patches byte by byte.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/TestFiles.h"

namespace tolvane::testing {

// A patch the reference refuses.
struct ReferenceRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The CRC-32 of UPS and BPS, computed bit by bit.
std::uint32_t referenceCrc32(const Bytes& bytes);

Bytes applyIpsReference(const Bytes& patch, const Bytes& image);
// Both check the source's size and CRC-32 and the patch's own CRC, and the target's CRC-32 unless told not to.
// Each makes its target whole in memory: a target size past `largest` is refused before anything is made.
Bytes applyUpsReference(const Bytes& patch, const Bytes& image, bool checkTarget = true,
                        std::uint64_t largest = std::uint64_t{1} << 30);
Bytes applyBpsReference(const Bytes& patch, const Bytes& image, bool checkTarget = true,
                        std::uint64_t largest = std::uint64_t{1} << 30);

class IpsBuilder {
public:
    IpsBuilder();
    IpsBuilder& record(std::uint32_t offset, const Bytes& data);
    IpsBuilder& run(std::uint32_t offset, std::uint16_t length, std::uint8_t byte);
    // Ends the records; a truncation size, when given, follows EOF.
    Bytes build(std::optional<std::uint32_t> truncation = std::nullopt) const;

private:
    Bytes m_bytes;
};

// A UPS patch from `source` to `target`: the XOR of the two (each read as zeros past its end) over the longer.
Bytes makeUps(const Bytes& source, const Bytes& target);

void putNumber(Bytes& out, std::uint64_t value);
// `v` as four bytes, lowest first.
void putLe32(Bytes& out, std::uint32_t v);
// A UPS or BPS patch from its body: the body, then `sourceCrc`, `targetCrc` and the CRC-32 of all the bytes before.
Bytes withCrcs(Bytes body, std::uint32_t sourceCrc, std::uint32_t targetCrc);

class BpsBuilder {
public:
    BpsBuilder(const Bytes& source, std::string metadata = {});
    BpsBuilder& sourceRead(std::uint64_t length);
    BpsBuilder& targetRead(const Bytes& bytes);
    // `relative` moves the cursor from where the last copy of its kind left it.
    BpsBuilder& sourceCopy(std::int64_t relative, std::uint64_t length);
    BpsBuilder& targetCopy(std::int64_t relative, std::uint64_t length);
    // Sizes and CRCs from what the actions make, by the reference applier's rules.
    Bytes build() const;
    // The same, with the actions as they are but any sizes and CRCs.
    Bytes buildWith(std::uint64_t sourceSize, std::uint64_t targetSize, std::uint32_t sourceCrc,
                    std::uint32_t targetCrc) const;

private:
    Bytes m_source;
    std::string m_metadata;
    Bytes m_actions;
    Bytes m_target;
    std::int64_t m_sourceCursor = 0;
    std::int64_t m_targetCursor = 0;
};

}  // namespace tolvane::testing
