/*
 * Lists the combinations of patch format, image kind and command that the contract tests run, and
 * builds a folder ready for each. ContractFolder writes a disc, turns it into the row's image
 * kind, and makes a patch with the same changes for whichever format is asked. It then works out
 * the command line, the files that only get read and the files that get written, and gives every
 * output known old content. restore brings the outputs back to that content and removes what a run
 * added, so one folder can serve several runs.
 */
#include "support/ContractRows.h"

#include <algorithm>
#include <cctype>

#include "support/ChdDiscs.h"
#include "support/EcmReference.h"
#include "support/ReferencePatches.h"
#include "support/VcdiffBuilder.h"

namespace tolvane::testing {

namespace fs = std::filesystem;

namespace {

constexpr Format kFormats[] = {Format::Ppf, Format::Ips, Format::Ups, Format::Bps, Format::Vcdiff};

std::vector<ContractRow> makeRows() {
    std::vector<ContractRow> rows;
    // This loop gives each format 13 rows: eight for reverse and apply to a copy over four image
    // kinds, one reverse without a log, and four in place. Over five formats that is 65.
    for (const Format format : kFormats) {
        for (const ImageKind kind : {ImageKind::Bin, ImageKind::Chd, ImageKind::CueSheet, ImageKind::Ecm}) {
            rows.push_back({format, kind, Writing::Reverse, {}});
            rows.push_back({format, kind, Writing::ApplyToACopy, {}});
        }
        rows.push_back({format, ImageKind::Bin, Writing::ReverseWithoutLog, {}});
        for (const ImageKind kind : {ImageKind::Bin, ImageKind::Chd, ImageKind::CueSheet, ImageKind::Ecm}) {
            rows.push_back({format, kind, Writing::ApplyInPlace, {}});
        }
    }
    // A new image of another kind, written by the output kind's writer: from a PPF patch, whose records are laid
    // over the disc as it is read, and from an IPS patch, whose patched disc goes through a file of its own first.
    for (const Format format : {Format::Ppf, Format::Ips}) {
        rows.push_back({format, ImageKind::CueSheet, Writing::ApplyToASheet, {}});
        for (const ImageKind kind : {ImageKind::CueSheet, ImageKind::Ecm}) {
            rows.push_back({format, kind, Writing::ApplyToAnEcm, {}});
            rows.push_back({format, kind, Writing::ApplyToAChd, {}});
        }
    }
    // add-undo reads a PPF patch (it writes PPF 3.0 with undo data); the other formats have no undo data to add.
    for (const ImageKind kind : {ImageKind::Bin, ImageKind::Chd, ImageKind::CueSheet, ImageKind::Ecm}) {
        rows.push_back({Format::Ppf, kind, Writing::AddUndo, {}});
    }
    // The undo of a VCDIFF patch compressed on its way out.
    rows.push_back({Format::Vcdiff, ImageKind::Bin, Writing::Reverse, {"--lzma"}});
    // The EDC options: a reverse that first makes the patched disc in a file of its own to find the sectors the patch
    // changes, and an apply that makes again the codes the patch breaks.
    rows.push_back({Format::Ips, ImageKind::Bin, Writing::Reverse, {"--with-edc"}});
    rows.push_back({Format::Ups, ImageKind::Bin, Writing::Reverse, {"--with-edc"}});
    rows.push_back({Format::Ips, ImageKind::Bin, Writing::ApplyToACopy, {"--fix-edc"}});
    // In place on a sheet over an ECM image: the data track's image and the audio track's BIN moved into place
    // together.
    for (const Format format : {Format::Ppf, Format::Ips}) {
        rows.push_back({format, ImageKind::CueOverEcm, Writing::ApplyInPlace, {}});
    }
    // The codes made again inside a packed image: the hunks of a CHD, the records of an ECM image.
    for (const Format format : {Format::Ppf, Format::Ips}) {
        rows.push_back({format, ImageKind::Chd, Writing::ApplyInPlace, {"--fix-edc"}});
        rows.push_back({format, ImageKind::Chd, Writing::ApplyToACopy, {"--fix-edc"}});
        rows.push_back({format, ImageKind::Ecm, Writing::ApplyInPlace, {"--fix-edc"}});
        rows.push_back({format, ImageKind::Ecm, Writing::ApplyToAnEcm, {"--fix-edc"}});
        rows.push_back({format, ImageKind::CueSheet, Writing::ApplyToAChd, {"--fix-edc"}});
    }
    return rows;
}

// The name serves both the test names and, in lower case, the file extension, so a change here
// changes the files the tests write.
const char* formatName(Format format) {
    switch (format) {
        case Format::Ppf:
            return "Ppf";
        case Format::Ips:
            return "Ips";
        case Format::Ups:
            return "Ups";
        case Format::Bps:
            return "Bps";
        case Format::Vcdiff:
            return "Vcdiff";
    }
    // Reached only by a value outside the enumeration. With no default label above, compilers can
    // warn when a new format has no case.
    return "";
}

std::string extension(Format format) {
    std::string name = formatName(format);
    // The character goes through unsigned char because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return "." + name;
}

const char* kindName(ImageKind kind) {
    switch (kind) {
        case ImageKind::Bin:
            return "Bin";
        case ImageKind::Chd:
            return "Chd";
        case ImageKind::CueSheet:
            return "Cue";
        case ImageKind::Ecm:
            return "Ecm";
        case ImageKind::CueOverEcm:
            return "CueOverEcm";
    }
    return "";
}

const char* commandName(Writing command) {
    switch (command) {
        case Writing::Reverse:
            return "Reverse";
        case Writing::ReverseWithoutLog:
            return "ReverseWithoutLog";
        case Writing::ApplyToACopy:
            return "ApplyToACopy";
        case Writing::ApplyInPlace:
            return "ApplyInPlace";
        case Writing::AddUndo:
            return "AddUndo";
        case Writing::ApplyToASheet:
            return "ApplyToASheet";
        case Writing::ApplyToAnEcm:
            return "ApplyToAnEcm";
        case Writing::ApplyToAChd:
            return "ApplyToAChd";
    }
    return "";
}

// A disc as a dump keeps it: a Mode 1 track with its codes and an audio track, 2 MiB and more, so that a run
// reports progress many times and its outputs take many writes.
constexpr std::uint32_t kDataFrames = 800;
// The data track takes 1,881,600 bytes and the audio track 470,400, so the disc has 2,352,000
// bytes and spans three windows of 1 MiB, the last one 254,848 bytes long.
constexpr std::uint32_t kAudioFrames = 200;

// The changes every patch makes: 200 bytes every 4 KiB, hundreds of records, none crossing a MiB (a VCDIFF window's
// edge).
struct Change {
    // An offset in the whole disc, all tracks joined, not in one track's file. The bytes replace
    // as many old ones, so the disc keeps its size.
    std::size_t at;
    Bytes bytes;
};

// Gives the changes in rising order without overlap, which the BPS and VCDIFF builders below rely
// on. Each lies at 1000 to 1199 of its 4 KiB block, and a MiB is a whole number of such blocks, so
// none crosses one. The strict comparison leaves at least one unchanged byte after the last
// change.
std::vector<Change> changesFor(std::size_t size) {
    std::vector<Change> changes;
    for (std::size_t at = 1000; at + 200 < size; at += 4096) {
        changes.push_back({at, randomBytes(200, static_cast<std::uint32_t>(at))});
    }
    return changes;
}

Bytes ppfPatch(std::size_t size, const std::vector<Change>& changes) {
    PatchBuilder patch;
    patch.imageSize(static_cast<std::uint32_t>(size));
    for (const Change& c : changes) {
        // Only the position and the new bytes are handed over, not the old ones.
        patch.record(static_cast<std::int64_t>(c.at), c.bytes);
    }
    return patch.build();
}

// IPS stores offsets in 24 bits, and the offset 0x454F46 would read as its end mark "EOF". The
// last change, at 2,348,008, lies below both limits.
Bytes ipsPatch(const std::vector<Change>& changes) {
    IpsBuilder patch;
    for (const Change& c : changes) {
        patch.record(static_cast<std::uint32_t>(c.at), c.bytes);
    }
    return patch.build();
}

// Alternates unchanged stretches with new bytes, done being the end of what is already described.
// The first change makes a read of 1000 bytes and 200 new ones; the next, at 5096, starts with a
// read of 3896.
Bytes bpsPatch(const Bytes& image, const std::vector<Change>& changes) {
    BpsBuilder patch(image);
    std::size_t done = 0;
    for (const Change& c : changes) {
        // A BPS action stores its length less one, so a stretch of zero bytes cannot be written
        // and is left out.
        if (c.at > done) {
            patch.sourceRead(c.at - done);
        }
        patch.targetRead(c.bytes);
        done = c.at + c.bytes.size();
    }
    // Covers the rest of the disc after the last change; without it the target would end too
    // early.
    patch.sourceRead(image.size() - done);
    return patch.build();
}

// Windows of 1 MiB, each copying its own stretch of the image in place but for the changes it adds.
Bytes vcdiffPatch(const Bytes& image, const Bytes& target, const std::vector<Change>& changes) {
    const std::size_t window = std::size_t{1} << 20;
    VcdiffPatch patch;
    for (std::size_t start = 0; start < image.size(); start += window) {
        // The last window is shorter, ending where the image ends.
        const std::size_t length = std::min(window, image.size() - start);
        VcdiffWindow w;
        // The source segment is the same stretch as the target window, so a position within the
        // window is also the address to copy from.
        w.segmentLength = length;
        w.segmentPosition = start;
        w.targetLength = length;
        std::size_t done = 0;
        for (const Change& c : changes) {
            // Testing the start alone is enough to place a change, since none crosses a window's
            // edge.
            if (c.at < start || c.at >= start + length) {
                continue;
            }
            // Positions are relative to the window: the change at 1,049,576 is at 1000 in the
            // second window.
            const std::size_t at = c.at - start;
            if (at > done) {
                // The instruction and its size go into one section and the address into another.
                // The reader takes them from each in turn, so the order of these calls must match
                // across both.
                w.inst.push_back(kCopySelf);
                putVcdiffNumber(w.inst, at - done);
                putVcdiffNumber(w.addr, done);
            }
            w.inst.push_back(kAddSized);
            putVcdiffNumber(w.inst, c.bytes.size());
            w.data.insert(w.data.end(), c.bytes.begin(), c.bytes.end());
            done = at + c.bytes.size();
        }
        // The tail after the last change is copied too, as the instructions must make up exactly
        // targetLength bytes.
        if (length > done) {
            w.inst.push_back(kCopySelf);
            putVcdiffNumber(w.inst, length - done);
            putVcdiffNumber(w.addr, done);
        }
        // The checksum covers what the window produces, so it is taken from the patched bytes and
        // not from the image.
        w.checksumOf(Bytes(target.begin() + static_cast<std::ptrdiff_t>(start),
                           target.begin() + static_cast<std::ptrdiff_t>(start + length)));
        patch.windows.push_back(w);
    }
    return patch.build();
}

}  // namespace

const std::vector<ContractRow>& contractRows() {
    // Built on the first call and kept for the whole run, so references to rows stay valid.
    static const std::vector<ContractRow> rows = makeRows();
    return rows;
}

// Joins format, kind, command and options into a test name, with only letters and digits taken
// from the options, as GoogleTest names need. An IPS row on a BIN with "--with-edc" becomes
// "IpsBinReverseWithedc". Two rows must not share a name, so options that differ only in
// punctuation would clash.
std::string rowName(const ContractRow& row) {
    std::string name = std::string(formatName(row.format)) + kindName(row.kind) + commandName(row.command);
    for (const std::string& option : row.extra) {
        std::string word;
        for (const char c : option) {
            if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                word += c;
            }
        }
        // An option with no letter or digit leaves nothing to capitalise.
        if (!word.empty()) {
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        }
        name += word;  // "--lzma" as "Lzma"
    }
    return name;
}

