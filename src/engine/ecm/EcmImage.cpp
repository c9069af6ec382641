#include "engine/ecm/EcmImage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/cd/Edc.h"
#include "engine/cd/Parity.h"
#include "engine/cd/Sector.h"
#include "engine/ecm/EcmRecords.h"
#include "engine/io/Error.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine::ecm {

namespace {

// Large enough to hold the stored bytes of a 1 MiB read (what the copies read at a time), so that they come in one
// read and are decoded from here on many threads; small reads fill only what they need and a little more.
constexpr std::size_t kWindowBytes = std::size_t{2} << 20;
constexpr std::size_t kLeastFill = std::size_t{16} << 10;

std::string hex32(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// The EDC after bytes whose effect on each bit of an EDC the columns give.
std::uint32_t applyColumns(const std::array<std::uint32_t, 32>& columns, std::uint32_t edc) {
    std::uint32_t past = 0;
    for (unsigned bit = 0; edc != 0; ++bit, edc >>= 1) {
        if ((edc & 1U) != 0) {
            past ^= columns[bit];
        }
    }
    return past;
}

}  // namespace

bool isEcmImage(const File& file) {
    // Read past the system-call table, as the CHD's magic is: it only chooses the reader.
    std::array<std::uint8_t, kMagicSize> start{};
    const ssize_t got = ::pread(file.descriptor(), start.data(), start.size(), 0);
    return got == static_cast<ssize_t>(start.size()) && std::equal(kMagic.begin(), kMagic.end(), start.begin()) &&
           start[3] <= 1;
}

EcmImage::EcmImage(File file)
    : m_file(std::move(file)),
      m_window(kWindowBytes),
      m_pastChunk(kEdcChunk),
      m_past2352(cd::kSectorSize),
      m_past2336(cd::kSectorSize - cd::kSubheaderOffset) {
    // What 2^k zero bytes do to an EDC, each power from the one before it.
    const std::array<std::uint8_t, 1> zero{};
    for (unsigned bit = 0; bit < 32; ++bit) {
        m_powers[0][bit] = cd::edc(zero, std::uint32_t{1} << bit);
    }
    for (std::size_t power = 1; power < m_powers.size(); ++power) {
        for (unsigned bit = 0; bit < 32; ++bit) {
            m_powers[power][bit] = applyColumns(m_powers[power - 1], m_powers[power - 1][bit]);
        }
    }
    m_fileSize = m_file.size();
    if (m_fileSize < static_cast<std::int64_t>(kMagicSize)) {
        damaged("it is too short to hold the ECM header.");
    }
    const std::span<const std::uint8_t> magic = bytesAt(0, kMagicSize);
    if (!std::equal(kMagic.begin(), kMagic.end(), magic.begin()) || magic[3] > 1) {
        damaged("it does not start as an ECM image does (\"ECM\" and a zero byte).");
    }
    if (magic[3] == 1) {
        throw EngineError(quoted(m_file.path()) +
                              " is an ECM image of the later version (it starts \"ECM\" and the "
                              "byte 1), whose records are not the ones of the version read here: decode it with the "
                              "tool that made it and give the BIN.",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    index();
}

EcmImage::EdcShift::EdcShift(std::size_t length) {
    // Linear in the EDC before the run: each byte of it gives a part of its own, looked up.
    const std::vector<std::uint8_t> zeros(length);
    std::array<std::uint32_t, 32> columns{};
    for (unsigned bit = 0; bit < 32; ++bit) {
        columns[bit] = cd::edc(zeros, std::uint32_t{1} << bit);
    }
    for (unsigned part = 0; part < 4; ++part) {
        for (unsigned value = 0; value < 256; ++value) {
            std::uint32_t past = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (((value >> bit) & 1U) != 0) {
                    past ^= columns[part * 8 + bit];
                }
            }
            m_parts[part][value] = past;
        }
    }
}

std::uint32_t EcmImage::EdcShift::apply(std::uint32_t edc) const {
    return m_parts[0][edc & 0xFFU] ^ m_parts[1][(edc >> 8) & 0xFFU] ^ m_parts[2][(edc >> 16) & 0xFFU] ^
           m_parts[3][edc >> 24];
}

void EcmImage::damaged(const std::string& why) const {
    throw EngineError("Cannot read the ECM image " + quoted(m_file.path()) + ": " + why, EngineError::Kind::General,
                      EngineError::Changes::None);
}

std::span<const std::uint8_t> EcmImage::bytesAt(std::int64_t at, std::size_t length, std::size_t ahead) {
    if (at < m_windowAt ||
        at + static_cast<std::int64_t>(length) > m_windowAt + static_cast<std::int64_t>(m_windowHas)) {
        const std::size_t fill = std::min(m_window.size(), std::max({length, ahead, kLeastFill}));
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(fill), m_fileSize - at));
        if (want < length) {
            damaged("it ends at byte " + std::to_string(m_fileSize) + ", inside the record bytes at " +
                    std::to_string(at) + ".");
        }
        m_windowHas = 0;
        m_file.readExactlyAt(at, std::span(m_window.data(), want));
        m_windowAt = at;
        m_windowHas = want;
    }
    return {m_window.data() + (at - m_windowAt), length};
}

