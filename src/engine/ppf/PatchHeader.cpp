#include "engine/ppf/PatchHeader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace tolvane::engine {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t c = bytes[i];
        std::size_t follow = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + follow >= bytes.size() || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k <= follow; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += follow + 1;
    }
    return true;
}

}  // namespace

namespace {

PatchHeader readHeader(const File& patch, std::optional<PpfVersion> version) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ppf::kHeaderSize));
    // Exactly what the file's length promises: a file cut short since must not pass for a short patch.
    const auto got = static_cast<std::size_t>(std::min<std::int64_t>(patch.size(), ppf::kHeaderSize));
    patch.readExactlyAt(0, std::span<std::uint8_t>(bytes.data(), got));
    const auto read = std::span<const std::uint8_t>(bytes.data(), got);
    if (!version) {
        version = versionFromSignature(read);
        if (!version) {
            throw EngineError(notAPatchMessage(patch, read));
        }
    }
    const PatchFormat format = formatOf(*version, read);
    if (got < static_cast<std::size_t>(format.headerSize)) {
        const std::string header = format.version == PpfVersion::Ppf20
                                       ? std::to_string(format.headerSize) + "-byte header."
                                       : format.name() + " header of " + std::to_string(format.headerSize) + " bytes.";
        throw EngineError("The patch " + quoted(patch.path()) + " is damaged: it is only " + std::to_string(got) +
                          " bytes long, shorter than the " + header);
    }
    bytes.resize(static_cast<std::size_t>(format.headerSize));
    return PatchHeader(format, std::move(bytes));
}

}  // namespace

PatchHeader PatchHeader::read(const File& patch) {
    return readHeader(patch, std::nullopt);
}

PatchHeader PatchHeader::read(const File& patch, PpfVersion version) {
    return readHeader(patch, version);
}

std::string PatchHeader::signatureText() const {
    return latin1Text(std::span(m_bytes).first(ppf::kSignature.size()));
}

bool PatchHeader::stamped() const {
    return std::memcmp(m_bytes.data() + ppf::kStampOffset, ppf::kStamp.data(), ppf::kStamp.size()) == 0;
}

std::string patchText(std::span<const std::uint8_t> bytes) {
    std::size_t length = bytes.size();
    while (length > 0 && (bytes[length - 1] == 0 || bytes[length - 1] == ' ')) {
        --length;
    }
    bytes = bytes.first(length);
    if (isUtf8(bytes)) {
        return std::string(bytes.begin(), bytes.end());
    }
    return latin1Text(bytes);
}

}  // namespace tolvane::engine
