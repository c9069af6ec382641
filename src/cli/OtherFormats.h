#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/patch/Signatures.h"

namespace tolvane::cli {

// The commands' arguments, as each command parsed them. Callers name the fields (designated initializers), so that a
// field added for one format does not shift the others.
struct ReverseRequest {
    std::string patch;
    std::string image;
    std::string undo;  // empty: named after the patch
    bool debug = false;
    bool strict = false;  // refuse where the image does not fit; formats with checksums always do
    bool lzma = false;    // VCDIFF: pack the undo's sections with LZMA
    bool force = false;   // VCDIFF: write the undo even where the image fails a window's Adler-32
};

struct ApplyRequest {
    std::string image;
    std::string patch;
    std::string output;  // empty: in place
    bool force = false;
    bool undo = false;
};

struct InfoRequest {
    std::string patch;
    bool json = false;
};

struct CheckRequest {
    std::string patch;
    std::string image;
};

struct VerifyRequest {
    std::string source;
    std::string reverse;
    std::string image;
};

// A patch format beside PPF, told apart by the first bytes of the patch. How one plugs in:
//   1. its room under src/engine/<format>/ (reading, applying, writing the undo);
//   2. a src/cli/<Format>Cli.cpp with one function per command, each taking the request above and returning the
//      exit status (0 done, 1 refused or failed; what they throw is reported by the program as a failure);
//      cli/FormatCli.h has what they share (the undo's name and log, the apply, check and verify reports);
//   3. its magic in the engine's signature table (engine/patch/Signatures.h), and one row in the table in
//      OtherFormats.cpp: its name, its kind and those five functions.
// Nothing else changes: each command's run() first asks route*() below, and only a patch no row claims goes on
// to the PPF code, which stays as it was.
struct OtherFormat {
    std::string_view name;   // as messages name it: "BPS"
    engine::PatchKind kind;  // told by the patch's first bytes
    int (*reverse)(const ReverseRequest&);
    int (*apply)(const ApplyRequest&);
    int (*info)(const InfoRequest&);
    int (*check)(const CheckRequest&);
    int (*verify)(const VerifyRequest&);
};

// The formats in the table.
std::span<const OtherFormat> otherFormats();

// Whether `patch` starts like a VCDIFF patch.
bool isVcdiff(const std::string& patch);

// The row of the kind whose magic `patch` starts with; nullptr for PPF, for anything else, and for a file that cannot
// be read (the PPF code then reports that in its own words).
const OtherFormat* otherFormatOf(const std::string& patch);

// The hooks at the top of each command. Each first refuses, by throwing, an image that the patch's format would
// misread (a CUE sheet for the formats above, which are made for a file's own bytes, where PPF reads the disc its
// files make; every format reads a CHD as the disc it holds); then the exit status when the patch is in one of these
// formats, nothing when the PPF code is to run.
std::optional<int> routeReverse(const ReverseRequest& request);
std::optional<int> routeApply(const ApplyRequest& request);
std::optional<int> routeInfo(const InfoRequest& request);
std::optional<int> routeCheck(const CheckRequest& request);
std::optional<int> routeVerify(const VerifyRequest& request);

}  // namespace tolvane::cli
