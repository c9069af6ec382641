// DATs inside a zip archive, through libzip. A zip says how big each member is; that claim is held to the caps
// before a byte is allocated for it, and the member is inflated only as far as its claim and one byte past it, so a
// member that inflates to more, or to less, is refused without being inflated whole.

#include <zip.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dat/DatText.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace tolvane::engine::dat {

namespace {

// Deflate makes at most 1032 bytes of a byte of its stream; the slack is for the smallest members.
constexpr std::uint64_t kMostDeflateRatio = 1032;
constexpr std::uint64_t kRatioSlack = 1024;

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& what) {
    throw EngineError(datProblem(path, 0, what), EngineError::Kind::General, EngineError::Changes::None);
}

// zip_discard closes the archive without writing anything back and, unlike zip_close, has no
// failure to report, which suits a destructor.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// Rounds down to whole MiB, which is exact for the two caps it is used on.
std::string mib(std::uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

// Returns exactly stat.size bytes or throws. The buffer is allocated from the claim at once, so
// the caller must have held stat.size to the cap already. The member is closed on every way out,
// before the archive it belongs to.
std::vector<std::uint8_t> inflate(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat,
                                  const std::filesystem::path& name) {
    std::vector<std::uint8_t> bytes(stat.size);
    const Member member(zip_fopen_index(archive, index, 0));
    if (!member) {
        refuse(name, std::string("cannot be read from the archive: ") + zip_strerror(archive));
    }
    std::uint64_t got = 0;
    // zip_fread may return fewer bytes than asked for, so reading goes on until the claim is
    // filled. A member claiming 0 bytes skips the loop and goes straight to the check past the
    // end.
    while (got < bytes.size()) {
        const zip_int64_t read = zip_fread(member.get(), bytes.data() + got, bytes.size() - got);
        if (read < 0) {
            refuse(name, std::string("cannot be read from the archive: ") + zip_file_strerror(member.get()));
        }
        // Zero means the member's data has ended. Without this case a member shorter than its
        // claim would keep the loop running forever.
        if (read == 0) {
            refuse(name,
                   "inflates to " + std::to_string(got) + " bytes where the archive says " + std::to_string(stat.size));
        }
        got += static_cast<std::uint64_t>(read);
    }
    // The buffer is full, so one more byte is asked for: getting it means the claim was too small,
    // 0 is the proper end, and a negative result is an error libzip met at the end of the data.
    std::uint8_t past = 0;
    const zip_int64_t more = zip_fread(member.get(), &past, 1);
    if (more > 0) {
        refuse(name, "inflates to more than the " + std::to_string(stat.size) + " bytes the archive says");
    }
    if (more < 0) {
        refuse(name, std::string("cannot be read from the archive: ") + zip_file_strerror(member.get()));
    }
    return bytes;
}

// Works in two passes: the first collects the members named like DATs and checks them, the second
// inflates and parses them in archive order. One refusal in either pass throws away the whole
// archive's result.
std::vector<LoadedDat> readArchive(zip_t* archive, const std::filesystem::path& path) {
    // Every member's claim is checked, and the claims added up, before the first one is inflated.
    struct Listed {
        zip_uint64_t index;
        zip_stat_t stat;
        std::filesystem::path name;
    };
    std::vector<Listed> members;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::uint64_t claimed = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks in `valid` which fields it filled in, so a field's bit is tested before the
        // field is relied on.
        if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
            refuse(path, std::string("a member of the archive cannot be read: ") + zip_strerror(archive));
        }
        const std::string inner = stat.name;
        // Folder entries end in a slash. They and members with other extensions are passed over
        // before the checks below, so a large or encrypted file that is no DAT does not stop the
        // load.
        if (inner.ends_with('/') || !datName(inner)) {
            continue;
        }
        // The member's name is joined to the archive's path, giving the "archive.zip/inner.dat"
        // form that messages and DatSource use.
        const std::filesystem::path name = path / inner;
        if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
            refuse(name, "the archive does not say how big it is");
        }
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
            refuse(name, "it is encrypted");
        }
        if (stat.size > kMaxDatBytes) {
            refuse(name, "the archive says it holds " + std::to_string(stat.size) + " bytes, more than the " +
                             mib(kMaxDatBytes) + " a DAT is read to");
        }
        const bool deflated = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method == ZIP_CM_DEFLATE;
        // The slack is taken off first, and the size test before it keeps that unsigned
        // subtraction from wrapping. A claim of 1000000 bytes gives (1000000 - 1024) / 1032 = 968,
        // so 967 compressed bytes are refused and 968 pass.
        if (deflated && stat.size > kRatioSlack && (stat.size - kRatioSlack) / kMostDeflateRatio > stat.comp_size) {
            refuse(name, "the archive says it inflates " + std::to_string(stat.comp_size) + " bytes to " +
                             std::to_string(stat.size) + ", more than deflate makes of them");
        }
        // The sum cannot wrap: each size is at most 512 MiB by now, and the total is tested after
        // each addition. Two members of 512 MiB reach the cap exactly and pass; one more byte is
        // refused.
        claimed += stat.size;
        if (claimed > kMaxZipBytes) {
            refuse(path, "its DATs hold more than the " + mib(kMaxZipBytes) + " an archive is read to");
        }
        members.push_back({index, stat, name});
    }
    if (members.empty()) {
        refuse(path, "the archive holds no DAT file (.dat or .xml)");
    }
    std::vector<LoadedDat> dats;
    for (const auto& [index, stat, name] : members) {
        // The buffer belongs to this turn of the loop, so one inflated DAT is held at a time, and
        // parseDat is free to overwrite it.
        std::vector<std::uint8_t> bytes = inflate(archive, index, stat, name);
        ParsedDat dat = parseDat(bytes, name);
        dats.emplace_back(DatSource{name, std::move(dat.name)}, std::move(dat.games));
    }
    return dats;
}

}  // namespace

