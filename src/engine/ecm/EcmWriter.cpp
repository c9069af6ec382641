/*
 * Encodes a disc into ECM records in one forward pass. Each block is read, added to the running
 * EDC and classified sector by sector on the worker pool; the calling thread then hands the
 * sectors in disc order to a Records object, which merges neighbours of one type and appends them
 * to the output. The magic has to be written first and the end marker last, since output positions
 * simply follow the order of the writes.
 */
#include "engine/ecm/EcmWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cd/Edc.h"
#include "engine/cd/Sector.h"
#include "engine/ecm/EcmImage.h"
#include "engine/ecm/EcmRecords.h"
#include "engine/io/Error.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine::ecm {

namespace {

constexpr std::size_t kBlockSectors = 448;  // a little over 1 MiB read at a time
// A full block splits evenly into 28 tasks of 16 sectors.
constexpr std::size_t kSectorsPerTask = 16;
constexpr std::size_t kMostRecordBytes = std::size_t{4} << 20;

// The count is stored less one, its low 5 bits beside the type and then 7 bits a byte, with the
// top bit set while more follow. 448 Mode 1 sectors give n = 447: the low bits are 31, so the
// first byte is 0x7D, or 0xFD with the top bit, and the remaining 13 makes the second 0x0D. A
// count of zero would wrap around, so callers must pass at least 1.
void putHeader(std::vector<std::uint8_t>& to, unsigned type, std::uint64_t count) {
    std::uint64_t n = count - 1;
    auto byte = static_cast<std::uint8_t>(((n & 0x1FU) << 2) | type);
    n >>= 5;
    while (n != 0) {
        to.push_back(static_cast<std::uint8_t>(byte | 0x80U));
        byte = static_cast<std::uint8_t>(n & 0x7FU);
        n >>= 7;
    }
    to.push_back(byte);
}

// The type that stores the sector so that it comes back byte for byte, or Literal.
unsigned typeOf(const std::uint8_t* sector) {
    if (!std::equal(cd::kSync.begin(), cd::kSync.end(), sector)) {
        return Literal;
    }
    // Sized for the largest stored sector, Form 2; the other types fill only its start.
    std::array<std::uint8_t, 4 + 2324> stored{};
    std::array<std::uint8_t, cd::kSectorSize> made{};
    const std::uint8_t mode = sector[cd::kModeOffset];
    if (mode == 1) {
        std::memcpy(stored.data(), sector + cd::kHeaderOffset, 3);
        std::memcpy(stored.data() + 3, sector + 16, 2048);
        rebuild(Mode1, stored.data(), made);
        return std::memcmp(made.data(), sector, made.size()) == 0 ? Mode1 : Literal;
    }
    if (mode != 2) {
        return Literal;
    }
    const unsigned type = (sector[cd::kSubmodeOffset] & cd::kSubmodeForm2) != 0 ? Form2 : Form1;
    std::memcpy(stored.data(), sector + cd::kSubheaderOffset, 4);
    std::memcpy(stored.data() + 4, sector + 24, static_cast<std::size_t>(storedBytes(type)) - 4);
    rebuild(type, stored.data(), made);
    // The comparison starts at the subheader because rebuild does not restore the address; the
    // writer stores those first bytes literally. Since rebuild writes one subheader copy twice, a
    // sector whose copies differ fails here.
    const std::size_t from = cd::kSubheaderOffset;
    return std::memcmp(made.data() + from, sector + from, made.size() - from) == 0 ? type : Literal;
}

// The records as they are made: the one under way waits here until its type changes or it is full.
class Records {
public:
    explicit Records(File& out) : m_out(out) {}

    void add(unsigned type, const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second = nullptr,
             std::size_t secondSize = 0) {
        // An empty tail must not count as a change of type, or it would cut a run of Mode 1
        // sectors at each block's end.
        if (type == Literal && firstSize == 0) {
            return;
        }
        // The size is tested before the bytes are added, so a record can pass the limit by less
        // than one sector. The flush has to come before m_type changes, because it writes the
        // header with the old type.
        if (type != m_type || m_payload.size() >= kMostRecordBytes) {
            flush();
            m_type = type;
        }
        m_payload.insert(m_payload.end(), first, first + firstSize);
        if (second != nullptr) {
            m_payload.insert(m_payload.end(), second, second + secondSize);
        }
        // Literal records count bytes, the others count sectors.
        m_count += type == Literal ? firstSize : 1;
    }

