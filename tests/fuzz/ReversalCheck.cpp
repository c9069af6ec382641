#include "ReversalCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Workspace.h"
#include "engine/io/CueSheet.h"
#include "engine/io/Error.h"
#include "engine/ppfops/AddUndo.h"
#include "engine/ppfops/Reverse.h"
#include "support/ReferenceReverse.h"
#include "support/ReverseJob.h"
#include "support/TestFiles.h"

namespace tolvane::fuzz {

namespace {

namespace fs = std::filesystem;
using Bytes = testing::Bytes;

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "reversal check failed: %s\n", what.c_str());
    std::abort();
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(fd) != 0) {
        broken("cannot write the input file " + path.string());
    }
}

Bytes readFile(const fs::path& path) {
    Bytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        broken("cannot read " + path.string());
    }
    std::uint8_t buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

// The walk must move forward, stay within the maximum and end on it.
class CheckedProgress final : public engine::ProgressObserver {
public:
    void started(std::int64_t maximum) override { m_maximum = maximum; }
    bool advanced(std::int64_t position) override {
        if (position <= m_last || position > m_maximum) {
            broken("progress went from " + std::to_string(m_last) + " to " + std::to_string(position) +
                   " with maximum " + std::to_string(m_maximum));
        }
        m_last = position;
        return true;
    }
    bool endedOnTheMaximum() const { return m_last == m_maximum; }

private:
    std::int64_t m_maximum = -1;
    std::int64_t m_last = 0;
};

std::size_t countLines(const Bytes& text) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        lines += text[i] == '\r' && text[i + 1] == '\n' ? 1 : 0;
    }
    return lines;
}

// add-undo on the same input: it refuses exactly the patches the reference refuses, and the patches that change
// nothing; what it writes makes the source's change on the image, and its undo data takes it back. The model is
// only run where the patched image stays small.
void checkAddUndo(const fs::path& source, const fs::path& imagePath, const fs::path& output, const Bytes& patch,
                  const Bytes& image) {
    std::int64_t highest = -1;
    const bool wellFormed = testing::referenceReverseAny(patch, [&](std::int64_t offset) {
                                highest = std::max(highest, offset);
                                return std::uint8_t{0};
                            }).has_value();
    engine::NoProgress progress;
    std::string error;
    try {
        engine::addUndo({source, imagePath, output}, progress);
    } catch (const engine::EngineError& e) {
        error = e.what();
    } catch (const std::exception& e) {
        broken(std::string("add-undo threw an exception that is not the engine's own: ") + e.what());
    }
    if (!wellFormed) {
        if (error.empty()) {
            broken("add-undo took a patch that must be refused");
        }
        return;
    }
    const bool small = highest < (std::int64_t{1} << 20);
    if (!small) {
        fs::remove(output);
        return;
    }
    const Bytes patched = testing::applyPatch(image, patch);
    Bytes original = image;
    original.resize(std::max(image.size(), patched.size()), 0);
    if (!error.empty()) {
        if (error.find("changes nothing") == std::string::npos) {
            broken("add-undo refused a good patch: " + error);
        }
        if (patched != image) {
            broken("add-undo said that a patch changes nothing, but it does");
        }
        return;
    }
    const Bytes written = readFile(output);
    fs::remove(output);
    if (written.size() < 60 || !std::equal(written.begin(), written.begin() + 6, "PPF30\x02") || written[58] != 1) {
        broken("add-undo wrote no PPF 3.0 patch with undo data");
    }
    if (testing::applyPatch(image, written) != patched) {
        broken("add-undo's patch does not make the source's change");
    }
    if (testing::applyPatch(patched, written, true) != original) {
        broken("add-undo's undo data does not take the change back");
    }
}

}  // namespace

