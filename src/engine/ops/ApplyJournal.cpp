#include "engine/ops/ApplyJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/RunWriter.h"
#include "engine/io/SysCalls.h"
#include "engine/ops/ApplyJournalFile.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

// Bytes that their own entry cannot account for are kept as ranges in at most this many; beyond it, the nearest
// are joined.
constexpr std::size_t kMaxCandidateRanges = std::size_t{1} << 16;
// How many of those bytes one more pass over the undo data looks up at a time (two bits each).
constexpr std::int64_t kCandidateWindow = std::int64_t{16} << 20;

struct Range {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// Where bytes lie that may need looking up in other entries: sorted ranges apart from each other, in bounded
// memory. When they grow too many, those with the smallest gaps between them are joined; that only adds bytes to
// look at, each of which is judged on its own all the same.
class CandidateRanges {
public:
    void add(Range range) {
        m_pending.push_back(range);
        if (m_pending.size() >= kMaxCandidateRanges) {
            merge();
        }
    }

    bool empty() const { return m_ranges.empty() && m_pending.empty(); }

    // The ranges, none longer than `longest`.
    std::vector<Range> pieces(std::int64_t longest) {
        merge();
        std::vector<Range> out;
        for (const Range& range : m_ranges) {
            for (std::int64_t at = range.from; at < range.to; at += longest) {
                out.push_back({at, std::min(range.to, at + longest)});
            }
        }
        return out;
    }

private:
    void merge() {
        m_ranges.insert(m_ranges.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        std::sort(m_ranges.begin(), m_ranges.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
        joinGapsUpTo(0);
        if (m_ranges.size() > kMaxCandidateRanges / 2) {
            std::vector<std::int64_t> gaps;
            gaps.reserve(m_ranges.size());
            for (std::size_t i = 1; i < m_ranges.size(); ++i) {
                gaps.push_back(m_ranges[i].from - m_ranges[i - 1].to);
            }
            const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
            std::nth_element(gaps.begin(), middle, gaps.end());
            joinGapsUpTo(*middle);
        }
    }

    // Joins each range with the next where no more than `gap` bytes lie between them.
    void joinGapsUpTo(std::int64_t gap) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_ranges.size(); ++i) {
            if (kept > 0 && m_ranges[i].from - m_ranges[kept - 1].to <= gap) {
                m_ranges[kept - 1].to = std::max(m_ranges[kept - 1].to, m_ranges[i].to);
            } else {
                m_ranges[kept++] = m_ranges[i];
            }
        }
        m_ranges.resize(kept);
    }