    void flush() {
        if (m_count == 0) {
            return;
        }
        m_head.clear();
        putHeader(m_head, m_type, m_count);
        write(m_head);
        write(m_payload);
        m_payload.clear();
        m_count = 0;
    }

    void end(std::uint32_t edc) {
        flush();
        m_head.clear();
        // putHeader takes one off, so this stores kEndCount itself, in five bytes: FC FF FF FF 3F.
        // Real records are held to about 4 MiB and never reach that count.
        putHeader(m_head, Literal, kEndCount + 1);
        for (int i = 0; i < 4; ++i) {
            // The EDC goes out lowest byte first.
            m_head.push_back(static_cast<std::uint8_t>(edc >> (8 * i)));
        }
        write(m_head);
    }

    void write(std::span<const std::uint8_t> bytes) {
        m_out.writeAt(m_at, bytes);
        m_at += static_cast<std::int64_t>(bytes.size());
    }

private:
    File& m_out;
    std::int64_t m_at = 0;
    std::vector<std::uint8_t> m_head;
    std::vector<std::uint8_t> m_payload;
    unsigned m_type = Literal;
    std::uint64_t m_count = 0;
};

}  // namespace

// The bound allows two headers of the longest size per sector, one per split of a full record and
// one for the end marker. For 2352 bytes: sectors is 2 and splits 1, so 4 + 2352 + 5 * 6 + 4 =
// 2390.
std::int64_t mostEcmBytes(std::int64_t discBytes) {
    const std::int64_t sectors = discBytes / static_cast<std::int64_t>(cd::kSectorSize) + 1;
    const std::int64_t splits = discBytes / static_cast<std::int64_t>(kMostRecordBytes) + 1;
    return static_cast<std::int64_t>(kMagicSize) + discBytes +
           static_cast<std::int64_t>(kMaxHeaderBytes) * (2 * sectors + splits + 1) + 4;
}

void writeEcm(const File& disc, File& out, ProgressObserver& progress) {
    writeEcm(disc, 0, disc.size(), out, progress);
}

void writeEcm(const File& disc, std::int64_t from, std::int64_t size, File& out, ProgressObserver& progress) {
    progress.started(size);
    Records records(out);
    const std::array<std::uint8_t, kMagicSize> magic = {kMagic[0], kMagic[1], kMagic[2], 0};
    records.write(magic);
    std::vector<std::uint8_t> block(kBlockSectors * cd::kSectorSize);
    std::array<unsigned, kBlockSectors> types{};
    WorkerPool& pool = WorkerPool::shared();
    std::uint32_t edc = 0;
    for (std::int64_t at = 0; at < size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(block.size())));
        const std::span<std::uint8_t> bytes = std::span(block).first(n);
        disc.readExactlyAt(from + at, bytes);
        // The EDC carries over from block to block and covers the disc's own bytes, not the stored
        // ones.
        edc = cd::edc(bytes, edc);
        const std::size_t sectors = n / cd::kSectorSize;
        // The task count rounds up, so 100 sectors make 7 tasks, the last with 4. Each task writes
        // only its own entries of types, so they need no lock.
        pool.run((sectors + kSectorsPerTask - 1) / kSectorsPerTask, [&](std::size_t task, unsigned) {
            const std::size_t last = std::min(sectors, (task + 1) * kSectorsPerTask);
            for (std::size_t i = task * kSectorsPerTask; i < last; ++i) {
                types[i] = typeOf(block.data() + i * cd::kSectorSize);
            }
        });
        for (std::size_t i = 0; i < sectors; ++i) {
            const std::uint8_t* s = block.data() + i * cd::kSectorSize;
            if (types[i] == Literal) {
                records.add(Literal, s, cd::kSectorSize);
            } else if (types[i] == Mode1) {
                records.add(Mode1, s + cd::kHeaderOffset, 3, s + 16, 2048);
            } else {
                // A Mode 2 sector's sync and header go into a literal record, joining any literal
                // bytes just before it, so even a run of such sectors alternates between two
                // records.
                records.add(Literal, s, cd::kSubheaderOffset);
                records.add(types[i], s + cd::kSubheaderOffset, 4, s + 24,
                            static_cast<std::size_t>(storedBytes(types[i])) - 4);
            }
        }
        // Only the last block can leave a tail, as the others hold whole sectors.
        records.add(Literal, block.data() + sectors * cd::kSectorSize, n - sectors * cd::kSectorSize);
        at += static_cast<std::int64_t>(n);
        if (!progress.advanced(at)) {
            throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    }
    records.end(edc);
}

}  // namespace tolvane::engine::ecm
