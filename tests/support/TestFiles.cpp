#include "support/TestFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tolvane::testing {

namespace {

void putInt32(Bytes& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::int32_t getInt32(const Bytes& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(in.at(at + i)) << (8 * i);
    }
    return static_cast<std::int32_t>(v);
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readText(const std::filesystem::path& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes randomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

PatchBuilder::PatchBuilder() : m_header(1084, 0) {
    std::memcpy(m_header.data(), "PPF20", 5);
    m_header[5] = 1;
    description("Test patch");
}

PatchBuilder& PatchBuilder::description(std::string_view text) {
    std::fill(m_header.begin() + 6, m_header.begin() + 56, ' ');
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 50), m_header.begin() + 6);
    return *this;
}

PatchBuilder& PatchBuilder::imageSize(std::uint32_t size) {
    for (int i = 0; i < 4; ++i) {
        m_header[56 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return *this;
}

PatchBuilder& PatchBuilder::checkBlock(const Bytes& block) {
    std::copy_n(block.begin(), std::min<std::size_t>(block.size(), 1024), m_header.begin() + 60);
    return *this;
}

PatchBuilder& PatchBuilder::record(std::int32_t target, const Bytes& data) {
    if (data.size() > 255) {
        throw std::invalid_argument("a record holds at most 255 bytes");
    }
    m_records.push_back(PatchRecord{target, data});
    return *this;
}

PatchBuilder& PatchBuilder::trailer(std::string_view text) {
    m_hasTrailer = true;
    m_trailer = std::string(text);
    return *this;
}

Bytes PatchBuilder::build() const {
    Bytes out = m_header;
    for (const auto& r : m_records) {
        putInt32(out, r.target);
        out.push_back(static_cast<std::uint8_t>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    if (m_hasTrailer) {
        const Bytes begin = toBytes("@BEGIN_FILE_ID.DIZ");
        const Bytes end = toBytes("@END_FILE_ID.DIZ");
        out.insert(out.end(), begin.begin(), begin.end());
        out.insert(out.end(), m_trailer.begin(), m_trailer.end());
        out.insert(out.end(), end.begin(), end.end());
        putInt32(out, static_cast<std::int32_t>(m_trailer.size()));
    }
    return out;
}

Bytes applyPatch(const Bytes& image, const Bytes& patch) {
    Bytes out = image;
    std::size_t end = patch.size();
    if (patch.size() >= 20 && patch[patch.size() - 20] == 0x40 && patch[patch.size() - 19] == 0x45) {
        end = patch.size() - 38 - static_cast<std::size_t>(getInt32(patch, patch.size() - 4));
    }
    for (std::size_t at = 1084; at < end;) {
        const auto target = static_cast<std::size_t>(getInt32(patch, at));
        const std::size_t length = patch.at(at + 4);
        if (target + length > out.size()) {
            out.resize(target + length, 0);
        }
        std::copy_n(patch.begin() + static_cast<std::ptrdiff_t>(at + 5), length,
                    out.begin() + static_cast<std::ptrdiff_t>(target));
        at += 5 + length;
    }
    return out;
}

}  // namespace tolvane::testing
