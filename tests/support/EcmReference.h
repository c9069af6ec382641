#pragma once

// ECM images for the tests, made and read straight from the format's description with the slow sector codes, apart
// from the engine's reader: an encoder that stores each sector whose codes it can make again as its type and every
// other sector literally, and a decoder that gives back the image or says what is wrong with it.

#include <cstdint>
#include <stdexcept>

#include "support/TestFiles.h"

namespace tolvane::testing::ecm {

enum Type : unsigned { Literal = 0, Mode1 = 1, Form1 = 2, Form2 = 3 };

// "ECM" and the version byte 0.
Bytes magic();
// A record header: the type and count - 1, 5 bits in the first byte and 7 in each further one, low bits first.
Bytes header(unsigned type, std::uint64_t count);
// The end marker and the 4 bytes of the EDC of `decoded`.
Bytes end(const Bytes& decoded);
// The EDC of a whole image (the sector EDC's CRC, one byte at a time from its polynomial).
std::uint32_t wholeEdc(const Bytes& bytes);

// The ECM image of `bin`, looked at 2352 bytes at a time: a Mode 1 sector with codes that hold as a type 1 record, a
// Mode 2 sector with matching subheaders and codes that hold as its 16 first bytes literally and a type 2 or 3
// record, anything else (audio, broken codes, the tail) literally. Runs of one type share a record.
Bytes encode(const Bytes& bin);

// A disc as dumps hold them (112 sectors of valid codes, a few whose codes are wrong on purpose, audio, and a tail
// that is no whole sector).
Bytes realLookingDisc();

struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The image an ECM file stands for; throws Malformed for a file that is not one, or whose EDC does not hold.
Bytes decode(const Bytes& file);

}  // namespace tolvane::testing::ecm
