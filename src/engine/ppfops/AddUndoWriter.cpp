#include "engine/ppfops/AddUndoWriter.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/ppf/PatchFormat.h"
#include "engine/ppf/PatchLayout.h"

namespace tolvane::engine::addundo {

namespace {

constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
// "@BEG" as the little-endian low half of an offset field.
constexpr std::uint32_t kTrailerStartLow = 0x47454240;

}  // namespace

bool readsAsTrailerStart(std::int64_t offset) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset)) == kTrailerStartLow;
}

Ppf30Writer::Ppf30Writer(File& out, std::int64_t start) : m_out(out), m_written(start) {
    m_buffer.reserve(kWriteBuffer);
}

void Ppf30Writer::record(std::int64_t target, std::span<const std::uint8_t> patched,
                         std::span<const std::uint8_t> original) {
    std::array<std::uint8_t, 9> head{};
    writeInt64Le(head.data(), target);
    head[8] = static_cast<std::uint8_t>(patched.size());
    append(head);
    append(patched);
    append(original);
    ++m_records;
    m_dataBytes += static_cast<std::int64_t>(patched.size());
    m_highestTarget = std::max(m_highestTarget, target);
}

void Ppf30Writer::append(std::span<const std::uint8_t> bytes) {
    if (m_buffer.size() + bytes.size() > kWriteBuffer) {
        flush();
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

bool Ppf30Writer::endsLikeTrailer() const {
    const std::string_view diz = ".DIZ";
    return m_buffer.size() >= 6 && std::equal(diz.begin(), diz.end(), m_buffer.end() - 6);
}

void Ppf30Writer::flush() {
    m_out.writeAt(m_written, m_buffer);
    m_written += static_cast<std::int64_t>(m_buffer.size());
    m_buffer.clear();
}

std::vector<std::uint8_t> trailerBlock(std::span<const std::uint8_t> text) {
    std::vector<std::uint8_t> block(kTrailerBegin.begin(), kTrailerBegin.end());
    block.insert(block.end(), text.begin(), text.end());
    block.insert(block.end(), kTrailerEnd.begin(), kTrailerEnd.end());
    block.push_back(static_cast<std::uint8_t>(text.size()));
    block.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    return block;
}

RecordCutter::RecordCutter(Ppf30Writer& writer, std::function<std::uint8_t(std::int64_t)> kept)
    : m_writer(writer), m_kept(std::move(kept)) {}

void RecordCutter::byte(std::int64_t at, std::uint8_t patched, std::uint8_t original) {
    if (m_length > 0 && at != m_start + static_cast<std::int64_t>(m_length)) {
        flush();
    }
    if (m_length == 0) {
        m_start = at;
        // A run's first byte is never the byte after a record (that one would have been cut a byte short), so the
        // byte before it is one the source leaves as it is.
        if (readsAsTrailerStart(at)) {
            const std::uint8_t kept = m_kept(at - 1);
            m_start = at - 1;
            m_patched[0] = kept;
            m_original[0] = kept;
            m_length = 1;
        }
    }
    m_patched[m_length] = patched;
    m_original[m_length] = original;
    ++m_length;
    // Cut a byte short where the next record would start at an offset that reads as the trailing block's start.
    if (m_length == kMaxRecord ||
        (m_length == kMaxRecord - 1 && readsAsTrailerStart(m_start + static_cast<std::int64_t>(kMaxRecord)))) {
        flush();
    }
}

void RecordCutter::flush() {
    if (m_length > 0) {
        m_writer.record(m_start, std::span(m_patched.data(), m_length), std::span(m_original.data(), m_length));
        m_start += static_cast<std::int64_t>(m_length);
        m_length = 0;
    }
}

}  // namespace tolvane::engine::addundo