void PrintTo(const ContractRow& row, std::ostream* os) {
    *os << rowName(row);
}

bool needsChdman(const ContractRow& row) {
    // Only the input kind counts, since ContractFolder calls chdman just to pack the input. A row
    // that writes a CHD from a sheet does not need it here.
    return row.kind == ImageKind::Chd;
}

// The steps depend on their order: the disc is written first, the image made from it, the spare
// files removed and the patch added. Only then can the inputs be listed, before any output exists.
ContractFolder::ContractFolder(const ContractRow& row) {
    Bytes bin;
    const fs::path cue = writeDisc(
        m_dir.path(), {{"MODE1/2352", kDataFrames, Fill::Mixed}, {"AUDIO", kAudioFrames, Fill::Waveform}}, bin);
    fs::rename(cue, m_dir / "disc.cue");
    const std::vector<Change> changes = changesFor(bin.size());
    // The patched disc in full, which the UPS and VCDIFF builders need beside the original; the
    // other formats are built from the list of changes.
    Bytes target = bin;
    for (const Change& c : changes) {
        std::copy(c.bytes.begin(), c.bytes.end(), target.begin() + static_cast<std::ptrdiff_t>(c.at));
    }

    std::string image;
    switch (row.kind) {
        case ImageKind::Bin:
            image = "disc.bin";
            writeBytes(m_dir / image, bin);
            break;
        case ImageKind::Chd:
            image = "disc.chd";
            // chdman reads the sheet and its BINs from the folder, so they may be cleared away
            // only after this.
            runChdman({"createcd", "-i", (m_dir / "disc.cue").string(), "-o", (m_dir / image).string()});
            break;
        case ImageKind::CueSheet:
            image = "disc.cue";
            break;
        case ImageKind::Ecm:
            image = "disc.bin.ecm";
            writeBytes(m_dir / image, ecm::encode(bin));
            break;
        case ImageKind::CueOverEcm:
            image = "disc.cue";
            // The sheet still names track1.bin, which now exists only as track1.bin.ecm; the audio
            // track stays a plain BIN.
            writeBytes(m_dir / "track1.bin.ecm", ecm::encode(readBytes(m_dir / "track1.bin")));
            fs::remove(m_dir / "track1.bin");
            break;
    }
    // The other kinds are a single file, so the sheet and track files they came from go. A sheet
    // needs its tracks and keeps them.
    if (row.kind != ImageKind::CueSheet && row.kind != ImageKind::CueOverEcm) {
        for (const std::string& name : m_dir.entries()) {
            if (name != image) {
                fs::remove(m_dir / name);
            }
        }
    }

    const std::string patch = "hack" + extension(row.format);
    switch (row.format) {
        case Format::Ppf:
            writeBytes(m_dir / patch, ppfPatch(bin.size(), changes));
            break;
        case Format::Ips:
            writeBytes(m_dir / patch, ipsPatch(changes));
            break;
        case Format::Ups:
            writeBytes(m_dir / patch, makeUps(bin, target));
            break;
        case Format::Bps:
            writeBytes(m_dir / patch, bpsPatch(bin, changes));
            break;
        case Format::Vcdiff:
            writeBytes(m_dir / patch, vcdiffPatch(bin, target, changes));
            break;
    }

    const auto path = [this](const std::string& name) { return (m_dir / name).string(); };
    // Taken once the image and patch are in place and before any output is written, so that the
    // list holds inputs only.
    m_inputs = m_dir.entries();
    switch (row.command) {
        case Writing::Reverse:
            m_arguments = {"reverse", path(patch), path(image), path("undo" + extension(row.format)), "--debug"};
            m_outputs = {"undo" + extension(row.format), "undo-debug.txt"};
            break;
        case Writing::ReverseWithoutLog:
            m_arguments = {"reverse", path(patch), path(image), path("undo" + extension(row.format))};
            m_outputs = {"undo" + extension(row.format)};
            break;
        case Writing::ApplyToACopy: {
            // Of the four kinds used with this command, only a CHD is copied to its own kind; the
            // others are written out as a plain BIN.
            const std::string copy = row.kind == ImageKind::Chd ? "out.chd" : "out.bin";
            m_arguments = {"apply", path(image), path(patch), "-o", path(copy)};
            m_outputs = {copy};
            break;
        }
        case Writing::ApplyInPlace:
            m_arguments = {"apply", path(image), path(patch)};
            // A sheet's track files are patched; the sheet itself is read only.
            m_outputs = row.kind == ImageKind::CueSheet     ? std::vector<std::string>{"track1.bin", "track2.bin"}
                        : row.kind == ImageKind::CueOverEcm ? std::vector<std::string>{"track1.bin.ecm", "track2.bin"}
                                                            : std::vector<std::string>{image};
            // What is patched in place is an output and no longer an input. Each of these names
            // must be in the folder already, as the erase needs a match.
            for (const std::string& name : m_outputs) {
                m_inputs.erase(std::find(m_inputs.begin(), m_inputs.end(), name));
            }
            // Set only for the commands that write several files of one sheet, and named after the
            // sheet they belong to.
            if (row.kind == ImageKind::CueSheet || row.kind == ImageKind::CueOverEcm) {
                m_movesRecord = "disc.cue.tolvane-moves";
            }
            break;
        case Writing::ApplyToASheet:
            m_arguments = {"apply", path(image), path(patch), "-o", path("out.cue")};
            m_outputs = {"out.cue", "out (Track 1).bin", "out (Track 2).bin"};
            m_movesRecord = "out.cue.tolvane-moves";
            break;
        case Writing::ApplyToAnEcm:
            m_arguments = {"apply", path(image), path(patch), "-o", path("out.ecm")};
            m_outputs = {"out.ecm"};
            break;
        case Writing::ApplyToAChd:
            m_arguments = {"apply", path(image), path(patch), "-o", path("out.chd")};
            m_outputs = {"out.chd"};
            break;
        case Writing::AddUndo:
            m_arguments = {"add-undo", path(patch), path(image), path("undo.ppf")};
            m_outputs = {"undo.ppf"};
            break;
    }
    m_arguments.insert(m_arguments.end(), row.extra.begin(), row.extra.end());
    for (const std::string& name : m_outputs) {
        // In place, the old content is the image itself, which the command needs. Any other output
        // starts as a short text such as "old undo.ppf", so a test can tell an untouched file from
        // a written one.
        m_before.push_back(row.command == Writing::ApplyInPlace ? readBytes(m_dir / name) : toBytes("old " + name));
    }
    // Writes the old outputs first, so that the list of entries taken next includes them and later
    // calls do not treat them as strays.
    restore();
    m_entries = m_dir.entries();
}

void ContractFolder::restore() const {
    for (const std::string& name : m_dir.entries()) {
        const bool kept = std::find(m_entries.begin(), m_entries.end(), name) != m_entries.end();
        // The list is still empty during the constructor's own call; without this test that call
        // would remove the image and the patch.
        if (!m_entries.empty() && !kept) {
            fs::remove_all(m_dir / name);
        }
    }
    // Only outputs are written back. Inputs are left as they are, so a run that altered one is not
    // undone here.
    for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        writeBytes(m_dir / m_outputs[i], m_before[i]);
    }
}

}  // namespace tolvane::testing
