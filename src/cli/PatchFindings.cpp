/*
 * Puts a finding about a patch into one English sentence. findingText() chooses the frame of the
 * sentence by the finding's kind and fills it from a helper for PPF, IPS, VCDIFF headers or VCDIFF
 * windows. The helpers return fragments that fit only their own frame, so a change of wording has
 * to be read together with the line that calls them. A kind must be listed both in findingText()
 * and in the helper it is sent to. The patch itself is not read here: all the numbers come with
 * the finding.
 */
#include "cli/PatchFindings.h"

#include "engine/delta/Crc32.h"
#include "engine/delta/PatchCursor.h"
#include "engine/io/Error.h"
#include "engine/patch/PatchText.h"
#include "engine/ppf/PatchFormat.h"

namespace tolvane::cli {

namespace {

using Finding = engine::PatchFinding;
using Kind = Finding::Kind;

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// Each text is a noun with its article, since it has to fit both after "inside" and before
// "needs": "is cut short inside the source size", "a record's size needs 2 bytes".
const char* partText(Finding::Part part) {
    switch (part) {
        case Finding::Part::None:
            // Leaves the switch for the general text at its end, so a finding that names no part
            // still makes a whole sentence.
            break;
        case Finding::Part::RecordOffset:
            return "a record's offset";
        case Finding::Part::RecordSize:
            return "a record's size";
        case Finding::Part::RunLength:
            return "a run record's length";
        case Finding::Part::RunByte:
            return "a run record's byte";
        case Finding::Part::TruncationSize:
            return "the truncation size";
        case Finding::Part::Signature:
            return "its signature";
        case Finding::Part::HeaderIndicator:
            return "the header indicator";
        case Finding::Part::SecondaryId:
            return "the secondary compressor id";
        case Finding::Part::AppHeaderLength:
            return "the application header's length";
        case Finding::Part::AppHeader:
            return "the application header";
        case Finding::Part::WindowIndicator:
            return "a window indicator";
        case Finding::Part::SegmentLength:
            return "a segment length";
        case Finding::Part::SegmentPosition:
            return "a segment position";
        case Finding::Part::EncodingLength:
            return "a delta encoding length";
        case Finding::Part::TargetLength:
            return "a target window length";
        case Finding::Part::DeltaIndicator:
            return "a delta indicator";
        case Finding::Part::DataLength:
            return "a data section length";
        case Finding::Part::InstructionLength:
            return "an instruction section length";
        case Finding::Part::AddressLength:
            return "an address section length";
        case Finding::Part::WindowChecksum:
            return "a window checksum";
        case Finding::Part::SourceSize:
            return "the source size";
        case Finding::Part::TargetSize:
            return "the target size";
        case Finding::Part::MetadataSize:
            return "the metadata size";
    }
    return "the patch";
}

// What is wrong with a VCDIFF window's header.
std::string windowFaultText(const Finding& f) {
    // Each text is a clause without a full stop, to follow "window 3 (at byte 120): ". What value
    // and needed mean depends on the fault.
    switch (f.windowFault) {
        case Finding::WindowFault::None:
            break;
        case Finding::WindowFault::UnknownIndicatorBits:
            return "its indicator has unknown bits set";
        case Finding::WindowFault::SourceAndTarget:
            return "its indicator asks for both a source and a target segment";
        case Finding::WindowFault::SegmentBeyondAnyFile:
            // Here value is the segment's length and position is where it starts.
            return "its segment (" + number(f.value) + " bytes at " + number(f.position) + ") is beyond any file";
        case Finding::WindowFault::TargetSegmentPastOutput:
            return "its target segment reaches past the output written so far";
        case Finding::WindowFault::OutputTooLarge:
            // Here value is the output the window asks for and needed is the upper limit, not an
            // amount that is missing.
            return "its output of " + number(f.value) + " bytes is larger than the " + number(f.needed) +
                   " a window may have";
        case Finding::WindowFault::UnknownDeltaBits:
            return "its delta indicator has unknown bits set";
        case Finding::WindowFault::CompressedWithoutCompressor:
            return "its sections are marked compressed, but the patch names no secondary compressor";
        case Finding::WindowFault::EncodingLengthMismatch:
            // The four numbers are the parts the stated length was compared with, printed as a sum
            // so that the reader can check it: a length of 20 beside 5 + 6 + 4 + 3, which makes
            // 18.
            return "its delta encoding length (" + number(f.value) + ") does not match its parts (" +
                   number(f.sections[0]) + " + " + number(f.sections[1]) + " + " + number(f.sections[2]) + " + " +
                   number(f.sections[3]) + ")";
        case Finding::WindowFault::OutputPastAnyFile:
            return "the output grows past any file's size";
    }
    // Reached for None and for a value without a case, so the sentence never ends after its colon.
    return "its header is damaged";
}

// PPF's findings, after "The patch "x" is damaged: ".
std::string ppfProblem(const Finding& f) {
    // These clauses bring their own full stop, unlike those of the other helpers, because
    // findingText() adds nothing after them.
    switch (f.kind) {
        // With size 40 and needed 56, PPF 2.0 gives "it is only 40 bytes long, shorter than the
        // 56-byte header."; the other versions put their name before "header of 56 bytes."
        case Kind::ShorterThanHeader:
            // PPF 2.0, the version the window takes, says it as it always has.
            return "it is only " + number(f.size) + " bytes long, shorter than the " +
                   (f.version == engine::versionName(engine::PpfVersion::Ppf20)
                        ? number(f.needed) + "-byte header."
                        : f.version + " header of " + number(f.needed) + " bytes.");
        case Kind::NoRoomForRecords:
            return "it is only " + number(f.size) + " bytes long; a " + f.version + " patch has a " + number(f.needed) +
                   "-byte header followed by records.";
        case Kind::NegativeTextLength:
            return "its trailing description block gives a negative length (" + number(f.value) + ").";
        // needed is the size of the whole block and value only that of the text in it, so needed
        // is the one to hold against the space after the header.
        case Kind::TextPastHeader:
            return "its trailing description block (" + number(f.needed) + " bytes with " + number(f.value) +
                   " bytes of text) is more than the file holds after its header.";
        case Kind::NoRecords:
            return "it holds no records.";
        // Both kinds share one sentence and differ in whether the header or the data runs over.
        // The limit is the end of the record area, which is not the file's end where a description
        // block follows the records.
        case Kind::RecordHeaderPastEnd:
        case Kind::RecordDataPastEnd:
            return "the record at " + engine::describePatchPosition(f.at) +
                   (f.kind == Kind::RecordHeaderPastEnd ? " has a header that runs past" : " has data that runs past") +
                   " the end of the record area at " + engine::describePatchPosition(f.end) + ".";
        // Kinds of the other formats. findingText() does not send them here, and an empty text
        // would leave its sentence unfinished.
        default:
            return {};
    }
}

// IPS's findings, between "The IPS patch "x" " and " at offset N (0x..).".
std::string ipsProblem(const Finding& f) {
    // Each text starts with a verb, as the patch is the subject, and must read well with the
    // offset straight after it.
    switch (f.kind) {
        case Kind::TooShort:
            return "is too short to be one (" + number(f.size) + " bytes)";
        case Kind::EndsWithoutEof:
            // With nothing left the count in brackets is dropped, since "0 bytes left" would tell
            // the reader nothing.
            return f.left == 0 ? std::string("ends without EOF")
                               : "ends without EOF (" + number(f.left) + " bytes left where a record or EOF should be)";
        case Kind::CutShort:
            // With a needed of 2 and 1 left for a record's size: "is cut short: a record's size
            // needs 2 bytes but only 1 are left".
            return std::string("is cut short: ") + partText(f.part) + " needs " + number(f.needed) +
                   " bytes but only " + number(f.left) + " are left";
        case Kind::RecordCutShort:
            return "has a record cut short: it says " + number(f.needed) + " bytes, " + number(f.left) + " are left";
        case Kind::RunRecordCutShort:
            // The 3 bytes are the run's two-byte length and the one byte it repeats, which follow
            // a record size of 0.
            return "has a run record cut short (it needs 3 more bytes, " + number(f.left) + " are left)";
        case Kind::EmptyRunRecord:
            // Two offsets meet in this sentence: value is the place in the file to be patched,
            // while the one findingText() appends is the record's place in the patch. The text
            // ends in "the record is" so that the second is not taken for the first.
            return "has a run record of length 0 for the file's " + engine::offsetText(f.value) + "; the record is";
        case Kind::BytesAfterEof:
            // Here left counts the surplus after EOF, not what remains of something cut short.
            return "has " + number(f.left) + " bytes after EOF, where only a truncation size of 3 bytes may follow";
        default:
            return {};
    }
}

// VCDIFF's findings at a byte of the patch outside its windows' headers.
std::string headerProblem(const Finding& f) {
    // Each text is a clause with its own subject, because findingText() puts "at byte N, " before
    // it and a full stop after it.
    switch (f.kind) {
        case Kind::EndsInside:
            return std::string("the patch ends inside ") + partText(f.part);
        case Kind::UnknownHeaderBits:
            return "the header indicator has unknown bits set";
        case Kind::UnknownCompressor:
            return "the secondary compressor id " + number(f.value) + " is unknown";
        case Kind::OwnCodeTable:
            return "the patch brings its own code table, which xdelta3 neither writes nor reads";
        case Kind::AppHeaderPastEnd:
            return "the application header's length (" + number(f.value) + ") runs past the patch's end";
        default:
            return {};
    }
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a kind that was
// added without a sentence.
std::string findingText(const Finding& f, const engine::FormatDescriptor& format, const std::filesystem::path& patch) {
    // Reads like: BPS patch "x". The PPF sentences below say just "The patch" and do not use it.
    const std::string named = std::string(format.name) + " patch " + engine::quoted(patch);
    switch (f.kind) {
        // computed comes from the patch's bytes and stated is what the patch says of itself;
        // swapping them would turn the message round.
        case Kind::OwnCrcFails:
            return "The " + named + " is damaged: its bytes give the CRC-32 " + engine::crcText(f.computed) +
                   ", but it says " + engine::crcText(f.stated) + ".";
        case Kind::FrameTooShort:
            return "The " + named + " is too short to be one (" + number(f.size) + " bytes; the sizes and CRCs need " +
                   number(f.needed) + ") at " + engine::offsetText(f.at) + ".";
        case Kind::NumberCutShort:
            return "The " + named + " is cut short inside " + partText(f.part) + " at " + engine::offsetText(f.at) +
                   ".";
        case Kind::ShorterThanHeader:
        case Kind::NoRoomForRecords:
        case Kind::NegativeTextLength:
        case Kind::TextPastHeader:
        case Kind::NoRecords:
        case Kind::RecordHeaderPastEnd:
        case Kind::RecordDataPastEnd:
            return "The patch " + engine::quoted(patch) + " is damaged: " + ppfProblem(f);
        // This and the next kind stand apart from the damage above: the record can be read, but
        // the place it writes to cannot exist.
        case Kind::NegativeTarget:
            return "The patch " + engine::quoted(patch) + " has a record at " + engine::describePatchPosition(f.at) +
                   " with a negative target offset (" + number(f.value) + "); a disc image has no bytes there.";
        // value is where the record starts to write and needed how many bytes it has: 16 bytes
        // from 2^63 - 10 would end past 2^63 - 1.
        case Kind::PastLargestOffset:
            return "The patch " + engine::quoted(patch) + " has a record at " + engine::describePatchPosition(f.at) +
                   " whose " + number(f.needed) + " bytes from target offset " + number(f.value) +
                   " run past the largest offset a file can have (2^63 - 1); no image has bytes there.";
        case Kind::TooShort:
        case Kind::EndsWithoutEof:
        case Kind::CutShort:
        case Kind::RecordCutShort:
        case Kind::RunRecordCutShort:
        case Kind::EmptyRunRecord:
        case Kind::BytesAfterEof:
            return "The " + named + " " + ipsProblem(f) + " at " + engine::offsetText(f.at) + ".";
        // Faults outside the windows give the position as a plain decimal byte, without a window
        // number.
        case Kind::EndsInside:
        case Kind::UnknownHeaderBits:
        case Kind::UnknownCompressor:
        case Kind::OwnCodeTable:
        case Kind::AppHeaderPastEnd:
            return "The " + named + " cannot be used: at byte " + number(f.at) + ", " + headerProblem(f) + ".";
        // Both kinds name the window and its position in the patch; only the clause after the
        // colon differs. For EncodingPastEnd value is the stated length of the delta encoding.
        case Kind::EncodingPastEnd:
        case Kind::WindowHeader:
            return "The " + named + " cannot be used: window " + number(f.window) + " (at byte " + number(f.at) +
                   "): " +
                   (f.kind == Kind::EncodingPastEnd
                        ? "its delta encoding (" + number(f.value) + " bytes) runs past the patch's end"
                        : windowFaultText(f)) +
                   ".";
    }
    // Only a kind without a case above gets here, and it still gets a full sentence with the
    // format and the patch's name.
    return "The " + named + " is damaged.";
}

}  // namespace tolvane::cli
