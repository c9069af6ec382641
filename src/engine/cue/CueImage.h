#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cue/Sheet.h"
#include "engine/io/File.h"
#include "engine/io/ImageSource.h"

namespace tolvane::engine::cue {

// One run's open track files. While one lives (a command's run), a track file is opened once: every sheet that names
// it again, and every reader of that one file, reads through a duplicate of the descriptor its first opening made,
// where the path still names that file (device and inode); a file replaced meanwhile is opened anew. With none alive
// each opening opens its file.
class TrackFilesOfRun {
public:
    TrackFilesOfRun();
    TrackFilesOfRun(const TrackFilesOfRun&) = delete;
    TrackFilesOfRun& operator=(const TrackFilesOfRun&) = delete;
    TrackFilesOfRun(TrackFilesOfRun&&) = delete;
    TrackFilesOfRun& operator=(TrackFilesOfRun&&) = delete;
    ~TrackFilesOfRun();

private:
    // A run inside another (a command that runs one) keeps its own files; the outer run's come back after it.
    void* m_outer = nullptr;
};

// A sheet's track file at `path`, open for reading: the run's open file where TrackFilesOfRun holds one.
File openTrackFile(const std::filesystem::path& path);

// The sheet at `path` as the caller opened it (`opened`, through a duplicate of its descriptor) where the path still
// names that file (device and inode); otherwise, and without `opened`, opened from the path for reading.
File openSheet(const File* opened, const std::filesystem::path& path);

// A CUE sheet as the disc its FILEs make: the files joined byte for byte in the sheet's order, nothing between
// them (the one BIN that merging the tracks, or unpacking the sheet's CHD, writes). Each file is opened once, when
// the sheet is, and read through that open file after; the reads of a block that lie close together in one file
// (a patch's records) are joined into one positioned read. A read across the end of one file goes on in the next. A
// FILE whose file is not there but whose ECM image is beside it ("x.bin.ecm" for "x.bin") is read as the BIN that
// image holds.
// What the sheet says that cannot be read (a missing file, an INDEX past its file's end, ...) is an EngineError
// naming its line.
class CueImage final : public ImageSource {
public:
    struct TrackFile {
        std::string name;            // as the sheet writes it
        std::filesystem::path path;  // where it was opened: beside the sheet
        File file;
        // Where the file the sheet names is not there but its ECM image is ("x.bin.ecm" for "x.bin"): that image,
        // read as the BIN it holds, in place of `file`.
        std::unique_ptr<ImageSource> packed;
        FileId id;
        std::int64_t start = 0;  // on the disc
        std::int64_t size = 0;
    };

    struct Track {
        unsigned number = 0;
        std::string mode;
        std::uint32_t blockBytes = 0;
        std::size_t file = 0;       // where INDEX 01 is
        std::int64_t start = 0;     // its first INDEX (00 where the pregap is in the file), on the disc
        std::int64_t index01 = 0;   // on the disc
        std::int64_t bytes = 0;     // up to the next track's first INDEX, or the disc's end
        std::uint32_t pregap = 0;   // frames of PREGAP, not in any file
        std::uint32_t postgap = 0;  // frames of POSTGAP, likewise

        std::int64_t frames() const { return bytes / blockBytes; }
        std::int64_t pregapInFile() const { return (index01 - start) / blockBytes; }
    };

    // `sheet` is the sheet's file, open; its path gives the folder the track files are named from.
    explicit CueImage(const File& sheet);

    std::int64_t size() const override { return m_size; }
    void read(std::span<const Request> requests) override;
    bool reads(const FileId& id) const override;

    const std::vector<TrackFile>& files() const { return m_files; }
    const std::vector<Track>& tracks() const { return m_tracks; }

private:
    // Reads what lies in a packed file at once, and joins the rest to the span of reads under way, reading that
    // span first where it does not join.
    void queueAt(std::int64_t offset, std::uint8_t* out, std::size_t length);
    void readSpan();

    std::vector<TrackFile> m_files;
    std::vector<Track> m_tracks;
    std::int64_t m_size = 0;

    // The reads joined into one span of a track file, offsets in the file.
    const TrackFile* m_spanFile = nullptr;
    std::int64_t m_spanStart = 0;
    std::int64_t m_spanEnd = 0;
    std::vector<Request> m_pieces;
    std::vector<std::uint8_t> m_scratch;
};

}  // namespace tolvane::engine::cue
