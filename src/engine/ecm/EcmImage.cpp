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

// The index's walk over the headers reads the file from the next header on, starting with a small read: a header
// past the end of what it read by more than that read's length is read alone, skipping the stored bytes before it,
// while records that follow each other closely (a sector each, a header in every page) double the read each time,
// up to a window that stays in the processor's cache as it is walked. Small reads fill only what they need and a
// little more.
constexpr std::size_t kWindowBytes = std::size_t{128} << 10;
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
      m_window{std::vector<std::uint8_t>(kWindowBytes)},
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
    const std::span<const std::uint8_t> magic = bytesAt(m_window, 0, kMagicSize);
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

bool EcmImage::Window::holds(std::int64_t from, std::size_t length) const {
    return from >= at && from + static_cast<std::int64_t>(length) <= at + static_cast<std::int64_t>(has);
}

std::span<const std::uint8_t> EcmImage::bytesAt(Window& window, std::int64_t at, std::size_t length,
                                                std::size_t ahead) const {
    if (!window.holds(at, length)) {
        const std::size_t fill = std::min(window.bytes.size(), std::max({length, ahead, kLeastFill}));
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(fill), m_fileSize - at));
        if (want < length) {
            damaged("it ends at byte " + std::to_string(m_fileSize) + ", inside the record bytes at " +
                    std::to_string(at) + ".");
        }
        window.has = 0;
        m_file.readExactlyAt(at, std::span(window.bytes.data(), want));
        window.at = at;
        window.has = want;
    }
    return {window.bytes.data() + (at - window.at), length};
}

EcmImage::Header EcmImage::readHeader(Window& window, std::int64_t at, std::size_t ahead) const {
    const auto available = static_cast<std::size_t>(std::min<std::int64_t>(kMaxHeaderBytes, m_fileSize - at));
    if (available == 0) {
        damaged("it ends at byte " + std::to_string(at) + " without the end marker.");
    }
    const std::span<const std::uint8_t> bytes = bytesAt(window, at, available, ahead);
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

void EcmImage::fillIndexWindow(std::int64_t at, std::size_t& fill) {
    const std::int64_t filledEnd = m_window.at + static_cast<std::int64_t>(m_window.has);
    const bool close = m_window.has > 0 && at - filledEnd < static_cast<std::int64_t>(fill);
    fill = close ? std::min(fill * 2, m_window.bytes.size()) : kLeastFill;
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(fill), m_fileSize - at));
    m_window.has = 0;
    m_file.readExactlyAt(at, std::span(m_window.bytes.data(), want));
    m_window.at = at;
    m_window.has = want;
}

