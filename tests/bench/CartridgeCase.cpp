/*
 * Builds reproducible ROM and disc images together with patches for them, writing the IPS, BPS and
 * UPS bytes directly. Each generator walks the image from front to back, replaces 48-byte
 * stretches, and emits the matching patch records in the same pass while tracking how far each
 * patch has got. The CRC-32 footers come last, since they cover the finished bytes. Both public
 * functions first look for files of an earlier run and make them only if those do not fit.
 */
#include "CartridgeCase.h"

#include <zlib.h>

#include <fstream>
#include <random>
#include <vector>

#include "BenchTools.h"

namespace tolvane::bench {

namespace {

void le32(Bytes& out, std::uint32_t value) {
    putLe(out, value, 4);
}

std::uint32_t crc(const Bytes& bytes) {
    return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// One ROM and its two patches: every `spacing` bytes a stretch of `length` new bytes.
void makeOne(const std::filesystem::path& rom, const std::filesystem::path& ipsPath,
             const std::filesystem::path& bpsPath, std::int64_t size, std::int64_t spacing, std::int64_t& records) {
    // A fixed seed, and mt19937 yields the same sequence with every standard library, so remaking
    // the case gives identical files.
    std::mt19937 random(19);
    Bytes original(static_cast<std::size_t>(size));
    for (auto& b : original) {
        b = static_cast<std::uint8_t>(random());
    }
    Bytes target = original;
    Bytes ips{'P', 'A', 'T', 'C', 'H'};
    Bytes bps{'B', 'P', 'S', '1'};
    putNumber(bps, original.size());
    putNumber(bps, target.size());
    // The BPS metadata length: none follows.
    putNumber(bps, 0);
    constexpr std::int64_t kLength = 48;
    std::int64_t done = 0;
    records = 0;
    // IPS offsets have 24 bits, so changes stop short of 16 MiB however large the ROM is.
    // `spacing` must exceed kLength, or the gap written to the BPS patch below would not be
    // positive.
    for (std::int64_t at = 1000; at + kLength < size && at < (std::int64_t{1} << 24) - kLength; at += spacing) {
        // This offset's three bytes spell "EOF", which an IPS reader takes for the end of the
        // patch. `done` stays put, so the next BPS copy runs across the skipped stretch.
        if (at == 0x454F46) {
            continue;
        }
        // An IPS record: offset in three bytes, highest first, then the length in two; 48 leaves
        // the upper one 0.
        ips.insert(ips.end(), {static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 8),
                               static_cast<std::uint8_t>(at), 0, static_cast<std::uint8_t>(kLength)});
        for (std::int64_t i = 0; i < kLength; ++i) {
            target[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(random());
            ips.push_back(target[static_cast<std::size_t>(at + i)]);
        }
        // A BPS action is (length - 1) << 2 plus its kind: 0 copies from the source, 1 takes bytes
        // that follow in the patch. The first change, at 1000, gives 999 << 2 = 3996 and then 47
        // << 2 | 1 = 189.
        putNumber(bps, static_cast<std::uint64_t>(((at - done - 1) << 2) | 0));
        putNumber(bps, static_cast<std::uint64_t>(((kLength - 1) << 2) | 1));
        bps.insert(bps.end(), target.begin() + at, target.begin() + at + kLength);
        done = at + kLength;
        ++records;
    }
    // BPS has to describe the target to its last byte, so the unchanged tail needs a copy of its
    // own; IPS leaves it out.
    if (done < size) {
        putNumber(bps, static_cast<std::uint64_t>(((size - done - 1) << 2) | 0));
    }
    ips.insert(ips.end(), {'E', 'O', 'F'});
    le32(bps, crc(original));
    le32(bps, crc(target));
    // The patch's own CRC covers all before it, including the two CRCs just added, so it must be
    // computed last.
    le32(bps, crc(bps));
    saveBytes(rom, original);
    saveBytes(ipsPath, ips);
    saveBytes(bpsPath, bps);
}

}  // namespace

CartridgeFiles makeCartridgeCase(const std::filesystem::path& folder, bool smoke) {
    CartridgeFiles files;
    files.rom = folder / "rom.bin";
    files.ips = folder / "hack.ips";
    files.bps = folder / "hack.bps";
    files.largerRom = folder / "larger-rom.bin";
    files.largerIps = folder / "larger-hack.ips";
    files.largerBps = folder / "larger-hack.bps";
    files.romSize = smoke ? std::int64_t{1} << 20 : std::int64_t{4} << 20;
    files.largerRomSize = smoke ? std::int64_t{2} << 20 : std::int64_t{16} << 20;
    const std::int64_t spacing = smoke ? 4096 : 1024;
    std::filesystem::create_directories(folder);
    // Filled only when the files are made; the count returned is derived from the IPS file's size,
    // which also works for reused files. 217043 bytes less 8 for PATCH and EOF, over 53, is 4095
    // records.
    std::int64_t records = 0;
    // Smoke and full runs use different ROM sizes, so switching between them in one folder makes
    // the case again.
    if (!std::filesystem::exists(files.bps) ||
        std::filesystem::file_size(files.rom) != static_cast<std::uintmax_t>(files.romSize)) {
        makeOne(files.rom, files.ips, files.bps, files.romSize, spacing, records);
        std::int64_t largerRecords = 0;
        // As many changes over the larger ROM, so that only the ROM's size differs.
        makeOne(files.largerRom, files.largerIps, files.largerBps, files.largerRomSize,
                spacing * (files.largerRomSize / files.romSize), largerRecords);
    }
    // Each record is 5 bytes of header and 48 of data; the patch ends in EOF.
    files.records = static_cast<std::int64_t>((std::filesystem::file_size(files.ips) - 8) / 53);
    return files;
}

LargeDeltaFiles makeLargeDeltaCase(const std::filesystem::path& folder, std::int64_t size) {
    LargeDeltaFiles files{folder / "image.bin", folder / "hack.bps", folder / "hack.ups", size, 0};
    constexpr std::int64_t kSpacing = 64 << 10;
    constexpr std::int64_t kLength = 48;
    constexpr std::int64_t kFirst = 1000;
    // Worked out from the size alone, so that it is known for reused files too. For 2 MiB:
    // (2097152 - 1000 - 48) / 65536 + 1 = 32.
    files.changes = size > kFirst + kLength ? (size - kFirst - kLength) / kSpacing + 1 : 0;
    std::filesystem::create_directories(folder);
    if (std::filesystem::exists(files.ups) && std::filesystem::exists(files.bps) &&
        std::filesystem::exists(files.image) &&
        std::filesystem::file_size(files.image) == static_cast<std::uintmax_t>(size)) {
        return files;
    }
    // Made a block at a time, so that neither file is held whole; no change crosses a block's end.
    std::mt19937 random(29);
    std::ofstream image(files.image, std::ios::binary | std::ios::trunc);
    Bytes bps{'B', 'P', 'S', '1'};
    Bytes ups{'U', 'P', 'S', '1'};
    putNumber(bps, static_cast<std::uint64_t>(size));
    putNumber(bps, static_cast<std::uint64_t>(size));
    putNumber(bps, 0);
    putNumber(ups, static_cast<std::uint64_t>(size));
    putNumber(ups, static_cast<std::uint64_t>(size));
    // zlib's starting value; both CRCs are then carried from block to block.
    uLong originalCrc = ::crc32(0, nullptr, 0);
    uLong targetCrc = originalCrc;
    std::int64_t bpsDone = 0;
    std::int64_t upsNext = 0;
    constexpr std::int64_t kBlock = 1 << 20;
    Bytes original(kBlock);
    for (std::int64_t from = 0; from < size; from += kBlock) {
        const auto n = static_cast<std::size_t>(std::min(kBlock, size - from));
        for (std::size_t i = 0; i < n; ++i) {
            original[i] = static_cast<std::uint8_t>(random());
        }
        Bytes target(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n));
        // The first offset of the series 1000 + k * 64 KiB that is not before this block, rounding
        // k up. For the block at 1048576, k is 16 and the change lies at 1049576.
        const std::int64_t firstChange =
            from <= kFirst ? kFirst : kFirst + (from - kFirst + kSpacing - 1) / kSpacing * kSpacing;
        for (std::int64_t at = firstChange; at + kLength <= std::min(size, from + kBlock); at += kSpacing) {
            const auto in = static_cast<std::size_t>(at - from);
            putNumber(bps, static_cast<std::uint64_t>(((at - bpsDone - 1) << 2) | 0));
            putNumber(bps, static_cast<std::uint64_t>(((kLength - 1) << 2) | 1));
            // UPS stores the distance from where the last hunk left the reader: 1000 for the
            // first, then 66536 - 1049 = 65487.
            putNumber(ups, static_cast<std::uint64_t>(at - upsNext));
            for (std::size_t k = 0; k < static_cast<std::size_t>(kLength); ++k) {
                // A XOR of 1 to 255: every byte changes, so the UPS hunk is the whole stretch.
                const auto x = static_cast<std::uint8_t>(1 + random() % 255);
                target[in + k] = original[in + k] ^ x;
                bps.push_back(target[in + k]);
                ups.push_back(x);
            }
            // A zero ends the hunk and itself stands for one unchanged byte, hence the extra 1 in
            // upsNext; bpsDone has none.
            ups.push_back(0);
            bpsDone = at + kLength;
            upsNext = at + kLength + 1;
        }
        // Only the original is written out; the changed block exists just long enough to feed the
        // target's CRC.
        image.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(n));
        originalCrc = ::crc32(originalCrc, original.data(), static_cast<uInt>(n));
        targetCrc = ::crc32(targetCrc, target.data(), static_cast<uInt>(n));
    }
    if (bpsDone < size) {
        putNumber(bps, static_cast<std::uint64_t>(((size - bpsDone - 1) << 2) | 0));
    }
    // BPS and UPS end alike: CRC-32 of the source, of the target, then of the patch up to that
    // point.
    for (Bytes* patch : {&bps, &ups}) {
        le32(*patch, static_cast<std::uint32_t>(originalCrc));
        le32(*patch, static_cast<std::uint32_t>(targetCrc));
        le32(*patch, crc(*patch));
    }
    image.close();
    saveBytes(files.bps, bps);
    saveBytes(files.ups, ups);
    return files;
}

}  // namespace tolvane::bench
