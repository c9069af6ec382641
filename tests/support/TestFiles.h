#pragma once

// Helpers shared by the tests: a temporary folder per test, whole-file reads and writes, and a builder for
// PPF 2.0 patches made in code so that each test shows the bytes it is about.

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
    std::int32_t target = 0;
    Bytes data;
};

// Builds a PPF 2.0 patch: header (signature, encoding byte, description, image size, check block), the records,
// and optionally a trailing description block.
class PatchBuilder {
public:
    PatchBuilder();
    PatchBuilder& description(std::string_view text);  // padded with blanks to 50 bytes
    PatchBuilder& imageSize(std::uint32_t size);
    PatchBuilder& checkBlock(const Bytes& block);  // 1024 bytes
    PatchBuilder& record(std::int32_t target, const Bytes& data);
    PatchBuilder& trailer(std::string_view text);
    Bytes build() const;

    const Bytes& header() const { return m_header; }
    const std::vector<PatchRecord>& records() const { return m_records; }

private:
    Bytes m_header;
    std::vector<PatchRecord> m_records;
    bool m_hasTrailer = false;
    std::string m_trailer;
};

// Writes each record's data into a copy of `image` (growing it with zeros where a record reaches past its end):
// what any PPF applier does.
Bytes applyPatch(const Bytes& image, const Bytes& patch);

}  // namespace tolvane::testing
