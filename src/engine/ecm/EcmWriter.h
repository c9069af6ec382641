#pragma once

#include <cstdint>

#include "engine/io/File.h"
#include "engine/io/ProgressObserver.h"

namespace tolvane::engine::ecm {

// At most the bytes that the ECM image of a disc of `discBytes` takes: every byte literal, and two record headers a
// sector.
std::int64_t mostEcmBytes(std::int64_t discBytes);

// Writes the ECM image of the disc `disc` holds (its own bytes) into the empty `out`, in one pass from the disc's
// start. Each whole 2352-byte sector whose stored bytes rebuild it exactly, byte for byte, is stored as its type: a
// Mode 1 sector as one, a Mode 2 sector as its 16 bytes of sync and header literally and then Form 1 or Form 2 as its
// submode says. Every other sector (audio, codes that do not hold, a Mode 2 sector whose subheader copies differ), and
// a tail that is no whole sector, is stored literally, so that every byte comes back as the disc has it. Sectors of one
// type in a row share a record, up to a few MiB of stored bytes (so that a record waits in memory no longer than that);
// each header takes as many bytes as its count needs. The records end with the marker and the EDC of the whole disc.
// Progress counts the disc's bytes read; a stop is an EngineError of kind Stopped.
void writeEcm(const File& disc, File& out, ProgressObserver& progress);

// The same for the disc that `disc` holds from `from` for `size` bytes (a track file within a larger disc): its
// sectors counted from `from`, progress from 0 to `size`.
void writeEcm(const File& disc, std::int64_t from, std::int64_t size, File& out, ProgressObserver& progress);

}  // namespace tolvane::engine::ecm
