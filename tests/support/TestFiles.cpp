/*
 * Supplies tests with scratch folders, whole-file access and PPF patches, together with a small
 * independent applier. PatchBuilder starts from a header whose length depends on the version, and
 * its later setters and build() rely on that version and length. Records and the trailer are only
 * collected until build() serialises them in a fixed order. applyPatch() goes the other way: it
 * works out where the records start and end, then walks them one by one. Offsets and lengths are
 * stored with the lowest byte first throughout.
 */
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

// The value goes through an unsigned type so that shifting a negative number yields its two's
// complement bytes: -2 becomes FE FF FF FF.
void putInt32(Bytes& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// at() throws std::out_of_range when fewer than four bytes remain.
std::int32_t getInt32(const Bytes& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(in.at(at + i)) << (8 * i);
    }
    return static_cast<std::int32_t>(v);
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp() replaces the six X's in place, so the pattern must be a modifiable string, and it
    // then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads report failures without throwing, which a destructor must not do.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symbolic links are skipped because permissions() follows them and could change a folder
        // outside this one. The mode is set before increment() descends, so a folder that was
        // unreadable can still be entered.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // The iterator visits only what lies below the root, so the root needs its own call.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    // Only the top level is listed: a subfolder appears by name, its contents do not. The
    // iteration order is unspecified, hence the sort.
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
    // The C++ standard fixes this generator's sequence, so a seed gives the same bytes with any
    // standard library. A shorter count yields a prefix of a longer one.
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// The 1084 bytes are 6 for signature and encoding, 50 for the description, 4 for the image size
// and 1024 for the check block. The last two stay zero until set.
PatchBuilder::PatchBuilder() : m_header(1084, 0) {
    std::memcpy(m_header.data(), "PPF20", 5);
    m_header[5] = 1;
    description("Test patch");
}

PatchBuilder PatchBuilder::ppf10() {
    PatchBuilder builder;
    builder.m_version = 1;
    // assign() discards the PPF 2.0 header made by the constructor, description included, so
    // signature and description are written again. The 56 bytes end right after the description.
    builder.m_header.assign(56, 0);
    std::memcpy(builder.m_header.data(), "PPF10", 5);
    builder.description("Test patch");
    return builder;
}

PatchBuilder PatchBuilder::ppf30(std::uint8_t imageType, std::uint8_t blockCheck, std::uint8_t undo) {
    PatchBuilder builder;
    builder.m_version = 3;
    // Four bytes follow the description, making 60; any non-zero blockCheck adds the 1024-byte
    // check block.
    builder.m_header.assign(blockCheck != 0 ? 1084 : 60, 0);
    std::memcpy(builder.m_header.data(), "PPF30", 5);
    builder.m_header[5] = 2;
    builder.description("Test patch");
    builder.m_header[56] = imageType;
    builder.m_header[57] = blockCheck;
    builder.m_header[58] = undo;
    return builder;
}

PatchBuilder& PatchBuilder::description(std::string_view text) {
    // Blanking the whole field first keeps a shorter text from leaving the tail of an earlier one.
    // Text beyond 50 bytes is cut.
    std::fill(m_header.begin() + 6, m_header.begin() + 56, ' ');
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 50), m_header.begin() + 6);
    return *this;
}

PatchBuilder& PatchBuilder::imageSize(std::uint32_t size) {
    if (m_version != 2) {
        throw std::invalid_argument("only a PPF 2.0 header names the image size");
    }
    for (int i = 0; i < 4; ++i) {
        m_header[56 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return *this;
}

PatchBuilder& PatchBuilder::checkBlock(const Bytes& block) {
    // The header's length decides, which rules out PPF 1.0 and a PPF 3.0 header made without block
    // check. A block shorter than 1024 bytes leaves the rest of the field unchanged.
    if (m_header.size() < 1084) {
        throw std::invalid_argument("this header has no check block");
    }
    std::copy_n(block.begin(), std::min<std::size_t>(block.size(), 1024), m_header.begin() + 60);
    return *this;
}

PatchBuilder& PatchBuilder::record(std::int64_t target, const Bytes& data, const Bytes& undo) {
    // The record stores its length in a single byte.
    if (data.size() > 255) {
        throw std::invalid_argument("a record holds at most 255 bytes");
    }
    if (m_version != 3 && (target < INT32_MIN || target > INT32_MAX)) {
        throw std::invalid_argument("this version's offsets have 32 bits");
    }
    Bytes undoBytes = undo;
    // build() writes no separate undo length, so the undo bytes are cut or zero-padded to the
    // data's length.
    if (hasUndo()) {
        undoBytes.resize(data.size(), 0);
    }
    m_records.push_back(PatchRecord{target, data, undoBytes});
    return *this;
}

PatchBuilder& PatchBuilder::trailer(std::string_view text) {
    if (m_version == 1) {
        throw std::invalid_argument("PPF 1.0 has no trailing block");
    }
    m_hasTrailer = true;
    m_trailer = std::string(text);
    return *this;
}

Bytes PatchBuilder::build() const {
    Bytes out = m_header;
    for (const auto& r : m_records) {
        // In PPF 2.0, target 16 with data 01 02 03 becomes 10 00 00 00 03 01 02 03. PPF 3.0 spends
        // eight bytes on the offset.
        const int width = m_version == 3 ? 8 : 4;
        for (int i = 0; i < width; ++i) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(r.target) >> (8 * i)));
        }
        out.push_back(static_cast<std::uint8_t>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
        if (hasUndo()) {
            out.insert(out.end(), r.undo.begin(), r.undo.end());
        }
    }
    if (m_hasTrailer) {
        const Bytes begin = toBytes("@BEGIN_FILE_ID.DIZ");
        const Bytes end = toBytes("@END_FILE_ID.DIZ");
        out.insert(out.end(), begin.begin(), begin.end());
        out.insert(out.end(), m_trailer.begin(), m_trailer.end());
        out.insert(out.end(), end.begin(), end.end());
        // PPF 3.0 has a two-byte length here, PPF 2.0 a four-byte one. applyPatch() finds the
        // trailing block by reading back from this field.
        if (m_version == 3) {
            out.push_back(static_cast<std::uint8_t>(m_trailer.size()));
            out.push_back(static_cast<std::uint8_t>(m_trailer.size() >> 8));
        } else {
            putInt32(out, static_cast<std::int32_t>(m_trailer.size()));
        }
    }
    return out;
}

