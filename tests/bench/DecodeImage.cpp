// The benchmark's floor for reading a CHD: the disc it holds decoded from start to end in the blocks identify reads,
// through the same image layer (hunks decoded many at a time on the shared pool), and nothing done with the bytes.

#include <cstdio>
#include <exception>
#include <vector>

#include "engine/image/Images.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvane_bench_decode IMAGE\n");
        return 2;
    }
    try {
        const tolvane::engine::ImageReader reader = tolvane::engine::image::openImage(argv[1]);
        constexpr std::size_t kBlock = std::size_t{1792} * 2352;
        std::vector<std::uint8_t> block(kBlock);
        std::uint8_t sum = 0;
        for (std::int64_t at = 0; at < reader.size(); at += static_cast<std::int64_t>(kBlock)) {
            reader.readShared(at, block);
            sum ^= block[0];
        }
        std::printf("%u\n", static_cast<unsigned>(sum));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane_bench_decode: %s\n", e.what());
        return 1;
    }
    return 0;
}
