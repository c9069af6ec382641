/*
 * Builds a synthetic raw CD image and, from it, the same disc packed as ECM, as input for
 * benchmarks. makeCdCase writes sectors of alternating modes with generated codes, spoils one
 * sector in 10,007, and leaves a stamp file so that a later call can reuse the image. makeEcmOfCd
 * then reads the finished image sector by sector, decides which sectors can be stored without
 * their codes, and hands the pieces to EcmWriter, which joins neighbours of the same type into one
 * run.
 */
#include "CdCase.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchTools.h"
#include "engine/cd/Edc.h"
#include "engine/cd/Sector.h"

namespace tolvane::bench {

namespace {

// One sector in this many has its codes left wrong.
constexpr std::int64_t kWrongEvery = 10'007;

}  // namespace

CdCase makeCdCase(const std::filesystem::path& folder, std::int64_t sectors) {
    // Rounds up because sector 0 is itself one of the wrong ones: 20,000 sectors give (20000 +
    // 10006) / 10007 = 2, which are sectors 0 and 10007.
    CdCase cd{folder / "cd.bin", sectors, (sectors + kWrongEvery - 1) / kWrongEvery};
    const auto stamp = folder / "cd.txt";
    const std::string description = "sectors " + std::to_string(sectors) + " layout 1";
    if (stampSays(stamp, description) && std::filesystem::exists(cd.image) &&
        std::filesystem::file_size(cd.image) == static_cast<std::uintmax_t>(sectors) * engine::cd::kSectorSize) {
        return cd;
    }
    std::filesystem::create_directories(folder);
    // The old stamp goes before the image is truncated and the new one is written last, so a run
    // cut short leaves no stamp vouching for a partial image.
    std::filesystem::remove(stamp);
    std::ofstream out(cd.image, std::ios::binary | std::ios::trunc);
    XorShift64 random(0x9E3779B97F4A7C15ULL);
    constexpr std::int64_t kBatch = 4096;
    std::vector<std::uint8_t> batch(static_cast<std::size_t>(kBatch) * engine::cd::kSectorSize);
    for (std::int64_t first = 0; first < sectors; first += kBatch) {
        const std::int64_t count = std::min(kBatch, sectors - first);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t index = first + i;
            const engine::cd::SectorBytes sector(batch.data() + static_cast<std::size_t>(i) * engine::cd::kSectorSize,
                                                 engine::cd::kSectorSize);
            random.fill(sector.data(), sector.size());
            std::copy(engine::cd::kSync.begin(), engine::cd::kSync.end(), sector.begin());
            const engine::cd::Msf msf = engine::cd::msfOfSector(index);
            sector[12] = bcd(msf.minute);
            sector[13] = bcd(msf.second);
            sector[14] = bcd(msf.frame);
            // Mode 1 and Mode 2 Form 1 in turn, every 16th sector Form 2 with its EDC.
            if (index % 2 == 0 && index % 16 != 15) {
                sector[15] = 1;
                // makeEcmOfCd stores a Mode 1 sector by type only when these eight bytes are zero.
                std::fill_n(sector.begin() + 2068, 8, 0);
            } else {
                sector[15] = 2;
                const std::array<std::uint8_t, 4> subheader = {
                    1, 0, static_cast<std::uint8_t>(index % 16 == 15 ? 0x28 : 0x08), 0};
                std::copy(subheader.begin(), subheader.end(), sector.begin() + 16);
                std::copy(subheader.begin(), subheader.end(), sector.begin() + 20);
                sector[engine::cd::kForm2EdcOffset] = 1;  // a Form 2 EDC field that is not zero: it has one
            }
            engine::cd::recompute(sector);
            if (index % kWrongEvery == 0) {
                // Flipped after recompute(), so the stored codes no longer match the user data.
                sector[1000] ^= 0x01;
            }
        }
        out.write(reinterpret_cast<const char*>(batch.data()),
                  static_cast<std::streamsize>(count * static_cast<std::int64_t>(engine::cd::kSectorSize)));
    }
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + cd.image.string());
    }
    std::ofstream(stamp) << description << '\n';
    return cd;
}

