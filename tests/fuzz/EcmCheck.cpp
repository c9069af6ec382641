/*
 * Tests the engine's ECM reader and encoder against reference code from the test support. Input
 * bytes go into anonymous in-memory files, so nothing is left on disk. The encoder is tried first,
 * on the raw input and then on what the reference decoder made of it. The reader then has to agree
 * with that decoder on size, bytes and refusal. A disagreement ends in an abort, which a fuzzer
 * records as a crash.
 */
#include "EcmCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/ecm/EcmImage.h"
#include "engine/ecm/EcmWriter.h"
#include "engine/io/Error.h"
#include "engine/io/ProgressObserver.h"
#include "support/EcmReference.h"

namespace tolvane::fuzz {

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "ECM finding: %s\n", what);
    std::abort();
}

// Fills `out` from `offset` on with a single read call that carries one request per piece. The
// last request is cut to what is left: 7000 bytes in pieces of 3001 become requests at 0, 3001 and
// 6002, the last for 998 bytes. `piece` must not be zero, or the loop would not advance; an empty
// `out` gives an empty request list.
void readRange(engine::ecm::EcmImage& image, std::int64_t offset, std::size_t piece, std::vector<std::uint8_t>& out) {
    std::vector<engine::ImageSource::Request> requests;
    for (std::size_t at = 0; at < out.size(); at += piece) {
        requests.push_back(
            {offset + static_cast<std::int64_t>(at), out.data() + at, std::min<std::size_t>(piece, out.size() - at)});
    }
    image.read(requests);
}

// Writes `disc` as an ECM image with the engine's encoder, which must write what the reference encoder writes.
void checkEncoded(const std::vector<std::uint8_t>& disc) {
    const int in = ::memfd_create("fuzz.bin", MFD_CLOEXEC);
    const int out = ::memfd_create("fuzz-out.ecm", MFD_CLOEXEC);
    if (in < 0 || out < 0 || ::write(in, disc.data(), disc.size()) != static_cast<ssize_t>(disc.size())) {
        finding("cannot make a disc a file");
    }
    const engine::File bin(in, "fuzz.bin");
    engine::File ecm(out, "fuzz-out.ecm");
    engine::NoProgress quiet;
    engine::ecm::writeEcm(bin, ecm, quiet);
    std::vector<std::uint8_t> written(static_cast<std::size_t>(ecm.size()));
    ecm.readExactlyAt(0, written);
    // Checked apart from the contents, since a bound that is too low would go unnoticed when the
    // bytes themselves are right.
    if (static_cast<std::int64_t>(written.size()) > engine::ecm::mostEcmBytes(static_cast<std::int64_t>(disc.size()))) {
        finding("the encoder wrote more than it reserves room for");
    }
    if (written != testing::ecm::encode(disc)) {
        finding("the encoder's image differs from the reference encoder's");
    }
}

}  // namespace

void checkEcmImage(const std::uint8_t* data, std::size_t size) {
    std::optional<std::vector<std::uint8_t>> expected;
    try {
        // Stays empty when the reference decoder finds the input malformed; from here on that
        // means the engine has to refuse it too.
        expected = testing::ecm::decode(std::vector<std::uint8_t>(data, data + size));
    } catch (const testing::ecm::Malformed&) {
    }
    // The input as a disc, and the disc it decodes to, written as ECM images.
    checkEncoded(std::vector<std::uint8_t>(data, data + size));
    // Both encoder runs stand outside the try block below, so an engine error while encoding is
    // not mistaken for a refusal to read.
    if (expected) {
        checkEncoded(*expected);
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
        // A malformed input that opens as an image of size zero is let through, as no bytes were
        // given out for it.
        if (!expected && !all.empty()) {
            finding("read in full what the reference decoder refuses");
        }
        if (expected && all != *expected) {
            finding("the bytes differ from the reference decoder's");
        }
        // Backwards, in pieces that start anywhere in a sector.
        std::vector<std::uint8_t> piece;
        // With a size of 2000 the ranges start at 1023, 46 and 0, the last one 46 bytes long.
        for (std::int64_t end = image.size(); end > 0; end -= 977) {
            const std::int64_t start = std::max<std::int64_t>(0, end - 977);
            piece.assign(static_cast<std::size_t>(end - start), 0);
            readRange(image, start, piece.size(), piece);
            if (!std::equal(piece.begin(), piece.end(), all.begin() + start)) {
                finding("two reads of the same bytes differ");
            }
        }
    } catch (const engine::EngineError&) {
        // Reached from opening as well as from reading; when both sides refuse, the input passes.
        if (expected) {
            finding("refused what the reference decoder reads");
        }
    }
}

}  // namespace tolvane::fuzz
