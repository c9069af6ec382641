#include "engine/patch/Layout.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cctype>
#include <string>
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

// The CRC-32 of the file's first `size` bytes, of all of them where `size` is -1.
std::uint32_t crcOf(const File& file, std::int64_t size = -1) {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    std::uint32_t crc = 0;
    if (size < 0) {
        size = file.size();
    }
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

constexpr std::int64_t kPregapBytes = std::int64_t{150} * 2352;
// The most tracks a disc has past its first, each of which may have a pregap.
constexpr std::int64_t kMostPregaps = 98;

std::string listed(const std::vector<unsigned>& numbers) {
    std::string text;
    for (const unsigned number : numbers) {
        text += (text.empty() ? "" : ", ") + std::to_string(number);
    }
    return (numbers.size() == 1 ? "track " : "tracks ") + text;
}

// Pregaps of a sheet's tracks: their bytes, and the tracks that have one.
struct Pregaps {
    std::int64_t bytes = 0;
    std::vector<unsigned> tracks;
};

Pregaps pregapsOf(const image::SheetDisc& disc, std::int64_t image::SheetTrackExtent::*which) {
    Pregaps pregaps;
    for (const image::SheetTrackExtent& track : disc.tracks) {
        if (track.*which > 0) {
            pregaps.bytes += track.*which;
            pregaps.tracks.push_back(track.number);
        }
    }
    return pregaps;
}

// What the sizes of `disc`'s layouts tell of a patch made for a file of `claimed` bytes where the image holds
// `imageSize`; `sheet` names the sheet where it is not the image itself (one beside a plain BIN). Empty where they
// tell nothing.
std::string discNote(std::int64_t claimed, std::int64_t imageSize, const image::SheetDisc& disc,
                     const std::string& sheet) {
    const std::string its = sheet.empty() ? "" : " of " + sheet + " beside it";
    const Pregaps inFiles = pregapsOf(disc, &image::SheetTrackExtent::pregapInFile);
    const Pregaps lines = pregapsOf(disc, &image::SheetTrackExtent::pregapLine);
    if (imageSize == disc.size) {
        if (inFiles.bytes > 0 && claimed == disc.size - inFiles.bytes) {
            return std::to_string(inFiles.bytes) + " bytes more are the pregaps (INDEX 00 to INDEX 01) that " +
                   listed(inFiles.tracks) + its + " have in their files; a merge that drops them makes a disc of " +
                   std::to_string(claimed) +
                   " bytes, each later track starting that much earlier: the patch was most likely made for such a "
                   "merge, and not for this disc";
        }
        if (lines.bytes > 0 && claimed == disc.size + lines.bytes) {
            return "it lacks " + std::to_string(lines.bytes) + " bytes, the pregaps that the PREGAP lines" + its +
                   " give " + listed(lines.tracks) + ", in no file; a merge that writes them makes a disc of " +
                   std::to_string(claimed) +
                   " bytes, each later track starting that much later: the patch was most likely made for such a "
                   "merge, and not for this disc";
        }
        std::vector<unsigned> sameBytes;
        for (const image::SheetTrackExtent& track : disc.tracks) {
            const bool shared = std::count_if(disc.tracks.begin(), disc.tracks.end(),
                                              [&](const auto& other) { return other.file == track.file; }) > 1;
            if (shared && track.bytes == claimed) {
                sameBytes.push_back(track.number);
            }
        }
        if (!sameBytes.empty()) {
            return listed(sameBytes) + (sheet.empty() ? "" : " of " + sheet) + " in a file with other tracks " +
                   (sameBytes.size() == 1 ? "has" : "have") + " that size: the patch was most likely made for " +
                   (sameBytes.size() == 1 ? "that track's file" : "one of those tracks' files") +
                   " alone, which a sheet with a file per track has";
        }
    }
    if (sheet.empty() || (imageSize != disc.size && imageSize != disc.size - inFiles.bytes)) {
        return "";
    }
    if (imageSize != disc.size && claimed == disc.size) {
        return std::to_string(inFiles.bytes) + " bytes less than the disc of " + sheet +
               " beside it, which are the pregaps (INDEX 00 to INDEX 01) that " + listed(inFiles.tracks) +
               " have in their files: the BIN is most likely a merge of that disc that dropped them, each later "
               "track starting that much earlier, and the patch was made for the disc with them, which the sheet "
               "reads";
    }
    std::vector<unsigned> sameSize;
    for (std::size_t i = 0; i < disc.files.size() && disc.files.size() > 1; ++i) {
        std::error_code failed;
        const auto size = std::filesystem::file_size(disc.files[i], failed);
        const auto first = std::find_if(disc.tracks.begin(), disc.tracks.end(),
                                        [&](const image::SheetTrackExtent& track) { return track.file == i; });
        if (!failed && static_cast<std::int64_t>(size) == claimed && first != disc.tracks.end()) {
            sameSize.push_back(first->number);
        }
    }
    if (!sameSize.empty()) {
        return "the " + std::string(sameSize.size() == 1 ? "file of " : "files of ") + listed(sameSize) + its +
               (sameSize.size() == 1 ? " has" : " have") + " that size: the patch was most likely made for " +
               (sameSize.size() == 1 ? "that file" : "one of them") + " alone, which the sheet reads";
    }
    return "";
}

// The sheets in the folder of the plain file `image` (their names end in ".cue"), in the order of their names.
std::vector<std::filesystem::path> sheetsBeside(const std::filesystem::path& image) {
    std::vector<std::filesystem::path> sheets;
    std::error_code failed;
    const std::filesystem::path folder = image.parent_path().empty() ? "." : image.parent_path();
    for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        std::string ending = it->path().extension().string();
        std::transform(ending.begin(), ending.end(), ending.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::error_code notRegular;
        if (ending == ".cue" && it->is_regular_file(notRegular) && !notRegular) {
            sheets.push_back(it->path());
        }
    }
    std::sort(sheets.begin(), sheets.end());
    return sheets;
}

// What the sizes tell of a patch made for a file of a size that the plain file `image` (of `imageSize` bytes, open
// as `imageFile`) does not have: by a sheet beside it whose disc it is, or is less its pregaps; by the CRC-32 the
// patch names, where the file begins with what it fits; by the sizes alone, where they are pregaps apart. Empty where
// nothing tells.
std::string binNote(const std::filesystem::path& image, const File& imageFile, const SourceClaim& claim,
                    std::int64_t imageSize) {
    const std::int64_t claimed = claim.sizes.front();
    for (const std::filesystem::path& path : sheetsBeside(image)) {
        std::optional<image::SheetDisc> disc;
        try {
            disc = image::sheetDisc(File::openForReading(path));
        } catch (const EngineError&) {
            continue;
        }
        if (!disc) {
            continue;
        }
        if (std::string note = discNote(claimed, imageSize, *disc, quoted(path)); !note.empty()) {
            return note;
        }
    }
    // The patch's CRC-32s of the files it fits, held against as many of the image's first bytes: a merged BIN begins
    // with track 1's file.
    for (std::size_t i = 0; i < claim.sizes.size() && i < claim.crcs.size(); ++i) {
        if (claim.sizes[i] < imageSize && crcOf(imageFile, claim.sizes[i]) == claim.crcs[i]) {
            return "its first " + std::to_string(claim.sizes[i]) + " bytes have the CRC-32 the patch names for its " +
                   (i == 0 ? "source" : "target") +
                   ": the patch was most likely made for the file of the track that begins the disc, which a sheet "
                   "with a file per track has";
        }
    }
    const std::int64_t apart = claimed > imageSize ? claimed - imageSize : imageSize - claimed;
    if (apart % kPregapBytes == 0 && apart / kPregapBytes <= kMostPregaps) {
        const std::int64_t pregaps = apart / kPregapBytes;
        return "they are " + std::to_string(pregaps) + " x " + std::to_string(kPregapBytes) + " bytes apart, " +
               (pregaps == 1 ? "the 2-second pregap (150 frames) of one track"
                             : "the 2-second pregaps (150 frames) of " + std::to_string(pregaps) + " tracks") +
               ": a merge that dropped the pregaps, or one that kept them, gives sizes so far apart";
    }
    return "";
}

std::string saidSize(const SourceClaim& claim) {
    return std::string(claim.sizesMade ? "the patch makes a file of " : "the patch was made for a file of ") +
           std::to_string(claim.sizes.front()) + " bytes";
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
        // A plain file that the patch's source size does not fit: a sheet beside it, or the sizes alone, may tell the
        // layout the patch was made for. A VCDIFF patch names only its output's size, which a hack may change.
        if (!claim.sizes.empty() && !claim.sizesMade) {
            const std::int64_t size = imageFile.size();
            if (!saysSize(claim, size) && image::isPlainFile(image::kindOf(imageFile))) {
                if (const std::string note = binNote(image, imageFile, claim, size); !note.empty()) {
                    fit.note = saidSize(claim) + ", and " + quoted(image) + " holds " + std::to_string(size) + "; " +
                               note + ".";
                }
            }
        }
        return fit;
    }
    std::vector<const image::SheetFile*> fitting;
    if (!claim.sizes.empty()) {
        ImageReader disc = image::openImage(imageFile.duplicate(), ImageReader::Access::PositionedReads);
        if (saysSize(claim, disc.size())) {
            return fit;
        }
        for (const image::SheetFile& file : files) {
            if (saysSize(claim, file.size) && file.size >= claim.reach) {
                fitting.push_back(&file);
            }
        }
        const bool noneOfTheSize = fitting.empty();
        if (fitting.empty() && !claim.sizesMade) {
            if (const std::optional<image::SheetDisc> sheet = image::sheetDisc(imageFile)) {
                if (const std::string note = discNote(claim.sizes.front(), disc.size(), *sheet, ""); !note.empty()) {
                    fit.note = saidSize(claim) + ", and the merged disc of " + quoted(image) + " holds " +
                               std::to_string(disc.size()) + "; " + note + ".";
                }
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
                const std::uint32_t crc = crcOf(image::openSheetFile(file->path));
                return std::find(claim.crcs.begin(), claim.crcs.end(), crc) == claim.crcs.end();
            });
        }
        if (fitting.size() > 1 && !claim.checkBytes.empty()) {
            std::erase_if(fitting, [&](const image::SheetFile* file) {
                const File opened = image::openSheetFile(file->path);
                return !holdsCheckBytes(claim, file->size, [&](std::int64_t at, std::span<std::uint8_t> out) {
                    opened.readExactlyAt(at, out);
                });
            });
        }
        const auto holds = [&](const image::SheetFile& file) {
            const File opened = image::openSheetFile(file.path);
            return claim.holds(file.size,
                               [&](std::int64_t at, std::span<std::uint8_t> out) { opened.readExactlyAt(at, out); });
        };
        if (fitting.size() > 1 && claim.holds) {
            std::erase_if(fitting, [&](const image::SheetFile* file) { return !holds(*file); });
        }
        // A patch that makes a file of no layout's size (a track grown or cut): the one file its check holds on, where
        // the merged disc's bytes fail it (track 1's file, which begins the disc, holds wherever the disc does).
        if (noneOfTheSize && claim.holds && disc.size() >= claim.reach &&
            !claim.holds(disc.size(), [&](std::int64_t at, std::span<std::uint8_t> out) { disc.read(at, out); })) {
            for (const image::SheetFile& file : files) {
                if (file.size >= claim.reach && holds(file)) {
                    fitting.push_back(&file);
                }
            }
        }
    } else if (!claim.checkBytes.empty()) {
        ImageReader disc = image::openImage(imageFile.duplicate(), ImageReader::Access::PositionedReads);
        if (holdsCheckBytes(claim, disc.size(),
                            [&](std::int64_t at, std::span<std::uint8_t> out) { disc.read(at, out); })) {
            return fit;
        }
        for (const image::SheetFile& file : files) {
            const File opened = image::openSheetFile(file.path);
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
