/*
 * Builds an undo file from the fuzz input, then puts it through the journal reader and the
 * rollback in turn. The reader's walk leaves behind the original size, the entries and whether the
 * whole file was accepted, and the rollback is judged by these. The order matters, because a
 * successful rollback has to remove the undo file and may change the image. Image and undo file
 * are therefore written anew for each input, in a workspace shared by all runs in the process.
 */
#include "UndoFileCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Workspace.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ops/ApplyJournal.h"
#include "engine/ops/ApplyJournalFile.h"

namespace tolvane::fuzz {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kImageSize = 4096;

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "undo file check failed: %s\n", what.c_str());
    std::abort();
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(fd) != 0) {
        broken("cannot write " + path.string());
    }
}

Bytes readFile(const fs::path& path) {
    Bytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        broken("cannot read " + path.string());
    }
    std::vector<std::uint8_t> buffer(65536);
    for (ssize_t got = 0; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    ::close(fd);
    return bytes;
}

// The image the undo data is rolled back onto: the same bytes for every input, so that seeds can hold them.
Bytes imageBytes() {
    Bytes image(kImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The factor is odd, so the 256 byte values all occur before the pattern repeats, and
        // bytes put back at a wrong offset seldom match. It starts 3, 10, 17; at i = 37 the value
        // 262 wraps to 6.
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return image;
}

// Stores the value with its lowest byte first, whatever the machine's own byte order: 0x0102
// becomes 02 01 and six zeros. The eight bytes from `at` on must already exist.
void putUint64(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void appendUint64(Bytes& bytes, std::uint64_t value) {
    bytes.resize(bytes.size() + 8);
    putUint64(bytes, bytes.size() - 8, value);
}

// The 64-bit FNV-1a hash: the byte is mixed in before the multiplication, and the product wraps
// modulo 2^64. It has to match the engine's sum bit for bit, or built files would be refused at
// the checksum and the entries behind it hardly exercised.
std::uint64_t checksum(const Bytes& bytes) {
    std::uint64_t sum = 0xCBF29CE484222325ULL;
    for (const std::uint8_t b : bytes) {
        sum = (sum ^ b) * 0x100000001B3ULL;
    }
    return sum;
}

// The undo file the input stands for (see UndoFileCheck.h).
Bytes undoFileOf(const std::uint8_t* data, std::size_t size, const engine::FileId& image) {
    // Needs at least one byte; checkUndoFile returns early on an empty input.
    const std::uint8_t mode = data[0];
    Bytes rest(data + 1, data + size);
    // An odd mode with fewer than eight bytes after it cannot supply the entry count, so those
    // bytes become the file as they are.
    if ((mode & 1) == 0 || rest.size() < 8) {
        return rest;
    }
    const bool first = (mode & 2) != 0;
    Bytes file(rest.begin(), rest.end() - 8);
    if ((mode & 4) != 0) {
        // The two layouts differ here: device at 24 and inode at 32 need 40 bytes, while version 1
        // has its inode at 24 and needs 32. A shorter body is left unpatched, so that nothing is
        // written past its end.
        if (!first && file.size() >= 40) {
            putUint64(file, 24, image.device);
            putUint64(file, 32, image.inode);
        } else if (first && file.size() >= 32) {
            putUint64(file, 24, image.inode);
        }
    }
    // Taken after the identity fields are patched, so that it covers them, and before the marker
    // is appended, because version 1 sums the body alone.
    const std::uint64_t bodySum = checksum(file);
    const char* marker = "UNDO-END";
    file.insert(file.end(), marker, marker + 8);
    file.insert(file.end(), rest.end() - 8, rest.end());
    // The sum is worked out before the file grows by its own eight bytes. With 100 bytes after the
    // mode byte, the body has 92, and marker, count and sum bring the file to 116.
    appendUint64(file, first ? bodySum : checksum(file));
    return file;
}

// Holds its own copy of the bytes, since the reading loop reuses a single JournalEntry.
struct SeenEntry {
    std::int64_t offset;
    Bytes original;
};

}  // namespace

void checkUndoFile(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    static const Workspace workspace("tolvane-undo-fuzz-");
    const fs::path imagePath = workspace / "image.bin";
    const fs::path undoPath = workspace / "image.bin.tolvane-undo";
    const Bytes image = imageBytes();
    writeFile(imagePath, image);
    // Opened before the undo data is built, because the file's device and inode may have to go
    // into it. The same handle later serves the rollback.
    engine::File writable(::open(imagePath.c_str(), O_RDWR | O_CLOEXEC), imagePath);
    if (!writable.isOpen()) {
        broken("cannot open the image");
    }
    const Bytes undo = undoFileOf(data, size, writable.id());
    writeFile(undoPath, undo);

    // The reader: a refusal, or entries within bounds that encode back to the same bytes.
    std::vector<SeenEntry> entries;
    std::int64_t originalSize = 0;
    bool accepted = false;
    try {
        engine::JournalFileReader in(undoPath, imagePath);
        originalSize = in.originalSize();
        in.rewind();
        engine::JournalEntry entry;
        std::vector<std::pair<std::int64_t, Bytes>> written;
        while (in.next(entry)) {
            const std::int64_t inside = engine::insideOf(entry.offset, entry.length, originalSize);
            // Original bytes are expected just for the part of the range that insideOf counts as
            // within the original size, so an entry may reach past the old end. Written bytes are
            // there from version 2 on; in version 1 they must be empty.
            if (entry.length < 1 || entry.length > engine::kJournalMaxRange || entry.offset < 0 ||
                static_cast<std::int64_t>(entry.original.size()) != inside ||
                static_cast<std::int64_t>(entry.written.size()) != (in.version() >= 2 ? entry.length : 0)) {
                broken("an entry out of bounds was accepted, at offset " + std::to_string(entry.offset));
            }
            entries.push_back({entry.offset, Bytes(entry.original.begin(), entry.original.end())});
            written.emplace_back(entry.offset, Bytes(entry.written.begin(), entry.written.end()));
        }
        // Set once the walk has reached its end, so a file that fails at a late entry still counts
        // as refused although `entries` already holds the earlier ones.
        accepted = true;
        // Version 1 entries carry no written bytes to hand to the writer, so the round trip is
        // left out for them.
        if (in.version() >= 2) {
            const fs::path again = workspace / "again";
            {
                engine::File out(::open(again.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), again);
                // The header values come from the reader, not from the image, since the input may
                // name another device or inode and the bytes must still match.
                engine::JournalFileWriter writer(out, originalSize, engine::FileId{in.device(), in.inode()},
                                                 in.patchName());
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    writer.entry(entries[i].offset, entries[i].original, written[i].second);
                }
                writer.finish();
            }
            if (readFile(again) != undo) {
                broken("accepted undo data does not encode back to its own bytes");
            }
        }
    } catch (const engine::EngineError&) {
        // A refusal; the rollback below must refuse as well.
    } catch (const std::exception& e) {
        broken(std::string("the reader failed with something other than a refusal: ") + e.what());
    }

    // The rollback: it refuses and changes nothing, or it leaves the image as the undo data says it was.
    try {
        engine::rollBackJournal(undoPath, writable);
        if (!accepted) {
            broken("undo data the reader refuses was rolled back");
        }
        const Bytes now = readFile(imagePath);
        // Has to come before the entries are compared, as that loop indexes into `now` without a
        // bounds test of its own.
        if (static_cast<std::int64_t>(now.size()) != originalSize) {
            broken("the rolled-back image has " + std::to_string(now.size()) + " bytes, not " +
                   std::to_string(originalSize));
        }
        for (const SeenEntry& entry : entries) {
            if (!std::equal(entry.original.begin(), entry.original.end(),
                            now.begin() + static_cast<std::ptrdiff_t>(entry.offset))) {
                broken("the rolled-back image does not hold the original bytes at " + std::to_string(entry.offset));
            }
        }
        if (fs::exists(undoPath)) {
            broken("the undo data is still there after a rollback");
        }
    } catch (const engine::EngineError& e) {
        // Only an error that claims to have changed nothing is held to it. A refusal of data the
        // reader accepted is no finding by itself, as the rollback also checks that the file
        // belongs to this image.
        if (e.changedNothing() && (readFile(imagePath) != image || readFile(undoPath) != undo)) {
            broken(std::string("a refusal changed the files: ") + e.what());
        }
    } catch (const std::exception& e) {
        broken(std::string("the rollback failed with something other than a refusal: ") + e.what());
    }
}

}  // namespace tolvane::fuzz
