/*
 * Presents the track files named by a CUE sheet as one run of bytes, joined in the sheet's order.
 * The constructor parses the sheet, opens its files, gives each a start offset in the joined image
 * and derives the tracks' extents from their indexes. Reads then go through read(), which has
 * queueAt() split each request at file boundaries and gather nearby pieces into a span that
 * readSpan() fetches. That pending span lives in members without a lock, so calls to read() on one
 * CueImage must not overlap. While a TrackFilesOfRun exists, openTrackFile() reuses files already
 * opened, through a map shared under a mutex.
 */
#include "engine/cue/CueImage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "engine/ecm/EcmImage.h"
#include "engine/io/CueSheet.h"
#include "engine/io/Error.h"

namespace tolvane::engine::cue {

namespace {

// Short reads of one track file close together (a block of a patch's records) are read as one: a gap shorter than
// this is read along with them, which costs less than another system call; one read covers at most kMostSpan bytes.
constexpr std::int64_t kJoinGap = std::int64_t{16} << 10;
constexpr std::int64_t kMostSpan = std::int64_t{128} << 10;

[[noreturn]] void refuse(const std::filesystem::path& sheet, const SheetLine& line, const std::string& what) {
    throw EngineError(lineProblem(sheet, line, what), EngineError::Kind::General, EngineError::Changes::None);
}

// The division drops a partial block: 5000 bytes in blocks of 2352 reads "5000 bytes, 2 blocks of
// 2352". The caller supplies the closing unit.
std::string bytesAndBlocks(std::int64_t bytes, std::uint32_t blockBytes) {
    return std::to_string(bytes) + " bytes, " + std::to_string(bytes / blockBytes) + " blocks of " +
           std::to_string(blockBytes);
}

// The files of the run under way, by the path they were opened at; nullptr while no run holds them.
using RunFiles = std::map<std::filesystem::path, File>;
// Guards both the pointer below and the map it points to.
std::mutex s_runMutex;
RunFiles* s_run = nullptr;

}  // namespace

// Installs an empty map and remembers the one it displaces, so runs can nest; they must end in the
// reverse order of their start, since each destructor puts back its own predecessor.
TrackFilesOfRun::TrackFilesOfRun() {
    auto files = std::make_unique<RunFiles>();
    const std::lock_guard lock(s_runMutex);
    m_outer = std::exchange(s_run, files.release());
}

TrackFilesOfRun::~TrackFilesOfRun() {
    const std::lock_guard lock(s_runMutex);
    // Declared after the lock, so the map and the files in it are destroyed while the mutex is
    // still held.
    const std::unique_ptr<RunFiles> files(std::exchange(s_run, static_cast<RunFiles*>(m_outer)));
}

// Inside a run, a kept file is reused while its path still leads to the same file; one replaced on
// disk is opened afresh and takes over the entry. The map keeps its own File and the caller gets
// another, so neither's lifetime depends on the other's.
File openTrackFile(const std::filesystem::path& path) {
    const std::lock_guard lock(s_runMutex);
    if (s_run == nullptr) {
        return File::openForReading(path);
    }
    const auto found = s_run->find(path);
    FileId now;
    if (found != s_run->end() && identify(path, now) && now == found->second.id()) {
        return found->second.duplicate();
    }
    File opened = File::openForReading(path);
    File kept = opened.duplicate();
    s_run->insert_or_assign(path, std::move(kept));
    return opened;
}

// Reuses the already opened sheet when the path still identifies it; otherwise, or with a null
// `opened`, opens the path.
File openSheet(const File* opened, const std::filesystem::path& path) {
    FileId named;
    if (opened != nullptr && identify(path, named) && named == opened->id()) {
        return opened->duplicate();
    }
    return File::openForReading(path);
}

CueImage::CueImage(const File& sheet) {
    const std::filesystem::path& path = sheet.path();
    const std::int64_t sheetSize = sheet.size();
    if (sheetSize > CueSheet::kMaxBytes) {
        throw EngineError(quoted(path) + " is larger than any CUE sheet.", EngineError::Kind::General,
                          EngineError::Changes::None);
    }
    std::vector<std::uint8_t> text(static_cast<std::size_t>(sheetSize));
    sheet.readExactlyAt(0, text);
    const Sheet parsed = Sheet::parse(text, path);

    const std::filesystem::path folder = path.parent_path();
    const FileId sheetId = sheet.id();
    for (const SheetFile& named : parsed.files) {
        TrackFile track;
        track.name = named.name;
        track.path = folder.empty() ? std::filesystem::path(named.name) : folder / named.name;
        std::error_code ec;
        std::filesystem::path packed = track.path;
        packed += ".ecm";
        // symlink_status does not follow links, so a dangling link counts as present: it is
        // reported as unreadable instead of being passed over for the ".ecm" file beside it.
        const bool namedThere = std::filesystem::exists(std::filesystem::symlink_status(track.path, ec));
        const bool packedThere = !namedThere && std::filesystem::is_regular_file(packed, ec);
        try {
            track.file = openTrackFile(packedThere ? packed : track.path);
        } catch (const EngineError& e) {
            if (!namedThere && !packedThere) {
                refuse(path, named.line, "the track file " + quoted(track.path) + " is not there");
            }
            refuse(path, named.line, "the track file cannot be read: " + std::string(e.what()));
        }
        if (packedThere && !ecm::isEcmImage(track.file)) {
            refuse(path, named.line,
                   "the track file " + quoted(track.path) + " is not there, and " + quoted(packed) +
                       " is not an ECM image");
        }
        // Taken before the file may be moved into the EcmImage below. For a packed track this is
        // the identity of the ".ecm" file, which is what reads() compares.
        track.id = track.file.id();
        if (track.id == sheetId) {
            refuse(path, named.line, "the sheet names itself as a track file");
        }
        if (packedThere) {
            track.path = packed;
            track.packed = std::make_unique<ecm::EcmImage>(std::move(track.file));
            // The decoded size, so that offsets in the joined image and the sheet's indexes count
            // unpacked bytes.
            track.size = track.packed->size();
        } else {
            track.size = track.file.size();
        }
        track.start = m_size;
        m_size += track.size;
        m_files.push_back(std::move(track));
    }

    for (const SheetTrack& named : parsed.tracks) {
        for (const SheetIndex& index : named.indexes) {
            const TrackFile& file = m_files[index.file];
            // An index must have at least one byte after it, so one exactly at the file's end is
            // refused too.
            if (index.inFile >= file.size) {
                refuse(path, index.line,
                       "the INDEX lies past the end of " + quoted(std::filesystem::path(file.name)) + " (" +
                           bytesAndBlocks(file.size, named.blockBytes) + " bytes)");
            }
        }
        Track track;
        track.number = named.number;
        track.mode = named.mode;
        track.blockBytes = named.blockBytes;
        track.file = named.start().file;
        // A track begins at its first listed index, which may lie before the start() position
        // stored in index01, even in an earlier file.
        track.start = m_files[named.indexes.front().file].start + named.indexes.front().inFile;
        track.index01 = m_files[track.file].start + named.start().inFile;
        track.pregap = named.pregap;
        track.postgap = named.postgap;
        m_tracks.push_back(track);
    }
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        Track& track = m_tracks[i];
        // A track runs to the next one's start, across file boundaries, and the last to the
        // image's end. With 2352-byte blocks, starts at 0 and 352800 and an image of 588000 bytes,
        // the tracks hold 150 and 100 blocks.
        track.bytes = (i + 1 < m_tracks.size() ? m_tracks[i + 1].start : m_size) - track.start;
        if (track.bytes % track.blockBytes != 0) {
            refuse(path, parsed.tracks[i].line,
                   "the track's bytes (" + std::to_string(track.bytes) + ") are not a whole number of " +
                       std::to_string(track.blockBytes) + "-byte blocks");
        }
    }
}

