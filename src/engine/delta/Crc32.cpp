#include "engine/delta/Crc32.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "engine/delta/Delta.h"
#include "engine/io/File.h"
#include "engine/io/ProgressObserver.h"

namespace tolvane::engine {

void Crc32::update(std::span<const std::uint8_t> bytes) {
    // ISA-L conditions the value on the way in and out as zlib does, so a value carries over from one call to the
    // next.
    m_value = ::crc32_gzip_refl(m_value, bytes.data(), bytes.size());
}

void Crc32::zeros(std::int64_t count) {
    // Zeros shift the unconditioned register only; zlib's combine with a second CRC of 0 is that shift.
    const std::uint32_t shifted = static_cast<std::uint32_t>(::crc32_combine(~m_value, 0, static_cast<z_off_t>(count)));
    m_value = ~shifted;
}

std::uint32_t Crc32::combine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength) {
    return static_cast<std::uint32_t>(::crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

void Crc32OfChanges::add(std::int64_t offset, std::span<const std::uint8_t> difference) {
    if (difference.empty()) {
        return;
    }
    m_register = static_cast<std::uint32_t>(::crc32_combine(m_register, 0, static_cast<z_off_t>(offset - m_at)));
    m_register = ~::crc32_gzip_refl(~m_register, difference.data(), difference.size());
    m_at = offset + static_cast<std::int64_t>(difference.size());
}

std::uint32_t Crc32OfChanges::applyTo(std::uint32_t other, std::int64_t length) const {
    return other ^ static_cast<std::uint32_t>(::crc32_combine(m_register, 0, static_cast<z_off_t>(length - m_at)));
}

std::uint32_t crc32OfFile(const File& file, ProgressObserver* progress) {
    return crc32OfFile(file, 0, progress).whole;
}

FileCrcs crc32OfFile(const File& file, std::int64_t prefix, ProgressObserver* progress) {
    // A block that stays in the second-level cache between the read's copy and the CRC.
    constexpr std::size_t kCrcBlock = std::size_t{256} << 10;
    std::vector<std::uint8_t> block(kCrcBlock);
    Crc32 crc;
    FileCrcs crcs;
    bool prefixDone = prefix <= 0;
    const std::int64_t size = file.size();
    for (std::int64_t at = 0; at < size;) {
        const std::size_t got = file.readAt(at, block);
        if (got == 0) {
            break;
        }
        std::span<const std::uint8_t> bytes = std::span(block).first(got);
        if (!prefixDone && at + static_cast<std::int64_t>(got) >= prefix) {
            const auto before = static_cast<std::size_t>(prefix - at);
            crc.update(bytes.first(before));
            crcs.prefix = crc.value();
            prefixDone = true;
            bytes = bytes.subspan(before);
        }
        crc.update(bytes);
        at += static_cast<std::int64_t>(got);
        if (progress != nullptr) {
            advanceOrStop(*progress, at);
        }
    }
    crcs.whole = crc.value();
    if (!prefixDone) {
        crcs.prefix = crcs.whole;
    }
    return crcs;
}

ApplyCheck crcCheck(std::string what, std::uint32_t expected, std::uint32_t found) {
    return {std::move(what), crcText(expected), crcText(found), expected == found};
}

void settleChecks(const std::vector<ApplyCheck>& checks, bool force, ApplyResult& result) {
    for (const ApplyCheck& check : checks) {
        if (check.passed) {
            continue;
        }
        const std::string what =
            "the " + check.what + " is " + check.found + ", but the patch expects " + check.expected;
        if (!force) {
            throw ApplyRefused(
                "The " + check.what + " check failed: " + what + "; nothing was written (--force writes all the same).",
                checks);
        }
        result.notes.push_back("written all the same (--force): " + what);
    }
    result.checks.insert(result.checks.end(), checks.begin(), checks.end());
}

std::string crcText(std::uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", crc);
    return text;
}

}  // namespace tolvane::engine
