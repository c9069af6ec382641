#include "engine/ecm/EcmImage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/cd/Edc.h"
#include "engine/cd/Sector.h"
#include "engine/io/Error.h"

namespace tolvane::engine::ecm {

namespace {

constexpr std::uint64_t kEndCount = 0xFFFFFFFF;
constexpr std::size_t kMaxHeaderBytes = 5;
constexpr std::size_t kWindowBytes = std::size_t{256} << 10;
// A literal run longer than this is read straight into the caller's bytes.
constexpr std::size_t kDirectRead = std::size_t{64} << 10;

enum Type : unsigned { Literal = 0, Mode1 = 1, Form1 = 2, Form2 = 3 };

constexpr std::int64_t storedBytes(unsigned type) {
    constexpr std::int64_t sizes[] = {1, 3 + 2048, 4 + 2048, 4 + 2324};
    return sizes[type];
}

constexpr std::int64_t decodedBytes(unsigned type) {
    constexpr std::int64_t sizes[] = {1, 2352, 2336, 2336};
    return sizes[type];
}

std::string hex32(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Makes the raw sector from its stored bytes: all 2352 bytes for Mode 1; for Mode 2, bytes 16 on are the ones the
// image holds, the header left as zeros (as the parity of Form 1 is computed).
void rebuild(unsigned type, const std::uint8_t* stored, std::span<std::uint8_t, cd::kSectorSize> sector) {
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    std::copy(cd::kSync.begin(), cd::kSync.end(), sector.begin());
    if (type == Mode1) {
        std::copy_n(stored, 3, sector.begin() + cd::kHeaderOffset);
        sector[cd::kModeOffset] = 1;
        std::copy_n(stored + 3, 2048, sector.begin() + 16);
        cd::writeCodes(sector, cd::SectorKind::Mode1, false);
        return;
    }
    sector[cd::kModeOffset] = 2;
    std::copy_n(stored, 4, sector.begin() + cd::kSubheaderOffset);
    std::copy_n(stored, 4, sector.begin() + cd::kSubheaderOffset + 4);
    if (type == Form1) {
        std::copy_n(stored + 4, 2048, sector.begin() + 24);
        cd::writeCodes(sector, cd::SectorKind::Mode2Form1, false);
    } else {
        std::copy_n(stored + 4, 2324, sector.begin() + 24);
        cd::writeCodes(sector, cd::SectorKind::Mode2Form2, true);
    }
}

}  // namespace

bool isEcmImage(const File& file) {
    // Read past the system-call table, as the CHD's magic is: it only chooses the reader.
    std::array<std::uint8_t, kMagicSize> start{};
    const ssize_t got = ::pread(file.descriptor(), start.data(), start.size(), 0);
    return got == static_cast<ssize_t>(start.size()) && std::equal(kMagic.begin(), kMagic.end(), start.begin()) &&
           start[3] <= 1;
}

EcmImage::EcmImage(File file) : m_file(std::move(file)), m_window(kWindowBytes), m_sector(cd::kSectorSize) {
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

void EcmImage::damaged(const std::string& why) const {
    throw EngineError("Cannot read the ECM image " + quoted(m_file.path()) + ": " + why, EngineError::Kind::General,
                      EngineError::Changes::None);
}

std::span<const std::uint8_t> EcmImage::bytesAt(std::int64_t at, std::size_t length) {
    if (at < m_windowAt ||
        at + static_cast<std::int64_t>(length) > m_windowAt + static_cast<std::int64_t>(m_windowHas)) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(m_window.size(), m_fileSize - at));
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

EcmImage::Header EcmImage::readHeader(std::int64_t at) {
    const auto available = static_cast<std::size_t>(std::min<std::int64_t>(kMaxHeaderBytes, m_fileSize - at));
    if (available == 0) {
        damaged("it ends at byte " + std::to_string(at) + " without the end marker.");
    }
    const std::span<const std::uint8_t> bytes = bytesAt(at, available);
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
        const Header header = readHeader(at);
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
        checkEdc(request);
    }
}

void EcmImage::readOne(const Request& request) {
    if (request.length == 0) {
        return;
    }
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
    const auto sector = std::span<std::uint8_t, cd::kSectorSize>(m_sector.data(), cd::kSectorSize);
    while (left > 0) {
        const Header header = readHeader(place.at);
        if (header.end) {
            damaged("a read at byte " + std::to_string(offset) + " went past its last record.");
        }
        const std::int64_t unit = decodedBytes(header.type);
        const std::int64_t length = static_cast<std::int64_t>(header.count) * unit;
        const std::int64_t stored = storedBytes(header.type);
        if (offset >= place.decoded + length) {
            place = {place.decoded + length, header.payload + static_cast<std::int64_t>(header.count) * stored};
            continue;
        }
        m_last = place;
        const std::int64_t into = offset - place.decoded;
        if (header.type == Literal) {
            const auto take =
                static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(left), length - into));
            if (take >= kDirectRead) {
                m_file.readExactlyAt(header.payload + into, std::span(out, take));
            } else {
                const std::span<const std::uint8_t> bytes = bytesAt(header.payload + into, take);
                std::copy(bytes.begin(), bytes.end(), out);
            }
            out += take;
            offset += static_cast<std::int64_t>(take);
            left -= take;
            continue;
        }
        // Mode 2 records hold the sector from its subheader on.
        const std::size_t skip = header.type == Mode1 ? 0 : cd::kSubheaderOffset;
        for (std::int64_t k = into / unit; k < static_cast<std::int64_t>(header.count) && left > 0; ++k) {
            const std::int64_t from = header.payload + k * stored;
            if (from != m_sectorFrom) {
                m_sectorFrom = -1;
                rebuild(header.type, bytesAt(from, static_cast<std::size_t>(stored)).data(), sector);
                m_sectorFrom = from;
            }
            const std::int64_t within = offset - place.decoded - k * unit;
            const auto take =
                static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(left), unit - within));
            std::copy_n(m_sector.data() + skip + within, take, out);
            out += take;
            offset += static_cast<std::int64_t>(take);
            left -= take;
        }
    }
}

void EcmImage::checkEdc(const Request& request) {
    const std::int64_t end = request.offset + static_cast<std::int64_t>(request.length);
    if (m_edcChecked || request.offset > m_edcAt || end <= m_edcAt) {
        return;
    }
    m_edc =
        cd::edc(std::span(request.out + (m_edcAt - request.offset), static_cast<std::size_t>(end - m_edcAt)), m_edc);
    m_edcAt = end;
    if (m_edcAt == m_size) {
        m_edcChecked = true;
        if (m_edc != m_summary.edc) {
            throw EngineError("The ECM image " + quoted(m_file.path()) + " is damaged: the EDC of the " +
                                  std::to_string(m_size) + " bytes it decodes to is " + hex32(m_edc) +
                                  ", and its end records " + hex32(m_summary.edc) + ".",
                              EngineError::Kind::General, EngineError::Changes::None);
        }
    }
}

}  // namespace tolvane::engine::ecm