EcmImage::Header EcmImage::readHeader(std::int64_t at, std::size_t ahead) {
    const auto available = static_cast<std::size_t>(std::min<std::int64_t>(kMaxHeaderBytes, m_fileSize - at));
    if (available == 0) {
        damaged("it ends at byte " + std::to_string(at) + " without the end marker.");
    }
    const std::span<const std::uint8_t> bytes = bytesAt(at, available, ahead);
    Header header;
    header.type = bytes[0] & 3U;
    std::uint64_t n = (bytes[0] >> 2) & 0x1FU;
    std::size_t used = 1;
    unsigned bits = 5;
    for (std::uint8_t c = bytes[0]; (c & 0x80U) != 0; bits += 7) {
        if (used == kMaxHeaderBytes) {
            damaged("the record header at byte " + std::to_string(at) + " runs past five bytes.");
        }
        if (used == available) {
            damaged("it ends inside the record header at byte " + std::to_string(at) + ".");
        }
        c = bytes[used++];
        n |= std::uint64_t{c & 0x7FU} << bits;
    }
    if (n > kEndCount) {
        damaged("the record header at byte " + std::to_string(at) + " gives a count past 32 bits.");
    }
    header.payload = at + static_cast<std::int64_t>(used);
    if (n == kEndCount) {
        if (header.type != Literal) {
            damaged("the record header at byte " + std::to_string(at) + " has the end marker's count with type " +
                    std::to_string(header.type) + " (the end marker is type 0).");
        }
        header.end = true;
        return header;
    }
    header.count = n + 1;
    return header;
}

void EcmImage::index() {
    std::int64_t at = static_cast<std::int64_t>(kMagicSize);
    std::int64_t decoded = 0;
    for (;;) {
        const Header header = readHeader(at, m_window.size());
        if (header.end) {
            if (m_fileSize - header.payload < 4) {
                damaged("it ends inside the EDC after the end marker at byte " + std::to_string(at) + ".");
            }
            const std::span<const std::uint8_t> edc = bytesAt(header.payload, 4);
            m_summary.edc = std::uint32_t{edc[0]} | std::uint32_t{edc[1]} << 8 | std::uint32_t{edc[2]} << 16 |
                            std::uint32_t{edc[3]} << 24;
            if (m_fileSize > header.payload + 4) {
                damaged(std::to_string(m_fileSize - header.payload - 4) +
                        " bytes follow its end marker and EDC, which no ECM image holds.");
            }
            break;
        }
        // Checked before it counts: a count of 2^32 sectors in a file of a few bytes is refused here.
        const std::int64_t left = m_fileSize - header.payload;
        const std::int64_t unit = storedBytes(header.type);
        if (header.count > static_cast<std::uint64_t>(left / unit)) {
            const char* what = header.type == Literal ? " literal bytes" : " sectors";
            damaged("the record at byte " + std::to_string(at) + " claims " + std::to_string(header.count) + what +
                    ", more than the " + std::to_string(left) + " bytes left in the file hold.");
        }
        if (m_checkpoints.empty() || decoded - m_checkpoints.back().decoded >= kCheckpointSpacing) {
            m_checkpoints.push_back({decoded, at});
        }
        const auto count = static_cast<std::int64_t>(header.count);
        ++m_summary.records;
        switch (header.type) {
            case Literal:
                ++m_summary.literalRecords;
                m_summary.literalBytes += header.count;
                break;
            case Mode1:
                m_summary.mode1Sectors += header.count;
                break;
            case Form1:
                m_summary.form1Sectors += header.count;
                break;
            default:
                m_summary.form2Sectors += header.count;
        }
        decoded += count * decodedBytes(header.type);
        at = header.payload + count * unit;
    }
    m_size = decoded;
    if (m_checkpoints.empty()) {
        m_checkpoints.push_back({0, at});
    }
    m_last = m_checkpoints.front();
}

void EcmImage::read(std::span<const Request> requests) {
    const std::lock_guard turn(m_turn);
    for (const Request& request : requests) {
        readOne(request);
        noteRead(request);
    }
}