// Fewer than four bytes are no zip, and the signature must stand at the very start: an archive
// with other data in front of it is not recognised.
bool looksLikeZip(std::span<const std::uint8_t> start) {
    // A local file header, or the end record of an archive with no members.
    return start.size() >= 4 && start[0] == 'P' && start[1] == 'K' &&
           ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
}

// Only the last extension counts and only A to Z are folded, whatever the locale: "Set.DAT" is
// taken, "set.dat.zip" is not. A file called just ".dat" has no extension to std::filesystem and
// is not taken either.
bool datName(const std::filesystem::path& name) {
    std::string extension = name.extension().string();
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return extension == ".dat" || extension == ".xml";
}

std::vector<LoadedDat> readZipFile(const std::filesystem::path& path) {
    int error = 0;
    // ZIP_CHECKCONS has libzip do extra consistency checks on the archive and fail to open it if
    // they do not hold.
    const Archive archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        // The text belongs to the error object, so it is copied before zip_error_fini frees it,
        // and the object is released before refuse() throws.
        const std::string text = zip_error_strerror(&why);
        zip_error_fini(&why);
        refuse(path, "not a zip archive that can be read: " + text);
    }
    return readArchive(archive.get(), path);
}

std::vector<LoadedDat> readZipBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    zip_error_t why;
    zip_error_init(&why);
    // The 0 tells libzip not to free the buffer. It reads from `bytes` in place, so they must stay
    // alive and unchanged until the archive is closed, which happens before this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &why);
    zip_t* opened = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &why);
    if (opened == nullptr) {
        // A successful open hands the source over to the archive, which frees it when discarded.
        // After a failed open it is still ours, so it is freed here and nowhere else.
        if (source != nullptr) {
            zip_source_free(source);
        }
        const std::string text = zip_error_strerror(&why);
        zip_error_fini(&why);
        refuse(path, "not a zip archive that can be read: " + text);
    }
    zip_error_fini(&why);
    // Owned from here on, so the archive and its source are released even when readArchive throws.
    const Archive archive(opened);
    return readArchive(archive.get(), path);
}

}  // namespace tolvane::engine::dat
