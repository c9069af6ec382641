#include "engine/delta/Crc32.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "engine/delta/Delta.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/SysCalls.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine {

void Crc32::update(std::span<const std::uint8_t> bytes) {
    // ISA-L conditions the value on the way in and out as zlib does, so a value carries over from one call to the
    // next.
    m_value = ::crc32_gzip_refl(m_value, bytes.data(), bytes.size());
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

void Crc32::zeros(std::int64_t count) {
    // Zeros only shift the register, which crc32_combine does to its first CRC-32 (the second, 0, adds nothing);
    // the register is the CRC-32 inverted.
    if (count > 0) {
        m_value = ~static_cast<std::uint32_t>(::crc32_combine(~m_value, 0, static_cast<z_off_t>(count)));
    }
}

std::uint32_t crc32OfFile(const File& file, ProgressObserver* progress) {
    return crc32OfFile(file, 0, progress).whole;
}

namespace {

// A block that stays in the second-level cache between the read's copy and the CRC.
constexpr std::size_t kCrcBlock = std::size_t{256} << 10;
// What one task of a file's CRC reads: enough to make the task's overhead small, few enough bytes that the
// threads finish close together.
constexpr std::int64_t kCrcPiece = std::int64_t{16} << 20;

using ReadAt = std::function<std::size_t(std::int64_t offset, std::span<std::uint8_t> out)>;

// The CRC-32 of [from, to) of a file, and of [from, prefix) when `prefix` falls within (else as given), read in
// blocks through `readAt`; each block's length goes to `read` when given.
void crcOfPiece(const ReadAt& readAt, std::int64_t from, std::int64_t to, std::int64_t prefix, std::uint32_t& whole,
                std::uint32_t& beforePrefix, const std::function<void(std::int64_t)>& read) {
    std::vector<std::uint8_t> block(kCrcBlock);
    Crc32 crc;
    for (std::int64_t at = from; at < to;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kCrcBlock));
        const std::size_t got = readAt(at, std::span(block).first(want));
        if (got == 0) {
            break;
        }
        std::span<const std::uint8_t> bytes = std::span(block).first(got);
        if (prefix > at && prefix <= at + static_cast<std::int64_t>(got)) {
            const auto before = static_cast<std::size_t>(prefix - at);
            crc.update(bytes.first(before));
            beforePrefix = crc.value();
            bytes = bytes.subspan(before);
        }
        crc.update(bytes);
        at += static_cast<std::int64_t>(got);
        if (read) {
            read(static_cast<std::int64_t>(got));
        }
    }
    whole = crc.value();
}

void visitCrc(void* context, const std::uint8_t* bytes, std::size_t length) {
    static_cast<Crc32*>(context)->update(std::span(bytes, length));
}

}  // namespace

FileCrcs crc32OfFile(const File& file, std::int64_t prefix, ProgressObserver* progress) {
    const std::int64_t size = file.size();
    const int copy = progress == nullptr && sysCalls().readOnThreads && size > kCrcPiece
                         ? ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0)
                         : -1;
    if (copy >= 0) {
        return crc32OfImage(ImageReader(File(copy, file.path())), prefix);
    }
    // One thread, so that progress comes in order, every block once, and a test's system calls see every read on
    // the calling thread.
    prefix = std::clamp<std::int64_t>(prefix, 0, size);
    FileCrcs crcs;
    std::int64_t done = 0;
    crcOfPiece([&file](std::int64_t offset, std::span<std::uint8_t> out) { return file.readAt(offset, out); }, 0, size,
               prefix, crcs.whole, crcs.prefix,
               [&](std::int64_t got) {
                   done += got;
                   if (progress != nullptr) {
                       advanceOrStop(*progress, done);
                   }
               });
    return crcs;
}

