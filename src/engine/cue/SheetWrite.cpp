/*
 * Writes a patched disc back out as the track files of a CUE sheet, either over the sheet's own
 * files or as a new sheet with files of its own. Both ways open the sheet as a CueImage, require
 * the patched disc to be of the same size, and use each track file's start and size to cut its
 * bytes out of `patched`. The outputs gather in one ReplacingFiles set: they are all added, room
 * is reserved for them together, they are filled, and a single commit ends the run. Inputs are
 * checked against the outputs before the set is made.
 */
#include "engine/cue/SheetWrite.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "engine/cue/CueImage.h"
#include "engine/cue/Sheet.h"
#include "engine/ecm/EcmWriter.h"
#include "engine/io/CueSheet.h"
#include "engine/io/Error.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/ReplacingFiles.h"
#include "engine/io/SysCalls.h"

namespace tolvane::engine::cue {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

EngineError unchanged(const std::string& message) {
    return EngineError(message + " Nothing was changed.", EngineError::Kind::General, EngineError::Changes::None);
}

// The wording holds because each place that throws this comes before set.commit().
EngineError stopped() {
    return EngineError("The apply was stopped; nothing was changed.", EngineError::Kind::Stopped,
                       EngineError::Changes::None);
}

// The track files' offsets on the sheet's disc are used on `patched` as they stand, and equal
// sizes make every file's range lie inside it.
void requireSameSize(const std::filesystem::path& sheet, const CueImage& image, const File& patched) {
    if (patched.size() != image.size()) {
        throw unchanged("The patch makes the disc of " + quoted(sheet) + " " + std::to_string(patched.size()) +
                        " bytes long, where its track files hold " + std::to_string(image.size()) +
                        "; a sheet's track files keep their sizes, so write the patched disc as one BIN with -o "
                        "OUT.bin instead.");
    }
}

// The bytes of the disc from `from` to `to`, block by block, the patched one's beside the sheet's where `old`
// is given.
template <typename Each>
void walk(const File& patched, CueImage* old, std::int64_t from, std::int64_t to, Each each) {
    // The buffers are filled anew for each block, so the spans given to `each` hold only during
    // that call. A range of 2.5 MiB comes as blocks of 1, 1 and 0.5 MiB; an empty range makes no
    // call.
    std::vector<std::uint8_t> is(kBlock);
    std::vector<std::uint8_t> was(old != nullptr ? kBlock : 0);
    for (std::int64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(to - at, static_cast<std::int64_t>(kBlock)));
        patched.readExactlyAt(at, std::span(is).first(n));
        if (old != nullptr) {
            const ImageSource::Request request{at, was.data(), n};
            old->read(std::span(&request, 1));
        }
        // `each` ends the walk by returning false. The walk does not report this, so callers that
        // need to know keep a flag of their own.
        if (!each(at, std::span<const std::uint8_t>(is).first(n),
                  std::span<const std::uint8_t>(was).first(old != nullptr ? n : 0))) {
            return;
        }
        at += static_cast<std::int64_t>(n);
    }
}

// Refuses the sheet's own files and the patch as outputs, however the path is spelled.
void refuseInput(const std::filesystem::path& output, const CueImage& image, const FileId& sheet,
                 const std::filesystem::path& patch) {
    FileId id;
    // Files are compared by identity, not by path. An output that cannot be identified has nothing
    // to compare and is let through.
    if (!identify(output, id)) {
        return;
    }
    FileId patchId;
    if (image.reads(id) || id == sheet) {
        throw unchanged("Refusing to write " + quoted(output) + ": that is one of the source sheet's files.");
    }
    if (identify(patch, patchId) && id == patchId) {
        throw unchanged("Refusing to write " + quoted(output) + ": that is the patch.");
    }
}

