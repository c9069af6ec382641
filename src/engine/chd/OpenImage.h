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
    bool chdAsDisc =
        true;  // a CHD or an ECM image is read as the disc it holds; else the format reads the file's bytes
};

// The refusal every command makes before it reads its image, each kind told by the file's bytes whatever its name:
// a CUE sheet (its text is not the disc), and a CHD or an ECM image where the format would read its stored bytes.
// The EngineError
// names the file and what to give instead. A file that cannot be opened passes: the command reports it in its own
// words.
void refuseMisreadImage(const std::filesystem::path& image, const ImageUse& use);

// The reader every command reads a disc image with: a CHD or an ECM image hands out the bytes of the disc it holds
// (what unpacking or decoding it writes), any other file its own bytes.
ImageReader openImageReader(File file, ImageReader::Access access = ImageReader::Access::Mapping);

}  // namespace tolvane::engine::chd