FileCrcs crc32OfImage(const ImageReader& image, std::int64_t prefix) {
    const std::int64_t size = image.size();
    prefix = std::clamp<std::int64_t>(prefix, 0, size);
    // Pieces spread over the cores, joined in order: a file read at the speed of the reads, not of one core. Where
    // the image is mapped, the CRCs run over its pages in the page cache, without a copy.
    const auto pieces = static_cast<std::size_t>((size + kCrcPiece - 1) / kCrcPiece);
    std::vector<std::uint32_t> wholes(pieces);
    std::vector<std::uint32_t> befores(pieces);
    std::vector<std::int64_t> lengths(pieces);
    const auto crcOf = [&](std::size_t index, unsigned /*slot*/) {
        const std::int64_t from = static_cast<std::int64_t>(index) * kCrcPiece;
        const std::int64_t to = std::min(size, from + kCrcPiece);
        const std::int64_t cut = prefix > from && prefix <= to ? prefix : from;
        Crc32 crc;
        if (image.visitMapped(from, cut - from, visitCrc, &crc)) {
            befores[index] = crc.value();
            image.visitMapped(cut, to - cut, visitCrc, &crc);
            wholes[index] = crc.value();
            lengths[index] = to - from;
            return;
        }
        crcOfPiece(
            [&image](std::int64_t offset, std::span<std::uint8_t> out) {
                image.readShared(offset, out);
                return out.size();
            },
            from, to, prefix, wholes[index], befores[index],
            [&lengths, index](std::int64_t got) { lengths[index] += got; });
    };
    if (pieces > 1 && sysCalls().readOnThreads) {
        WorkerPool::shared().run(pieces, crcOf);
    } else {
        for (std::size_t index = 0; index < pieces; ++index) {
            crcOf(index, 0);
        }
    }
    FileCrcs crcs;
    std::uint32_t joined = 0;
    for (std::size_t index = 0; index < pieces; ++index) {
        const std::int64_t from = static_cast<std::int64_t>(index) * kCrcPiece;
        if (prefix > from && prefix <= from + lengths[index]) {
            crcs.prefix = Crc32::combine(joined, befores[index], prefix - from);
        }
        joined = Crc32::combine(joined, wholes[index], lengths[index]);
    }
    crcs.whole = joined;
    return crcs;
}

std::uint32_t crc32OfImageInBlocks(const ImageReader& image, ProgressObserver* progress) {
    return crc32OfImageInBlocks(image, 0, progress).whole;
}

FileCrcs crc32OfImageInBlocks(const ImageReader& image, std::int64_t prefix, ProgressObserver* progress) {
    std::vector<std::uint8_t> block(kBlockSize);
    Crc32 crc;
    FileCrcs crcs;
    const std::int64_t size = image.size();
    prefix = std::clamp<std::int64_t>(prefix, 0, size);
    for (std::int64_t at = 0; at < size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(block.size())));
        const auto bytes = std::span(block).first(n);
        image.readShared(at, bytes);
        if (prefix > at && prefix <= at + static_cast<std::int64_t>(n)) {
            const auto before = static_cast<std::size_t>(prefix - at);
            crc.update(bytes.first(before));
            crcs.prefix = crc.value();
            crc.update(bytes.subspan(before));
        } else {
            crc.update(bytes);
        }
        at += static_cast<std::int64_t>(n);
        if (progress != nullptr) {
            advanceOrStop(*progress, at);
        }
    }
    crcs.whole = crc.value();
    return crcs;
}

ApplyCheck crcCheck(std::string what, std::uint32_t expected, std::uint32_t found) {
    return {std::move(what), crcText(expected), crcText(found), expected == found};
}

std::string undoneSizeDiffers(const std::filesystem::path& image, std::int64_t undone, std::int64_t size) {
    return "The undone file has " + std::to_string(undone) + " bytes, " + quoted(image) + " " + std::to_string(size) +
           ".";
}

// Without force, the first failure throws before `result` is touched, and the exception carries
// the whole list. Otherwise both passed and failed checks are appended to those already in
// `result`.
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
    // The text takes ten characters and a terminator, so 16 bytes are enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", crc);
    return text;
}

}  // namespace tolvane::engine
