#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/ReplacingFile.h"
#include "engine/patch/Results.h"

// What the byte-level patch formats IPS, UPS and BPS share beyond the requests and results of every format run
// through its descriptor (engine/patch/Results.h): the block they stream in, stopping, the checks an apply makes
// and where it writes, and verify's words for an undone file of another size.
namespace tolvane::engine {

// How much of a file these formats hold in memory at once when they stream it.
inline constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Reports progress; a false from the observer stops the run.
inline void advanceOrStop(ProgressObserver& progress, std::int64_t position) {
    if (!progress.advanced(position)) {
        throw EngineError("The run was stopped; nothing was written.", EngineError::Kind::Stopped);
    }
}

// A size check and a CRC check, in the words the messages use.
inline ApplyCheck sizeCheck(std::string what, std::int64_t expected, std::int64_t found) {
    return {std::move(what), std::to_string(expected) + " bytes", std::to_string(found) + " bytes", expected == found};
}
ApplyCheck crcCheck(std::string what, std::uint32_t expected, std::uint32_t found);

// Throws ApplyRefused for the first failed check, unless `force`, when each failure becomes a note in `result`.
void settleChecks(const std::vector<ApplyCheck>& checks, bool force, ApplyResult& result);

// verify's words for an undone file of `undone` bytes held against an image of `size`.
std::string undoneSizeDiffers(const std::filesystem::path& image, std::int64_t undone, std::int64_t size);

// Where an apply writes the patched bytes: the disc the caller holds (options.disc, which the caller commits with
// whatever else it writes), or else a file of its own that replaces the copy options.output names, or the image,
// once commit() is called.
class ApplyDestination {
public:
    // Room for `size` bytes is asked for before anything is written.
    ApplyDestination(const ApplyOptions& options, std::int64_t size)
        : m_out(options.disc != nullptr ? *options.disc
                                        : m_own.emplace(options.output.empty() ? options.image : options.output)) {
        m_out.reserve(size);
    }

    File& file() { return m_out.file(); }
    // Moves a file of its own into place; the caller's disc is left to the caller.
    void commit() {
        if (m_own) {
            m_own->commit();
        }
    }

private:
    std::optional<ReplacingFile> m_own;
    ReplacingFile& m_out;
};

}  // namespace tolvane::engine
