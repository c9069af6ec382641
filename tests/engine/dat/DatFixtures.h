#pragma once

// DAT files as the tests write them, in both forms, for files whose checksums Python's zlib and hashlib computed:
// never Tolvane's own code, so that a DAT says what any other tool would say of the files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestFiles.h"

namespace tolvane::testing {

struct OutsideHashes {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;  // as Python's zlib.crc32 gives it, a number, not hex
    std::string md5;          // lower-case hex, as hashlib's hexdigest()
    std::string sha1;
    std::string sha256;
};

// The checksums of each file, from python3 (which the caller's test needs: TOLVANE_NEED_TOOL("python3")).
std::vector<OutsideHashes> outsideHashes(const std::vector<std::filesystem::path>& files);

// Runs a Python program with `arguments` and gives its standard output; a failure to run fails the test.
std::string runPython(const std::string& program, const std::vector<std::string>& arguments);

// The bytes a hex text stands for, read here in the test rather than by the reader under test.
Bytes bytesOfHex(std::string_view hex);

struct DatRom {
    std::string name;
    OutsideHashes hashes;
    std::string status;   // "", "verified", "baddump", "nodump"
    bool sha256 = false;  // whether the DAT gives the SHA-256
};

struct DatGame {
    std::string name;
    std::string description;
    std::vector<DatRom> roms;
};

// A Logiqx XML DAT as the preservation groups publish them: declaration, DOCTYPE line, header, names escaped.
std::string logiqxDat(const std::string& header, const std::vector<DatGame>& games);
// The clrmamepro text form of the same games.
std::string clrmameproDat(const std::string& header, const std::vector<DatGame>& games);

// The files of a disc's dump as a DAT lists them, written in `folder`: the sheet, then `tracks` track files of whole
// 2352-byte sectors named as the groups name them, each of its own bytes (from `seed`; what the sectors hold is no
// matter to a DAT). Gives them, the sheet first, with their outside checksums.
std::vector<DatRom> writeDisc(const std::filesystem::path& folder, const std::string& game, unsigned tracks,
                              std::uint32_t seed);

}  // namespace tolvane::testing
