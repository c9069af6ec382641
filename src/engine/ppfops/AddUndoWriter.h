#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/io/File.h"

namespace tolvane::engine::addundo {

// The longest record of the new patch.
inline constexpr std::size_t kMaxRecord = 255;

// Whether a record at `offset` would have the low four bytes of its offset field read "@BEG": some appliers take
// that for the start of the trailing block and read no further records.
bool readsAsTrailerStart(std::int64_t offset);

// Writes the new PPF 3.0 patch's records and blocks behind its header, in large pieces.
class Ppf30Writer {
public:
    Ppf30Writer(File& out, std::int64_t start);

    void record(std::int64_t target, std::span<const std::uint8_t> patched, std::span<const std::uint8_t> original);
    void append(std::span<const std::uint8_t> bytes);
    // Whether the bytes written so far end as a trailing block does: some appliers look for one by the four
    // bytes ".DIZ" six bytes before the end alone. The last record is always still in the buffer.
    bool endsLikeTrailer() const;
    void flush();

    std::int64_t end() const { return m_written + static_cast<std::int64_t>(m_buffer.size()); }
    std::int64_t records() const { return m_records; }
    std::int64_t dataBytes() const { return m_dataBytes; }
    std::int64_t highestTarget() const { return m_highestTarget; }

private:
    File& m_out;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_written;
    std::int64_t m_records = 0;
    std::int64_t m_dataBytes = 0;
    std::int64_t m_highestTarget = 0;
};

// The 36 + L bytes of a PPF 3.0 trailing block around `text`.
std::vector<std::uint8_t> trailerBlock(std::span<const std::uint8_t> text);

// Takes the bytes to change in ascending order and cuts each maximal run into records of 255 bytes from its
// start: a record is written as soon as it is full, so only one record's bytes are ever held. A record that would
// start where readsAsTrailerStart() says starts a byte earlier instead, with the byte the image keeps there (which
// `kept` gives) or the last byte of the record before.
class RecordCutter {
public:
    RecordCutter(Ppf30Writer& writer, std::function<std::uint8_t(std::int64_t)> kept);

    void byte(std::int64_t at, std::uint8_t patched, std::uint8_t original);
    void flush();

private:
    Ppf30Writer& m_writer;
    std::function<std::uint8_t(std::int64_t)> m_kept;
    std::int64_t m_start = 0;
    std::size_t m_length = 0;
    std::array<std::uint8_t, kMaxRecord> m_patched{};
    std::array<std::uint8_t, kMaxRecord> m_original{};
};

}  // namespace tolvane::engine::addundo