void EcmImage::index() {
    std::int64_t at = static_cast<std::int64_t>(kMagicSize);
    std::int64_t decoded = 0;
    std::size_t fill = kLeastFill;
    for (;;) {
        if (!m_window.holds(at, static_cast<std::size_t>(std::min<std::int64_t>(kMaxHeaderBytes, m_fileSize - at)))) {
            fillIndexWindow(at, fill);
        }
        const Header header = readHeader(m_window, at);
        if (header.end) {
            if (m_fileSize - header.payload < 4) {
                damaged("it ends inside the EDC after the end marker at byte " + std::to_string(at) + ".");
            }
            const std::span<const std::uint8_t> edc = bytesAt(m_window, header.payload, 4);
            m_summary.edc = std::uint32_t{edc[0]} | std::uint32_t{edc[1]} << 8 | std::uint32_t{edc[2]} << 16 |
                            std::uint32_t{edc[3]} << 24;
            m_endAt = at;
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
    // The index's window is needed no more: the reads go through windows of their own.
    m_window = Window{};
}

void EcmImage::read(std::span<const Request> requests) {
    const std::lock_guard turn(m_turn);
    for (const Request& request : requests) {
        readOne(request);
        noteRead(request);
    }
}

void EcmImage::readOne(const Request& request) {
    // The read is cut into parts of about kPartBytes, each decoded on a thread of its own from the checkpoint before
    // it: a part ends at a checkpoint where one is near, so that the next starts at one, and a stretch between two
    // checkpoints that is longer (a record of many sectors) is cut into several, each starting at its sector from
    // the record's header.
    const std::int64_t start = request.offset;
    const std::int64_t end = start + static_cast<std::int64_t>(request.length);
    const auto next = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), start,
                                       [](std::int64_t offset, const Checkpoint& c) { return offset < c.decoded; });
    m_parts.clear();
    auto c = static_cast<std::size_t>(std::prev(next) - m_checkpoints.begin());
    for (std::int64_t from = start; from < end;) {
        while (c + 1 < m_checkpoints.size() && m_checkpoints[c + 1].decoded <= from) {
            ++c;
        }
        // The part ends at the last checkpoint within kPartBytes and a checkpoint's spacing from where it starts, or
        // kPartBytes on where there is none, or at the read's end where that is as near.
        const std::int64_t reach = from + kPartBytes + kCheckpointSpacing;
        std::size_t last = c;
        while (last + 1 < m_checkpoints.size() && m_checkpoints[last + 1].decoded <= reach) {
            ++last;
        }
        const std::int64_t stop = end <= reach ? end : last > c ? m_checkpoints[last].decoded : from + kPartBytes;
        const auto after = std::lower_bound(
            m_checkpoints.begin() + static_cast<std::ptrdiff_t>(c) + 1, m_checkpoints.end(), stop,
            [](const Checkpoint& checkpoint, std::int64_t offset) { return checkpoint.decoded < offset; });
        m_parts.push_back({m_checkpoints[c], from, stop, after != m_checkpoints.end() ? after->at : m_endAt});
        from = stop;
    }
    const std::size_t tasks = m_parts.size();
    WorkerPool& pool = workers();
    if (m_slots.size() < pool.helpers() + 1) {
        m_slots.resize(pool.helpers() + 1);
    }
    m_partEdcs.resize(tasks);
    const auto decode = [&](std::size_t index, unsigned slot) {
        const Part& part = m_parts[index];
        m_partEdcs[index] = decodePart(part.place, part.start, part.end, part.fileEnd,
                                       request.out + (part.start - start), m_slots[slot]);
    };
    if (tasks == 1) {
        decode(0, 0);
    } else if (tasks > 1) {
        pool.run(tasks, decode);
    }
    if (!m_edcDone) {
        std::uint32_t edc = 0;
        for (std::size_t i = 0; i < tasks; ++i) {
            edc = shiftBy(edc, static_cast<std::uint64_t>(m_parts[i].end - m_parts[i].start)) ^ m_partEdcs[i];
        }
        m_requestEdc = edc;
    }
}

WorkerPool& EcmImage::workers() {
    // A pool of its own: the commands that read a whole image (the check of every sector's codes) read it from the
    // threads of the shared pool, one read at a time, and a round of the shared pool started inside one of its own
    // rounds runs on the calling thread alone.
    if (!m_workers) {
        // The rounds of a read through the image follow each other within microseconds, and a round of a few
        // hundred microseconds loses much of itself to waking the helpers: they look for the next round a while
        // before they sleep, where there are cores enough that this takes none from the caller.
        const unsigned helpers = std::min(WorkerPool::suggestedHelpers(), kMostHelpers);
        const auto spin = helpers >= kMostHelpers ? std::chrono::microseconds{200} : std::chrono::microseconds{};
        m_workers = std::make_unique<WorkerPool>(helpers, spin);
    }
    return *m_workers;
}

