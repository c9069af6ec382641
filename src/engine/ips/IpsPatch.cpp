/*
 * Parses an IPS patch into memory and works out what its records do to a file. The reader loads
 * the whole patch and notes where each record's data lies in it, without copying the data out.
 * From those records one function computes the resulting sizes alone, while the paint overlays
 * patch after patch as a map of stretches. These stretches point back to the patch and the record
 * they came from, so the bytes are fetched only when they are visited.
 */
#include "engine/ips/IpsPatch.h"

#include <algorithm>
#include <cstring>

#include "engine/delta/PatchCursor.h"
#include "engine/io/File.h"

namespace tolvane::engine {

IpsPatch readIpsPatch(const File& file) {
    using Kind = PatchFinding::Kind;
    using Part = PatchFinding::Part;
    IpsPatch patch;
    const std::int64_t length = file.size();
    PatchCursor cursor(file, 0, length, "IPS");
    // Must come before the comparison below, which reads five bytes of the buffer.
    if (length < 5) {
        cursor.damaged("is too short to be one (" + std::to_string(length) + " bytes)", 0,
                       {.kind = Kind::TooShort, .size = length});
    }
    patch.bytes.resize(static_cast<std::size_t>(length));
    cursor.bytes(patch.bytes, "the patch");
    if (std::memcmp(patch.bytes.data(), kIpsMagic, 5) != 0) {
        cursor.fail("does not start with PATCH", 0);
    }
    // Tracks position and bounds only: the values come from patch.bytes, which is indexed by the
    // same file offsets because it was loaded from 0.
    PatchCursor in(file, 5, length, "IPS");
    const auto take = [&](int width, const char* what, Part part) -> std::int64_t {
        if (in.remaining() < width) {
            in.cutShort(what, width, part);
        }
        std::int64_t value = 0;
        for (int i = 0; i < width; ++i) {
            // Big-endian: 01 02 03 gives 0x010203, or 66051.
            value = (value << 8) | patch.bytes[static_cast<std::size_t>(in.position())];
            in.skip(1, what);
        }
        return value;
    };
    for (;;) {
        if (in.atEnd()) {
            in.damaged("ends without EOF", in.position(), {.kind = Kind::EndsWithoutEof, .at = in.position()});
        }
        IpsRecord record;
        record.at = in.position();
        if (in.remaining() < 3) {
            in.damaged(
                "ends without EOF (" + std::to_string(in.remaining()) + " bytes left where a record or EOF should be)",
                record.at, {.kind = Kind::EndsWithoutEof, .at = record.at, .left = in.remaining()});
        }
        record.offset = take(3, "a record's offset", Part::RecordOffset);
        // The marker wins over a record at that same offset, so no record can start there.
        if (record.offset == kIpsEofOffset) {
            break;
        }
        const std::int64_t size = take(2, "a record's size", Part::RecordSize);
        // Size 0 marks a run: 00 00 10, 00 00, 00 20, FF writes 32 bytes of FF at offset 16.
        if (size == 0) {
            record.run = true;
            if (in.remaining() < 3) {
                in.damaged("has a run record cut short (it needs 3 more bytes, " + std::to_string(in.remaining()) +
                               " are left)",
                           record.at, {.kind = Kind::RunRecordCutShort, .at = record.at, .left = in.remaining()});
            }
            record.length = take(2, "a run record's length", Part::RunLength);
            record.runByte = static_cast<std::uint8_t>(take(1, "a run record's byte", Part::RunByte));
            if (record.length == 0) {
                in.damaged(
                    "has a run record of length 0 for the file's " + offsetText(record.offset) + "; the record is",
                    record.at, {.kind = Kind::EmptyRunRecord, .at = record.at, .value = record.offset});
            }
        } else {
            record.length = size;
            record.dataAt = in.position();
            // Ensures that data() can later take its subspan without leaving the patch's bytes.
            if (in.remaining() < size) {
                in.damaged("has a record cut short: it says " + std::to_string(size) + " bytes, " +
                               std::to_string(in.remaining()) + " are left",
                           record.at,
                           {.kind = Kind::RecordCutShort, .at = record.at, .needed = size, .left = in.remaining()});
            }
            in.skip(size, "a record's bytes");
        }
        patch.records.push_back(record);
    }
    if (in.remaining() == 3) {
        patch.truncation = take(3, "the truncation size", Part::TruncationSize);
    } else if (!in.atEnd()) {
        in.damaged("has " + std::to_string(in.remaining()) +
                       " bytes after EOF, where only a truncation size of 3 bytes may follow",
                   in.position(), {.kind = Kind::BytesAfterEof, .at = in.position(), .left = in.remaining()});
    }
    return patch;
}

IpsOutcome ipsOutcome(const IpsPatch& patch, std::int64_t imageSize) {
    IpsOutcome outcome;
    outcome.reach = imageSize;
    for (const IpsRecord& record : patch.records) {
        outcome.reach = std::max(outcome.reach, record.end());
    }
    outcome.patchedSize = outcome.reach;
    // With a reach of 120, a truncation of 110 gives size 110; 130 leaves 120 and sets the flag;
    // 120 changes nothing.
    if (patch.truncation) {
        if (*patch.truncation < outcome.reach) {
            outcome.patchedSize = *patch.truncation;
        } else if (*patch.truncation > outcome.reach) {
            outcome.truncationIgnored = true;
        }
    }
    return outcome;
}

// Stretches don't overlap, so only the last one starting at or before `at` can contain it. Both
// halves keep the same record: 10..20 split at 14 becomes 10..14 and 14..20.
void IpsPaint::split(std::int64_t at) {
    auto it = m_stretches.upper_bound(at);
    if (it == m_stretches.begin()) {
        return;
    }
    --it;
    if (it->first < at && it->second.end > at) {
        Stretch right = it->second;
        it->second.end = at;
        m_stretches.emplace(at, right);
    }
}

void IpsPaint::apply(const IpsPatch& patch) {
    for (const IpsRecord& record : patch.records) {
        // Cutting at both edges first lets the erase drop whole stretches, and leaves the key free
        // for the emplace.
        split(record.offset);
        split(record.end());
        m_stretches.erase(m_stretches.lower_bound(record.offset), m_stretches.lower_bound(record.end()));
        m_stretches.emplace(record.offset, Stretch{record.end(), &patch, &record});
        m_size = std::max(m_size, record.end());
    }
    if (patch.truncation && *patch.truncation < m_size) {
        m_size = *patch.truncation;
        // The base never rises again: after a cut from 100 to 60, a later patch writing 80..90
        // makes the size 90, and 60..80 reads as zeros.
        m_base = std::min(m_base, m_size);
        split(m_size);
        m_stretches.erase(m_stretches.lower_bound(m_size), m_stretches.end());
    }
}

void IpsPaint::forEach(const std::function<void(std::int64_t, std::span<const std::uint8_t>)>& visit) const {
    std::vector<std::uint8_t> run;
    for (const auto& [start, stretch] : m_stretches) {
        const IpsRecord& record = *stretch.record;
        if (record.run) {
            // The buffer is reused for the next run, so the span is good only during the visit.
            run.assign(static_cast<std::size_t>(stretch.end - start), record.runByte);
            visit(start, run);
        } else {
            // A split stretch may start inside its record: 14..20 of a record at 10 skips 4 bytes
            // and takes 6.
            visit(start, stretch.patch->data(record).subspan(static_cast<std::size_t>(start - record.offset),
                                                             static_cast<std::size_t>(stretch.end - start)));
        }
    }
}

}  // namespace tolvane::engine
