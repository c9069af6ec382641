/*
 * Puts a batch of new files in place by way of a checksummed record on disk. commit() flushes,
 * names and identifies the files, and recordBytes() turns the resulting Move entries into the
 * record; finishMoves() gets the same entries back through readRecord(). Both end in moveAll(),
 * which tells renames already made from open ones by device and inode, so it can be run again
 * after a kill. finishMoves() has to come before a new commit() with the same record path, as
 * commit() replaces a record lying there.
 */
#include "engine/io/ReplacingFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/Bytes.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/SysCalls.h"

namespace tolvane::engine {

namespace {

// Layout, integers little-endian: the magic text, the entry count (uint32); per entry the new file's device and
// inode (uint64 each), its hidden name and its destination (uint32 length, bytes; absolute paths); then a 64-bit
// FNV-1a checksum of everything before it.
constexpr std::string_view kMagic = "TOLVANE-MOVES-v1\n";
constexpr std::uint32_t kMaxPath = 64 * 1024;
constexpr std::uint32_t kMaxEntries = 1024;
// Bounds what readRecord() allocates before it has checked a single byte. An entry needs 24 bytes
// besides its two paths; the 32 allowed here leave room for the magic, the count and the checksum.
constexpr std::int64_t kMaxRecord = (std::int64_t{kMaxPath} * 2 + 32) * kMaxEntries;

std::uint64_t summed(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0xCBF29CE484222325ULL;
    for (const std::uint8_t b : bytes) {
        // The multiplication wraps modulo 2^64, as FNV-1a expects; xor has to come before it, or
        // existing records no longer match.
        sum = (sum ^ b) * 0x100000001B3ULL;
    }
    return sum;
}

// The id is taken while the file has its hidden name. A rename keeps device and inode, so it still
// identifies the file at its destination.
struct Move {
    FileId id;
    std::filesystem::path hidden;
    std::filesystem::path destination;
};

// Lowest byte first: 0x0102 in 4 bytes becomes 02 01 00 00. Bits above the given width are
// dropped.
void appendUint(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void appendPath(std::vector<std::uint8_t>& out, const std::filesystem::path& path) {
    const std::string& text = path.native();
    appendUint(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
}

std::vector<std::uint8_t> recordBytes(const std::vector<Move>& moves) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    appendUint(out, moves.size(), 4);
    for (const Move& move : moves) {
        appendUint(out, move.id.device, 8);
        appendUint(out, move.id.inode, 8);
        appendPath(out, move.hidden);
        appendPath(out, move.destination);
    }
    // The sum is computed before the append starts, so it covers everything but itself. A record
    // without moves is 17 + 4 + 8 = 29 bytes.
    appendUint(out, summed(out), 8);
    return out;
}

// For a file that has the magic but cannot be followed. commit() searches for the words ". Nothing
// was changed" to cut the message there, so the two texts have to change together.
EngineError unusable(const std::filesystem::path& record, const std::string& why) {
    return EngineError("The move record " + quoted(record) + " cannot be used: " + why +
                           ". Nothing was changed; the files it names are as that run left them.",
                       EngineError::Kind::General, EngineError::Changes::None);
}

EngineError notARecord(const std::filesystem::path& record) {
    return EngineError(quoted(record) +
                           " lies where Tolvane keeps the record of the files a run moves into place, but it is not "
                           "one. Nothing was changed. Move it away and try again.",
                       EngineError::Kind::General, EngineError::Changes::None);
}

std::vector<Move> readRecord(const std::filesystem::path& path) {
    const File file = File::openForReading(path);
    const std::int64_t size = file.size();
    if (size > kMaxRecord) {
        throw notARecord(path);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.readExactlyAt(0, bytes);
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        throw notARecord(path);
    }
    // 12 bytes are the count and the checksum. This also keeps body at or beyond the end of the
    // magic, so that `body - at` below cannot wrap.
    if (bytes.size() < kMagic.size() + 12) {
        throw unusable(path, "it is damaged (it is too short)");
    }
    const std::size_t body = bytes.size() - 8;
    if (summed(std::span(bytes).first(body)) != readUint64Le(bytes.data() + body)) {
        throw unusable(path, "it is damaged (its checksum does not match its bytes)");
    }
    std::size_t at = kMagic.size();
    const auto take = [&](std::size_t count) {
        // Compared with what is left rather than by adding to `at`, so a huge length from the file
        // cannot overflow the sum.
        if (count > body - at) {
            throw unusable(path, "it is damaged (an entry runs past its end)");
        }
        const std::uint8_t* p = bytes.data() + at;
        at += count;
        return p;
    };
    const auto takePath = [&] {
        const std::uint32_t length = readUint32Le(take(4));
        const auto* p = reinterpret_cast<const char*>(take(length));
        return std::filesystem::path(std::string(p, length));
    };
    const std::uint32_t count = readUint32Le(take(4));
    std::vector<Move> moves;
    // The count needs no check of its own: an entry takes at least 24 bytes, so one that is too
    // high soon fails in take().
    for (std::uint32_t i = 0; i < count; ++i) {
        Move move;
        move.id.device = readUint64Le(take(8));
        move.id.inode = readUint64Le(take(8));
        move.hidden = takePath();
        move.destination = takePath();
        moves.push_back(std::move(move));
    }
    if (at != body) {
        throw unusable(path, "it is damaged (bytes after its last entry)");
    }
    return moves;
}

// Any failure gives nullopt, with errno left for the caller to report. Without `follow`, a
// symbolic link is identified as itself.
std::optional<FileId> idOf(const std::filesystem::path& path, bool follow) {
    struct stat st {};
    const int result = follow ? sysCalls().stat(path.c_str(), &st) : sysCalls().lstat(path.c_str(), &st);
    if (result != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Renames what the record names over its destinations, where that was not done yet; every destination is checked
// before the first rename, so that a record that cannot be finished changes nothing.
std::size_t moveAll(const std::filesystem::path& record, const std::vector<Move>& moves) {
    std::vector<bool> pending;
    for (const Move& move : moves) {
        // An empty idOf() equals no id, so a missing file and a different one under the same name
        // are both turned down. If a run was killed after the first of three renames, pending
        // becomes false, true, true and the result is 2.
        if (idOf(move.hidden, false) == move.id) {
            pending.push_back(true);
        } else if (idOf(move.destination, false) == move.id) {
            pending.push_back(false);
        } else {
            throw unusable(record, "its new file for " + quoted(move.destination) +
                                       " is neither under its hidden name " + quoted(move.hidden) + " nor in place");
        }
    }
    std::size_t moved = 0;
    std::set<std::filesystem::path> folders;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        // Folders of moves found already made are included too: the killed run may have renamed
        // the file without getting as far as syncing its folder.
        folders.insert(moves[i].destination.parent_path());
        if (!pending[i]) {
            continue;
        }
        if (sysCalls().rename(moves[i].hidden.c_str(), moves[i].destination.c_str()) != 0) {
            const int error = errno;
            throw EngineError("Cannot move the new " + quoted(moves[i].destination) +
                              " into place: " + std::strerror(error) + ". The move record " + quoted(record) +
                              " stays, and the next run finishes the moves.");
        }
        ++moved;
    }
    for (const std::filesystem::path& folder : folders) {
        syncFolder(folder);
    }
    // Comes after the folders are synced: were the record to go first, a power cut could lose a
    // rename with nothing left to repeat it. A record that is already gone is as good as removed.
    if (sysCalls().unlink(record.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        throw EngineError("Every file is in place, but the move record " + quoted(record) +
                          " cannot be removed: " + std::strerror(error) + ".");
    }
    syncFolder(record.parent_path());
    return moved;
}

// The record may be read by a run with another current folder, so relative names would not do. "."
// and ".." are resolved in the text alone; if the current folder cannot be found, the path stays
// as given.
std::filesystem::path absolutePath(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path out = std::filesystem::absolute(path, ec);
    return ec ? path : out.lexically_normal();
}

}  // namespace

ReplacingFiles::ReplacingFiles(const std::filesystem::path& record) : m_record(absolutePath(record)) {}

ReplacingFile& ReplacingFiles::add(const std::filesystem::path& destination) {
    // Keeps the record within the size that readRecord() accepts.
    if (m_files.size() == kMaxEntries) {
        throw EngineError("Cannot write more than " + std::to_string(kMaxEntries) + " files together.");
    }
    m_files.push_back(std::make_unique<ReplacingFile>(destination));
    return *m_files.back();
}

void ReplacingFiles::commit() {
    // Every file whole and on disk before any has a name: a full disk or a failed write stops the run here.
    for (const auto& file : m_files) {
        file->flush();
    }
    std::vector<Move> moves;
    // The record can name only files that have a name, so this comes before it. A failure up to
    // the record's commit leaves the files owned by their ReplacingFile, whose destructor removes
    // them.
    for (const auto& file : m_files) {
        file->nameHidden();
        Move move;
        move.hidden = absolutePath(file->temporaryPath());
        // A rename over a symbolic link would replace the link itself, so the record names the
        // file behind it.
        move.destination = absolutePath(replacedFile(file->destination()));
        const std::optional<FileId> id = idOf(move.hidden, false);
        if (!id) {
            const int error = errno;
            throw EngineError("Cannot write " + quoted(file->destination()) + ": its new file is gone (" +
                                  std::strerror(error) + "). Nothing was changed.",
                              EngineError::Kind::General, EngineError::Changes::None);
        }
        move.id = *id;
        moves.push_back(std::move(move));
    }
    {
        ReplacingFile record(m_record);
        const std::vector<std::uint8_t> bytes = recordBytes(moves);
        record.reserve(static_cast<std::int64_t>(bytes.size()));
        record.file().writeAt(0, bytes);
        // The last point a stop or a failure leaves every destination as it was.
        record.commit();
    }
    // The record has its name: from here the files are the record's, and the moves go on whatever comes.
    for (const auto& file : m_files) {
        // Must precede moveAll(): if that throws, the destructors would otherwise delete the
        // hidden files that the next run has to move.
        file->disown();
    }
    try {
        moveAll(m_record, moves);
    } catch (const EngineError& e) {
        // Such an error comes from a check made before the first rename, but its claim that
        // nothing changed no longer fits, as the record stays. The text is cut at that claim;
        // where the words are not found, substr() keeps all of it.
        if (!e.changedNothing()) {
            throw;
        }
        // What keeps the moves from being made now does not undo the commitment to them.
        throw EngineError(std::string(e.what()).substr(0, std::string(e.what()).find(". Nothing was changed")) +
                          ". The run is committed to its new files; the next run finishes moving them into place.");
    }
}

std::optional<std::size_t> finishMoves(const std::filesystem::path& record) {
    // Checked first so that a missing record is an ordinary result and not a failure to open it.
    if (!movesPending(record)) {
        return std::nullopt;
    }
    return moveAll(absolutePath(record), readRecord(record));
}

bool movesPending(const std::filesystem::path& record) {
    return idOf(record, false).has_value();
}

}  // namespace tolvane::engine
