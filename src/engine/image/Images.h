#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ImageSource.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/ReplacingFile.h"

namespace tolvane::engine::image {

// How a command reads the image it is given.
struct ImageUse {
    std::string_view format;  // the patch's format, as messages name it ("IPS"); empty where no patch is read
    // Every kind is read as the disc it holds; otherwise a kind that not every format reads (ImageKind::everyFormat)
    // is refused.
    bool asDisc = true;
};

// What writing a patched disc back as an image's own files did (ImageKind::writeFiles).
struct FilesWritten {
    std::size_t written = 0;  // files written anew
    std::size_t kept = 0;     // files the patch leaves as they are, not opened for writing
};

// One kind of disc image: how a file of it is told by its bytes, where the disc's bytes come from, and how a
// patched disc is written as an image of it.
struct ImageKind {
    std::string_view name;       // as messages name it ("CHD")
    std::string_view extension;  // of a name that asks for this kind (".chd"); empty for the plain file
    // Whether the file is of this kind, whatever its name; the plain file takes what no other kind claims.
    bool (*recognises)(const File& file);
    // The disc's bytes, for a kind whose bytes are not the disc's own (nullptr: the file's own bytes). The source
    // reads through a descriptor of its own where it needs one: `file` stays the caller's.
    std::unique_ptr<ImageSource> (*disc)(const File& file);
    // Whether every patch format reads it as its disc, or only a use that asks (ImageUse::asDisc).
    bool everyFormat;
    // The refusal of a use that does not read it as its disc (nullptr where every format does).
    std::string (*refusal)(const std::filesystem::path& image, const File& file, std::string_view format);
    // Refuses, before a command reads a patch against it, what the image says that cannot be read (nullptr: its
    // reads report it).
    void (*vet)(const File& file);
    // Writes `patched` (the disc's bytes, as a patch left them) as a new image of this kind into `output`, which
    // the caller commits, taking from `source` (the image the disc came from, of a kind writtenKind() allows, opened
    // at `original`, as messages name it) what the disc's bytes do not say: a CHD's codecs and metadata, a sheet's
    // tracks. Refuses, before writing, a disc of
    // another size than the original's where the kind cannot change it, and a size the free space cannot take.
    // nullptr where a patched disc is not one new image of the kind: the plain file, whose patched disc is its bytes,
    // and a CUE sheet, whose patched disc goes into files of its own (writeFiles).
    void (*write)(const std::filesystem::path& original, const File& source, const File& patched, ReplacingFile& output,
                  ProgressObserver& progress);
    // Writes `patched` as files of this kind: with an empty `output`, back into `original`'s own files (only those
    // whose bytes change, all of them in one step that a kill cannot split); otherwise as a new image at `output`
    // with files of its own. No output lands on one of `original`'s files or on `patch`. nullptr for a kind whose
    // patched disc is written as one file.
    // `opened` is `original` as the caller opened it (nullptr: opened here), read where the path still names it.
    FilesWritten (*writeFiles)(const std::filesystem::path& original, const File& patched,
                               const std::filesystem::path& output, const std::filesystem::path& patch,
                               ProgressObserver& progress, const File* opened);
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

// The kind whose writer makes the patched disc of `image` into the image at `output`: in place (`output` empty or the
// image itself) the image's own kind where it has a writer; a copy named as an ECM image from every kind, named as a
// CHD from a CHD, a CUE sheet or an ECM image. nullptr where the disc's bytes are written as they are, and for an
// image that cannot be opened (the apply reports it).
const ImageKind* writtenKind(const std::filesystem::path& image, const std::filesystem::path& output);
// The same for an image whose kind the caller has told already, without opening it again.
const ImageKind* writtenKind(const ImageKind& input, const std::filesystem::path& image,
                             const std::filesystem::path& output);

// The reader every command reads a disc image with: the bytes of the disc the image holds (what unpacking it
// writes), a plain file's own bytes.
ImageReader openImage(File file, ImageReader::Access access = ImageReader::Access::Mapping);
ImageReader openImage(const std::filesystem::path& path, ImageReader::Access access = ImageReader::Access::Mapping);

// One file of a CUE sheet, as a patch made for that file alone reads it: a plain BIN.
struct SheetFile {
    unsigned track = 0;  // the first track it holds
    std::filesystem::path path;
    std::int64_t size = 0;
};

// A CUE sheet's track file at `path` (SheetFile::path), open for reading: the run's open file, where the run holds
// its track files (cue::TrackFilesOfRun).
File openSheetFile(const std::filesystem::path& path);

// The files of `file` where it is a CUE sheet, in the sheet's order, leaving out those read through an ECM image (no
// plain BIN); empty for every other kind.
std::vector<SheetFile> sheetFiles(const File& file);

// One track of a CUE sheet where it lies, as the sizes of the disc's layouts show it.
struct SheetTrackExtent {
    unsigned number = 0;
    std::size_t file = 0;           // into SheetDisc::files: where its INDEX 01 is
    std::int64_t start = 0;         // its first INDEX (00 where its pregap is in the file), on the disc
    std::int64_t bytes = 0;         // up to the next track's first INDEX, or the disc's end
    std::int64_t pregapInFile = 0;  // bytes from INDEX 00 to INDEX 01
    std::int64_t pregapLine = 0;    // bytes of PREGAP, in no file
};

// A CUE sheet's disc: its size, its files (their paths, in order) and its tracks.
struct SheetDisc {
    std::int64_t size = 0;
    std::vector<std::filesystem::path> files;
    std::vector<SheetTrackExtent> tracks;
};

// The disc of `file` where it is a CUE sheet; nothing for every other kind. A sheet that cannot be read throws.
std::optional<SheetDisc> sheetDisc(const File& file);

// The refusal every command makes before it reads its image, its kind told by the file's bytes whatever its name: a
// kind the use does not read as its disc, and a CUE sheet whose lines or track files cannot be read (naming the line).
// The EngineError names the file and what to give instead. A file that cannot be opened passes: the command reports it
// in its own words.
void refuseMisreadImage(const std::filesystem::path& image, const ImageUse& use);
// The same over the image as the caller opened it (a regular file).
void refuseMisreadImage(const std::filesystem::path& image, const File& file, const ImageUse& use);

// Holds `image` against a second run that writes its files in place (ImageKind::writeFiles), for as long as the
// returned file lives; refused, naming the image, while another run holds it. The hold is on `opened` (the image as
// the caller opened it) where the path still names that file.
File holdForWriting(const std::filesystem::path& image, const File* opened = nullptr);

// Where a run that writes `image`'s own files in place keeps the patched disc meanwhile: the destination of a
// ReplacingFile that is never committed, so that the disc lies in a hidden file beside the image, and a killed run's
// is removed by the next.
std::filesystem::path discWhileWriting(const std::filesystem::path& image);

// Finishes what a run that wrote `image`'s files (ImageKind::writeFiles) was killed in the middle of, once that run
// had committed to it: the number of files it moved into place now, or nullopt when no such run left anything.
std::optional<std::size_t> finishInterruptedWrite(const std::filesystem::path& image);

}  // namespace tolvane::engine::image
