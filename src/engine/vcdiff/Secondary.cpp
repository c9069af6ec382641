/*
 * Picks the section decoder that matches the patch's secondary compressor.
 */
#include "engine/vcdiff/Secondary.h"

namespace tolvane::engine::vcdiff {

// Declared here and not in a header, so these must match their definitions by hand.
std::unique_ptr<SectionDecoder> makeLzmaDecoder();
std::unique_ptr<SectionDecoder> makeDjwDecoder();
std::unique_ptr<SectionDecoder> makeFgkDecoder();

std::unique_ptr<SectionDecoder> makeSectionDecoder(Secondary secondary) {
    switch (secondary) {
        case Secondary::Lzma:
            return makeLzmaDecoder();
        case Secondary::Djw:
            return makeDjwDecoder();
        case Secondary::Fgk:
            return makeFgkDecoder();
        case Secondary::None:
            break;
    }
    // PatchReader::next() refuses such a window earlier; this covers other callers.
    throw FormatFault{"it is marked compressed, but the patch names no secondary compressor"};
}

}  // namespace tolvane::engine::vcdiff
