/*
 * Fills a file with raw CD sectors of pseudo-random data, gives each a sync pattern, address and
 * mode, has the engine compute its codes, then spoils one bit in a few. A stamp file beside the
 * image records which layout and sector count it was made for, so that a later call can return at
 * once.
 */
#include "CdCase.h"

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cd/Sector.h"

namespace tolvane::bench {

namespace {

// One sector in this many has its codes left wrong.
constexpr std::int64_t kWrongEvery = 10'007;

// Packs two decimal digits into one byte, 59 becoming 0x59; the value must stay below 100.
std::uint8_t bcd(unsigned value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

}  // namespace

CdCase makeCdCase(const std::filesystem::path& folder, std::int64_t sectors) {
    // Rounded up because sector 0 is the first wrong one: 10,007 sectors hold one, 10,008 hold
    // two. Counting by formula means a reused image need not be read.
    CdCase cd{folder / "cd.bin", sectors, (sectors + kWrongEvery - 1) / kWrongEvery};
    const auto stamp = folder / "cd.txt";
    // The layout number must change with the bytes written below, or an image of the old layout
    // would be reused.
    const std::string description = "sectors " + std::to_string(sectors) + " layout 1";
    {
        std::ifstream in(stamp);
        std::string line;
        if (std::getline(in, line) && line == description && std::filesystem::exists(cd.image) &&
            std::filesystem::file_size(cd.image) == static_cast<std::uintmax_t>(sectors) * engine::cd::kSectorSize) {
            return cd;
        }
    }
    std::filesystem::create_directories(folder);
    // The stamp goes before the image is touched and comes back after a successful close, so an
    // interrupted run leaves none and the next call starts over.
    std::filesystem::remove(stamp);
    std::ofstream out(cd.image, std::ios::binary | std::ios::trunc);
    // Xorshift state, carried on from sector to sector; it must not be zero, as it would then stay
    // zero.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    constexpr std::int64_t kBatch = 4096;
    std::vector<std::uint8_t> batch(static_cast<std::size_t>(kBatch) * engine::cd::kSectorSize);
    for (std::int64_t first = 0; first < sectors; first += kBatch) {
        const std::int64_t count = std::min(kBatch, sectors - first);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t index = first + i;
            const engine::cd::SectorBytes sector(batch.data() + static_cast<std::size_t>(i) * engine::cd::kSectorSize,
                                                 engine::cd::kSectorSize);
            for (std::size_t at = 0; at < sector.size(); at += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                for (std::size_t b = 0; b < 8 && at + b < sector.size(); ++b) {
                    sector[at + b] = static_cast<std::uint8_t>(state >> (8 * b));
                }
            }
            std::copy(engine::cd::kSync.begin(), engine::cd::kSync.end(), sector.begin());
            const engine::cd::Msf msf = engine::cd::msfOfSector(index);
            sector[12] = bcd(msf.minute);
            sector[13] = bcd(msf.second);
            sector[14] = bcd(msf.frame);
            // Mode 1 and Mode 2 Form 1 in turn, every 16th sector Form 2 with its EDC.
            if (index % 2 == 0 && index % 16 != 15) {
                sector[15] = 1;
                std::fill_n(sector.begin() + 2068, 8, 0);
            } else {
                sector[15] = 2;
                // In the submode byte 0x20 marks Form 2 and 0x08 data. CD-ROM XA stores these four
                // bytes twice in a row, hence the two copies.
                const std::array<std::uint8_t, 4> subheader = {
                    1, 0, static_cast<std::uint8_t>(index % 16 == 15 ? 0x28 : 0x08), 0};
                std::copy(subheader.begin(), subheader.end(), sector.begin() + 16);
                std::copy(subheader.begin(), subheader.end(), sector.begin() + 20);
                sector[engine::cd::kForm2EdcOffset] = 1;  // a Form 2 EDC field that is not zero: it has one
            }
            engine::cd::recompute(sector);
            // Flipped after the codes are computed, so that they no longer match. Byte 1000 is
            // user data in all three layouts, so sync, header and subheader stay valid.
            if (index % kWrongEvery == 0) {
                sector[1000] ^= 0x01;
            }
        }
        out.write(reinterpret_cast<const char*>(batch.data()),
                  static_cast<std::streamsize>(count * static_cast<std::int64_t>(engine::cd::kSectorSize)));
    }
    // Closing flushes what is still buffered, so a full disk shows up in the check below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + cd.image.string());
    }
    std::ofstream(stamp) << description << '\n';
    return cd;
}

}  // namespace tolvane::bench
