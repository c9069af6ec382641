#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/delta/Crc32.h"

namespace tolvane::engine {

class ImageReader;

class File;
class ScratchFile;

// Where a patch's output goes as it is made, front to back, with its CRC-32; formats that copy from the output
// already written read it back from here.
class TargetStore {
public:
    TargetStore() = default;
    TargetStore(const TargetStore&) = delete;
    TargetStore& operator=(const TargetStore&) = delete;
    TargetStore(TargetStore&&) = delete;
    TargetStore& operator=(TargetStore&&) = delete;
    virtual ~TargetStore() = default;

    void append(std::span<const std::uint8_t> bytes);
    // Where the next `length` bytes repeat the source at the same offsets (a BPS SourceRead), a store that needs
    // no bytes for them takes the stretch as it is and says so; a false asks for the bytes through append().
    bool appendSourceStretch(std::int64_t length);
    // Bytes that append() was given, from `offset` on.
    virtual void readBack(std::int64_t offset, std::span<std::uint8_t> out) = 0;
    // Everything appended is in place.
    virtual void finish() {}

    std::int64_t size() const { return m_size; }
    virtual std::uint32_t crc() const { return m_crc.value(); }

protected:
    virtual void store(std::int64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual bool storeSourceStretch(std::int64_t /*offset*/, std::int64_t /*length*/) { return false; }

private:
    std::int64_t m_size = 0;
    Crc32 m_crc;
};

// Keeps the output in a file (the new file of an apply, or a scratch file), the latest block in memory.
// `seen`, when set, is shown every piece as it comes.
class SpoolTarget final : public TargetStore {
public:
    explicit SpoolTarget(File& file);
    explicit SpoolTarget(ScratchFile& scratch);
    std::function<void(std::int64_t offset, std::span<const std::uint8_t> bytes)> seen;

    void readBack(std::int64_t offset, std::span<std::uint8_t> out) override;
    void finish() override { drain(); }

private:
    void store(std::int64_t offset, std::span<const std::uint8_t> bytes) override;
    void drain();
    void writeOut(std::int64_t offset, std::span<const std::uint8_t> bytes);
    void readIn(std::int64_t offset, std::span<std::uint8_t> out) const;

    File* m_file = nullptr;
    ScratchFile* m_scratch = nullptr;
    std::vector<std::uint8_t> m_block;
    std::int64_t m_blockStart = 0;
};

// Shows each piece to `seen` and keeps nothing, for a run that never reads its output back.
class PassingTarget final : public TargetStore {
public:
    std::function<void(std::int64_t offset, std::span<const std::uint8_t> bytes)> seen;
    void readBack(std::int64_t offset, std::span<std::uint8_t> out) override;

private:
    void store(std::int64_t offset, std::span<const std::uint8_t> bytes) override { seen(offset, bytes); }
};

// Holds the output against a file that it should equal, keeping nothing: reading back gives the reference's
// bytes, which are the output's for as long as the two agree.
class CompareTarget final : public TargetStore {
public:
    explicit CompareTarget(const ImageReader& reference);

    void readBack(std::int64_t offset, std::span<std::uint8_t> out) override;
    // The first offset where the output differs from the reference, if any (a longer output differs at the
    // reference's end).
    std::optional<std::int64_t> firstDifference() const { return m_difference; }

private:
    void store(std::int64_t offset, std::span<const std::uint8_t> bytes) override;

    const ImageReader& m_reference;
    std::int64_t m_referenceSize;
    std::vector<std::uint8_t> m_scratch;
    std::optional<std::int64_t> m_difference;
};

}  // namespace tolvane::engine
