#pragma once

#include <string>

#include "engine/patch/FormatDescriptor.h"

// The commands reverse, apply, check and verify over a format's descriptor: written once for every format in the
// engine's registry, so that a format added there needs nothing here but the fields info shows of it (FormatInfo.h).
namespace tolvane::cli {

struct CheckRequest {
    std::string patch;
    std::string image;
};

struct VerifyRequest {
    std::string source;
    std::string reverse;
    std::string image;
};

// The registry's format of the patch, told by its first bytes; for a file no magic claims, and one that cannot be
// read, the format the registry reads such files as (its reader says what is wrong in its own words).
const engine::FormatDescriptor& patchFormatOf(const std::string& patch);

// Refuses, by throwing, an image that cannot be read as the disc it holds (see engine::image::refuseMisreadImage),
// such as a CUE sheet whose lines or track files cannot be read.
void refuseMisreadImage(const std::string& image, const engine::FormatDescriptor& format);

// Each returns the exit status (0 done, 1 refused or failed; what they throw is reported by the program as a
// failure).
int reverseWith(const engine::ReverseRequest& request, const engine::FormatDescriptor& format);
int applyWith(const engine::ApplyRequest& request, const engine::FormatDescriptor& format);
int checkWith(const CheckRequest& request, const engine::FormatDescriptor& format);
int verifyWith(const VerifyRequest& request, const engine::FormatDescriptor& format);

// Patch text goes to a terminal: control characters other than line breaks and tabs are shown as '?'.
std::string printableText(const std::string& text);

}  // namespace tolvane::cli
