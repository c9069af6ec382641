#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/patch/Results.h"
#include "engine/vcdiff/Format.h"
#include "engine/vcdiff/Secondary.h"

namespace tolvane::engine::vcdiff {

// Splits xdelta3's application header, "target/compression/source/compression" (file names without folders);
// false when it has another shape.
bool splitAppHeader(const std::string& header, std::array<std::string, 4>& fields);

// Reads a VCDIFF patch window after window, in order (xdelta3's secondary compressors carry state from one
// window to the next). Every length is checked against the patch's size before anything is read or allocated,
// and every fault is an EngineError that names the patch, the window and the byte where it was found.
class PatchReader {
public:
    explicit PatchReader(const File& patch);

    const FileHeader& header() const { return m_header; }
    std::int64_t size() const { return m_size; }
    // Where the next window begins.
    std::int64_t position() const { return m_at; }
    // Bytes of output of the windows read so far.
    std::int64_t targetSize() const { return m_targetSize; }

    // Reads the next window and its sections into `window`; false at the end of the patch.
    bool next(Window& window);
    // Reads the next window's header into `window` and steps over its sections, leaving them empty; false at the end
    // of the patch. A reader that skipped a window decodes no later one (the secondary compressors' state is lost).
    bool skip(Window& window);

    [[noreturn]] void fail(const Window& window, const std::string& what) const;
    [[noreturn]] void failAt(std::int64_t offset, const std::string& what) const;

private:
    using Part = PatchFinding::Part;
    // The same, for a fault of the patch's own bytes: what they throw carries `finding` (fail fills in the window).
    [[noreturn]] void fail(const Window& window, const std::string& what, PatchFinding finding) const;
    [[noreturn]] void failAt(std::int64_t offset, const std::string& what, const PatchFinding& finding) const;
    std::string windowFailure(const Window& window, const std::string& what) const;
    struct SectionLengths {
        std::uint64_t data = 0;
        std::uint64_t inst = 0;
        std::uint64_t addr = 0;
    };
    bool nextHeader(Window& window, SectionLengths& lengths);
    void grow(const Window& window);
    std::uint8_t byte(const char* what, Part part);
    std::uint64_t number(const char* what, Part part);
    void section(Window& window, std::uint64_t length, std::uint8_t bit, int kind, std::vector<std::uint8_t>& out,
                 const char* name);

    const File& m_patch;
    std::int64_t m_size = 0;
    std::int64_t m_at = 0;
    std::int64_t m_targetSize = 0;
    std::int64_t m_windows = 0;
    FileHeader m_header;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_bufferStart = 0;
    std::vector<std::uint8_t> m_raw;
    std::array<std::unique_ptr<SectionDecoder>, 3> m_decoders;
};

}  // namespace tolvane::engine::vcdiff
