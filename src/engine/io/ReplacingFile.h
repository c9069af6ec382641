#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/io/File.h"

namespace tolvane::engine {

// Writes a new version of a file beside it and moves it into place only on commit(), so that a failed, stopped
// or killed run leaves whatever was at the destination untouched. A destination that is a symbolic link gets the
// new bytes in the file that the link points at, as a plain copy would.
//
// The new bytes go to an unnamed file (O_TMPFILE) that gets a hidden name, `.NAME.part-XXXXXXXX`, only at commit,
// just before it is renamed over the destination; a killed run therefore leaves nothing, save in that instant.
// Where the file system has no unnamed files, the hidden name is made at once. Either way the writer holds an
// flock on the hidden file while it exists, and each new ReplacingFile for the same destination first removes
// the hidden files of that name that nobody holds: those of runs that were killed or lost power.
// A new hidden name for a file being written under `name`: `.NAME.part-` and eight of [a-z0-9]. A ReplacingFile
// for `name` takes whatever such file nobody holds for a killed run's leftover and removes it.
std::string hiddenPartName(const std::string& name);

// Removes the hidden files nobody holds that runs writing `destination` left, as a new ReplacingFile for it does,
// for a run that finishes a killed one's work without writing that name itself.
void removeLeftoversOf(const std::filesystem::path& destination);

// The file that a ReplacingFile for `destination` replaces: symbolic links followed, even when the last one points
// at nothing yet.
std::filesystem::path replacedFile(const std::filesystem::path& destination);

class ReplacingFile {
public:
    explicit ReplacingFile(const std::filesystem::path& destination);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ReplacingFile(ReplacingFile&&) = delete;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~ReplacingFile();

    File& file() { return m_file; }
    const std::filesystem::path& destination() const { return m_destination; }
    // The hidden name of the new bytes; empty while they are in an unnamed file.
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

    // Saves the new bytes to disk and closes the file. Disk-full and I/O errors may surface only here, so a
    // caller that replaces several files flushes them all before moving any into place. A stop request (see
    // StopRequest.h) makes it fail as a stopped run, so that nothing is moved into place after one.
    void flush();
    // For a writer that fills the file from its start on: the bytes before `end` are final. They start on their
    // way to disk now, and a thread of its own saves them (so far as the disk has them) while the writer goes on,
    // so that flush() waits only for the rest: a disk that keeps writes in a cache of its own takes as long to
    // save them as to receive them. A failure there is flush()'s failure.
    void saveAhead(std::int64_t end);
    // Refuses, before the first byte is written, a new file of `bytes` that its file system has no room for
    // (see FreeSpace.h).
    void reserve(std::int64_t bytes) const;
    // saveAhead() hands bytes on once at least this many are waiting: smaller pieces would cost a request each
    // for little gain.
    static constexpr std::int64_t kSavePiece = std::int64_t{8} << 20;
    // Flushes, if not done yet, then replaces the destination with the new bytes.
    void commit();
    // For a caller that moves several files into place in one step and names them all in a record first
    // (ReplacingFiles.h): flushes, gives the new bytes their hidden name (temporaryPath()) and syncs the folder, the
    // flock still held. The hidden file is removed on destruction unless disown() or commit() came first.
    void nameHidden();
    // From now on the hidden file is the caller's to move or remove: it stays whatever happens.
    void disown() { m_committed = true; }

private:
    // Saves what saveAhead() hands it, one request after another; what came meanwhile is saved together.
    class Saver {
    public:
        explicit Saver(int descriptor);

        void save();
        // Waits for the save under way, then stops; the errno of the first failed save, or 0.
        int finish();

    private:
        int m_descriptor;
        std::mutex m_lock;
        std::condition_variable_any m_wake;
        bool m_asked = false;  // a save asked for and not started
        int m_error = 0;
        std::jthread m_thread;  // last: stopped and joined before the rest goes
    };

    void openUnnamed();
    void openNamed();
    void linkUnnamed();

    std::filesystem::path m_shownName;    // as the user named it, for messages
    std::filesystem::path m_destination;  // after following symbolic links
    std::filesystem::path m_temporary;
    File m_file;
    int m_held = -1;  // holds the flock and, for an unnamed file, what commit() names
    bool m_unnamed = false;
    bool m_flushed = false;
    bool m_committed = false;
    std::int64_t m_aheadFrom = 0;    // where the bytes not yet handed to the disk begin
    std::unique_ptr<Saver> m_saver;  // once there is something to save ahead; gone before the file closes
};

}  // namespace tolvane::engine