void checkReversal(const std::uint8_t* data, std::size_t size) {
    static const Workspace workspace("tolvane-fuzz-");
    const std::size_t wanted = size >= 2 ? (data[0] | (data[1] << 8)) : 0;
    const std::size_t imageEnd = std::min(size, 2 + wanted);
    Bytes image(data + std::min<std::size_t>(size, 2), data + imageEnd);
    const Bytes patch(data + imageEnd, data + size);
    // An image that begins as a CHD or an ECM image, or is a CUE sheet's text, is read as the disc it holds, which
    // those readers' own fuzzers and tests cover; here every image is a plain one, as the reference reads it.
    const auto begins = [&image](std::string_view magic) {
        return image.size() >= magic.size() && std::equal(magic.begin(), magic.end(), image.begin());
    };
    if (begins("MComprHD") || begins("ECM")) {
        image[0] ^= 1;
    }
    if (engine::CueSheet::parse(image)) {
        image[0] = 0;
    }

    const engine::ReverseJob job{workspace / "fix.ppf", workspace / "game.bin", workspace / "fix-rev.ppf",
                                 workspace / "fix-rev-debug.txt"};
    writeFile(job.source, patch);
    writeFile(job.image, image);

    // Patches that name PPF 1.0 or 3.0 are reversed in their own layout; everything else goes through the PPF 2.0
    // builder, which reads any bytes as PPF 2.0.
    const std::string signature = patch.size() >= 5 ? std::string(patch.begin(), patch.begin() + 5) : "";
    const bool otherVersion = signature == "PPF10" || signature == "PPF30";

    CheckedProgress progress;
    std::string error;
    engine::ReverseSummary summary;
    try {
        summary = otherVersion ? engine::reversePatch(job, progress).summary : testing::reverseAsPpf20(job, progress);
    } catch (const engine::EngineError& e) {
        error = e.what();
        if (error.empty()) {
            broken("a refusal without a message");
        }
    } catch (const std::exception& e) {
        broken(std::string("an exception that is not the engine's own: ") + e.what());
    }

    const std::optional<Bytes> expected =
        otherVersion ? testing::referenceReverseAny(patch, image) : testing::referenceReverse(patch, image);
    if (readFile(job.source) != patch) {
        broken("the source patch was changed");
    }
    if (readFile(job.image) != image) {
        broken("the image was changed");
    }
    if (error.empty()) {
        if (!expected) {
            broken("a patch that must be refused was reversed");
        }
        // Same length, and every byte as the reference says: the stamp, the size field and check block as the
        // patched image has them, each record's data from the image, everything else as in the source.
        if (readFile(job.reversePatch) != *expected) {
            broken("the reverse patch differs from the reference");
        }
        const Bytes log = readFile(*job.debugLog);
        const std::string header = std::string(engine::kDebugLogHeader) + "\r\n";
        if (log.size() < header.size() || !std::equal(header.begin(), header.end(), log.begin())) {
            broken("the debug log does not start with its header line");
        }
        if (summary.records <= 0 || countLines(log) != static_cast<std::size_t>(summary.records) + 1) {
            broken("the debug log does not hold one line per record");
        }
        if (!progress.endedOnTheMaximum()) {
            broken("the progress did not end on its maximum");
        }
        if (workspace.entries() !=
            std::vector<std::string>{"fix-rev-debug.txt", "fix-rev.ppf", "fix.ppf", "game.bin"}) {
            broken("files other than the reverse patch and the log were left behind");
        }
        fs::remove(job.reversePatch);
        fs::remove(*job.debugLog);
    } else {
        if (expected) {
            broken("a good patch was refused: " + error);
        }
        // Every refusal here is about the patch, so its message must say which file is at fault.
        if (error.find("\"" + job.source.string() + "\"") == std::string::npos) {
            broken("a refusal that does not name the patch: " + error);
        }
        if (workspace.entries() != std::vector<std::string>{"fix.ppf", "game.bin"}) {
            broken("a refused run left files behind: " + error);
        }
    }
    if (signature == "PPF10" || signature == "PPF20" || signature == "PPF30") {
        checkAddUndo(workspace / "fix.ppf", workspace / "game.bin", workspace / "fix-undo.ppf", patch, image);
        if (workspace.entries() != std::vector<std::string>{"fix.ppf", "game.bin"}) {
            broken("add-undo left files behind");
        }
    }
}

}  // namespace tolvane::fuzz