void EcmImage::readOne(const Request& request) {
    // From the record the last read ended in where it lies before this one and no checkpoint lies between, else from
    // the checkpoint before it.
    auto next = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), request.offset,
                                 [](std::int64_t offset, const Checkpoint& c) { return offset < c.decoded; });
    Checkpoint place = *std::prev(next);
    if (m_last.decoded <= request.offset && m_last.decoded >= place.decoded) {
        place = m_last;
    }
    std::int64_t offset = request.offset;
    std::uint8_t* out = request.out;
    std::size_t left = request.length;
    m_pieces.clear();
    m_requestEdc = 0;
    while (left > 0) {
        // The stored bytes of what is left come in with the header, where the window holds them.
        const Header header = readHeader(place.at, left + left / 8);
        if (header.end) {
            damaged("a read at byte " + std::to_string(offset) + " went past its last record.");
        }
        const std::int64_t unit = decodedBytes(header.type);
        const std::int64_t stored = storedBytes(header.type);
        const auto count = static_cast<std::int64_t>(header.count);
        if (offset >= place.decoded + count * unit) {
            place = {place.decoded + count * unit, header.payload + count * stored};
            continue;
        }
        m_last = place;
        for (std::int64_t k = (offset - place.decoded) / unit; k < count && left > 0;) {
            const std::int64_t within = offset - place.decoded - k * unit;
            // A literal run is one piece, however long; sectors one each.
            const std::int64_t most = header.type == Literal ? (count - k) - within : unit - within;
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(left), most));
            m_pieces.push_back({offset, 0, header.payload + k * stored + (header.type == Literal ? within : 0), out,
                                header.type, static_cast<std::uint32_t>(header.type == Literal ? 0 : within), take});
            out += take;
            offset += static_cast<std::int64_t>(take);
            left -= take;
            k = header.type == Literal ? count : k + 1;
        }
        if (m_pieces.size() >= kPiecesPerRound) {
            decodePieces();
            m_pieces.clear();
        }
    }
    decodePieces();
}

WorkerPool& EcmImage::workers() {
    // A pool of its own: the commands that read a whole image (the check of every sector's codes) read it from the
    // threads of the shared pool, one read at a time, and a round of the shared pool started inside one of its own
    // rounds runs on the calling thread alone.
    if (!m_workers) {
        m_workers = std::make_unique<WorkerPool>(WorkerPool::suggestedHelpers());
    }
    return *m_workers;
}

void EcmImage::decodePieces() {
    if (m_pieces.empty()) {
        return;
    }
    WorkerPool& pool = workers();
    if (m_slots.size() < pool.helpers() + 1) {
        m_slots.resize(pool.helpers() + 1);
    }
    const auto decodeRange = [&](std::size_t first, std::size_t end, Slot& slot) {
        for (std::size_t i = first; i < end; ++i) {
            Piece& piece = m_pieces[i];
            const auto length = static_cast<std::size_t>(piece.type == Literal ? piece.take : storedBytes(piece.type));
            const bool inWindow = piece.stored >= m_windowAt && piece.stored + static_cast<std::int64_t>(length) <=
                                                                    m_windowAt + static_cast<std::int64_t>(m_windowHas);
            const std::uint8_t* from = inWindow ? m_window.data() + (piece.stored - m_windowAt) : nullptr;
            if (piece.type == Literal) {
                if (from != nullptr) {
                    std::copy_n(from, piece.take, piece.out);
                } else {
                    m_file.readExactlyAt(piece.stored, std::span(piece.out, piece.take));
                }
                continue;
            }
            if (from == nullptr) {
                slot.stored.resize(length);
                m_file.readExactlyAt(piece.stored, slot.stored);
                from = slot.stored.data();
            }
            slot.sector.resize(cd::kSectorSize);
            const auto sector = std::span<std::uint8_t, cd::kSectorSize>(slot.sector.data(), cd::kSectorSize);
            rebuild(piece.type, from, sector);
            // Mode 2 records hold the sector from its subheader on.
            const std::size_t skip = piece.type == Mode1 ? 0 : cd::kSubheaderOffset;
            std::copy_n(slot.sector.data() + skip + piece.within, piece.take, piece.out);
            if (piece.take == static_cast<std::size_t>(decodedBytes(piece.type))) {
                // A sector's bytes up to its EDC and the EDC itself make an EDC of zero, so only the bytes after
                // them count towards the EDC of the sector's bytes taken from zero.
                const std::size_t after = piece.type == Mode1   ? 2068
                                          : piece.type == Form1 ? cd::kParityOffset
                                                                : cd::kSectorSize;
                piece.edc = cd::edc(std::span(slot.sector).subspan(after));
            }
        }
    };
    if (m_pieces.size() < kPiecesPerTask * 2) {
        decodeRange(0, m_pieces.size(), m_slots.front());
    } else {
        const std::size_t tasks = (m_pieces.size() + kPiecesPerTask - 1) / kPiecesPerTask;
        pool.run(tasks, [&](std::size_t index, unsigned slot) {
            decodeRange(index * kPiecesPerTask, std::min(m_pieces.size(), (index + 1) * kPiecesPerTask), m_slots[slot]);
        });
    }
    followEdc();
}

