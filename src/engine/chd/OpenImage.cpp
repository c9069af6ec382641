#include "engine/chd/OpenImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "engine/chd/ChdHeader.h"
#include "engine/chd/ChdImage.h"
#include "engine/cue/CueImage.h"
#include "engine/ecm/EcmImage.h"
#include "engine/io/CueSheet.h"
#include "engine/io/Error.h"

namespace tolvane::engine::chd {

bool isChdImage(const File& file) {
    // Eight bytes that only choose the reader, read past the system-call table: a failure here means "not a CHD",
    // and the reader chosen then meets it again where its reads report it. The reads that count, and the
    // faults tests inject into them, all come after.
    std::array<std::uint8_t, ChdHeader::kMagic.size()> start{};
    const ssize_t got = ::pread(file.descriptor(), start.data(), start.size(), 0);
    return got == static_cast<ssize_t>(start.size()) && hasChdMagic(start);
}

bool isEcmImage(const File& file) {
    return ecm::isEcmImage(file);
}

bool holdsDisc(const File& file) {
    return isChdImage(file) || isEcmImage(file);
}

namespace {

std::string named(const std::string& name) {
    return engine::quoted(std::filesystem::path(name));
}

// Said so that the user can give the track file the patch is for: a sheet of many tracks has its names cut short.
std::string cueSheetRefusal(const std::filesystem::path& image, const CueSheet& sheet, std::string_view format) {
    constexpr std::size_t kNamed = 3;
    const std::vector<std::string>& files = sheet.files;
    std::string text = quoted(image) + " is a CUE sheet, and " + std::string(format) +
                       " patches apply to a file's own bytes, not to the disc a sheet describes: give ";
    if (files.size() == 1) {
        return text + "the track file it names instead, " + named(files.front()) + ".";
    }
    text += files.size() > kNamed + 1 ? "one of the " + std::to_string(files.size()) + " track files it names instead: "
                                      : std::string("one of the track files it names instead: ");
    const std::size_t shown = files.size() > kNamed + 1 ? kNamed : files.size();
    for (std::size_t i = 0; i < shown; ++i) {
        text += (i == 0 ? "" : i + 1 == shown && shown == files.size() ? " or " : ", ") + named(files[i]);
    }
    if (shown < files.size()) {
        text += " and " + std::to_string(files.size() - shown) + " more";
    }
    return text + ".";
}

std::string chdRefusal(const std::filesystem::path& image, std::string_view format) {
    const std::string stem = image.stem().string();
    const std::string bin = stem + ".bin" == image.filename().string() ? stem + " (unpacked).bin" : stem + ".bin";
    return quoted(image) + " is a CHD image, and " + std::string(format) +
           " patches apply to the BIN it holds, not to its compressed bytes: unpack it first (chdman extractcd -i " +
           quoted(image) + " -o " + named(stem + ".cue") + " -ob " + named(bin) + ") and give the BIN.";
}

std::string ecmRefusal(const std::filesystem::path& image, std::string_view format) {
    return quoted(image) + " is an ECM image, and " + std::string(format) +
           " patches apply to the BIN it holds, not to its stored records: decode it to that BIN first and give the "
           "BIN.";
}

// A file open only to be looked at, closed past the system-call table too.
class SniffedFile {
public:
    SniffedFile(int fd, const std::filesystem::path& path) : m_file(fd, path) {}
    SniffedFile(const SniffedFile&) = delete;
    SniffedFile& operator=(const SniffedFile&) = delete;
    SniffedFile(SniffedFile&&) = delete;
    SniffedFile& operator=(SniffedFile&&) = delete;
    ~SniffedFile() { ::close(m_file.release()); }

    const File& file() const { return m_file; }

private:
    File m_file;
};

}  // namespace

void refuseMisreadImage(const std::filesystem::path& image, const ImageUse& use) {
    // Opened and read past the system-call table, as the reader is chosen: the command's own opens and reads, and
    // the faults tests inject into them, all come after.
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    const SniffedFile sniffed(fd, image);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    if (isChdImage(sniffed.file())) {
        if (!use.asDisc) {
            throw EngineError(chdRefusal(image, use.format), EngineError::Kind::General, EngineError::Changes::None);
        }
        return;
    }
    if (isEcmImage(sniffed.file())) {
        if (!use.asDisc) {
            throw EngineError(ecmRefusal(image, use.format), EngineError::Kind::General, EngineError::Changes::None);
        }
        return;
    }
    const std::optional<CueSheet> sheet = CueSheet::read(sniffed.file());
    if (sheet && use.asDisc) {
        // What the sheet says that cannot be read is refused here too, before a command derives names from it or
        // reads a patch against it.
        const cue::CueImage disc(sniffed.file());
        return;
    }
    if (sheet) {
        throw EngineError(cueSheetRefusal(image, *sheet, use.format), EngineError::Kind::General,
                          EngineError::Changes::None);
    }
}

ImageKind imageKind(const File& file) {
    if (isChdImage(file)) {
        return ImageKind::Chd;
    }
    if (isEcmImage(file)) {
        return ImageKind::Ecm;
    }
    return CueSheet::read(file) ? ImageKind::CueSheet : ImageKind::Plain;
}

ImageReader openImageReader(File file, ImageReader::Access access) {
    const ImageKind kind = imageKind(file);
    if (kind == ImageKind::Plain) {
        return ImageReader(std::move(file), access);
    }
    if (kind == ImageKind::CueSheet) {
        auto disc = std::make_unique<cue::CueImage>(file);
        return ImageReader(std::move(file), std::move(disc));
    }
    // The source reads through a descriptor of its own on the same open file, so that the reader keeps the one it
    // was given.
    const int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        throw EngineError("Cannot read " + quoted(file.path()) + ": " + std::strerror(error) + ".");
    }
    File own(fd, file.path());
    if (kind == ImageKind::Ecm) {
        return ImageReader(std::move(file), std::make_unique<ecm::EcmImage>(std::move(own)));
    }
    return ImageReader(std::move(file), std::make_unique<ChdImage>(std::move(own)));
}

}  // namespace tolvane::engine::chd
