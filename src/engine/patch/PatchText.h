#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tolvane::engine {

// Bytes as text, each byte one character (Latin-1), so that any bytes make valid UTF-8: for signatures and other
// bytes that may be anything.
std::string latin1Text(std::span<const std::uint8_t> bytes);

// Text from a patch's bytes for people to read: UTF-8 as it stands, anything else taken as Latin-1; trailing
// blanks and NUL bytes dropped.
std::string patchText(std::span<const std::uint8_t> bytes);

// How a position in a patch is given in messages: 1-based like the debug log, with the 0-based offset.
std::string describePatchPosition(std::int64_t offset);

// "0x" and upper-case hex digits, at least `digits` of them.
std::string hex(std::int64_t value, int digits = 1);

// "1 record", "2 records".
std::string plural(std::int64_t count, const char* one, const char* many);

}  // namespace tolvane::engine
