#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/delta/CrcFrame.h"

namespace tolvane::engine {

class File;
class ProgressObserver;
class TargetStore;

inline constexpr char kBpsMagic[] = "BPS1";

// The fixed parts of a BPS patch: its frame (the magic "BPS1", the source and target sizes, the three CRC-32s at the
// end), the metadata's size and the metadata, then the actions.
struct BpsHeader : CrcFrame {
    std::int64_t metadataOffset = 0;
    std::int64_t metadataSize = 0;
    std::int64_t actionsBegin = 0;
    std::int64_t actionsEnd = 0;  // where the CRCs start
};

// Reads and checks the header and the CRCs; the actions are checked as they run.
BpsHeader readBpsHeader(const File& patch);

enum class BpsAction { SourceRead = 0, TargetRead = 1, SourceCopy = 2, TargetCopy = 3 };

struct BpsCounts {
    std::array<std::int64_t, 4> actions{};
    std::array<std::int64_t, 4> bytes{};
    std::int64_t total() const { return actions[0] + actions[1] + actions[2] + actions[3]; }
};

// Reads source bytes at an offset the actions have checked to lie within the source.
using SourceReader = std::function<void(std::int64_t offset, std::span<std::uint8_t> out)>;

// Runs the actions, checking every length and cursor against the sizes in the header; the target's bytes go to
// `target`, read from `source` and the patch. With no target, only the checks run. Progress counts patch bytes.
BpsCounts runBps(const File& patch, const BpsHeader& header, const SourceReader& source, TargetStore* target,
                 ProgressObserver& progress);

}  // namespace tolvane::engine
