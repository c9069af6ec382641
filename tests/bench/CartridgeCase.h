#pragma once

#include <cstdint>
#include <filesystem>

namespace tolvane::bench {

// A cartridge-sized case for the byte-level formats: a ROM and an IPS and a BPS patch that change the same
// scattered stretches of it, at two ROM sizes with as many changes, so that the peak heap can be held against the
// size.
struct CartridgeFiles {
    std::filesystem::path rom;
    std::filesystem::path ips;
    std::filesystem::path bps;
    std::filesystem::path largerRom;
    std::filesystem::path largerIps;
    std::filesystem::path largerBps;
    std::int64_t romSize = 0;
    std::int64_t largerRomSize = 0;
    std::int64_t records = 0;  // in the IPS patch of the first ROM
};

// Writes the case into `folder` unless it is there already.
CartridgeFiles makeCartridgeCase(const std::filesystem::path& folder, bool smoke);

}  // namespace tolvane::bench
