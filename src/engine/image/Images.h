#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ImageSource.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/ReplacingFile.h"

namespace tolvane::engine::image {

// One kind of disc image: how a file of it is told by its bytes, and where the disc's bytes come from.
struct ImageKind {
    std::string_view name;       // as messages name it ("CHD")
    std::string_view extension;  // of a name that asks for this kind (".chd"); empty for the plain file
    // Whether the file is of this kind, whatever its name; the plain file takes what no other kind claims.
    bool (*recognises)(const File& file);
    // The disc's bytes, for a kind whose bytes are not the disc's own (nullptr: the file's own bytes).
    std::unique_ptr<ImageSource> (*disc)(File file);
    // Writes `patched` (the disc's bytes, as a patch left them) as a new image of this kind into `output`, which
    // the caller commits, taking from `original` (an image of this kind) what the disc's bytes do not say. Refuses,
    // before writing, a disc of another size than the original's where the kind cannot change it. nullptr for the
    // plain file, whose bytes are the disc's.
    void (*write)(const std::filesystem::path& original, const File& patched, ReplacingFile& output,
                  ProgressObserver& progress);
};

// Every kind, the plain file last.
std::span<const ImageKind> imageKinds();
const ImageKind& plainFile();
bool isPlainFile(const ImageKind& kind);

// The kind of the file, by its bytes. This is the one place a kind is chosen for a file that exists.
const ImageKind& kindOf(const File& file);
// The kind a new image named `output` is written as: the kind its extension asks for, the plain file for an
// extension no kind asks for, and `input`'s kind for a name without one.
const ImageKind& kindForOutput(const std::filesystem::path& output, const ImageKind& input);

// The reader every command reads a disc image with: the bytes of the disc the image holds (what unpacking it
// writes), a plain file's own bytes.
ImageReader openImage(File file, ImageReader::Access access = ImageReader::Access::Mapping);
ImageReader openImage(const std::filesystem::path& path, ImageReader::Access access = ImageReader::Access::Mapping);

// The refusal every command makes before it reads its image, told by the file's bytes whatever its name: a CUE
// sheet (its text is not the disc). The EngineError names the file and what to give instead. A file that cannot be
// opened passes: the command reports it in its own words.
void refuseMisreadImage(const std::filesystem::path& image);

}  // namespace tolvane::engine::image