std::uint32_t EcmImage::decodePart(Checkpoint place, std::int64_t offset, std::int64_t end, std::int64_t fileEnd,
                                   std::uint8_t* out, Slot& slot) const {
    if (slot.window.bytes.empty()) {
        slot.window.bytes.resize(kPartWindowBytes);
        slot.head.bytes.resize(kMaxHeaderBytes);
    }
    // The EDC of the part's bytes from zero, as they are decoded.
    std::uint32_t edc = 0;
    const std::uint8_t* const first = out;
    while (offset < end) {
        // The stored bytes of the records up to the part's end come in with the header, where the window holds them;
        // the header of a record the part starts deep inside is read alone, the stored bytes from the part's first
        // sector on. No more is read than the part can take: its stored bytes are fewer than its decoded ones but
        // for the headers.
        const bool deep = offset - place.decoded >= kCheckpointSpacing + static_cast<std::int64_t>(cd::kSectorSize);
        const std::int64_t ahead = std::min(fileEnd - place.at, end - place.decoded + std::int64_t{kMaxHeaderBytes});
        const Header header =
            deep ? readHeader(slot.head, place.at) : readHeader(slot.window, place.at, static_cast<std::size_t>(ahead));
        if (header.end) {
            damaged("a read at byte " + std::to_string(offset) + " went past its last record.");
        }
        const std::int64_t unit = decodedBytes(header.type);
        const std::int64_t stored = storedBytes(header.type);
        const auto count = static_cast<std::int64_t>(header.count);
        const std::int64_t recordEnd = place.decoded + count * unit;
        // Where the stored bytes this part takes from here on end: in this record where the part ends in it.
        const std::int64_t needed =
            end <= recordEnd ? header.payload + (end - place.decoded + unit - 1) / unit * stored : fileEnd;
        if (offset < recordEnd && header.type == Literal) {
            const std::int64_t within = offset - place.decoded;
            const auto take = static_cast<std::size_t>(std::min(end, recordEnd) - offset);
            if (take <= slot.window.bytes.size()) {
                const std::span<const std::uint8_t> bytes = bytesAt(slot.window, header.payload + within, take);
                std::copy(bytes.begin(), bytes.end(), out);
            } else {
                m_file.readExactlyAt(header.payload + within, std::span(out, take));
            }
            edc = cd::edc(std::span(out, take), edc);
            out += take;
            offset += static_cast<std::int64_t>(take);
        }
        for (std::int64_t k = (offset - place.decoded) / unit; header.type != Literal && k < count && offset < end;
             ++k) {
            const std::int64_t within = offset - place.decoded - k * unit;
            const auto take = static_cast<std::size_t>(std::min(end - offset, unit - within));
            const std::int64_t at = header.payload + k * stored;
            const std::span<const std::uint8_t> bytes =
                bytesAt(slot.window, at, static_cast<std::size_t>(stored), static_cast<std::size_t>(needed - at));
            // A whole sector is made where it goes. Mode 2 records hold the sector from its subheader on: where the
            // part has decoded the 16 bytes before it (its sync and header, a literal record), the sector is made over
            // them and they are put back.
            const std::size_t skip = header.type == Mode1 ? 0 : cd::kSubheaderOffset;
            const bool whole = take == static_cast<std::size_t>(unit);
            const bool inPlace = whole && out - first >= static_cast<std::ptrdiff_t>(skip);
            std::array<std::uint8_t, cd::kSubheaderOffset> before{};
            if (inPlace) {
                std::copy_n(out - skip, skip, before.begin());
            }
            const auto sector =
                std::span<std::uint8_t, cd::kSectorSize>(inPlace ? out - skip : slot.sector.data(), cd::kSectorSize);
            rebuild(header.type, bytes.data(), sector);
            if (inPlace) {
                std::copy_n(before.begin(), skip, out - skip);
            } else {
                std::copy_n(slot.sector.data() + skip + within, take, out);
            }
            if (whole) {
                // A sector's bytes up to its EDC and the EDC itself make an EDC of zero, so only the bytes after
                // them count towards the EDC of the sector's bytes taken from zero.
                const std::size_t after = header.type == Mode1   ? 2068
                                          : header.type == Form1 ? cd::kParityOffset
                                                                 : cd::kSectorSize;
                edc = (header.type == Mode1 ? m_past2352 : m_past2336).apply(edc) ^ cd::edc(sector.subspan(after));
            } else {
                edc = cd::edc(std::span(out, take), edc);
            }
            out += take;
            offset += static_cast<std::int64_t>(take);
        }
        place = {recordEnd, header.payload + count * stored};
    }
    return edc;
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
