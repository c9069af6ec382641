// Destinations and inputs that are not plain files in a writable folder: links, read-only files and folders,
// folders, FIFOs and devices.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "engine/io/Error.h"
#include "engine/ppfops/Reverse.h"
#include "support/FaultInjector.h"
#include "support/ReverseJob.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;

// Runs the reverse-patch operation on paths that are awkward to read or write, and checks either
// the patch it makes or its refusal. The fixture fills a temporary folder with a two-record patch,
// an 8192-byte image and an empty subfolder, and the tests then make one path of the job a link, a
// read-only file, a folder, a FIFO or a device. Successful runs are compared with bytes put
// together from the patch and the image. Refused runs go through one helper, which matches the
// error text and compares the folder before and after.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Everything below `root`: each file's size and a digest of its bytes, and each link's target, to prove that a
// refused run changed nothing at all.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to the root, so two snapshots of one folder compare with a plain ==,
    // and a stray temporary file shows up as an extra key. Modes and times are not recorded.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().lexically_relative(root).string();
        // The status of the entry itself, not of what a link points at; otherwise a link to a file
        // would be recorded as that file, and a dangling link or a loop could not be described.
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            out[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status) && ::access(it->path().c_str(), R_OK) == 0) {
            const Bytes bytes = testing::readBytes(it->path());
            std::uint64_t digest = 14695981039346656037ull;
            for (const std::uint8_t b : bytes) {
                // Multiplying by an odd number modulo 2^64 loses nothing, so two files of one
                // length that differ in a single byte end with different digests.
                digest = (digest ^ b) * 1099511628211ull;
            }
            out[name] = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(digest);
        } else if (fs::is_regular_file(status)) {
            // The size comes from the file's metadata, which needs no read permission on the file,
            // so a file with mode 0200 can still be listed.
            out[name] = "unreadable, " + std::to_string(fs::file_size(it->path())) + " bytes";
        } else {
            // Folders, FIFOs and the like are noted by presence only. Opening a FIFO here would
            // block, as nothing writes to it.
            out[name] = "(other)";
        }
    }
    return out;
}

class FileKindsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Both records lie inside the 8192-byte image: bytes 100 to 102 and 5000 to 5001. The
        // builder is kept as a member because the expected reverse patch is built from it again.
        m_builder.imageSize(8192).record(100, {1, 2, 3}).record(5000, {4, 5}).trailer("kinds");
        m_image = testing::randomBytes(8192, 3);
        testing::writeBytes(m_dir / "fix.ppf", m_builder.build());
        testing::writeBytes(m_dir / "game.bin", m_image);
        fs::create_directory(m_dir / "out");
    }

    ReverseJob job(const fs::path& reversePatch) const {
        // The last field is the debug log, which stays unset unless a test fills it in.
        return ReverseJob{m_dir / "fix.ppf", m_dir / "game.bin", reversePatch, std::nullopt};
    }

    // What a correct reverse patch of the fixture's patch holds.
    Bytes expectedReverse() const {
        Bytes out = m_builder.build();
        // Six bytes are copied, without the terminating zero, so just bytes 49 to 54 change and
        // the rest of the header stays as built.
        std::memcpy(out.data() + 49, "*UNDO*", 6);
        // Records start at 1084, and each has a 4-byte offset and a 1-byte length before its data.
        // The first record's data is therefore at 1089, and the reverse patch holds the image's
        // own bytes 100 to 102 there.
        std::copy_n(m_image.begin() + 100, 3, out.begin() + 1084 + 5);
        // The first record takes 5 + 3 = 8 bytes, so the second starts at 1092 and its two data
        // bytes are at 1097.
        std::copy_n(m_image.begin() + 5000, 2, out.begin() + 1084 + 8 + 5);
        return out;
    }

    // Runs and expects a refusal whose message holds `part`, with not a byte changed anywhere in the folder.
    void expectRefused(const ReverseJob& j, const std::string& part) const {
        const auto before = snapshot(m_dir.path());
        NoProgress progress;
        try {
            testing::reverseAsPpf20(j, progress);
            // This records the failure without leaving the function, so the folder is still
            // compared below. An exception of another type is not caught here and fails the test
            // by itself.
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_TRUE(contains(e.what(), part)) << e.what();
        }
        EXPECT_EQ(snapshot(m_dir.path()), before);
    }

    testing::TempDir m_dir;
    testing::PatchBuilder m_builder;
    Bytes m_image;
};

// ---- Symbolic links at the destination ---------------------------------------------------------------------

struct LinkCase {
    const char* name;
    const char* link;               // in the test folder
    // A leading "@/" stands for the test folder, whose path is not known when the table is built;
    // other targets are stored in the link as written.
    std::vector<std::string> hops;  // each link's target, in order; the last names the real file
    bool fileExists;                // whether the last hop names an existing file
};