Bytes applyPatch(const Bytes& image, const Bytes& patch, bool undo) {
    Bytes out = image;
    const auto signature = patch.size() >= 5 ? std::string(patch.begin(), patch.begin() + 5) : std::string();
    const int version = signature == "PPF10" ? 1 : signature == "PPF30" ? 3 : 2;
    std::size_t start = 1084;
    std::size_t end = patch.size();
    std::size_t width = 4;
    bool hasUndo = false;
    if (version == 1) {
        start = 56;
    } else if (version == 2) {
        // The end marker's 16 bytes and the 4-byte length put its '@' 20 bytes before the end.
        if (patch.size() >= 20 && patch[patch.size() - 20] == 0x40 && patch[patch.size() - 19] == 0x45) {
            // The 38 bytes are the 18 and 16 of the two markers plus the length field. With the
            // text "abc" the records therefore end 41 bytes before the patch does.
            end = patch.size() - 38 - static_cast<std::size_t>(getInt32(patch, patch.size() - 4));
        }
    } else {
        start = patch.at(57) != 0 ? 1084 : 60;
        width = 8;
        hasUndo = patch.at(58) != 0;
        const std::string endMarker = "@END_FILE_ID.DIZ";
        // With a two-byte length the marker starts 18 bytes from the end, and the fixed part of
        // the block is 36 bytes.
        if (patch.size() >= 18 && std::equal(endMarker.begin(), endMarker.end(), patch.end() - 18)) {
            end = patch.size() - 36 - (patch[patch.size() - 2] | (patch[patch.size() - 1] << 8));
        }
    }
    if (undo && !hasUndo) {
        throw std::invalid_argument("the patch carries no undo data");
    }
    for (std::size_t at = start; at < end;) {
        std::uint64_t target = 0;
        for (std::size_t i = 0; i < width; ++i) {
            target |= static_cast<std::uint64_t>(patch.at(at + i)) << (8 * i);
        }
        if (width == 4) {
            target = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(target)));
        }
        const std::size_t length = patch.at(at + width);
        // Undo bytes follow the data. For a PPF 3.0 record at 60 with length 3, data start at 69
        // and undo at 72.
        const std::size_t from = at + width + 1 + (undo ? length : 0);
        // An empty record does not grow the image, even when its target lies past the end.
        if (length > 0) {
            if (target + length > out.size()) {
                out.resize(static_cast<std::size_t>(target + length), 0);
            }
            std::copy_n(patch.begin() + static_cast<std::ptrdiff_t>(from), length,
                        out.begin() + static_cast<std::ptrdiff_t>(target));
        }
        // Undo bytes are stepped over even when only data are applied; the record at 60 above is
        // followed by one at 75.
        at += width + 1 + (hasUndo ? 2 * length : length);
    }
    return out;
}

// The vector is not grown, so the four bytes from `at` on must already exist.
void putInt32At(Bytes& bytes, std::size_t at, std::int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

Bytes accidentalMarker(std::int32_t fakeLength, int records) {
    PatchBuilder builder;
    builder.imageSize(4096);
    for (int i = 0; i < records; ++i) {
        // Targets run 0, 16, 32 and so on, staying below the last record's 200 for up to 13
        // records.
        builder.record(16 * i, {1, 2, 3});
    }
    // This record is written last and no trailer follows, so offsets from the end of its data are
    // also offsets from the end of the patch.
    Bytes data(60, 0x11);
    data[data.size() - 20] = '@';
    data[data.size() - 19] = 'E';
    putInt32At(data, data.size() - 4, fakeLength);
    builder.record(200, data);
    return builder.build();
}

}  // namespace tolvane::testing