// Room for every new file on the file system that holds it, counted together.
void reserveAll(const std::vector<std::int64_t>& sizes, const std::vector<ReplacingFile*>& made) {
    // `sizes[i]` belongs to `made[i]`. Files of 700 MB and 300 MB on one device make a single
    // request for 1000 MB, through the first of them, where each alone might seem to fit.
    std::map<std::uint64_t, std::int64_t> perDevice;
    std::map<std::uint64_t, ReplacingFile*> first;
    for (std::size_t i = 0; i < made.size(); ++i) {
        struct stat st {};
        if (sysCalls().fstat(made[i]->file().descriptor(), &st) != 0) {
            continue;
        }
        const auto device = static_cast<std::uint64_t>(st.st_dev);
        perDevice[device] += sizes[i];
        first.emplace(device, made[i]);
    }
    for (const auto& [device, bytes] : perDevice) {
        first[device]->reserve(bytes);
    }
}

// Copies the disc's bytes [from, from + size) into `out`, from its start.
void copyOut(const File& patched, std::int64_t from, std::int64_t size, ReplacingFile& out, ProgressObserver& progress,
             std::int64_t& done) {
    bool going = true;
    walk(patched, nullptr, from, from + size,
         [&](std::int64_t at, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t>) {
             // `at` counts from the start of the disc, the output from its own: with `from` at
             // 5000, the block at 5000 goes to 0.
             out.file().writeAt(at - from, bytes);
             out.saveAhead(at - from + static_cast<std::int64_t>(bytes.size()));
             done += static_cast<std::int64_t>(bytes.size());
             going = progress.advanced(done);
             return going;
         });
    if (!going) {
        throw stopped();
    }
}

// Progress of one file's part of a run that writes several: positions from `before` on.
class Onward final : public ProgressObserver {
public:
    Onward(ProgressObserver& run, std::int64_t before) : m_run(run), m_before(before) {}
    void started(std::int64_t /*maximum*/) override {}
    // With 500 bytes done before this file, its position 20 is passed on as 520.
    bool advanced(std::int64_t position) override { return m_run.advanced(m_before + position); }

private:
    ProgressObserver& m_run;
    std::int64_t m_before;
};

// Writes the disc's bytes [from, from + size) into `out` as their ECM image.
void packOut(const File& patched, std::int64_t from, std::int64_t size, ReplacingFile& out, ProgressObserver& progress,
             std::int64_t& done) {
    Onward onward(progress, done);
    try {
        ecm::writeEcm(patched, from, size, out.file(), onward);
    } catch (const EngineError& e) {
        if (e.kind() == EngineError::Kind::Stopped) {
            throw stopped();
        }
        throw;
    }
    // Counted in bytes of the disc, not of the ECM image, to match the total the run announced.
    done += size;
}

// The sheet's text, each FILE line naming its new file (`names`, in the sheet's order), every other byte as it was.
std::string rewrittenSheet(std::string_view text, const Sheet& parsed, const std::vector<std::string>& names) {
    // Keyed by the numbers Sheet::parse gave, so the loop below has to count lines as it does,
    // blank ones included.
    std::map<std::size_t, std::string> fileLines;
    for (std::size_t i = 0; i < parsed.files.size(); ++i) {
        fileLines[parsed.files[i].line.number] = names[i];
    }
    std::string out;
    if (text.starts_with("\xEF\xBB\xBF")) {
        out += text.substr(0, 3);
        text.remove_prefix(3);
    }
    // Lines are told apart as the sheet's reader tells them: CRLF is one line end, CR or LF alone each one.
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        // A last line without a line end gives 0 and gets none in the output. An empty line still
        // has its ending, so each round takes at least one byte and the loop comes to an end.
        const std::size_t ending =
            text.substr(end).starts_with("\r\n") ? 2 : std::min<std::size_t>(1, text.size() - end);
        const std::string_view raw = text.substr(0, end);
        ++number;
        if (const auto named = fileLines.find(number); named != fileLines.end()) {
            // The indent is kept and the rest of the line made anew. BINARY can be written
            // outright, since the parser lets no other type through.
            const std::size_t indent = raw.find_first_not_of(" \t");
            out += raw.substr(0, indent == std::string_view::npos ? 0 : indent);
            out += "FILE \"" + named->second + "\" BINARY";
        } else {
            out += raw;
        }
        out += text.substr(end, ending);
        text.remove_prefix(end + ending);
    }
    return out;
}