const LinkCase kLinks[] = {
    {"AbsoluteToExistingFile", "rev.ppf", {"@/out/real.ppf"}, true},
    {"RelativeIntoAnotherFolder", "rev.ppf", {"out/real.ppf"}, true},
    {"ChainOfTwoLinks", "rev.ppf", {"out/second.ppf", "real.ppf"}, true},
    {"DanglingLinkMakesItsTarget", "rev.ppf", {"out/real.ppf"}, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkedDestination : public FileKindsFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedDestination, ReceivesTheReversePatchInTheFileItPointsAt) {
    const LinkCase& c = GetParam();
    fs::path at = m_dir / c.link;
    // Each hop is taken by copy because the "@/" form is rewritten below.
    for (std::string hop : c.hops) {
        if (hop.rfind("@/", 0) == 0) {
            hop = (m_dir.path() / hop.substr(2)).string();
        }
        fs::create_symlink(hop, at);
        // A relative target counts from the folder that holds the link. In the two-link chain,
        // rev.ppf leads to out/second.ppf, whose target real.ppf then means out/real.ppf. After
        // the loop this is the path of the real file.
        at = fs::path(hop).is_absolute() ? fs::path(hop) : at.parent_path() / hop;
    }
    if (c.fileExists) {
        testing::writeBytes(at, testing::toBytes("old"));
    }
    // Taken once the links and any old file are in place, so that what differs afterwards is the
    // run's doing.
    const auto links = snapshot(m_dir.path());

    NoProgress progress;
    testing::reverseAsPpf20(job(m_dir / c.link), progress);

    EXPECT_TRUE(testing::sameBytes(testing::readBytes(at), expectedReverse()));
    // The links stay links, pointing where they did, and no temporary file is left in either folder.
    auto after = snapshot(m_dir.path());
    // The real file is expected to change, or to appear in the dangling case, so it is dropped
    // from both sides. Erasing a key that is absent does nothing.
    after.erase(at.lexically_relative(m_dir.path()).string());
    auto expected = links;
    expected.erase(at.lexically_relative(m_dir.path()).string());
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedDestination, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileKindsFixture, LinkLoopAtTheDestinationIsRefused) {
    // Each link names the other, so following them never reaches a file. Creating a link does not
    // need its target to exist, which is why the first can be made before the second.
    fs::create_symlink("b.ppf", m_dir / "a.ppf");
    fs::create_symlink("a.ppf", m_dir / "b.ppf");
    expectRefused(job(m_dir / "a.ppf"), "it is a loop of symbolic links");
}

TEST_F(FileKindsFixture, LinkToTheSourceIsRefused) {
    // The target counts from the out folder, so the link leads back to fix.ppf although the two
    // paths look unrelated. Writing through it would replace the patch being read.
    fs::create_symlink("../fix.ppf", m_dir / "out" / "rev.ppf");
    expectRefused(job(m_dir / "out" / "rev.ppf"), "that is the source patch itself");
}

// ---- Destinations that cannot be written -------------------------------------------------------------------

TEST_F(FileKindsFixture, ReadOnlyDestinationIsRefusedEvenForRoot) {
    testing::writeBytes(m_dir / "out" / "rev.ppf", testing::toBytes("keep me"));
    // Root can open a file for writing whatever its mode, so a refusal for root has to come from
    // looking at the mode bits, not from a failed open.
    ASSERT_EQ(::chmod((m_dir / "out" / "rev.ppf").c_str(), 0444), 0);
    expectRefused(job(m_dir / "out" / "rev.ppf"), "the file is read-only");
}

TEST_F(FileKindsFixture, ReadOnlyFileBehindALinkIsRefused) {
    testing::writeBytes(m_dir / "out" / "real.ppf", testing::toBytes("keep me"));
    ASSERT_EQ(::chmod((m_dir / "out" / "real.ppf").c_str(), 0400), 0);
    fs::create_symlink("out/real.ppf", m_dir / "rev.ppf");
    // The message has to quote the link's path, the one given in the job, and not out/real.ppf
    // behind it.
    expectRefused(job(m_dir / "rev.ppf"), "\"" + (m_dir / "rev.ppf").string() + "\": the file is read-only");
}

TEST_F(FileKindsFixture, FolderWithoutWritePermission) {
    testing::writeBytes(m_dir / "out" / "rev.ppf", testing::toBytes("keep me"));
    if (::geteuid() == 0) {
        // Root may write into any folder; what the folder's refusal looks like to the engine is a denied open of
        // the temporary file, unnamed or named, so that is what runs here.
        ScopedSysCalls restore;
        sysCalls().open = [](const char* path, int flags, mode_t mode) {
            // O_TMPFILE contains the bits of O_DIRECTORY, so all its bits are compared; testing
            // for any of them would also deny a plain open of a folder. Other opens reach the real
            // call, so the patch and the image still open.
            if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
                errno = EACCES;
                return -1;
            }
            return realSysCalls().open(path, flags, mode);
        };
        expectRefused(job(m_dir / "out" / "rev.ppf"),
                      "cannot create a file in the folder \"" + (m_dir / "out").string() + "\": Permission denied");
        expectRefused(job(m_dir / "out" / "new.ppf"), "Permission denied");
        return;
    }
    // Mode 0555 still allows listing and entering the folder, so the snapshots can read it. The
    // existing rev.ppf is itself writable; only making a new file beside it is denied.
    ASSERT_EQ(::chmod((m_dir / "out").c_str(), 0555), 0);
    expectRefused(job(m_dir / "out" / "rev.ppf"),
                  "cannot create a file in the folder \"" + (m_dir / "out").string() + "\": Permission denied");
    expectRefused(job(m_dir / "out" / "new.ppf"), "Permission denied");
}

