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

// A disc-sized image and a BPS and a UPS patch that change 48 bytes in every 64 KiB of it, as a translation
// changes a CD image: the CRC-32s of the image and of its patched bytes are most of a reversal's work.
struct LargeDeltaFiles {
    std::filesystem::path image;
    std::filesystem::path bps;
    std::filesystem::path ups;
    std::int64_t size = 0;
    std::int64_t changes = 0;
};

// Writes the case into `folder` unless it is there already at that size.
LargeDeltaFiles makeLargeDeltaCase(const std::filesystem::path& folder, std::int64_t size);

}  // namespace tolvane::bench