    std::vector<Range> m_ranges;
    std::vector<Range> m_pending;
};

// Whether `held`, the image's byte at `at` under `entry`, is one the undo data accounts for with that entry: what
// the image held there before the run (a zero past its original end, where a write further on grew it), or what
// the entry wrote.
bool accountedFor(const JournalEntry& entry, std::size_t i, std::uint8_t held) {
    const bool before = i < entry.original.size() ? held == entry.original[i] : held == 0;
    return before || held == entry.written[i];
}

// Whether the image can be the one the undo data was written for: every byte it covers holds what the image held
// before the run, or what one of the entries that cover it wrote there (a write cut short leaves some of each, and
// where entries overlap, any of them may have been written last). A first pass judges each byte by its own entry;
// the bytes that fails are looked up in all entries, in as many more passes as their number takes.
void requireOnlyBytesOfTheRun(JournalFileReader& in, const File& image) {
    const std::int64_t size = image.size();
    std::vector<std::uint8_t> held(static_cast<std::size_t>(kJournalMaxRange));
    CandidateRanges candidates;
    JournalEntry entry;
    in.rewind();
    while (in.next(entry)) {
        const auto count = static_cast<std::size_t>(insideOf(entry.offset, entry.length, size));
        image.readExactlyAt(entry.offset, std::span(held.data(), count));
        std::int64_t first = -1;
        std::int64_t last = -1;
        for (std::size_t i = 0; i < count; ++i) {
            if (!accountedFor(entry, i, held[i])) {
                first = first < 0 ? static_cast<std::int64_t>(i) : first;
                last = static_cast<std::int64_t>(i);
            }
        }
        if (first >= 0) {
            candidates.add({entry.offset + first, entry.offset + last + 1});
        }
    }
    if (candidates.empty()) {
        return;
    }

    const std::vector<Range> pieces = candidates.pieces(kCandidateWindow);
    for (std::size_t group = 0; group < pieces.size();) {
        // The pieces of this pass, and where each one's bits begin.
        std::size_t end = group;
        std::vector<std::int64_t> base;
        std::int64_t bits = 0;
        while (end < pieces.size() && bits + (pieces[end].to - pieces[end].from) <= kCandidateWindow) {
            base.push_back(bits);
            bits += pieces[end].to - pieces[end].from;
            ++end;
        }
        const auto window = std::span(pieces).subspan(group, end - group);
        std::vector<bool> covered(static_cast<std::size_t>(bits), false);
        std::vector<bool> explained(static_cast<std::size_t>(bits), false);
        in.rewind();
        while (in.next(entry)) {
            const std::int64_t entryEnd = entry.offset + insideOf(entry.offset, entry.length, size);
            auto it = std::partition_point(window.begin(), window.end(),
                                           [&](const Range& r) { return r.to <= entry.offset; });
            for (; it != window.end() && it->from < entryEnd; ++it) {
                const std::int64_t from = std::max(it->from, entry.offset);
                const std::int64_t to = std::min(it->to, entryEnd);
                const auto count = static_cast<std::size_t>(to - from);
                image.readExactlyAt(from, std::span(held.data(), count));
                const std::int64_t bit0 = base[static_cast<std::size_t>(it - window.begin())] + (from - it->from);
                for (std::size_t k = 0; k < count; ++k) {
                    const auto bit = static_cast<std::size_t>(bit0) + k;
                    covered[bit] = true;
                    if (accountedFor(entry, static_cast<std::size_t>(from - entry.offset) + k, held[k])) {
                        explained[bit] = true;
                    }
                }
            }
        }
        for (std::size_t i = 0; i < window.size(); ++i) {
            for (std::int64_t at = window[i].from; at < window[i].to; ++at) {
                const auto bit = static_cast<std::size_t>(base[i] + (at - window[i].from));
                if (covered[bit] && !explained[bit]) {
                    throw in.refusal("byte " + std::to_string(at) + " of " + quoted(image.path()) +
                                     " holds neither what the image held there before the apply nor what the apply "
                                     "wrote, so it is not the file the undo data was written for (was another file "
                                     "copied over it?)");
                }
            }
        }
        group = end;
    }
}

// Reads back every byte the undo data covers: "rolled back" is said only of an image that holds, byte for byte,
// what it held before the run.
void requireRolledBack(JournalFileReader& in, const File& image, const std::filesystem::path& journal) {
    const auto failed = [&](const std::string& what) {
        return EngineError("The rollback of " + quoted(image.path()) + " did not take: " + what +
                           ". Its undo data stays in " + quoted(journal) +
                           " and the next apply in place on it tries again.");
    };
    if (image.size() != in.originalSize()) {
        throw failed("it has " + std::to_string(image.size()) + " bytes where it had " +
                     std::to_string(in.originalSize()));
    }
    std::vector<std::uint8_t> held(static_cast<std::size_t>(kJournalMaxRange));
    JournalEntry entry;
    in.rewind();
    while (in.next(entry)) {
        const auto now = std::span(held.data(), entry.original.size());
        image.readExactlyAt(entry.offset, now);
        const auto differs = std::mismatch(now.begin(), now.end(), entry.original.begin());
        if (differs.first != now.end()) {
            throw failed("byte " + std::to_string(entry.offset + (differs.first - now.begin())) +
                         " does not hold what it held before the apply");
        }
    }
}

}  // namespace

std::filesystem::path journalPathFor(const std::filesystem::path& image) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(image, ec);
    if (ec) {
        real = std::filesystem::absolute(image, ec);
    }
    return real.parent_path() / (real.filename().string() + ".tolvane-undo");
}

