/*
 * Prints what one disc image is: its kind first, then its sizes and whatever structure that kind
 * has, as labelled lines on standard output. run() lets the image layer refuse the file, opens it,
 * asks for its kind and branches: a CUE sheet, an ECM image, a plain BIN, and whatever is left is
 * opened as a CHD. Each branch builds the image object its describe function reads from, and those
 * functions only format what the object reports. Nothing is written to the image.
 */
#include "cli/ImageInfoCli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/chd/ChdImage.h"
#include "engine/cue/CueImage.h"
#include "engine/ecm/EcmImage.h"
#include "engine/image/Images.h"
#include "engine/io/File.h"

namespace tolvane::cli {

namespace {

// Two lowercase digits a byte, in the order of the bytes: 0a ff becomes "0aff". An empty span
// gives an empty string.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // Room for two digits and the terminating zero, which is all a byte can need. The 02 keeps
        // the leading zero, without which 0a would print as "a" and shift the rest of the digest.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// How many bytes a frame the tracks give the BIN: "2352", or "2048 or 2352" where their types differ.
std::string frameBytes(const std::vector<engine::chd::CdTrack>& tracks) {
    // A set drops repeats and sorts, so one track of 2048 and ten of 2352 give "2048 or 2352" in
    // whatever order the tracks come.
    std::set<std::uint32_t> sizes;
    for (const engine::chd::CdTrack& track : tracks) {
        sizes.insert(track.dataBytes);
    }
    std::string text;
    for (const std::uint32_t size : sizes) {
        text += (text.empty() ? "" : " or ") + std::to_string(size);
    }
    // The wording follows the number of different sizes, not of tracks: several tracks of one size
    // still read "2352 bytes a frame".
    return text + (sizes.size() > 1 ? " bytes a frame by the track's type" : " bytes a frame");
}

void describeChd(engine::chd::ChdImage& image) {
    using engine::chd::HunkEntry;
    const engine::chd::ChdHeader& header = image.header();
    std::cout << "Kind: CHD, version 5, " << (image.isCd() ? "a CD" : "raw data") << '\n';
    std::cout << "Size: " << image.size() << " bytes"
              << (image.isCd() ? " (the BIN it unpacks to: " + frameBytes(image.tracks()) + ", no subcode)" : "")
              << '\n';
    // The size as the CHD counts its own data. For a CD it need not equal the BIN's size on the
    // line above, which leaves subcode out.
    std::cout << "Data in the CHD: " << header.logicalBytes << " bytes in " << header.hunkCount << " hunks of "
              << header.hunkBytes << " bytes, units of " << header.unitBytes << '\n';
    std::string codecs;
    // A zero tag is an empty codec slot and is skipped; when every slot is empty the list stays
    // empty and the line says the CHD is uncompressed.
    for (const std::uint32_t tag : header.codecs) {
        if (tag != 0) {
            codecs += (codecs.empty() ? "" : ", ") + engine::chd::tagName(tag);
        }
    }
    std::cout << "Codecs: " << (codecs.empty() ? "none (uncompressed)" : codecs) << '\n';
    // Counted by printed name, so the map gives the kinds in alphabetical order, slots with the
    // same codec name share one count, and a kind no hunk has is not listed.
    std::map<std::string, std::uint32_t> kinds;
    for (const HunkEntry& entry : image.map()) {
        switch (entry.kind) {
            case HunkEntry::Stored:
                ++kinds["stored"];
                break;
            case HunkEntry::Copy:
                ++kinds["copies"];
                break;
            case HunkEntry::Zeros:
                ++kinds["unwritten"];
                break;
            // Any other kind is taken as an index into the header's codec slots: a hunk of kind 1
            // counts under the name of the second codec. A new kind that is not a slot number
            // needs its own case above.
            default:
                ++kinds[engine::chd::tagName(header.codecs[entry.kind])];
        }
    }
    std::cout << "Hunks:";
    // The first entry follows a space and the later ones a comma, as in "Hunks: copies 3, stored
    // 5".
    const char* separator = " ";
    for (const auto& [kind, count] : kinds) {
        std::cout << separator << kind << ' ' << count;
        separator = ", ";
    }
    std::cout << '\n';
    for (const engine::chd::CdTrack& track : image.tracks()) {
        // Widened before the multiplication, so that the product is worked out in 64 bits: 1000
        // frames of 2352 bytes print as 2352000.
        std::cout << "Track " << track.number << ": " << track.type << ", " << track.frames << " frames, "
                  << std::uint64_t{track.frames} * track.dataBytes << " bytes from offset " << track.binOffset << '\n';
    }
    std::cout << "Data SHA-1: " << hex(header.rawSha1) << '\n';
    std::cout << "SHA-1: " << hex(header.sha1) << '\n';
}

std::string frames(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

void describeCueSheet(const engine::cue::CueImage& image) {
    std::cout << "Kind: CUE sheet (the disc its " << image.files().size()
              << (image.files().size() == 1 ? " track file makes" : " track files make, joined in its order") << ")\n";
    std::cout << "Size: " << image.size() << " bytes\n";
    for (const engine::cue::CueImage::Track& track : image.tracks()) {
        // Track numbers below 10 get a leading zero, as CUE sheets write them. track.file is an
        // index into image.files(), since several tracks may share one file.
        std::cout << "Track " << (track.number < 10 ? "0" : "") << track.number << ": " << track.mode << ", "
                  << engine::quoted(image.files()[track.file].name) << ", " << frames(track.frames()) << " of "
                  << track.blockBytes << " bytes from offset " << track.start;
        // Shown only where INDEX 01 is not the track's start, which means that the pregap's frames
        // are in the file. The PREGAP below is the other sort, which the file does not hold, so
        // one track can show both.
        if (track.index01 != track.start) {
            std::cout << " (INDEX 01 at " << track.index01 << ", after a pregap of " << frames(track.pregapInFile())
                      << " in the file)";
        }
        if (track.pregap != 0) {
            std::cout << "; PREGAP of " << frames(track.pregap) << " not in the file";
        }
        if (track.postgap != 0) {
            std::cout << "; POSTGAP of " << frames(track.postgap) << " not in the file";
        }
        std::cout << '\n';
    }
}

void describeEcm(const engine::ecm::EcmImage& image) {
    const engine::ecm::EcmImage::Summary& s = image.summary();
    std::cout << "Kind: ECM\n";
    std::cout << "Size: " << image.size() << " bytes (the BIN it decodes to)\n";
    std::cout << "Stored: " << image.file().size() << " bytes in " << s.records << " records\n";
    std::cout << "Records: literal " << s.literalRecords << " (" << s.literalBytes << " bytes), Mode 1 "
              << s.mode1Sectors << " sectors, Mode 2 Form 1 " << s.form1Sectors << " sectors, Mode 2 Form 2 "
              << s.form2Sectors << " sectors\n";
    // Eight digits and the terminating zero. Padding keeps the width fixed: 1a2b prints as
    // 00001a2b. The value is the one the ECM file records; nothing is computed or compared here.
    char edc[9];
    std::snprintf(edc, sizeof edc, "%08x", s.edc);
    std::cout << "EDC of the decoded bytes, as recorded: " << edc << '\n';
}

}  // namespace

ImageInfoCli::ImageInfoCli(CLI::App& parent)
    : Command(parent, "image-info", "Show what kind of disc image a file is and what the commands read in it",
              "IMAGE") {
    options()
        .add_option("IMAGE", m_image, "the disc image (a BIN, a CHD, an ECM image or a CUE sheet, whatever its name)")
        ->required();
}

int ImageInfoCli::run() {
    // No patch takes part, so the use handed over is empty. A refusal is thrown, so it has to come
    // before anything is printed.
    engine::image::refuseMisreadImage(m_image, {});
    engine::File file = engine::File::openForReading(m_image);
    const engine::image::ImageKind& kind = engine::image::kindOf(file);
    if (kind.name == "CUE") {
        describeCueSheet(engine::cue::CueImage(file));
        return 0;
    }
    // ECM and CHD images take the file over by move, so nothing after that may use `file`; the
    // ECM's stored size is asked of the image instead.
    if (kind.name == "ECM") {
        const engine::ecm::EcmImage image(std::move(file));
        describeEcm(image);
        return 0;
    }
    if (engine::image::isPlainFile(kind)) {
        std::cout << "Kind: BIN (the file's own bytes)\nSize: " << file.size() << " bytes\n";
        return 0;
    }
    // Every kind not handled above ends up here, so a new image kind needs its own branch before
    // this line.
    engine::chd::ChdImage image(std::move(file));
    describeChd(image);
    return 0;
}

}  // namespace tolvane::cli