namespace {

class EcmWriter {
public:
    explicit EcmWriter(std::ofstream& out) : m_out(out) { m_out.write("ECM", 4); }
    void add(unsigned type, const std::uint8_t* bytes, std::size_t size, std::uint64_t units) {
        // An empty run takes on whatever type comes next; otherwise a change of type first writes
        // the run out, while m_type still names it.
        if (type != m_type || m_units == 0) {
            flush();
            m_type = type;
        }
        m_payload.insert(m_payload.end(), bytes, bytes + size);
        m_units += units;
    }
    void flush() {
        if (m_units == 0) {
            return;
        }
        // The count is stored less one, so a run needs at least one unit.
        header(m_type, m_units - 1);
        m_out.write(reinterpret_cast<const char*>(m_payload.data()), static_cast<std::streamsize>(m_payload.size()));
        m_payload.clear();
        m_units = 0;
    }
    void end(std::uint32_t edc) {
        flush();
        // This count marks the end of the records; the loop in header() turns it into FC FF FF FF
        // 3F.
        header(0, 0xFFFFFFFF);
        const std::array<char, 4> bytes = {static_cast<char>(edc), static_cast<char>(edc >> 8),
                                           static_cast<char>(edc >> 16), static_cast<char>(edc >> 24)};
        m_out.write(bytes.data(), bytes.size());
    }

private:
    void header(unsigned type, std::uint64_t n) {
        // The first byte holds the type in bits 0-1 and the low five bits of n above it; later
        // bytes hold seven bits each, and bit 7 says another follows. Type 1 with n = 99 gives 8D
        // 03.
        auto byte = static_cast<std::uint8_t>(((n & 0x1F) << 2) | type);
        for (n >>= 5; n != 0; n >>= 7) {
            m_out.put(static_cast<char>(byte | 0x80));
            byte = static_cast<std::uint8_t>(n & 0x7F);
        }
        m_out.put(static_cast<char>(byte));
    }

    std::ofstream& m_out;
    std::vector<std::uint8_t> m_payload;
    unsigned m_type = 0;
    std::uint64_t m_units = 0;
};

}  // namespace

std::filesystem::path makeEcmOfCd(const CdCase& cd) {
    namespace c = engine::cd;
    std::filesystem::path ecm = cd.image;
    ecm += ".ecm";
    if (std::filesystem::exists(ecm) &&
        std::filesystem::last_write_time(ecm) >= std::filesystem::last_write_time(cd.image)) {
        return ecm;
    }
    std::ifstream in(cd.image, std::ios::binary);
    std::ofstream out(ecm, std::ios::binary | std::ios::trunc);
    EcmWriter writer(out);
    std::uint32_t edc = 0;
    std::array<std::uint8_t, c::kSectorSize> sector{};
    while (in.read(reinterpret_cast<char*>(sector.data()), sector.size())) {
        const c::ConstSectorBytes bytes(sector);
        // Runs over the whole sector, dropped bytes included, because the code at the end of the
        // ECM is for the restored image.
        edc = c::edc(bytes, edc);
        const c::SectorKind kind = c::classify(bytes);
        const bool holds = c::carriesCodes(kind) && c::verify(bytes, kind).holds();
        if (kind == c::SectorKind::Mode1 && holds &&
            std::all_of(sector.begin() + 2068, sector.begin() + 2076, [](std::uint8_t b) { return b == 0; })) {
            std::array<std::uint8_t, 3 + 2048> stored{};
            std::copy_n(sector.begin() + 12, 3, stored.begin());
            std::copy_n(sector.begin() + 16, 2048, stored.begin() + 3);
            writer.add(1, stored.data(), stored.size(), 1);
        } else if ((kind == c::SectorKind::Mode2Form1 ||
                    (kind == c::SectorKind::Mode2Form2 && c::hasForm2Edc(bytes))) &&
                   holds) {
            const bool form2 = kind == c::SectorKind::Mode2Form2;
            writer.add(0, sector.data(), 16, 16);
            // Only the first subheader copy is kept, followed by the user data: 4 + 2048 = 2052
            // bytes for Form 1, 4 + 2324 = 2328 for Form 2.
            std::vector<std::uint8_t> stored(sector.begin() + 16, sector.begin() + 20);
            stored.insert(stored.end(), sector.begin() + 24, sector.begin() + (form2 ? 2348 : 2072));
            writer.add(form2 ? 3 : 2, stored.data(), stored.size(), 1);
        } else {
            // Type 0 counts bytes while the other types count sectors, hence 2352 units here.
            writer.add(0, sector.data(), sector.size(), sector.size());
        }
    }
    writer.end(edc);
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + ecm.string());
    }
    return ecm;
}

}  // namespace tolvane::bench