// Splits a request over the files it crosses and zero-fills what runs past the last one. With
// files of 1000 and 500 bytes, 700 bytes at 900 become 100 from the first, 500 from the second and
// 100 zeros. Pieces of plain files are merely queued, so `out` is not complete until readSpan()
// has run.
void CueImage::queueAt(std::int64_t offset, std::uint8_t* out, std::size_t length) {
    auto file = std::upper_bound(m_files.begin(), m_files.end(), offset,
                                 [](std::int64_t at, const TrackFile& f) { return at < f.start; });
    // Every file holds an INDEX, so none is empty: the one before the first that starts past `offset` holds it.
    --file;
    while (length > 0) {
        if (file == m_files.end()) {
            std::memset(out, 0, length);
            return;
        }
        const std::int64_t inFile = offset - file->start;
        const auto count =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length), file->size - inFile));
        if (file->packed) {
            const Request request{inFile, out, count};
            file->packed->read(std::span(&request, 1));
        } else {
            const std::int64_t end = inFile + static_cast<std::int64_t>(count);
            // With a span of 0 to 4096, a 2048-byte piece at 16384 joins, being within 16384 bytes
            // of the end, and stretches the span to 18432. A piece at 40000 then lies too far on,
            // so the span is read and a new one begins. Pieces before the span's start never join.
            const bool joins = !m_pieces.empty() && m_spanFile == &*file && inFile >= m_spanStart &&
                               inFile <= m_spanEnd + kJoinGap && std::max(m_spanEnd, end) - m_spanStart <= kMostSpan;
            if (!joins) {
                readSpan();
                m_spanFile = &*file;
                m_spanStart = inFile;
                m_spanEnd = end;
            }
            m_spanEnd = std::max(m_spanEnd, end);
            m_pieces.push_back({inFile, out, count});
        }
        out += count;
        offset += static_cast<std::int64_t>(count);
        length -= count;
        ++file;
    }
}

void CueImage::readSpan() {
    if (m_pieces.empty()) {
        return;
    }
    // A lone piece goes straight into the caller's buffer, whatever its length. One longer than
    // kMostSpan always ends up here, because nothing can join it, so the scratch buffer is large
    // enough for any span of several pieces.
    if (m_pieces.size() == 1) {
        m_spanFile->file.readExactlyAt(m_pieces[0].offset, std::span(m_pieces[0].out, m_pieces[0].length));
    } else {
        m_scratch.resize(static_cast<std::size_t>(kMostSpan));
        const auto length = static_cast<std::size_t>(m_spanEnd - m_spanStart);
        m_spanFile->file.readExactlyAt(m_spanStart, std::span(m_scratch.data(), length));
        for (const Request& piece : m_pieces) {
            std::memcpy(piece.out, m_scratch.data() + (piece.offset - m_spanStart), piece.length);
        }
    }
    m_pieces.clear();
}

void CueImage::read(std::span<const Request> requests) {
    try {
        for (const Request& request : requests) {
            queueAt(request.offset, request.out, request.length);
        }
        // The last span is still pending after the loop.
        readSpan();
    } catch (...) {
        // Pieces left behind would point into this caller's buffers, and the next read would write
        // through them.
        m_pieces.clear();
        throw;
    }
}

bool CueImage::reads(const FileId& id) const {
    return std::any_of(m_files.begin(), m_files.end(), [&](const TrackFile& f) { return f.id == id; });
}

}  // namespace tolvane::engine::cue
