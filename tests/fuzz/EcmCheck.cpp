#include "EcmCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/ecm/EcmImage.h"
#include "engine/io/Error.h"
#include "support/EcmReference.h"

namespace tolvane::fuzz {

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "ECM finding: %s\n", what);
    std::abort();
}

void readRange(engine::ecm::EcmImage& image, std::int64_t offset, std::size_t piece, std::vector<std::uint8_t>& out) {
    std::vector<engine::ImageSource::Request> requests;
    for (std::size_t at = 0; at < out.size(); at += piece) {
        requests.push_back(
            {offset + static_cast<std::int64_t>(at), out.data() + at, std::min<std::size_t>(piece, out.size() - at)});
    }
    image.read(requests);
}

}  // namespace

void checkEcmImage(const std::uint8_t* data, std::size_t size) {
    std::optional<std::vector<std::uint8_t>> expected;
    try {
        expected = testing::ecm::decode(std::vector<std::uint8_t>(data, data + size));
    } catch (const testing::ecm::Malformed&) {
    }
    const int fd = ::memfd_create("fuzz.ecm", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        finding("cannot make the input a file");
    }
    try {
        engine::ecm::EcmImage image(engine::File(fd, "fuzz.ecm"));
        if (expected && image.size() != static_cast<std::int64_t>(expected->size())) {
            finding("the size differs from the reference decoder's");
        }
        std::vector<std::uint8_t> all(static_cast<std::size_t>(image.size()));
        readRange(image, 0, 3001, all);
        if (!expected && !all.empty()) {
            finding("read in full what the reference decoder refuses");
        }
        if (expected && all != *expected) {
            finding("the bytes differ from the reference decoder's");
        }
        // Backwards, in pieces that start anywhere in a sector.
        std::vector<std::uint8_t> piece;
        for (std::int64_t end = image.size(); end > 0; end -= 977) {
            const std::int64_t start = std::max<std::int64_t>(0, end - 977);
            piece.assign(static_cast<std::size_t>(end - start), 0);
            readRange(image, start, piece.size(), piece);
            if (!std::equal(piece.begin(), piece.end(), all.begin() + start)) {
                finding("two reads of the same bytes differ");
            }
        }
    } catch (const engine::EngineError&) {
        if (expected) {
            finding("refused what the reference decoder reads");
        }
    }
}

}  // namespace tolvane::fuzz