TEST_F(FileKindsFixture, MissingFolderIsReported) {
    // The equal snapshots also prove that the missing folder was not created on the way.
    expectRefused(job(m_dir / "nowhere" / "rev.ppf"), "No such file or directory");
}

// ---- Inputs and destinations that are not regular files ----------------------------------------------------

enum class Role { Source, Image, Destination, DebugLog };

struct KindCase {
    const char* name;
    Role role;
    // Called inside the test, since the temporary folder exists only then.
    std::function<fs::path(const testing::TempDir&)> make;  // makes the thing and returns its path
    const char* message;
};

fs::path makeFolder(const testing::TempDir& dir) {
    fs::create_directory(dir / "thing");
    return dir / "thing";
}

fs::path makeFifo(const testing::TempDir& dir) {
    // No writer ever opens it: a blocking open or read would hang the run for good.
    if (::mkfifo((dir / "thing").c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    return dir / "thing";
}

fs::path devZero(const testing::TempDir& /*dir*/) {
    // Reading this device never reaches an end, so a run that tried to load it whole would not
    // finish.
    return "/dev/zero";
}
fs::path devNull(const testing::TempDir& /*dir*/) {
    // Reads give end of file at once and writes are discarded, so neither would fail by itself and
    // the refusal must rest on the kind of file.
    return "/dev/null";
}

const KindCase kKinds[] = {
    {"SourceIsAFolder", Role::Source, makeFolder, "is a folder, not a file"},
    {"SourceIsAFifo", Role::Source, makeFifo, "is not a regular file"},
    {"SourceIsDevZero", Role::Source, devZero, "is not a regular file"},
    {"SourceIsDevNull", Role::Source, devNull, "is not a regular file"},
    {"ImageIsAFolder", Role::Image, makeFolder, "is a folder, not a file"},
    {"ImageIsAFifo", Role::Image, makeFifo, "is not a regular file"},
    {"ImageIsDevZero", Role::Image, devZero, "is not a regular file"},
    {"ImageIsDevNull", Role::Image, devNull, "is not a regular file"},
    {"DestinationIsAFolder", Role::Destination, makeFolder, "it is a folder"},
    {"DestinationIsAFifo", Role::Destination, makeFifo, "it is not a regular file"},
    {"DestinationIsDevNull", Role::Destination, devNull, "it is not a regular file"},
    {"DebugLogIsAFolder", Role::DebugLog, makeFolder, "it is a folder"},
    {"DebugLogIsAFifo", Role::DebugLog, makeFifo, "it is not a regular file"},
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class NotARegularFile : public FileKindsFixture, public ::testing::WithParamInterface<KindCase> {};

TEST_P(NotARegularFile, IsRefusedAtOnceWithAClearMessage) {
    const fs::path thing = GetParam().make(m_dir);
    // The job starts out valid and just one path is replaced, so the refusal can be laid to that
    // path.
    ReverseJob j = job(m_dir / "out" / "rev.ppf");
    switch (GetParam().role) {
        case Role::Source:
            j.source = thing;
            break;
        case Role::Image:
            j.image = thing;
            break;
        case Role::Destination:
            j.reversePatch = thing;
            break;
        case Role::DebugLog:
            j.debugLog = thing;
            break;
    }
    // The message must hold both the quoted path and the reason. Running the job twice is sound
    // because the first call has checked that nothing in the folder changed.
    expectRefused(j, "\"" + thing.string() + "\"");
    expectRefused(j, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotARegularFile, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileKindsFixture, UnreadableInputsAreReported) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files without read permission; the denied open is covered by fault injection";
    }
    ASSERT_EQ(::chmod((m_dir / "game.bin").c_str(), 0200), 0);
    expectRefused(job(m_dir / "out" / "rev.ppf"), "Cannot open \"" + (m_dir / "game.bin").string() + "\"");
    // The image is made readable again first, so that the patch is the only input that cannot be
    // opened in the second run.
    ASSERT_EQ(::chmod((m_dir / "game.bin").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((m_dir / "fix.ppf").c_str(), 0200), 0);
    expectRefused(job(m_dir / "out" / "rev.ppf"), "Cannot open \"" + (m_dir / "fix.ppf").string() + "\"");
}

}  // namespace
}  // namespace tolvane::engine
