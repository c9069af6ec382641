#pragma once

// Helpers shared by the tests: a temporary folder per test, whole-file reads and writes, and a builder for
// PPF patches of every version made in code, so that each test shows the bytes it is about.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    // Names of everything in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path m_path;
};

Bytes readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const Bytes& bytes);
std::string readText(const std::filesystem::path& path);
Bytes toBytes(std::string_view text);

// Deterministic pseudo-random bytes.
Bytes randomBytes(std::size_t count, std::uint32_t seed);

struct PatchRecord {
    std::int64_t target = 0;
    Bytes data;
    Bytes undo;  // PPF 3.0 with undo data only
};

// Builds a patch of any version: header (signature, encoding byte, description; PPF 2.0: image size and check
// block; PPF 3.0: image type, block check, undo flag and check block), the records, and optionally a trailing
// description block. A PPF 2.0 patch unless told otherwise.
class PatchBuilder {
public:
    PatchBuilder();
    static PatchBuilder ppf10();
    // blockCheck and undo are the flag bytes 57 and 58 as they go into the header.
    static PatchBuilder ppf30(std::uint8_t imageType = 0, std::uint8_t blockCheck = 0, std::uint8_t undo = 0);

    PatchBuilder& description(std::string_view text);  // padded with blanks to 50 bytes
    PatchBuilder& imageSize(std::uint32_t size);
    PatchBuilder& checkBlock(const Bytes& block);  // 1024 bytes; PPF 3.0 only with block check set
    // PPF 3.0 with undo data: the undo bytes are zeros unless given.
    PatchBuilder& record(std::int64_t target, const Bytes& data, const Bytes& undo = {});
    PatchBuilder& trailer(std::string_view text);
    Bytes build() const;

    int version() const { return m_version; }
    bool hasUndo() const { return m_version == 3 && m_header[58] != 0; }
    const Bytes& header() const { return m_header; }
    const std::vector<PatchRecord>& records() const { return m_records; }

private:
    int m_version = 2;
    Bytes m_header;
    std::vector<PatchRecord> m_records;
    bool m_hasTrailer = false;
    std::string m_trailer;
};

// Writes each record's data (or, with `undo`, a PPF 3.0 patch's undo bytes) into a copy of `image` in file order,
// growing it with zeros where a record reaches past its end: what any PPF applier does. The version is the one
// the signature names; anything else is read as PPF 2.0.
Bytes applyPatch(const Bytes& image, const Bytes& patch, bool undo = false);

// The ends of a PPF 2.0 record's offset range.
inline constexpr std::int32_t kInt32Max = 0x7FFFFFFF;
inline constexpr std::int32_t kInt32Min = -kInt32Max - 1;

// `value` little-endian at `at`.
void putInt32At(Bytes& bytes, std::size_t at, std::int32_t value);

// A PPF 2.0 patch without a trailing block whose last record's data happen to hold "@E" at F - 20 and, in the last
// four bytes, whatever `fakeLength` says. `records` short records come before it.
Bytes accidentalMarker(std::int32_t fakeLength, int records = 0);

}  // namespace tolvane::testing
