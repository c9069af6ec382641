/*
 * Takes a patch's output piece by piece, front to back, and spools it to a file, passes it on or
 * compares it with a reference. The base class advances the size and CRC, then hands each piece
 * with its offset to the store() of the class in use. A spool gathers pieces in one block, so
 * finish() has to follow the last append or the tail stays in memory.
 */
#include "engine/delta/TargetStore.h"

#include <algorithm>
#include <cstring>

#include "engine/delta/Delta.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ScratchFile.h"

namespace tolvane::engine {

void TargetStore::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    m_crc.update(bytes);
    const std::int64_t at = m_size;
    m_size += static_cast<std::int64_t>(bytes.size());
    store(at, bytes);
}

// The size moves only when the stretch is taken, so after a false append() starts at the same
// offset. A stretch taken never reaches m_crc.
bool TargetStore::appendSourceStretch(std::int64_t length) {
    if (!storeSourceStretch(m_size, length)) {
        return false;
    }
    m_size += length;
    return true;
}

SpoolTarget::SpoolTarget(File& file) : m_file(&file) {
    m_block.reserve(kBlockSize);
}

SpoolTarget::SpoolTarget(ScratchFile& scratch) : m_scratch(&scratch) {
    m_block.reserve(kBlockSize);
}

void SpoolTarget::writeOut(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    if (m_file != nullptr) {
        m_file->writeAt(offset, bytes);
    } else {
        m_scratch->writeAt(offset, bytes);
    }
}

void SpoolTarget::readIn(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (m_file != nullptr) {
        m_file->readExactlyAt(offset, out);
    } else {
        m_scratch->readAt(offset, out);
    }
}

void SpoolTarget::drain() {
    if (!m_block.empty()) {
        writeOut(m_blockStart, m_block);
        m_blockStart += static_cast<std::int64_t>(m_block.size());
        m_block.clear();
    }
}

void SpoolTarget::store(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    if (seen) {
        seen(offset, bytes);
    }
    while (!bytes.empty()) {
        // A full block is written out only when more bytes arrive; m_blockStart stays the output
        // offset of its first byte.
        if (m_block.size() == kBlockSize) {
            drain();
        }
        const std::size_t n = std::min(bytes.size(), kBlockSize - m_block.size());
        m_block.insert(m_block.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
    }
}

void SpoolTarget::readBack(std::int64_t offset, std::span<std::uint8_t> out) {
    // What has been written out comes from the file, the rest from the block.
    if (offset < m_blockStart) {
        // With m_blockStart 100, reading 30 bytes at 90 takes 10 from the file and 20 from the
        // block.
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), m_blockStart - offset));
        readIn(offset, out.first(n));
        offset += static_cast<std::int64_t>(n);
        out = out.subspan(n);
    }
    if (!out.empty()) {
        // Relies on the range ending within what was appended.
        std::memcpy(out.data(), m_block.data() + (offset - m_blockStart), out.size());
    }
}

void PassingTarget::readBack(std::int64_t /*offset*/, std::span<std::uint8_t> /*out*/) {
    throw EngineError("Internal error: a run that keeps no output read it back.");
}

CompareTarget::CompareTarget(const ImageReader& reference)
    : m_reference(reference), m_referenceSize(reference.size()) {}

void CompareTarget::store(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    // Pieces come in order, so the first difference found is the lowest and stands.
    if (m_difference) {
        return;
    }
    const bool longer = offset + static_cast<std::int64_t>(bytes.size()) > m_referenceSize;
    // With a reference of 100 bytes, a piece of 20 at 90 compares 10; if those agree, the
    // difference is 100. An output that ends early records none: only size() shows it.
    const std::span<const std::uint8_t> held = bytes.first(static_cast<std::size_t>(
        std::clamp<std::int64_t>(m_referenceSize - offset, 0, static_cast<std::int64_t>(bytes.size()))));
    m_scratch.resize(held.size());
    m_reference.readShared(offset, m_scratch);
    const auto mismatch = std::mismatch(held.begin(), held.end(), m_scratch.begin());
    if (mismatch.first != held.end()) {
        m_difference = offset + (mismatch.first - held.begin());
    } else if (longer) {
        m_difference = m_referenceSize;
    }
}

void CompareTarget::readBack(std::int64_t offset, std::span<std::uint8_t> out) {
    // Past the reference's end the reader gives zeros.
    m_reference.readShared(offset, out);
}

}  // namespace tolvane::engine
