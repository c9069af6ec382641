#include "engine/patch/Layout.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"

namespace tolvane::engine {

namespace {

bool saysSize(const SourceClaim& claim, std::int64_t size) {
    return std::find(claim.sizes.begin(), claim.sizes.end(), size) != claim.sizes.end();
}

std::uint32_t crcOf(const File& file) {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    std::uint32_t crc = 0;
    const std::int64_t size = file.size();
    for (std::int64_t at = 0; at < size;) {
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(size - at, std::ssize(buffer)));
        file.readExactlyAt(at, std::span(buffer).first(length));
        crc = ::crc32_gzip_refl(crc, buffer.data(), length);
        at += static_cast<std::int64_t>(length);
    }
    return crc;
}

// Whether the bytes at the claim's check offset are the claim's; reads `read` only there.
template <typename Read>
bool holdsCheckBytes(const SourceClaim& claim, std::int64_t size, Read read) {
    const auto length = static_cast<std::int64_t>(claim.checkBytes.size());
    if (claim.checkAt + length > size) {
        return false;
    }
    std::vector<std::uint8_t> found(claim.checkBytes.size());
    read(claim.checkAt, std::span(found));
    return found == claim.checkBytes;
}

LayoutFit onFile(const image::SheetFile& file) {
    LayoutFit fit;
    fit.track = TrackLayout{file.track, file.path};
    return fit;
}

}  // namespace

LayoutFit layoutFor(const std::filesystem::path& image, const File& imageFile, const SourceClaim& claim,
                    std::optional<unsigned> track) {
    const std::vector<image::SheetFile> files = image::sheetFiles(imageFile);
    if (track) {
        if (files.empty()) {
            throw EngineError("--track chooses a track of a CUE sheet; " + quoted(image) + " is not one.",
                              EngineError::Kind::General, EngineError::Changes::None);
        }
        const auto chosen = std::find_if(files.begin(), files.end(),
                                         [&](const image::SheetFile& file) { return file.track == *track; });
        if (chosen == files.end()) {
            std::string numbers;
            for (const image::SheetFile& file : files) {
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(file.track);
            }
            throw EngineError(quoted(image) + " has no file that begins track " + std::to_string(*track) +
                                  "; its files begin tracks " + numbers + ".",
                              EngineError::Kind::General, EngineError::Changes::None);
        }
        return onFile(*chosen);
    }
    LayoutFit fit;
    if (files.empty()) {
        return fit;
    }
    std::vector<const image::SheetFile*> fitting;
    if (!claim.sizes.empty()) {
        const ImageReader disc = image::openImage(imageFile.duplicate(), ImageReader::Access::PositionedReads);
        if (saysSize(claim, disc.size())) {
            return fit;
        }
        for (const image::SheetFile& file : files) {
            if (saysSize(claim, file.size) && file.size >= claim.reach) {
                fitting.push_back(&file);
            }
        }
        if (fitting.size() != 1) {
            fit.claimedSize = claim.sizes.front();
            fit.claimedMade = claim.sizesMade;
            fit.discSize = disc.size();
            for (const image::SheetFile* file : fitting) {
                fit.sameSize.push_back(file->track);
            }
        }
        if (fitting.size() > 1 && !claim.crcs.empty()) {
            std::erase_if(fitting, [&](const image::SheetFile* file) {
                const std::uint32_t crc = crcOf(File::openForReading(file->path));
                return std::find(claim.crcs.begin(), claim.crcs.end(), crc) == claim.crcs.end();
            });
        }
        if (fitting.size() > 1 && !claim.checkBytes.empty()) {
            std::erase_if(fitting, [&](const image::SheetFile* file) {
                const File opened = File::openForReading(file->path);
                return !holdsCheckBytes(claim, file->size, [&](std::int64_t at, std::span<std::uint8_t> out) {
                    opened.readExactlyAt(at, out);
                });
            });
        }
        if (fitting.size() > 1 && claim.holds) {
            std::erase_if(fitting, [&](const image::SheetFile* file) {
                const File opened = File::openForReading(file->path);
                return !claim.holds(
                    file->size, [&](std::int64_t at, std::span<std::uint8_t> out) { opened.readExactlyAt(at, out); });
            });
        }
    } else if (!claim.checkBytes.empty()) {
        ImageReader disc = image::openImage(imageFile.duplicate(), ImageReader::Access::PositionedReads);
        if (holdsCheckBytes(claim, disc.size(),
                            [&](std::int64_t at, std::span<std::uint8_t> out) { disc.read(at, out); })) {
            return fit;
        }
        for (const image::SheetFile& file : files) {
            const File opened = File::openForReading(file.path);
            if (holdsCheckBytes(claim, file.size,
                                [&](std::int64_t at, std::span<std::uint8_t> out) { opened.readExactlyAt(at, out); })) {
                fitting.push_back(&file);
            }
        }
    }
    if (fitting.size() != 1) {
        fit.noneHoldsTheRest = fitting.empty();
        return fit;
    }
    return onFile(*fitting.front());
}

}  // namespace tolvane::engine