std::string twoDigits(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

std::filesystem::path movesRecordFor(const std::filesystem::path& sheet) {
    // For game.cue the record is named game.cue.tolvane-moves, in the folder of the file that
    // replacedFile gives for the sheet.
    std::filesystem::path real = replacedFile(sheet);
    return real.parent_path() / (real.filename().string() + ".tolvane-moves");
}

std::vector<std::string> outputNames(const CueImage& image, const std::filesystem::path& sheet,
                                     const std::filesystem::path& output) {
    // Swapping the prefix is tried first: from disc.cue to new.cue, "disc (Track 1).bin" becomes
    // "new (Track 1).bin". It is all or nothing: one file that does not begin with the old sheet's
    // name sends them all to the names made up below.
    const std::string from = sheet.stem().string();
    const std::string to = output.stem().string();
    const auto& files = image.files();
    std::vector<std::string> names;
    for (const CueImage::TrackFile& file : files) {
        const std::string name = std::filesystem::path(file.name).filename().string();
        if (from.empty() || !name.starts_with(from)) {
            names.clear();
            break;
        }
        names.push_back(to + name.substr(from.size()));
    }
    // Folders in the sheet's names have been dropped, so a/disc.bin and b/disc.bin would both
    // become new.bin. Such a clash also leads to the names below.
    if (!names.empty() && std::set<std::string>(names.begin(), names.end()).size() == names.size()) {
        return names;
    }
    names.clear();
    if (files.size() == 1) {
        return {to + ".bin"};
    }
    const bool twoPlaces = image.tracks().size() > 9;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Stands for a file in which no track has its INDEX 01, such as one holding only a pregap:
        // its position in the sheet, from 1.
        unsigned first = static_cast<unsigned>(i + 1);
        for (const CueImage::Track& track : image.tracks()) {
            if (track.file == i) {
                first = track.number;
                break;
            }
        }
        names.push_back(to + " (Track " + (twoPlaces ? twoDigits(first) : std::to_string(first)) + ").bin");
    }
    return names;
}

TrackFilesWritten writeTracksInPlace(const std::filesystem::path& sheet, const File& patched,
                                     const std::filesystem::path& patch, ProgressObserver& progress,
                                     const File* sheetFile) {
    CueImage image(openSheet(sheetFile, sheet));
    requireSameSize(sheet, image, patched);
    const auto& files = image.files();
    const std::int64_t size = image.size();
    progress.started(2 * size);

    // Which files change: only those are opened for writing.
    std::vector<bool> changes(files.size(), false);
    std::int64_t changedBytes = 0;
    std::int64_t done = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool going = true;
        // One difference is enough to have the file written whole, so the walk leaves it at the
        // first differing block. That keeps `going` true; only the observer's stop clears it.
        walk(patched, &image, files[i].start, files[i].start + files[i].size,
             [&](std::int64_t, std::span<const std::uint8_t> is, std::span<const std::uint8_t> was) {
                 changes[i] = changes[i] || !std::equal(is.begin(), is.end(), was.begin());
                 done += static_cast<std::int64_t>(is.size());
                 going = progress.advanced(done);
                 return going && !changes[i];
             });
        if (!going) {
            throw stopped();
        }
        // Makes up for the bytes skipped after an early difference, so the next file starts from
        // the right position.
        done = files[i].start + files[i].size;
        changedBytes += changes[i] ? files[i].size : 0;
    }
    TrackFilesWritten result;
    FileId patchId;
    const bool patchThere = identify(patch, patchId);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!changes[i]) {
            ++result.kept;
            continue;
        }
        if (patchThere && files[i].id == patchId) {
            throw unchanged("Refusing to write " + quoted(files[i].path) + ": that is the patch.");
        }
    }
    // A changed file has at least one differing byte, so 0 means that none changed, and the run
    // ends without making an output.
    if (changedBytes == 0) {
        return result;
    }

    progress.started(changedBytes);
    ReplacingFiles set(movesRecordFor(sheet));
    std::vector<ReplacingFile*> made;
    std::vector<std::int64_t> sizes;
    // Leads from an output back to its track file: if file 1 of 0, 1 and 2 is unchanged, `which`
    // holds 0 and 2. The three lists are filled in step.
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (changes[i]) {
            made.push_back(&set.add(files[i].path));
            // The length of an ECM image is not known until it is written, so an upper bound is
            // reserved for it.
            sizes.push_back(files[i].packed ? ecm::mostEcmBytes(files[i].size) : files[i].size);
            which.push_back(i);
        }
    }
    reserveAll(sizes, made);
    done = 0;
    for (std::size_t k = 0; k < made.size(); ++k) {
        const CueImage::TrackFile& file = files[which[k]];
        // A file that was read from its ECM image is written as one again, since its path is the
        // image's.
        if (file.packed) {
            packOut(patched, file.start, file.size, *made[k], progress, done);
        } else {
            copyOut(patched, file.start, file.size, *made[k], progress, done);
        }
    }
    set.commit();
    result.written = made.size();
    return result;
}

