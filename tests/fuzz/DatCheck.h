#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

// Loads the input as a DAT (Logiqx XML, clrmamepro text or a zip of them, told by content), twice into one catalog,
// and aborts with a report on stderr where a load that was not refused breaks what the catalog promises: every file
// of every game found by each lookup its checksums allow, each lookup giving only files with that key, in load
// order, names within bounds, and the second load's games after the first's.
void checkDat(const std::uint8_t* data, std::size_t size);

}  // namespace tolvane::fuzz
