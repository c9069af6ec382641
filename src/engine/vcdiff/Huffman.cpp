/*
 * Turns down FGK-packed sections by throwing a FormatFault instead of returning a decoder.
 */
#include <memory>

#include "engine/vcdiff/Secondary.h"

namespace tolvane::engine::vcdiff {

std::unique_ptr<SectionDecoder> makeFgkDecoder() {
    throw FormatFault{"FGK sections cannot be read yet"};
}

}  // namespace tolvane::engine::vcdiff