TrackFilesWritten writeSheet(const std::filesystem::path& sheet, const File& patched,
                             const std::filesystem::path& output, const std::filesystem::path& patch,
                             ProgressObserver& progress, const File* opened) {
    // One open file serves the image, the text and the identity below, so they agree even if the
    // path comes to name another file meanwhile.
    const File sheetFile = openSheet(opened, sheet);
    CueImage image(sheetFile);
    requireSameSize(sheet, image, patched);
    const std::int64_t sheetSize = sheetFile.size();
    if (sheetSize > CueSheet::kMaxBytes) {
        throw unchanged(quoted(sheet) + " is larger than any CUE sheet.");
    }
    std::vector<std::uint8_t> text(static_cast<std::size_t>(sheetSize));
    sheetFile.readExactlyAt(0, text);
    // Parsed here for the line numbers of the FILE lines, which CueImage does not offer.
    const Sheet parsed = Sheet::parse(text, sheet);

    const std::vector<std::string> names = outputNames(image, sheet, output);
    for (const std::string& name : names) {
        // rewrittenSheet() puts the name between quote marks, and the parser ends a name at the
        // next one.
        if (name.find('"') != std::string::npos) {
            throw unchanged("Cannot name a track file " + quoted(std::filesystem::path(name)) +
                            " in a sheet: a FILE name cannot hold a quote mark. Choose another -o name.");
        }
    }
    const std::filesystem::path folder = output.parent_path();
    std::vector<std::filesystem::path> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) {
        paths.push_back(folder.empty() ? std::filesystem::path(name) : folder / name);
    }
    const FileId sheetId = sheetFile.id();
    // The sheet and its track files are all checked before the set below is made, so no output has
    // been started when one is refused.
    refuseInput(output, image, sheetId, patch);
    for (const std::filesystem::path& path : paths) {
        refuseInput(path, image, sheetId, patch);
    }

    const auto& files = image.files();
    progress.started(image.size());
    ReplacingFiles set(movesRecordFor(output));
    std::vector<ReplacingFile*> made;
    std::vector<std::int64_t> sizes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        made.push_back(&set.add(paths[i]));
        // Outputs here are plain BIN files even where the source was packed, so the size on the
        // disc is what to reserve.
        sizes.push_back(files[i].size);
    }
    const std::string newText =
        rewrittenSheet(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), parsed, names);
    // Added after the track files, so that made[i] stays the output of files[i] in the copy loop.
    ReplacingFile& newSheet = set.add(output);
    made.push_back(&newSheet);
    sizes.push_back(static_cast<std::int64_t>(newText.size()));
    reserveAll(sizes, made);
    std::int64_t done = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        copyOut(patched, files[i].start, files[i].size, *made[i], progress, done);
    }
    newSheet.file().writeAt(0, std::span(reinterpret_cast<const std::uint8_t*>(newText.data()), newText.size()));
    set.commit();
    // Counts the track files; the new sheet is not among them.
    return {files.size(), 0};
}

}  // namespace tolvane::engine::cue
