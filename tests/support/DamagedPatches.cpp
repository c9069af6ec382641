/*
 * Builds a table of damaged patches, each row pairing a patch's bytes with the finding and the
 * exact message expected for them. PPF, IPS, UPS and BPS patches are made in memory and then cut
 * or altered; the VCDIFF one is made by running xdelta3 in a work folder. damagedPatches() calls
 * one adder per group of formats, and they append to the same vector. PPF and IPS rows state their
 * offsets as plain numbers that follow from the record sizes, so changing a record moves them. The
 * CRC and VCDIFF rows read much of what they expect from the finished patch. Messages write the
 * patch's folder as "@".
 */
#include "support/DamagedPatches.h"

#include <cstdio>

#include "support/OutsideTools.h"
#include "support/ReferencePatches.h"
#include "support/VcdiffXdelta3.h"

namespace tolvane::testing {

namespace {

using engine::PatchFinding;
using Kind = PatchFinding::Kind;

// Takes its bytes by value, so one whole patch can be cut many times. The length must not exceed
// the size: resize would then append zeros instead of cutting.
Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// PPF messages count positions from 1 and give the offset from 0 beside them: 71 becomes "position
// 72 (byte offset 71)".
std::string position(std::int64_t offset) {
    return "position " + std::to_string(offset + 1) + " (byte offset " + std::to_string(offset) + ")";
}

// The form used for IPS, UPS and BPS messages, from 0 in decimal and hex: 36 becomes "offset 36
// (0x24)". The longest text for a non-negative offset is 47 characters, which with its terminator
// just fills the buffer.
std::string offset(std::int64_t at) {
    char text[48];
    std::snprintf(text, sizeof text, "offset %lld (0x%llX)", static_cast<long long>(at),
                  static_cast<unsigned long long>(at));
    return text;
}

void addPpf(std::vector<DamagedPatch>& rows) {
    const std::string ppf = "The patch \"@/cut.ppf\" is damaged: ";
    const auto recordPast = [&](std::int64_t at, std::int64_t end, bool header) {
        return ppf + "the record at " + position(at) + (header ? " has a header" : " has data") +
               " that runs past the end of the record area at " + position(end) + ".";
    };
    // Each version's records: 4-byte offsets after a 56-byte header (1.0) or a 1084-byte one (2.0), 8-byte
    // offsets after 60 bytes (3.0); 10 and 20 bytes of data.
    const Bytes ten = randomBytes(10, 1);
    const Bytes twenty = randomBytes(20, 2);
    // Records at 56 and 56 + 5 + 10 = 71; the second ends the patch at 71 + 5 + 20 = 96.
    const Bytes v10 = PatchBuilder::ppf10().record(0x100, ten).record(0x300, twenty).build();
    // Records at 1084 and 1099, then the description block from 1124. Its markers, four bytes of
    // text and length field take 42 bytes, so the patch is 1166 bytes long.
    const Bytes v20 = PatchBuilder().imageSize(4096).record(0x100, ten).record(0x300, twenty).trailer("hack").build();
    // Records at 60 and 60 + 9 + 10 = 79, then the description block from 79 + 9 + 20 = 108 up to
    // 148.
    const Bytes v30 = PatchBuilder::ppf30().record(0x100, ten).record(0x300, twenty).trailer("hack").build();
    // The description block's length, PPF 2.0's in four bytes, PPF 3.0's in two.
    const auto withLength = [](Bytes bytes, std::int32_t length, int width) {
        // The length field is the last thing in the file and is little-endian, so byte i goes to
        // size - width + i. 2000 (0x7D0) in four bytes is D0 07 00 00, and -5 is FB FF FF FF. The
        // markers and text stay as they were; only the stated length becomes false.
        for (int i = 0; i < width; ++i) {
            bytes[bytes.size() - static_cast<std::size_t>(width - i)] = static_cast<std::uint8_t>(length >> (8 * i));
        }
        return bytes;
    };
    rows.push_back({"Ppf10CutInItsHeader",
                    "cut.ppf",
                    "PPF",
                    cut(v10, 30),
                    {.kind = Kind::ShorterThanHeader, .size = 30, .needed = 56, .version = "PPF 1.0"},
                    ppf + "it is only 30 bytes long, shorter than the PPF 1.0 header of 56 bytes."});
    // The second record starts at 71 and its data at 76, so a cut at 80 leaves 4 of its 20 bytes.
    // The finding points at the record's start, not at its data.
    rows.push_back({"Ppf10CutInARecordsData",
                    "cut.ppf",
                    "PPF",
                    cut(v10, 80),
                    {.kind = Kind::RecordDataPastEnd, .at = 71, .end = 80},
                    recordPast(71, 80, false)});
    // The 1.0 message names the version along with the header size, while this one gives the size
    // alone; the finding carries the version in both cases.
    rows.push_back({"Ppf20CutInItsHeader",
                    "cut.ppf",
                    "PPF",
                    cut(v20, 1000),
                    {.kind = Kind::ShorterThanHeader, .size = 1000, .needed = 1084, .version = "PPF 2.0"},
                    ppf + "it is only 1000 bytes long, shorter than the 1084-byte header."});
    // Two bytes past the header: the record area is not empty, but it holds less than the 5 bytes
    // of a record header.
    rows.push_back({"Ppf20CutInARecordsOffset",
                    "cut.ppf",
                    "PPF",
                    cut(v20, 1086),
                    {.kind = Kind::RecordHeaderPastEnd, .at = 1084, .end = 1086},
                    recordPast(1084, 1086, true)});
    // The first record is whole; the second one's data starts at 1104, so 6 of its 20 bytes are
    // left.
    rows.push_back({"Ppf20CutInTheSecondRecordsData",
                    "cut.ppf",
                    "PPF",
                    cut(v20, 1110),
                    {.kind = Kind::RecordDataPastEnd, .at = 1099, .end = 1110},
                    recordPast(1099, 1110, false)});
    // Without its end the description block is read as records: "@BEGI" a header whose length byte 'I' (73)
    // reaches past the cut.
    rows.push_back({"Ppf20CutInItsDescriptionBlock",
                    "cut.ppf",
                    "PPF",
                    cut(v20, 1134),
                    {.kind = Kind::RecordDataPastEnd, .at = 1124, .end = 1134},
                    recordPast(1124, 1134, false)});
    // 38 is the block without its text: 34 bytes of markers and the four-byte length. With 2000
    // bytes of text it would need 2038, but only 1166 - 1084 = 82 bytes follow the header.
    rows.push_back({"Ppf20DescriptionLongerThanTheFile",
                    "cut.ppf",
                    "PPF",
                    withLength(v20, 2000, 4),
                    {.kind = Kind::TextPastHeader, .needed = 38, .value = 2000, .version = "PPF 2.0"},
                    ppf + "its trailing description block (38 bytes with 2000 bytes of text) is more than the file "
                          "holds after its header."});
    // The four-byte length is read as signed here, so FB FF FF FF is reported as -5 and not as a
    // huge size.
    rows.push_back({"Ppf20DescriptionOfANegativeLength",
                    "cut.ppf",
                    "PPF",
                    withLength(v20, -5, 4),
                    {.kind = Kind::NegativeTextLength, .value = -5},
                    ppf + "its trailing description block gives a negative length (-5)."});
    // Records no image has bytes for: the second record's data below offset 0, or up to past 2^63 - 1.
    rows.push_back({"Ppf20RecordBelowOffset0",
                    "cut.ppf",
                    "PPF",
                    PatchBuilder().imageSize(4096).record(0x100, ten).record(-2, twenty).build(),
                    {.kind = Kind::NegativeTarget, .at = 1099, .value = -2},
                    "The patch \"@/cut.ppf\" has a record at " + position(1099) +
                        " with a negative target offset (-2); a disc image has no bytes there."});
    // Starting at kLargest - 5, 20 bytes end beyond what a signed 64-bit integer can hold. The
    // finding therefore carries the start and the length, not an end that would overflow.
    constexpr std::int64_t kLargest = 0x7FFFFFFFFFFFFFFF;
    rows.push_back({"Ppf30RecordPastTheLargestOffset",
                    "cut.ppf",
                    "PPF",
                    PatchBuilder::ppf30().record(0x100, ten).record(kLargest - 5, twenty).build(),
                    {.kind = Kind::PastLargestOffset, .at = 79, .needed = 20, .value = kLargest - 5},
                    "The patch \"@/cut.ppf\" has a record at " + position(79) + " whose 20 bytes from target offset " +
                        std::to_string(kLargest - 5) +
                        " run past the largest offset a file can have (2^63 - 1); no image has bytes there."});
    // The cut falls exactly where the first record would begin. The header is complete, so the
    // finding is a lack of records and not a short header.
    rows.push_back({"Ppf20CutAfterItsHeader",
                    "cut.ppf",
                    "PPF",
                    cut(v20, 1084),
                    {.kind = Kind::NoRecords},
                    ppf + "it holds no records."});
    // Five of the eight offset bytes are left, which would have been a full record header in the
    // older versions.
    rows.push_back({"Ppf30CutInARecordsOffset",
                    "cut.ppf",
                    "PPF",
                    cut(v30, 65),
                    {.kind = Kind::RecordHeaderPastEnd, .at = 60, .end = 65},
                    recordPast(60, 65, true)});
    // The second record's data starts at 79 + 9 = 88, so 12 of its 20 bytes are left.
    rows.push_back({"Ppf30CutInTheSecondRecordsData",
                    "cut.ppf",
                    "PPF",
                    cut(v30, 100),
                    {.kind = Kind::RecordDataPastEnd, .at = 79, .end = 100},
                    recordPast(79, 100, false)});
    // "@BEGIN_F" the offset, 'I' the length.
    rows.push_back({"Ppf30CutInItsDescriptionBlock",
                    "cut.ppf",
                    "PPF",
                    cut(v30, 138),
                    {.kind = Kind::RecordDataPastEnd, .at = 108, .end = 138},
                    recordPast(108, 138, false)});
    // Two bytes hold at most 0xFFFF, which is expected back as 65535 and not as -1. The block
    // without its text is 36 bytes here, as its length field is two bytes shorter than in 2.0.
    rows.push_back({"Ppf30DescriptionLongerThanTheFile",
                    "cut.ppf",
                    "PPF",
                    withLength(v30, 0xFFFF, 2),
                    {.kind = Kind::TextPastHeader, .needed = 36, .value = 0xFFFF, .version = "PPF 3.0"},
                    ppf + "its trailing description block (36 bytes with 65535 bytes of text) is more than the file "
                          "holds after its header."});
}

// Rows for IPS, whose numbers are big-endian: three bytes of offset, then two of size. A size of 0
// marks a run record, which goes on with two bytes of run length and one byte of value.
void addIps(std::vector<DamagedPatch>& rows) {
    // "PATCH"; a record of 8 bytes at 5; a run record at 18; a record of 5 bytes at 26; EOF at 36.
    const Bytes ips =
        IpsBuilder().record(0x10, randomBytes(8, 3)).run(0x40, 300, 0xAA).record(0x200, {1, 2, 3, 4, 5}).build();
    const std::string named = "The IPS patch \"@/cut.ips\" ";
    // The third record starts at 26, so its size is at 29 and 30. The bytes 01 00 make it 256
    // while the file keeps its length.
    Bytes longRecord = ips;
    longRecord[29] = 0x01;  // its third record's size: 256 bytes
    longRecord[30] = 0x00;
    // Cut right after the last record, so nothing is left over and .left keeps its default; the
    // next row leaves two bytes of the marker.
    rows.push_back({"IpsCutAtItsEof",
                    "cut.ips",
                    "IPS",
                    cut(ips, 36),
                    {.kind = Kind::EndsWithoutEof, .at = 36},
                    named + "ends without EOF at " + offset(36) + "."});
    rows.push_back({"IpsCutInItsEof",
                    "cut.ips",
                    "IPS",
                    cut(ips, 38),
                    {.kind = Kind::EndsWithoutEof, .at = 36, .left = 2},
                    named + "ends without EOF (2 bytes left where a record or EOF should be) at " + offset(36) + "."});
    // The record starts at 5 and its offset field fills 5 to 7. The finding points at the size
    // field at 8, where one byte is left, and not at the record.
    rows.push_back({"IpsCutInARecordsSize",
                    "cut.ips",
                    "IPS",
                    cut(ips, 9),
                    {.kind = Kind::CutShort, .part = PatchFinding::Part::RecordSize, .at = 8, .needed = 2, .left = 1},
                    named + "is cut short: a record's size needs 2 bytes but only 1 are left at " + offset(8) + "."});
    // The header at 5 to 9 is whole and says 8 bytes; 10 to 12 hold three of them. Here the
    // finding points at the record's start.
    rows.push_back({"IpsCutInARecordsData",
                    "cut.ips",
                    "IPS",
                    cut(ips, 13),
                    {.kind = Kind::RecordCutShort, .at = 5, .needed = 8, .left = 3},
                    named + "has a record cut short: it says 8 bytes, 3 are left at " + offset(5) + "."});
    // The run record's offset and zero size fill 18 to 22. Three bytes must follow, and a cut at
    // 24 leaves only the first byte of the run length.
    rows.push_back({"IpsCutInARunRecord",
                    "cut.ips",
                    "IPS",
                    cut(ips, 24),
                    {.kind = Kind::RunRecordCutShort, .at = 18, .left = 1},
                    named + "has a run record cut short (it needs 3 more bytes, 1 are left) at " + offset(18) + "."});
    // EOF ends at 39. Three more bytes would be read as a truncation size, so two is a length that
    // fits neither form of ending.
    Bytes trailing = ips;
    trailing.insert(trailing.end(), {0, 1});
    rows.push_back(
        {"IpsWithTwoBytesAfterEof",
         "cut.ips",
         "IPS",
         trailing,
         {.kind = Kind::BytesAfterEof, .at = 39, .left = 2},
         named + "has 2 bytes after EOF, where only a truncation size of 3 bytes may follow at " + offset(39) + "."});
    // The run length sits at 23 and 24, after the record's offset and its zero size. Clearing both
    // turns the run of 300 into one that writes nothing.
    Bytes emptyRun = ips;
    emptyRun[23] = 0;  // the run record's length
    emptyRun[24] = 0;
    rows.push_back({"IpsRunRecordOfLength0",
                    "cut.ips",
                    "IPS",
                    emptyRun,
                    {.kind = Kind::EmptyRunRecord, .at = 18, .value = 0x40},
                    named + "has a run record of length 0 for the file's " + offset(0x40) + "; the record is at " +
                        offset(18) + "."});
    // From the data at 31 to the end at 39 there are 8 bytes: the record's own five and the three
    // of EOF, which count as data once the size is false.
    rows.push_back({"IpsRecordPastItsEnd",
                    "cut.ips",
                    "IPS",
                    longRecord,
                    {.kind = Kind::RecordCutShort, .at = 26, .needed = 256, .left = 8},
                    named + "has a record cut short: it says 256 bytes, 8 are left at " + offset(26) + "."});
}

std::string crc(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// UPS and BPS end in the CRC-32 of their other bytes: a patch cut short, or with a byte changed, fails it (the last
// four bytes of a cut patch read as the CRC-32 it says).
void addCrcFormats(std::vector<DamagedPatch>& rows) {
    const Bytes image = damagedPatchesImage();
    Bytes target = image;
    // Changes one byte in every 1000 from 64 on. XOR with a value other than 0 always gives a
    // different byte, so the hunks are spread over the whole UPS patch and its middle lies among
    // them.
    for (std::size_t i = 64; i < target.size(); i += 1000) {
        target[i] ^= 0x3C;
    }
    const Bytes ups = makeUps(image, target);
    // The three actions write 64 + 4 + (65536 - 68) = 65536 bytes, so source and target have the
    // same size. The header rows below count on both size fields being equally long.
    const Bytes bps =
        BpsBuilder(image).sourceRead(64).targetRead({1, 2, 3, 4}).sourceCopy(4, image.size() - 68).build();
    // Works out both CRC-32s from the damaged bytes themselves, so a row stays right when a
    // builder's output changes. Both are taken before the bytes are moved into the row. The patch
    // needs at least four bytes, or size() - 4 wraps around.
    const auto row = [&](const char* name, const std::string& format, Bytes bytes) {
        const std::size_t at = bytes.size() - 4;
        // The CRC-32 is stored little-endian: 78 56 34 12 reads as 0x12345678.
        const std::uint32_t stated = static_cast<std::uint32_t>(bytes[at]) | (std::uint32_t{bytes[at + 1]} << 8) |
                                     (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
        const std::uint32_t computed = referenceCrc32(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(at)));
        std::string ending = format == "UPS" ? "ups" : "bps";
        rows.push_back({name,
                        "cut." + ending,
                        format,
                        std::move(bytes),
                        {.kind = Kind::OwnCrcFails, .stated = stated, .computed = computed},
                        "The " + format + " patch \"@/cut." + ending + "\" is damaged: its bytes give the CRC-32 " +
                            crc(computed) + ", but it says " + crc(stated) + "."});
    };
    Bytes changed = ups;
    // A CRC-32 detects any change of a single bit, so flipping one is enough to make the patch
    // fail its own.
    changed[ups.size() / 2] ^= 0x01;
    row("UpsCutInItsHunks", "UPS", cut(ups, ups.size() / 2));
    row("UpsWithAByteOfAHunkChanged", "UPS", changed);
    changed = bps;
    // The fifth byte from the end is the last byte of the target's CRC-32, just before the patch's
    // own, which covers it. The stated value stays as it was and the computed one changes.
    changed[bps.size() - 5] ^= 0x01;
    row("BpsCutInItsActions", "BPS", cut(bps, bps.size() - 6));
    row("BpsWithAByteOfItsCrcsChanged", "BPS", changed);

    // Cut inside the header: the magic, each number a byte at least, and the three CRC-32s. Both patches are of 64 KiB
    // files, whose sizes take 3 bytes each; BPS's metadata size follows in 1.
    const auto header = [&](const char* name, const std::string& format, std::size_t length, PatchFinding finding,
                            const std::string& problem) {
        const std::string ending = format == "UPS" ? "ups" : "bps";
        rows.push_back({name, "cut." + ending, format, cut(format == "UPS" ? ups : bps, length), std::move(finding),
                        "The " + format + " patch \"@/cut." + ending + "\" " + problem + "."});
    };
    // The least a UPS patch can be is 4 bytes of magic, two sizes of one byte and 12 bytes of
    // CRCs, 18 in all; BPS has one number more and so needs 19.
    header("UpsShorterThanItsSizesAndCrcs", "UPS", 17, {.kind = Kind::FrameTooShort, .size = 17, .needed = 18},
           "is too short to be one (17 bytes; the sizes and CRCs need 18) at " + offset(0));
    // The last 12 bytes count as the CRCs, so the numbers must end before length - 12. At 18 bytes
    // that is 6, which leaves two of the three bytes of the source size at 4.
    header("UpsCutInsideItsSourceSize", "UPS", 18,
           {.kind = Kind::NumberCutShort, .part = PatchFinding::Part::SourceSize, .at = 4},
           "is cut short inside the source size at " + offset(4));
    // The limit is 21 - 12 = 9: the source size at 4 to 6 is whole, and the target size at 7 has
    // two of its three bytes.
    header("UpsCutInsideItsTargetSize", "UPS", 21,
           {.kind = Kind::NumberCutShort, .part = PatchFinding::Part::TargetSize, .at = 7},
           "is cut short inside the target size at " + offset(7));
    header("BpsShorterThanItsSizesAndCrcs", "BPS", 18, {.kind = Kind::FrameTooShort, .size = 18, .needed = 19},
           "is too short to be one (18 bytes; the sizes and CRCs need 19) at " + offset(0));
    // The limit is 20 - 12 = 8, so the target size at 7 has one byte, and that byte says more
    // follow.
    header("BpsCutInsideItsTargetSize", "BPS", 20,
           {.kind = Kind::NumberCutShort, .part = PatchFinding::Part::TargetSize, .at = 7},
           "is cut short inside the target size at " + offset(7));
    // The limit is 22 - 12 = 10, just where the metadata size would start. Both sizes are whole
    // and not one byte of the third number is left.
    header("BpsCutBeforeItsMetadataSize", "BPS", 22,
           {.kind = Kind::NumberCutShort, .part = PatchFinding::Part::MetadataSize, .at = 10},
           "is cut short inside the metadata size at " + offset(10));
}

// A VCDIFF number at `at`, moved past.
std::int64_t varint(const Bytes& bytes, std::size_t& at) {
    // Seven bits a byte, highest first, with the top bit set on each byte but the last: 81 80 00
    // gives 1, then 128, then 16384. Reading through at() throws at the end of the bytes instead
    // of running past it.
    std::int64_t value = 0;
    while (true) {
        const std::uint8_t b = bytes.at(at++);
        value = (value << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            return value;
        }
    }
}

// Where one window lies in the whole patch; `at` is the offset of its indicator byte, which is
// also what the messages call its position.
struct VcdiffWindow {
    std::size_t at = 0;
    std::size_t encodingAt = 0;  // where its delta encoding begins, after its length
    std::int64_t encodingLength = 0;
};

// Adds no rows when xdelta3 is not on the path or fails to encode, so the table's length depends
// on the machine. The patch is walked once to find its windows, because their offsets depend on
// what xdelta3 wrote.
void addVcdiff(std::vector<DamagedPatch>& rows, const std::filesystem::path& work) {
    if (findOnPath("xdelta3").empty()) {
        return;
    }
    const Bytes image = damagedPatchesImage();
    Bytes target = image;
    // Changes 14 bytes, at 100, 5100 and on to 65100, so each 16 KiB stretch of the target differs
    // from the source.
    for (std::size_t i = 100; i < target.size(); i += 5000) {
        target[i] ^= 0x5A;
    }
    writeBytes(work / "source.bin", image);
    writeBytes(work / "target.bin", target);
    // Windows of 16 KiB: several of them, sections unpacked.
    if (xdelta3Encode({"-S", "none", "-W", "16384"}, work / "source.bin", work / "target.bin", work / "made.vcdiff")
            .exitCode != 0) {
        return;
    }
    const Bytes patch = readBytes(work / "made.vcdiff");
    // Its header: signature, indicator (an application header follows, no secondary compressor).
    std::size_t at = 5;
    // The signature with its version takes four bytes and the indicator one, which puts the
    // application header's length at 5.
    const std::int64_t appLength = varint(patch, at);
    at += static_cast<std::size_t>(appLength);
    std::vector<VcdiffWindow> windows;
    while (at < patch.size()) {
        VcdiffWindow w;
        w.at = at;
        const std::uint8_t indicator = patch[at++];
        // Either of the two low bits means that a segment's length and position stand before the
        // encoding's length. Their values are not needed, but they must be read past or the next
        // number would be the wrong one.
        if ((indicator & 0x03) != 0) {
            varint(patch, at);
            varint(patch, at);
        }
        w.encodingLength = varint(patch, at);
        w.encodingAt = at;
        // The length covers all the rest of the window, so adding it lands on the next indicator,
        // or on the end of the patch after the last window.
        at += static_cast<std::size_t>(w.encodingLength);
        windows.push_back(w);
    }
    const std::string named = "The VCDIFF patch \"@/cut.vcdiff\" cannot be used: ";
    // Takes an index from 0 and writes the window's number from 1, as the findings' .window does.
    const auto window = [&](std::size_t index, const std::string& what) {
        return named + "window " + std::to_string(index + 1) + " (at byte " + std::to_string(windows[index].at) +
               "): " + what + ".";
    };
    // Needs at least one window; the 64 KiB target in windows of 16 KiB gives several. The
    // references stay valid because nothing is added to the vector after this.
    const VcdiffWindow& first = windows.front();
    const VcdiffWindow& last = windows.back();
    const auto w = static_cast<std::int64_t>(first.at);
    rows.push_back({"VcdiffCutInItsApplicationHeader",
                    "cut.vcdiff",
                    "VCDIFF",
                    cut(patch, 8),
                    {.kind = Kind::AppHeaderPastEnd, .at = 5, .value = appLength},
                    named + "at byte 5, the application header's length (" + std::to_string(appLength) +
                        ") runs past the patch's end."});
    // Keeps only the window's indicator. A segment length is the next thing expected because the
    // first window copies from the source; without a segment it would be the encoding's length.
    rows.push_back({"VcdiffCutInAWindowsHeader",
                    "cut.vcdiff",
                    "VCDIFF",
                    cut(patch, first.at + 1),
                    {.kind = Kind::EndsInside, .part = PatchFinding::Part::SegmentLength, .at = w + 1},
                    named + "at byte " + std::to_string(w + 1) + ", the patch ends inside a segment length."});
    // The encoding's length is read whole, but only ten bytes of the encoding follow. The finding
    // points at the window's start, not at the encoding.
    rows.push_back({"VcdiffCutInAWindowsSections",
                    "cut.vcdiff",
                    "VCDIFF",
                    cut(patch, first.encodingAt + 10),
                    {.kind = Kind::EncodingPastEnd, .at = w, .value = first.encodingLength, .window = 1},
                    window(0, "its delta encoding (" + std::to_string(first.encodingLength) +
                                  " bytes) runs past the patch's end")});
    // One byte less touches only the last window, so the windows before it are whole and the
    // finding must carry the last one's number.
    rows.push_back({"VcdiffCutInItsLastWindow",
                    "cut.vcdiff",
                    "VCDIFF",
                    cut(patch, patch.size() - 1),
                    {.kind = Kind::EncodingPastEnd,
                     .at = static_cast<std::int64_t>(last.at),
                     .value = last.encodingLength,
                     .window = static_cast<std::int64_t>(windows.size())},
                    window(windows.size() - 1, "its delta encoding (" + std::to_string(last.encodingLength) +
                                                   " bytes) runs past the patch's end")});
    Bytes both = patch;
    // Bit 0 asks for a source segment and bit 1 for a target segment; a window may have one of
    // them, not both.
    both[first.at] |= 0x03;
    rows.push_back(
        {"VcdiffWindowOfSourceAndTarget",
         "cut.vcdiff",
         "VCDIFF",
         both,
         {.kind = Kind::WindowHeader, .windowFault = PatchFinding::WindowFault::SourceAndTarget, .at = w, .window = 1},
         window(0, "its indicator asks for both a source and a target segment")});
    Bytes unknown = patch;
    // Set on the last window, so the fault comes after windows whose headers are in order.
    unknown[last.at] |= 0x80;
    rows.push_back({"VcdiffWindowWithUnknownBits",
                    "cut.vcdiff",
                    "VCDIFF",
                    unknown,
                    {.kind = Kind::WindowHeader,
                     .windowFault = PatchFinding::WindowFault::UnknownIndicatorBits,
                     .at = static_cast<std::int64_t>(last.at),
                     .window = static_cast<std::int64_t>(windows.size())},
                    window(windows.size() - 1, "its indicator has unknown bits set")});
}

}  // namespace

// The fixed seed and size matter to the rows: 64 KiB makes each size in a UPS or BPS header three
// bytes long, and the cuts at 18, 20, 21 and 22 bytes rest on that.
Bytes damagedPatchesImage() {
    return randomBytes(64 * 1024, 27);
}

// Only the VCDIFF rows use the work folder, where source.bin, target.bin and made.vcdiff are left
// behind. They come last, so the rows before them keep their places when xdelta3 is absent.
std::vector<DamagedPatch> damagedPatches(const std::filesystem::path& work) {
    std::vector<DamagedPatch> rows;
    addPpf(rows);
    addIps(rows);
    addCrcFormats(rows);
    addVcdiff(rows, work);
    return rows;
}

}  // namespace tolvane::testing
