/*
 * Tells what kind of disc image a file is and picks the code that reads its disc or writes a
 * patched one back. The kinds are rows of function pointers in one constant table: kindOf() walks
 * it with a file's bytes, kindForOutput() with a name's extension, and both fall back to the last
 * row, the plain file. openImage() follows a row to the disc's bytes, and writtenKind() hands back
 * the row whose writer makes the output. A kind is known by its row's address, so rows are handed
 * around by reference or pointer, not copied.
 */
#include "engine/image/Images.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "engine/cd/Sector.h"
#include "engine/chd/CdChdWriter.h"
#include "engine/chd/ChdHeader.h"
#include "engine/chd/ChdImage.h"
#include "engine/chd/ChdRewrite.h"
#include "engine/cue/CueImage.h"
#include "engine/cue/SheetWrite.h"
#include "engine/ecm/EcmImage.h"
#include "engine/ecm/EcmWriter.h"
#include "engine/io/CueSheet.h"
#include "engine/io/Error.h"
#include "engine/io/ReplacingFiles.h"
#include "engine/io/SysCalls.h"

namespace tolvane::engine::image {

namespace {

// A descriptor of its own on the same open file, for a source that keeps one.
File ownDescriptor(const File& file) {
    // The duplicate refers to the same open file but is closed separately, so a source holding it
    // can outlive the caller's File. It is also closed on exec.
    const int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        // Copied at once, since building the message below may change errno.
        const int error = errno;
        throw EngineError("Cannot read " + quoted(file.path()) + ": " + std::strerror(error) + ".");
    }
    return File(fd, file.path());
}

std::unique_ptr<ImageSource> chdDisc(const File& file) {
    return std::make_unique<chd::ChdImage>(ownDescriptor(file));
}

std::unique_ptr<ImageSource> cueDisc(const File& file) {
    return std::make_unique<cue::CueImage>(file);
}

bool isCueSheet(const File& file) {
    return CueSheet::read(file).has_value();
}

void vetCueSheet(const File& file) {
    // The pending record is looked for before the sheet is parsed, so an unfinished replacement is
    // reported as such and not as whatever its half-moved track files would make the parse say.
    const std::filesystem::path record = cue::movesRecordFor(file.path());
    if (movesPending(record)) {
        // Its files may be old and new mixed until that run's moves are made.
        throw EngineError("The track files of " + quoted(file.path()) +
                              " are being replaced by an apply that did not finish (its move record is " +
                              quoted(record) + "); an apply in place on the sheet finishes it first.",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    // Built only for the errors its constructor throws; the object itself is dropped.
    static_cast<void>(cue::CueImage(file));
}

FilesWritten writeCueFiles(const std::filesystem::path& original, const File& patched,
                           const std::filesystem::path& output, const std::filesystem::path& patch,
                           ProgressObserver& progress, const File* opened) {
    // An empty output picks the in-place writer, which takes no output path; otherwise a new sheet
    // is written at the output.
    const cue::TrackFilesWritten done = output.empty()
                                            ? cue::writeTracksInPlace(original, patched, patch, progress, opened)
                                            : cue::writeSheet(original, patched, output, patch, progress, opened);
    return {done.written, done.kept};
}

std::unique_ptr<ImageSource> ecmDisc(const File& file) {
    return std::make_unique<ecm::EcmImage>(ownDescriptor(file));
}

// Where `patched` differs from the disc, laid over it, a few bytes of sameness joined into one change.
void layDifferences(chd::ChdImage& source, const File& patched, chd::ChdRewrite& rewrite, ProgressObserver& progress) {
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    constexpr std::size_t kJoined = 64;
    std::vector<std::uint8_t> was(kBlock);
    std::vector<std::uint8_t> is(kBlock);
    const std::int64_t size = source.size();
    for (std::int64_t at = 0; at < size;) {
        // The last block is shorter when the size is no multiple of kBlock; both buffers are then
        // used only up to n.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(kBlock)));
        const ImageSource::Request request{at, was.data(), n};
        source.read(std::span(&request, 1));
        patched.readExactlyAt(at, std::span(is).first(n));
        for (std::size_t i = 0; i < n;) {
            if (was[i] == is[i]) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            // Runs on from the first differing byte until kJoined equal bytes in a row, or the
            // block's end. With differences at 10 and 50 only, the 39 equal bytes between do not
            // end the run; it stops with end at 115, after the equal bytes 51 to 114.
            for (std::size_t same = 0; end < n && same < kJoined; ++end) {
                same = was[end] == is[end] ? same + 1 : 0;
            }
            // Takes the equal tail off again, in the example from 115 back to 51, so that bytes 10
            // to 50 become one change of 41 bytes. Byte i differs, so the loop ends there at the
            // latest and needs no bound.
            while (was[end - 1] == is[end - 1]) {
                --end;
            }
            // Changes go in by rising offset and do not overlap. A difference that crosses a
            // block's end becomes two adjacent changes.
            rewrite.change(at + static_cast<std::int64_t>(i), std::span(is).subspan(i, end - i));
            i = end;
        }
        at += static_cast<std::int64_t>(n);
        // The output has not been touched yet: rewriteChd() reserves and writes it only after this
        // pass.
        if (!progress.advanced(at)) {
            throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    }
}

void rewriteChd(const std::filesystem::path& original, const File& opened, const File& patched, ReplacingFile& output,
                ProgressObserver& progress) {
    chd::ChdImage source(opened.duplicate());
    const chd::ChdHeader& header = source.header();
    if (!header.compressed()) {
        throw EngineError("The CHD image " + quoted(original) +
                          " is uncompressed, and only compressed CHD images can be patched; write the patched "
                          "disc as a BIN with an -o name that does not end in .chd instead.");
    }
    const std::int64_t size = source.size();
    // layDifferences() reads both discs at the same offsets up to the source's size, so the sizes
    // have to be equal before it runs.
    if (patched.size() != size) {
        throw EngineError("The patch makes the disc in " + quoted(original) + " " + std::to_string(patched.size()) +
                          " bytes long, where it has " + std::to_string(size) + "; a CHD image cannot " +
                          (patched.size() > size ? "grow" : "shrink") +
                          ". Nothing was written (an -o name that does not end in .chd writes the patched BIN).");
    }
    const std::int64_t hunkBytes = header.hunkBytes;
    // Progress counts two passes in bytes: the comparison of the disc, then the hunks written. A
    // disc of 37632 bytes in 2 hunks of 19584 gives 76800: the comparison ends at 37632, one hunk
    // done reports 57216, two report 76800.
    const std::int64_t total = size + static_cast<std::int64_t>(header.hunkCount) * hunkBytes;
    progress.started(total);
    chd::ChdRewrite rewrite(source);
    layDifferences(source, patched, rewrite, progress);
    // Asked for only once the changes are laid, and before the first byte is written, so that a
    // lack of space shows up early.
    output.reserve(rewrite.mostBytes());
    // The callback can stop the write only by throwing, which leaves the output to a caller that
    // has not committed it.
    rewrite.write(output.file(), [&](std::uint32_t hunksDone) {
        if (!progress.advanced(size + static_cast<std::int64_t>(hunksDone) * hunkBytes)) {
            throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    });
}

// The tracks of a CUE sheet as its CHD image holds them.
std::vector<chd::NewCdTrack> sheetTracks(const File& sheet) {
    // Sheet modes on the left, CHD track types on the right. Two sheet modes share MODE2_RAW, as
    // both hold whole 2352-byte sectors; a mode in no row leaves the track's type as NewCdTrack
    // sets it.
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"MODE1/2352", "MODE1_RAW"}, {"MODE2/2352", "MODE2_RAW"}, {"CDI/2352", "MODE2_RAW"},
        {"AUDIO", "AUDIO"},          {"MODE1/2048", "MODE1"},     {"MODE2/2336", "MODE2"}};
    const cue::CueImage image(sheet);
    std::vector<chd::NewCdTrack> tracks;
    for (const cue::CueImage::Track& track : image.tracks()) {
        chd::NewCdTrack made;
        made.number = track.number;
        for (const auto& [mode, type] : kTypes) {
            if (mode == track.mode) {
                made.type = type;
            }
        }
        made.frames = static_cast<std::uint32_t>(track.frames());
        const auto inFile = static_cast<std::uint32_t>(track.pregapInFile());
        // A pregap inside the track file goes before a PREGAP line. INDEX 00 lying 150 frames
        // ahead of INDEX 01 gives pregap 150 with pregapInData set; a line PREGAP 00:02:00 alone
        // also gives 150, at 75 frames a second, but with pregapInData clear, as no file holds
        // those frames.
        made.pregapInData = inFile > 0;
        made.pregap = inFile > 0 ? inFile : track.pregap;
        made.postgap = track.postgap;
        tracks.push_back(std::move(made));
    }
    return tracks;
}

// The one track of a disc kept without its sheet (an ECM image's): data of the mode its first sector has, or audio.
std::vector<chd::NewCdTrack> discTrack(const std::filesystem::path& original, const File& disc) {
    const std::int64_t size = disc.size();
    // Zero is tested apart because it would pass the remainder test, and the first sector is read
    // below. 4704 bytes pass as 2 frames; 4096 leave 1744 over and are refused.
    if (size == 0 || size % static_cast<std::int64_t>(cd::kSectorSize) != 0) {
        throw EngineError("The disc of " + quoted(original) + " is " + std::to_string(size) +
                              " bytes long, no whole number of 2352-byte sectors, so it cannot be a CHD image's "
                              "track; nothing was written (an -o name that ends in .bin writes the patched BIN).",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    std::array<std::uint8_t, cd::kSectorSize> first{};
    disc.readExactlyAt(0, first);
    const cd::SectorKind kind = cd::classify(first);
    chd::NewCdTrack track;
    track.number = 1;
    // The first sector decides for the whole disc. No sync pattern means audio, and whatever is
    // neither that nor Mode 1 is taken as Mode 2.
    track.type = kind == cd::SectorKind::NoSync ? "AUDIO" : kind == cd::SectorKind::Mode1 ? "MODE1_RAW" : "MODE2_RAW";
    track.frames = static_cast<std::uint32_t>(size / static_cast<std::int64_t>(cd::kSectorSize));
    return {track};
}

// A CHD image of the patched disc: another of the CHD it came from, or a new one of the tracks a CUE sheet or an ECM
// image holds.
void writeChd(const std::filesystem::path& original, const File& source, const File& patched, ReplacingFile& output,
              ProgressObserver& progress) {
    if (chd::isChdImage(source)) {
        rewriteChd(original, source, patched, output, progress);
        return;
    }
    // writtenKind() lets only a CUE sheet or an ECM image come this far. A sheet's tracks come
    // from the original's layout, an ECM image's single track from the patched disc, so its length
    // follows the patch.
    const std::vector<chd::NewCdTrack> tracks = isCueSheet(source) ? sheetTracks(source) : discTrack(original, patched);
    output.reserve(chd::mostCdChdBytes(tracks));
    chd::writeCdChd(patched, tracks, output.file(), progress);
}

void writeEcm(const std::filesystem::path& /*original*/, const File& /*source*/, const File& patched,
              ReplacingFile& output, ProgressObserver& progress) {
    // The upper bound for a disc of this size is reserved before encoding starts. The original is
    // not needed, since the image is made from the patched bytes alone.
    output.reserve(ecm::mostEcmBytes(patched.size()));
    ecm::writeEcm(patched, output.file(), progress);
}

// One row a kind; the plain file, which claims whatever no other kind does, last.
constexpr std::array kKinds{
    ImageKind{"CHD", ".chd", chd::isChdImage, chdDisc, true, nullptr, nullptr, writeChd, nullptr},
    ImageKind{"ECM", ".ecm", ecm::isEcmImage, ecmDisc, true, nullptr, nullptr, writeEcm, nullptr},
    ImageKind{"CUE", ".cue", isCueSheet, cueDisc, true, nullptr, vetCueSheet, nullptr, writeCueFiles},
    ImageKind{"BIN", "", nullptr, nullptr, true, nullptr, nullptr, nullptr, nullptr},
};

std::string lowered(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold in a non-ASCII name.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A file open only to be looked at, closed past the system-call table too.
class SniffedFile {
public:
    SniffedFile(int fd, const std::filesystem::path& path) : m_file(fd, path) {}
    // Neither copied nor moved, so that one object alone closes the descriptor.
    SniffedFile(const SniffedFile&) = delete;
    SniffedFile& operator=(const SniffedFile&) = delete;
    SniffedFile(SniffedFile&&) = delete;
    SniffedFile& operator=(SniffedFile&&) = delete;
    // release() takes the descriptor out of m_file first, so that it is closed here directly and
    // not a second time by the member.
    ~SniffedFile() { ::close(m_file.release()); }

    const File& file() const { return m_file; }

private:
    File m_file;
};

}  // namespace

std::vector<SheetFile> sheetFiles(const File& file) {
    std::vector<SheetFile> files;
    if (!isCueSheet(file)) {
        return files;
    }
    const cue::CueImage sheet(file);
    for (std::size_t i = 0; i < sheet.files().size(); ++i) {
        const cue::CueImage::TrackFile& trackFile = sheet.files()[i];
        // Finds the first track lying in file i; its number is what the file is listed under.
        const auto first = std::find_if(sheet.tracks().begin(), sheet.tracks().end(),
                                        [i](const cue::CueImage::Track& track) { return track.file == i; });
        // A file read through an ECM image and a file that no track lies in are both left out, so
        // positions in the result can differ from those in the sheet.
        if (trackFile.packed == nullptr && first != sheet.tracks().end()) {
            files.push_back({first->number, trackFile.path, trackFile.size});
        }
    }
    return files;
}

std::optional<SheetDisc> sheetDisc(const File& file) {
    if (!isCueSheet(file)) {
        return std::nullopt;
    }
    const cue::CueImage sheet(file);
    SheetDisc disc;
    disc.size = sheet.size();
    for (const cue::CueImage::TrackFile& trackFile : sheet.files()) {
        disc.files.push_back(trackFile.path);
    }
    for (const cue::CueImage::Track& track : sheet.tracks()) {
        // Offsets are in bytes on the disc. The pregap line is widened to 64 bits before it is
        // multiplied: 150 frames of 2352-byte blocks are 352800 bytes.
        disc.tracks.push_back({track.number, track.file, track.start, track.bytes, track.index01 - track.start,
                               std::int64_t{track.pregap} * track.blockBytes});
    }
    return disc;
}

void refuseMisreadImage(const std::filesystem::path& image, const ImageUse& use) {
    // Opened and read past the system-call table, as the reader is chosen: the command's own opens and reads, and
    // the faults tests inject into them, all come after.
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    const SniffedFile sniffed(fd, image);
    struct stat st {};
    // Only a regular file is looked at. O_NONBLOCK above keeps the open of a FIFO from waiting for
    // a writer, and this test then lets it pass unread.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    // If this throws, the destructor of sniffed still closes the descriptor.
    refuseMisreadImage(image, sniffed.file(), use);
}

void refuseMisreadImage(const std::filesystem::path& image, const File& file, const ImageUse& use) {
    const ImageKind& kind = kindOf(file);
    // A row with everyFormat false must bring a refusal function, since the pointer is called here
    // without a null test.
    if (!kind.everyFormat && !use.asDisc) {
        throw EngineError(kind.refusal(image, file, use.format), EngineError::Kind::General,
                          EngineError::Changes::None);
    }
    if (kind.vet != nullptr) {
        // Before a command derives names from it or reads a patch against it.
        kind.vet(file);
    }
}

std::span<const ImageKind> imageKinds() {
    return kKinds;
}

// Relies on the plain file being the table's last row; a new kind has to go in before it.
const ImageKind& plainFile() {
    return kKinds.back();
}

bool isPlainFile(const ImageKind& kind) {
    return &kind == &plainFile();
}

const ImageKind& kindOf(const File& file) {
    for (const ImageKind& kind : kKinds) {
        // The first row that recognises the file wins, so table order matters. The plain file has
        // no test of its own and is reached only by falling through.
        if (kind.recognises != nullptr && kind.recognises(file)) {
            return kind;
        }
    }
    return plainFile();
}

const ImageKind& kindForOutput(const std::filesystem::path& output, const ImageKind& input) {
    // Case does not matter: "out.CHD" asks for a CHD. "out.iso" matches no row and gives the plain
    // file, "out" keeps the input's kind, and so does a bare ".chd", which std::filesystem reads
    // as a name without extension.
    const std::string extension = lowered(output.extension().string());
    if (extension.empty()) {
        return input;
    }
    for (const ImageKind& kind : kKinds) {
        if (!kind.extension.empty() && kind.extension == extension) {
            return kind;
        }
    }
    return plainFile();
}

const ImageKind* writtenKind(const std::filesystem::path& image, const std::filesystem::path& output) {
    const ImageKind* input = nullptr;
    try {
        // The temporary File closes at the end of this statement; the pointer stays good because
        // kindOf() returns a row of the constant table.
        input = &kindOf(File::openForReading(image));
    } catch (const EngineError&) {
        return nullptr;  // the apply reports it
    }
    return writtenKind(*input, image, output);
}

const ImageKind* writtenKind(const ImageKind& told, const std::filesystem::path& image,
                             const std::filesystem::path& output) {
    const ImageKind* input = &told;
    FileId outputId;
    FileId imageId;
    // In place means an empty output or one that is the same file as the image, even under another
    // path. An output that cannot be identified, such as one not there yet, counts as a copy.
    if (output.empty() || (identify(output, outputId) && identify(image, imageId) && outputId == imageId)) {
        // A CUE sheet has no single-file writer, so in place it gives nullptr; its row offers
        // writeFiles instead.
        return input->write != nullptr ? input : nullptr;
    }
    const ImageKind& kind = kindForOutput(output, *input);
    if (kind.write == nullptr) {
        return nullptr;
    }
    // A CHD is written anew from the tracks of a sheet or of an ECM image; a plain file's tracks are not known.
    const bool chdFromTracks = kind.name == "CHD" && (input->name == "CUE" || input->name == "ECM");
    // The whole "or" chain is the condition. A BIN to "x.ecm" gives ECM and an ECM image to
    // "x.chd" gives CHD, while a BIN to "x.chd" gives nullptr.
    return &kind == input || kind.name == "ECM" || chdFromTracks ? &kind : nullptr;
}

ImageReader openImage(File file, ImageReader::Access access) {
    const ImageKind& kind = kindOf(file);
    if (kind.disc == nullptr) {
        // Only here does access count; a kind with a disc function is read through its source.
        return ImageReader(std::move(file), access);
    }
    // Made in a statement of its own, before file is moved away: within one call the order in
    // which arguments are evaluated is not fixed.
    std::unique_ptr<ImageSource> disc = kind.disc(file);
    return ImageReader(std::move(file), std::move(disc));
}

ImageReader openImage(const std::filesystem::path& path, ImageReader::Access access) {
    return openImage(File::openForReading(path), access);
}

File openSheetFile(const std::filesystem::path& path) {
    return cue::openTrackFile(path);
}

File holdForWriting(const std::filesystem::path& image, const File* opened) {
    File held = cue::openSheet(opened, image);
    // Does not wait for the lock. Only EWOULDBLOCK, the answer while another open file holds it,
    // refuses the run. The lock belongs to the open file, so the caller has to keep the returned
    // File until its writing is done.
    if (sysCalls().flock(held.descriptor(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        throw EngineError("Another apply is writing the files of " + quoted(image) + "; wait for it to finish.",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    return held;
}

std::filesystem::path discWhileWriting(const std::filesystem::path& image) {
    // The record's name: nothing else is ever written under it while the run lasts.
    return cue::movesRecordFor(image);
}

std::optional<std::size_t> finishInterruptedWrite(const std::filesystem::path& image) {
    const std::optional<std::size_t> moved = finishMoves(cue::movesRecordFor(image));
    // Tests whether there was a run to finish, not how many files moved, so a count of 0 still
    // clears up. The patched disc is removed only after the moves are made.
    if (moved) {
        // The killed run's patched disc, where it had a name.
        removeLeftoversOf(discWhileWriting(image));
    }
    return moved;
}

}  // namespace tolvane::engine::image
