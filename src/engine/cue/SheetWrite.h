#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/ProgressObserver.h"

namespace tolvane::engine::cue {

class CueImage;

// What writing a patched disc as a sheet's track files did.
struct TrackFilesWritten {
    std::size_t written = 0;  // track files written anew
    std::size_t kept = 0;     // track files the patch leaves as they are, not touched
};

// Where a run that replaces the track files of `sheet` keeps its move record (ReplacingFiles.h): beside the sheet
// (symbolic links followed), named after it.
std::filesystem::path movesRecordFor(const std::filesystem::path& sheet);

// Writes `patched`, the sheet's disc as a patch left it, back into the sheet's own track files: each file whose bytes
// change is replaced by a new one, all of them in one committed step (a kill at any point leaves every one old or
// every one new, and finishMoves() on the record finishes the step); the others are not opened for writing. A track
// file kept as its ECM image ("x.bin.ecm" for the sheet's "x.bin") is replaced by the ECM image of its patched bytes
// (ecm::writeEcm()). Refused, before anything is written: a disc of another size than the sheet's (its files keep
// their sizes), a track file that is `patch`, and new files their file systems have no room for (an ECM image counted
// at the most it can take, ecm::mostEcmBytes()). The caller holds the sheet against other runs from before it reads the
// disc (image::holdForWriting()). `sheetFile` is the sheet as the caller opened it, read where the path still names
// it (openSheet()).
TrackFilesWritten writeTracksInPlace(const std::filesystem::path& sheet, const File& patched,
                                     const std::filesystem::path& patch, ProgressObserver& progress,
                                     const File* sheetFile = nullptr);

// Writes `patched` as a new sheet at `output` and its track files beside it, named as outputNames() says, all in
// one committed step. The sheet's text is the source's with each FILE line naming its new file. Refused, before
// anything is written, as for writeTracksInPlace(), and where an output would land on one of the source's track
// files, on its sheet or on `patch`.
TrackFilesWritten writeSheet(const std::filesystem::path& sheet, const File& patched,
                             const std::filesystem::path& output, const std::filesystem::path& patch,
                             ProgressObserver& progress, const File* sheetFile = nullptr);

// The names of a new sheet's track files, for the sheet `output` written from `sheet`: where every track file's name
// begins with the source sheet's own name (as "Game (USA) (Track 01).bin" does for "Game (USA).cue"), that beginning
// becomes the new sheet's name ("Hack (Track 01).bin" for "Hack.cue"); otherwise "Hack.bin" for one file, and
// "Hack (Track N).bin" for several, N the file's first track, with two digits where the sheet has more than nine
// tracks.
std::vector<std::string> outputNames(const CueImage& image, const std::filesystem::path& sheet,
                                     const std::filesystem::path& output);

}  // namespace tolvane::engine::cue
