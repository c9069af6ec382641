/*
 * Turns raw patch bytes and numbers into strings for messages. patchText trims the bytes, has
 * isUtf8 judge them and hands them to latin1Text when they fail, so either path gives valid UTF-8.
 * The other functions format offsets, hex values and counts and share no state.
 */
#include "engine/patch/PatchText.h"

#include <iomanip>
#include <sstream>

namespace tolvane::engine {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t c = bytes[i];
        std::size_t follow = 0;
        // Only the second byte of a sequence has a narrowed range: it shuts out overlong forms
        // after E0 and F0, surrogates after ED and values past U+10FFFF after F4.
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
        // The length test comes first, so a sequence cut off at the end is refused before bytes[i
        // + 1] is read.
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

std::string latin1Text(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t c : bytes) {
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            // 0xE9 becomes 0xC3 0xA9: the top two bits go into the lead byte, the low six into the
            // next.
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::string patchText(std::span<const std::uint8_t> bytes) {
    std::size_t length = bytes.size();
    while (length > 0 && (bytes[length - 1] == 0 || bytes[length - 1] == ' ')) {
        --length;
    }
    bytes = bytes.first(length);
    // A single bad byte makes the whole text Latin-1, not just that byte.
    if (isUtf8(bytes)) {
        return std::string(bytes.begin(), bytes.end());
    }
    return latin1Text(bytes);
}

std::string describePatchPosition(std::int64_t offset) {
    return "position " + std::to_string(offset + 1) + " (byte offset " + std::to_string(offset) + ")";
}

std::string hex(std::int64_t value, int digits) {
    std::ostringstream out;
    // setw holds for the next output only, so it must stand right before the value: hex(255, 4)
    // gives 0x00FF.
    out << "0x" << std::hex << std::uppercase << std::setfill('0') << std::setw(digits) << value;
    return out.str();
}

std::string plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace tolvane::engine
