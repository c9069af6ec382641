#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/InfoFields.h"
#include "engine/dat/Dat.h"
#include "engine/patch/FormatDescriptor.h"
#include "engine/patch/Results.h"

// What the commands that take a patch or an image say of them where DAT files are known: the dumps the checksums
// name. Where no DAT is given and none is installed, nothing is read and nothing is said.
namespace tolvane::cli {

// `--dat PATH`, once per path.
void addDatOption(CLI::App& options, std::vector<std::string>& dats);

// The DATs given, or else those of the default folder where it exists and holds any; nothing where none are known.
std::unique_ptr<engine::dat::Catalog> knownDats(const std::vector<std::string>& given);

// "Game (USA) (Rev 1), "Game (USA) (Rev 1).bin", verified dump"
// What a DAT's status of a dump is called in text ("verified dump") and in JSON ("verified").
const char* statusText(engine::dat::DumpStatus status);
const char* statusKey(engine::dat::DumpStatus status);

std::string dumpText(const engine::dat::RomRef& dump);

// The dump of this size and CRC-32 in words, or nothing.
std::optional<std::string> dumpNamed(const engine::dat::Catalog& catalog, std::uint64_t size, std::uint32_t crc32);

// For the fields of a patch that names its source and target by size and CRC-32 (UPS, BPS): a line after them of
// the dump each is, as the DATs list it.
void addDumpFields(InfoFields& fields, const engine::dat::Catalog& catalog);

// For the fields of a PPF patch that names the size of its image (PPF 2.0): a line after it of the dumps the DATs list
// with that size, which is all the size tells.
void addPpfDumpField(InfoFields& fields, const engine::dat::Catalog& catalog);

// `check PATCH IMAGE` as checkWith runs it, and where the image does not fit a patch that names its source by
// checksum, and the DATs list both that source and the image, the wrong source in words; a merged BIN is named by
// the game whose track files it holds. Where the image does not fit a PPF patch: what the patch's size and check
// block narrow its source down to, and the image as the DATs list it.
int checkNamingDumps(const engine::CheckRequest& request, const engine::FormatDescriptor& format,
                     const engine::dat::Catalog& catalog);

// After an apply that wrote `output`, where the DATs list what it holds: "The image is again Game (USA), ...". The
// checks the apply made give its size and CRC-32 where they can; a plain file is hashed once otherwise, and any other
// image (a CUE sheet's track files, a CHD, an ECM image) read as identify reads it. Where the patch makes a dump the
// DATs list and the output is not that dump (a forced apply), or an --undo left a disc the DATs list but one of its
// files, the line says which file differs.
void noteRestoredDump(const engine::ApplyResult& result, const std::filesystem::path& output, bool undo,
                      const engine::dat::Catalog& catalog);

// `reverse` as reverseWith runs it, and where the DATs list the image it reversed against: "The image is Game (USA),
// "Game (USA).bin", verified dump.". A patch that names its source by size and CRC-32 (UPS, BPS) is reversed against
// that file only, so a plain file is not read again for the name; any other image is read once, a plain file only
// where a DAT lists a file of its size. Where the reverse
// refused an image that is not the patch's source, the wrong source in words after the refusal, as check says it.
int reverseNamingDumps(const engine::ReverseRequest& request, const engine::FormatDescriptor& format,
                       const engine::dat::Catalog& catalog);

// After an apply refused the image: where it is not the patch's source, the wrong source in words, as check says it.
// `checks` are those the refused apply made (UPS, BPS: the image's size and CRC-32 among them, so nothing is read
// again); a PPF patch refused in place is held against the image as check holds it.
void noteWrongSource(const engine::ApplyRequest& request, const engine::FormatDescriptor& format,
                     const std::vector<engine::ApplyCheck>& checks, const engine::dat::Catalog& catalog);

}  // namespace tolvane::cli
