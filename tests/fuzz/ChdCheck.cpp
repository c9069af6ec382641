/*
 * Puts the input into an in-memory file, opens it as a CHD image and reads its start twice and its
 * end once, through requests that ignore the image's own boundaries. An EngineError ends the check
 * quietly; a mismatch between the reads aborts, and other exceptions are not caught here.
 */
#include "ChdCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/chd/ChdImage.h"
#include "engine/io/Error.h"

namespace tolvane::fuzz {

namespace {

// Caps each read at 4 MiB, whatever size the image claims.
constexpr std::int64_t kMostRead = std::int64_t{4} << 20;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "CHD finding: %s\n", what);
    std::abort();
}

void readRange(engine::chd::ChdImage& image, std::int64_t offset, std::vector<std::uint8_t>& out) {
    // In pieces of odd sizes, so that they cross frames and hunks.
    std::vector<engine::ImageSource::Request> requests;
    // The last piece takes what is left: 10000 bytes become three pieces of 3001 and one of 997.
    for (std::size_t at = 0; at < out.size(); at += 3001) {
        requests.push_back(
            {offset + static_cast<std::int64_t>(at), out.data() + at, std::min<std::size_t>(3001, out.size() - at)});
    }
    image.read(requests);
}

}  // namespace

void checkChdImage(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("fuzz.chd", MFD_CLOEXEC);
    // A short write counts as a failure, so the reader never sees a cut input.
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        finding("cannot make the input a file");
    }
    try {
        engine::chd::ChdImage image(engine::File(fd, "fuzz.chd"));
        const std::int64_t length = std::min(image.size(), kMostRead);
        std::vector<std::uint8_t> first(static_cast<std::size_t>(length));
        readRange(image, 0, first);
        std::vector<std::uint8_t> again(first.size());
        readRange(image, 0, again);
        if (again != first) {
            finding("two reads of the same bytes differ");
        }
        std::vector<std::uint8_t> last(static_cast<std::size_t>(length));
        // For an image of at most 4 MiB this starts at 0 again and covers the whole of it.
        readRange(image, image.size() - length, last);
    } catch (const engine::EngineError&) {
        // A refusal, with its message: what hostile input should get.
    }
}

}  // namespace tolvane::fuzz