void EcmImage::followEdc() {
    if (m_edcDone) {
        return;
    }
    for (const Piece& piece : m_pieces) {
        if (piece.type != Literal && piece.take == static_cast<std::size_t>(decodedBytes(piece.type))) {
            m_requestEdc = (piece.type == Mode1 ? m_past2352 : m_past2336).apply(m_requestEdc) ^ piece.edc;
        } else {
            m_requestEdc = edcOver(std::span(piece.out, piece.take), m_requestEdc);
        }
    }
}

void EcmImage::noteRead(const Request& request) {
    if (m_edcDone || request.length == 0) {
        return;
    }
    const std::int64_t start = request.offset;
    const std::int64_t end = start + static_cast<std::int64_t>(request.length);
    // The parts of the read that no earlier read covered; the bytes read twice count once.
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    std::int64_t at = start;
    auto it = m_covered.upper_bound(start);
    if (it != m_covered.begin() && std::prev(it)->second.end > start) {
        --it;
    }
    for (; it != m_covered.end() && it->first < end; ++it) {
        if (it->first > at) {
            gaps.emplace_back(at, it->first);
        }
        at = std::max(at, it->second.end);
    }
    if (at < end) {
        gaps.emplace_back(at, end);
    }
    for (const auto& [from, to] : gaps) {
        const std::uint32_t edc =
            from == start && to == end
                ? m_requestEdc
                : edcOver(std::span(request.out + (from - start), static_cast<std::size_t>(to - from)), 0);
        cover(from, to, edc);
    }
    if (m_covered.size() > kMostCovered) {
        // Reads all over the image, as for the records of a patch: they do not read it whole in any order worth
        // following.
        m_edcDone = true;
        m_covered.clear();
        return;
    }
    const auto whole = m_covered.find(0);
    if (whole == m_covered.end() || whole->second.end != m_size) {
        return;
    }
    m_edcDone = true;
    const std::uint32_t edc = whole->second.edc;
    m_covered.clear();
    if (edc != m_summary.edc) {
        throw EngineError("The ECM image " + quoted(m_file.path()) + " is damaged: the EDC of the " +
                              std::to_string(m_size) + " bytes it decodes to is " + hex32(edc) +
                              ", and its end records " + hex32(m_summary.edc) + ".",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
}

void EcmImage::cover(std::int64_t start, std::int64_t end, std::uint32_t edc) {
    const auto next = m_covered.find(end);
    if (next != m_covered.end()) {
        edc = shiftBy(edc, static_cast<std::uint64_t>(next->second.end - end)) ^ next->second.edc;
        end = next->second.end;
        m_covered.erase(next);
    }
    const auto after = m_covered.lower_bound(start);
    if (after != m_covered.begin()) {
        Covered& before = std::prev(after)->second;
        if (before.end == start) {
            before.edc = shiftBy(before.edc, static_cast<std::uint64_t>(end - start)) ^ edc;
            before.end = end;
            return;
        }
    }
    m_covered.emplace(start, Covered{end, edc});
}

std::uint32_t EcmImage::shiftBy(std::uint32_t edc, std::uint64_t length) const {
    for (std::size_t power = 0; length != 0 && edc != 0; ++power, length >>= 1) {
        if ((length & 1U) != 0) {
            edc = applyColumns(m_powers[power], edc);
        }
    }
    return edc;
}

std::uint32_t EcmImage::edcOver(std::span<const std::uint8_t> bytes, std::uint32_t edc) {
    // The EDC is a CRC without preset or final inversion, so the EDC of joined parts follows from the EDCs of the
    // parts, each taken from zero: long runs are worked out in parts on many threads, then joined in order.
    const std::size_t chunks = bytes.size() / kEdcChunk;
    if (chunks < 2) {
        return cd::edc(bytes, edc);
    }
    m_chunkEdcs.resize(chunks);
    workers().run(chunks, [&](std::size_t index, unsigned) {
        m_chunkEdcs[index] = cd::edc(bytes.subspan(index * kEdcChunk, kEdcChunk));
    });
    for (const std::uint32_t part : m_chunkEdcs) {
        edc = m_pastChunk.apply(edc) ^ part;
    }
    return cd::edc(bytes.subspan(chunks * kEdcChunk), edc);
}

}  // namespace tolvane::engine::ecm
