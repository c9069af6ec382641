#pragma once

#include <string>
#include <vector>

#include "engine/patch/FormatDescriptor.h"

// How help texts name the formats of the engine's registry, so that a format added there is named everywhere.
namespace tolvane::cli {

// Words with commas between them and `last` ("or", "and") before the last: "a, b or c".
std::string joinedWords(const std::vector<std::string>& words, const char* last);
// The names, commas between them and `last` ("or", "and") before the last: "PPF, IPS, UPS, BPS or VCDIFF".
std::string formatNames(const char* last);
// With each format's versions after its name: "PPF 1.0, 2.0 or 3.0, IPS, UPS, BPS or VCDIFF".
std::string formatNamesWithVersions(const char* last);
// Those of the formats that can do what `ability` names: "VCDIFF" for packedUndo.
std::string formatNamesThat(bool engine::FormatAbilities::*ability, const char* last);
// The same with each one's versions: "PPF 1.0, 2.0 or 3.0" for addUndo.
std::string formatNamesWithVersionsThat(bool engine::FormatAbilities::*ability, const char* last);
// With the versions and other names in brackets: "PPF (1.0, 2.0 and 3.0), IPS, UPS, BPS and VCDIFF (xdelta3)".
std::string formatNamesInFull(const char* last);

}  // namespace tolvane::cli
