#pragma once

#include <filesystem>
#include <string_view>

#include "engine/io/File.h"
#include "engine/io/ImageReader.h"

namespace tolvane::engine::chd {

// Whether the file is a CHD image, by its first bytes and whatever its name.
bool isChdImage(const File& file);
// Whether the file is an ECM image ("ECM" and a version byte), by its first bytes and whatever its name.
bool isEcmImage(const File& file);
// Whether the commands read the file as the disc it holds rather than its own bytes: a CHD or an ECM image.
bool holdsDisc(const File& file);

// How a command reads the image it is given.
struct ImageUse {
    std::string_view format;  // the patch's format, as messages name it ("IPS"); empty where no patch is read
    // A CHD, an ECM image or a CUE sheet is read as the disc it holds; otherwise the format reads a file's own bytes,
    // and those are refused.
    bool asDisc = true;
};

// What a file is as an image, told by its bytes whatever its name.
enum class ImageKind {
    Plain,     // its own bytes
    Chd,       // the disc it holds
    Ecm,       // the disc it holds
    CueSheet,  // the disc its track files make
};
ImageKind imageKind(const File& file);

// The refusal every command makes before it reads its image, each kind told by the file's bytes whatever its name: a
// CHD, an ECM image or a CUE sheet where the format would read the file's own bytes (compressed, stored records, or
// the sheet's text), and a sheet read as its disc whose lines or track files cannot be read (naming the line). The
// EngineError names the file and what to give instead. A file that cannot be opened passes: the command reports it in
// its own words.
void refuseMisreadImage(const std::filesystem::path& image, const ImageUse& use);

// The reader every command reads a disc image with: a CHD or an ECM image hands out the bytes of the disc it holds
// (what unpacking or decoding it writes), a CUE sheet those of its track files joined in its order (what merging them
// writes; a sheet it cannot read is an EngineError naming the line), any other file its own bytes.
ImageReader openImageReader(File file, ImageReader::Access access = ImageReader::Access::Mapping);

}  // namespace tolvane::engine::chd
