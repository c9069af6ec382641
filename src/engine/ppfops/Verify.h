#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::engine {

class File;

// What verifying a PPF reverse patch found (the byte-level formats' verdict is delta's VerifyResult).
struct PpfVerifyResult {
    bool undoes = false;
    std::string difference;          // the first thing that keeps the reverse patch from undoing the source
    std::vector<std::string> notes;  // things that do not stop it
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;
};

// Proves, reading only, that `reverse` undoes `source` on the unpatched `image`: same length and record
// structure, the "*UNDO*" stamp, every other byte as in the source, and every record's data equal to the
// image's bytes at its target (zeros past the image's end). The header's image size and check block may
// instead describe the patched image, the way Tolvane writes them. Throws an EngineError only when a file
// cannot be read or the source is not a well-formed PPF patch of any version.
PpfVerifyResult verifyReverse(const std::filesystem::path& source, const std::filesystem::path& reverse,
                              const std::filesystem::path& image);
// The same with the source, the reverse and the image as the caller opened them (either nullptr: opened from its path).
PpfVerifyResult verifyReverse(const std::filesystem::path& source, const std::filesystem::path& reverse,
                              const std::filesystem::path& image, const File* sourceFile, const File* reverseFile,
                              const File* imageFile);

}  // namespace tolvane::engine
