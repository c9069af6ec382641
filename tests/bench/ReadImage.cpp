// Reads a disc image through the image layer from start to end, in the 1 MiB reads a copy makes, and writes the
// disc's bytes on stdout: `cat` as the commands read an image (an ECM image's sectors rebuilt, its trailing EDC
// checked), a plain image by positioned reads, as cheap as its read gets.
//
//   tolvane_bench_read IMAGE

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <vector>

#include "engine/image/Images.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tolvane_bench_read IMAGE\n";
        return 2;
    }
    try {
        tolvane::engine::ImageReader image =
            tolvane::engine::image::openImage(argv[1], tolvane::engine::ImageReader::Access::PositionedReads);
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        for (std::int64_t at = 0; at < image.size(); at += static_cast<std::int64_t>(buffer.size())) {
            const auto length = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), image.size() - at));
            image.read(at, std::span(buffer.data(), length));
            for (std::size_t done = 0; done < length;) {
                const ssize_t wrote = ::write(STDOUT_FILENO, buffer.data() + done, length - done);
                if (wrote <= 0) {
                    std::cerr << "tolvane_bench_read: cannot write the bytes out\n";
                    return 1;
                }
                done += static_cast<std::size_t>(wrote);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "tolvane_bench_read: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
