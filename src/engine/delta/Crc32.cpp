#include "engine/delta/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/delta/Delta.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ProgressObserver.h"

namespace tolvane::engine {

void Crc32::update(std::span<const std::uint8_t> bytes) {
    // zlib takes lengths as uInt; a span of more than 4 GiB goes in pieces.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kStep);
        m_value = static_cast<std::uint32_t>(::crc32(m_value, bytes.data(), static_cast<uInt>(n)));
        bytes = bytes.subspan(n);
    }
}

void Crc32::zeros(std::int64_t count) {
    // Zeros only shift the register, which crc32_combine does to its first CRC-32 (the second, 0, adds nothing);
    // the register is the CRC-32 inverted.
    if (count > 0) {
        m_value = ~static_cast<std::uint32_t>(::crc32_combine(~m_value, 0, static_cast<z_off_t>(count)));
    }
}

std::uint32_t crc32OfFile(const File& file, ProgressObserver* progress) {
    std::vector<std::uint8_t> block(kBlockSize);
    Crc32 crc;
    const std::int64_t size = file.size();
    for (std::int64_t at = 0; at < size;) {
        const std::size_t got = file.readAt(at, block);
        if (got == 0) {
            break;
        }
        crc.update(std::span(block).first(got));
        at += static_cast<std::int64_t>(got);
        if (progress != nullptr) {
            advanceOrStop(*progress, at);
        }
    }
    return crc.value();
}

std::uint32_t crc32OfImage(const ImageReader& image, ProgressObserver* progress) {
    std::vector<std::uint8_t> block(kBlockSize);
    Crc32 crc;
    const std::int64_t size = image.size();
    for (std::int64_t at = 0; at < size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(block.size())));
        image.readShared(at, std::span(block).first(n));
        crc.update(std::span(block).first(n));
        at += static_cast<std::int64_t>(n);
        if (progress != nullptr) {
            advanceOrStop(*progress, at);
        }
    }
    return crc.value();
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
