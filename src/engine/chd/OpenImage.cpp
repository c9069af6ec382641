#include "engine/chd/OpenImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/chd/ChdHeader.h"
#include "engine/chd/ChdImage.h"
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

ImageReader openImageReader(File file, ImageReader::Access access) {
    if (!isChdImage(file)) {
        return ImageReader(std::move(file), access);
    }
    // The source reads through a descriptor of its own on the same open file, so that the reader keeps the one it
    // was given.
    const int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        throw EngineError("Cannot read " + quoted(file.path()) + ": " + std::strerror(error) + ".");
    }
    File own(fd, file.path());
    return ImageReader(std::move(file), std::make_unique<ChdImage>(std::move(own)));
}

}  // namespace tolvane::engine::chd
