#pragma once

#include <filesystem>
#include <string>

#include "engine/patch/FormatDescriptor.h"

// The commands reverse, apply, check and verify over a format's descriptor: written once for every format whose
// descriptor has entry points, so that a format added to the engine's registry needs nothing here but the fields
// info shows of it (FormatInfo.h).
namespace tolvane::cli {

// The commands' arguments, as each command parsed them. Callers name the fields (designated initializers), so that a
// field added for one format does not shift the others.
struct ReverseRequest {
    std::string patch;
    std::string image;
    std::string undo;  // empty: named after the patch
    bool debug = false;
    bool strict = false;   // refuse where the image does not fit; formats with checksums always do
    bool lzma = false;     // pack the undo's sections (FormatAbilities::packedUndo)
    bool force = false;    // write the undo past a failed checksum (FormatAbilities::forcedUndo)
    bool withEdc = false;  // carry the codes of the sectors the patch changes (FormatAbilities::sectorFix)
};

struct ApplyRequest {
    std::string image;
    std::string patch;
    std::string output;  // empty: in place
    bool force = false;
    bool undo = false;
    bool fixEdc = false;  // make again the codes of the sectors the patch breaks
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

// The registry's format of the patch, told by its first bytes; nullptr for a file no magic claims and for a file
// that cannot be read (the PPF code then reports either in its own words).
const engine::FormatDescriptor* patchFormatOf(const std::string& patch);

// Refuses, by throwing, an image that the patch's format cannot read as the disc it holds (see
// engine::image::refuseMisreadImage), such as a CUE sheet whose lines or track files cannot be read. `format` may be
// nullptr (PPF's code runs).
void refuseMisreadImage(const std::string& image, const engine::FormatDescriptor* format);

// Each returns the exit status (0 done, 1 refused or failed; what they throw is reported by the program as a
// failure). `format` has entry points.
int reverseWith(const ReverseRequest& request, const engine::FormatDescriptor& format);
int applyWith(const ApplyRequest& request, const engine::FormatDescriptor& format);
int checkWith(const CheckRequest& request, const engine::FormatDescriptor& format);
int verifyWith(const VerifyRequest& request, const engine::FormatDescriptor& format);

// PATCH less its extension, plus "-rev" and the same extension: "hack.bps" gives "hack-rev.bps".
std::string derivedUndoPath(const std::string& patch);
// The undo less its extension, plus "-debug.txt".
std::string derivedUndoLogPath(const std::string& undo);

// Patch text goes to a terminal: control characters other than line breaks and tabs are shown as '?'.
std::string printableText(const std::string& text);

}  // namespace tolvane::cli