bool appliedInPlaceNow(const std::filesystem::path& image) {
    const int fd = sysCalls().open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    const bool held = sysCalls().flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    sysCalls().close(fd);
    return held;
}

JournalTotals writeJournal(const std::filesystem::path& journal, ImageReader& image, const FileId& imageId,
                           const File& patch, const PatchShape& shape, ApplyBytes bytes,
                           const std::function<bool(std::int64_t)>& advanced,
                           const std::function<void(const WalkBatch&)>& alsoSee, const ExtraWrites& extra) {
    JournalTotals totals;
    try {
        // Hidden until complete: nothing under the journal's name is ever unfinished undo data.
        ReplacingFile file(journal);
        // It holds bytes of the image, which may be private.
        if (sysCalls().fchmod(file.file().descriptor(), 0600) != 0) {
            const int error = errno;
            throw EngineError("Cannot write the undo data " + quoted(journal) + ": " + std::strerror(error) + ".");
        }
        const std::int64_t originalSize = image.size();
        JournalFileWriter out(file.file(), originalSize, imageId, patch.path().string());

        // The run of touching or overlapping records being collected: each record starts inside the run, so
        // together they cover it without a gap, and what they write there (later ones winning) is all of it.
        std::vector<std::uint8_t> before(static_cast<std::size_t>(kJournalMaxRange));
        std::vector<std::uint8_t> written(static_cast<std::size_t>(kJournalMaxRange));
        std::int64_t runStart = 0;
        std::int64_t runEnd = 0;
        const auto emit = [&] {
            if (runStart >= runEnd) {
                return;
            }
            const std::int64_t length = runEnd - runStart;
            // Bytes past the image's original end need no undo bytes: the rollback cuts the image back.
            out.entry(runStart,
                      std::span(before.data(), static_cast<std::size_t>(insideOf(runStart, length, originalSize))),
                      std::span(written.data(), static_cast<std::size_t>(length)));
        };
        const bool walked = PpfRecordWalk(patch, shape, &image)
                                .refuseNegativeTargets()
                                .run([&](const PpfRecord& record) { return advanced(record.end()); },
                                     [&](const WalkBatch& batch) {
                                         if (alsoSee) {
                                             alsoSee(batch);
                                         }
                                         for (const WalkedRecord& item : batch.records) {
                                             const PpfRecord& record = item.record;
                                             ++totals.records;
                                             if (record.data.empty()) {
                                                 continue;
                                             }
                                             const std::int64_t target = record.target;
                                             const auto length = static_cast<std::int64_t>(record.data.size());
                                             const std::int64_t end = target + length;
                                             totals.dataBytes += length;
                                             totals.dataEnd = std::max(totals.dataEnd, end);
                                             const bool joins = runEnd > runStart && target >= runStart &&
                                                                target <= runEnd &&
                                                                std::max(end, runEnd) - runStart <= kJournalMaxRange;
                                             if (joins) {
                                                 runEnd = std::max(runEnd, end);
                                             } else {
                                                 emit();
                                                 runStart = target;
                                                 runEnd = end;
                                             }
                                             const auto at = static_cast<std::size_t>(target - runStart);
                                             // The image is not written yet, so every record sees its original bytes.
                                             std::memcpy(before.data() + at, item.image.data(), item.image.size());
                                             const auto chosen = bytes == ApplyBytes::Undo ? record.undo : record.data;
                                             std::memcpy(written.data() + at, chosen.data(), chosen.size());
                                         }
                                     });
        if (!walked) {
            throw EngineError("The apply was stopped.", EngineError::Kind::Stopped);
        }
        emit();
        if (extra) {
            // Entries of their own after the patch's: the image still holds its original bytes under them.
            extra([&](std::int64_t target, std::span<const std::uint8_t> bytes) {
                runStart = target;
                runEnd = target + static_cast<std::int64_t>(bytes.size());
                image.readShared(target, std::span(before.data(), bytes.size()));
                std::copy(bytes.begin(), bytes.end(), written.begin());
                emit();
            });
        }
        out.finish();
        totals.journal = file.file().id();
        file.commit();
    } catch (const EngineError& e) {
        throw e.withNothingChanged(" Nothing was changed.");
    }
    return totals;
}

