#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/ProgressObserver.h"

namespace tolvane::engine::chd {

// A track of a CD image to be written, as its metadata entry gives it.
struct NewCdTrack {
    unsigned number = 0;
    std::string type;          // "MODE1_RAW", "MODE1", "MODE2_RAW", "MODE2", "AUDIO"
    std::uint32_t frames = 0;  // on the disc, the pregap's frames among them where the disc holds them
    std::uint32_t pregap = 0;
    bool pregapInData = false;  // the pregap's frames are among `frames` (an INDEX 00 in the track's file)
    std::uint32_t postgap = 0;
};

// The track's metadata text, as the reference packer writes it for a CUE sheet (without the NUL that ends it).
std::string trackText(const NewCdTrack& track);

// At most the bytes the CHD image of these tracks takes: every hunk stored as it is.
std::int64_t mostCdChdBytes(const std::vector<NewCdTrack>& tracks);

// Writes a CD CHD image of the disc `disc` holds (its own bytes: each track's frames one after another, as unpacking
// the image writes them) into the empty `out`: one track entry each, every track's frames padded to a multiple of 4,
// 8 frames a hunk, no subcode, audio samples byte-swapped. The header lists the codecs the reference packer lists by
// default (CD LZMA, CD deflate, CD FLAC); each hunk is compressed with the smaller of the two of them that can be
// written (CD LZMA and CD deflate; stored where neither helps), its sectors whose parity holds without their sync and
// parity, as the reference packer stores them; both SHA-1s are made. Refuses, before writing, a disc whose size is
// not what the tracks make. Progress counts the disc's bytes read; a stop is an EngineError of kind Stopped.
void writeCdChd(const File& disc, const std::vector<NewCdTrack>& tracks, File& out, ProgressObserver& progress);

}  // namespace tolvane::engine::chd
