#include "engine/ppf/PatchHeader.h"

#include <cstring>

#include "engine/patch/PatchText.h"

namespace tolvane::engine {

std::string PpfHeader::signatureText() const {
    return latin1Text(std::span(m_bytes).first(5));
}

bool PpfHeader::stamped() const {
    return std::memcmp(m_bytes.data() + ppf::kStampOffset, ppf::kStamp.data(), ppf::kStamp.size()) == 0;
}

}  // namespace tolvane::engine