void patchFromJournal(const std::filesystem::path& journal, const FileId& expected, File& image,
                      const std::function<bool(std::int64_t, std::int64_t)>& advanced) {
    JournalFileReader in(journal, image.path());
    if (in.id() != expected || in.version() < 2) {
        throw EngineError("The undo data " + quoted(journal) + " was replaced before the image was patched.");
    }
    RunWriter writer(image);
    JournalEntry entry;
    in.rewind();
    while (in.next(entry)) {
        writer.write(entry.offset, entry.written);
        if (!advanced(in.position(), in.length())) {
            throw EngineError("The apply was stopped.", EngineError::Kind::Stopped);
        }
    }
    writer.flush();
}

Rollback rollBackJournal(const std::filesystem::path& journalPath, File& image) {
    JournalFileReader in(journalPath, image.path());
    Rollback result;
    result.patchName = in.patchName();
    const FileId id = image.id();
    const bool sameFile = in.inode() == id.inode && (in.version() == 1 || in.device() == id.device);
    const std::string leftAlone = " Nothing was changed; remove the undo data by hand if the image is as it should be.";
    if (!sameFile) {
        throw EngineError("The undo data " + quoted(journalPath) + " was written for another file than " +
                              quoted(image.path()) + " (the image was replaced since)." + leftAlone,
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    // A patch only ever grows an image, so a shorter file cannot be the one the apply left.
    const std::int64_t originalSize = in.originalSize();
    if (image.size() < originalSize) {
        throw EngineError("The undo data " + quoted(journalPath) + " cannot be used: " + quoted(image.path()) +
                              " has " + std::to_string(image.size()) + " bytes, fewer than the " +
                              std::to_string(originalSize) + " it had before the apply, so it was cut short since." +
                              leftAlone,
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    // Every entry is read and checked before the first byte is written. Version 1 files do not say what the run
    // wrote, so for them only their own bytes can be checked.
    JournalEntry entry;
    if (in.version() >= 2) {
        requireOnlyBytesOfTheRun(in, image);
    } else {
        in.rewind();
        while (in.next(entry)) {
        }
    }

    try {
        // Only what differs is written, and counted: where entries overlap, a byte put back by one already holds its
        // old value when the next comes.
        std::vector<std::uint8_t> held(static_cast<std::size_t>(kJournalMaxRange));
        in.rewind();
        while (in.next(entry)) {
            const auto now = std::span(held.data(), entry.original.size());
            image.readExactlyAt(entry.offset, now);
            std::int64_t differing = 0;
            for (std::size_t i = 0; i < now.size(); ++i) {
                differing += now[i] != entry.original[i] ? 1 : 0;
            }
            if (differing > 0) {
                image.writeAt(entry.offset, entry.original);
                ++result.ranges;
                result.bytes += differing;
            }
        }
        if (image.size() > originalSize) {
            if (sysCalls().ftruncate(image.descriptor(), static_cast<off_t>(originalSize)) != 0) {
                const int error = errno;
                throw EngineError("Cannot cut " + quoted(image.path()) + " back to its size of " +
                                  std::to_string(originalSize) + " bytes: " + std::strerror(error) + ".");
            }
            result.cut = true;
        }
        requireRolledBack(in, image, journalPath);
    } catch (const EngineError& e) {
        // The undo data was whole when checked; a refusal now means it changed under the rollback, which may have
        // written part of it.
        if (!e.changedNothing()) {
            throw;
        }
        throw EngineError("The undo data " + quoted(journalPath) + " changed while " + quoted(image.path()) +
                          " was being rolled back, so the rollback stopped part way; the undo data stays, and the "
                          "next apply in place on the image tries again.");
    }
    image.sync();
    removeJournal(journalPath);
    result.restoredSize = originalSize;
    return result;
}

void removeJournal(const std::filesystem::path& journal) {
    if (sysCalls().unlink(journal.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        throw EngineError("Cannot remove the undo data " + quoted(journal) + ": " + std::strerror(error) + ".");
    }
    syncFolder(journal.parent_path());
}

}  // namespace tolvane::engine
