#pragma once

#include "engine/io/File.h"
#include "engine/io/ImageReader.h"

namespace tolvane::engine::chd {

// Whether the file is a CHD image, by its first bytes and whatever its name.
bool isChdImage(const File& file);

// The reader every command reads a disc image with: a CHD image hands out the bytes of the disc it holds (what
// unpacking it writes), any other file its own bytes.
ImageReader openImageReader(File file, ImageReader::Access access = ImageReader::Access::Mapping);

}  // namespace tolvane::engine::chd
