#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/io/File.h"
#include "engine/patch/FormatDescriptor.h"

// The commands reverse, apply, check and verify over a format's descriptor: written once for every format in the
// engine's registry, so that a format added there needs nothing here but the fields info shows of it (FormatInfo.h).
namespace tolvane::cli {

// A file the command names, opened once for the whole run and handed to the format's entry point; nothing where it
// cannot be opened (the entry point then opens the path and says what is wrong in its format's words).
std::optional<engine::File> openInput(const std::string& path);
// An image an apply may patch in place, opened once for reading and writing where it can be written, else for
// reading (the apply then says why it cannot patch it).
std::optional<engine::File> openImageToPatch(const std::string& path);

// The registry's format of the patch, told by its first bytes; for a file no magic claims, and one that cannot be
// read, the format the registry reads such files as (its reader says what is wrong in its own words).
const engine::FormatDescriptor& patchFormatOf(const std::optional<engine::File>& patch);
const engine::FormatDescriptor& patchFormatOf(const std::string& patch);

// Refuses, by throwing, an image that cannot be read as the disc it holds (see engine::image::refuseMisreadImage),
// such as a CUE sheet whose lines or track files cannot be read.
void refuseMisreadImage(const std::string& path, const std::optional<engine::File>& image,
                        const engine::FormatDescriptor& format);

// What an opened input hands on: the file, or nullptr.
inline engine::OpenedInput handed(const std::optional<engine::File>& file) {
    return file ? &*file : nullptr;
}

// Each returns the exit status (0 done, 1 refused or failed; what they throw is reported by the program as a
// failure). Each hands what the run found to `done` where it is given; an apply that a failed check refused, the
// checks it made.
int reverseWith(const engine::ReverseRequest& request, const engine::FormatDescriptor& format,
                engine::UndoResult* done = nullptr);
int applyWith(const engine::ApplyRequest& request, const engine::FormatDescriptor& format,
              engine::ApplyResult* done = nullptr);
int checkWith(const engine::CheckRequest& request, const engine::FormatDescriptor& format,
              engine::CheckResult* done = nullptr);
// A check's verdict of a damaged patch in words, on standard error; what the check returns for it.
int tellDamaged(const engine::CheckResult& result, const engine::FormatDescriptor& format,
                const std::filesystem::path& patch);
int verifyWith(const engine::VerifyRequest& request, const engine::FormatDescriptor& format);

// Patch text goes to a terminal: control characters other than line breaks and tabs are shown as '?'.
std::string printableText(const std::string& text);

}  // namespace tolvane::cli
