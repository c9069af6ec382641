// The reference method the benchmark compares against, kept here only: copy the patch, then rewrite the copy in
// place with one positioned 1-byte read and one 1-byte write per data byte of a record shorter than 255 bytes,
// and one 255-byte read and write for a full record. No event pump, no progress, no flush to disk.
//
//   tolvane_bench_perbyte SOURCE IMAGE REVERSE

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void die(const char* what, const char* path) {
    std::fprintf(stderr, "tolvane_bench_perbyte: %s %s: %s\n", what, path, std::strerror(errno));
    std::exit(1);
}

void readAt(int fd, void* out, std::size_t count, off_t offset, const char* path) {
    if (pread(fd, out, count, offset) != static_cast<ssize_t>(count)) {
        die("cannot read", path);
    }
}

// Bytes past the image's end read as zero, as in the tool.
void readImage(int fd, std::uint8_t* out, std::size_t count, off_t offset, const char* path) {
    const ssize_t got = pread(fd, out, count, offset);
    if (got < 0) {
        die("cannot read", path);
    }
    std::memset(out + got, 0, count - static_cast<std::size_t>(got));
}

void writeAt(int fd, const void* data, std::size_t count, off_t offset, const char* path) {
    if (pwrite(fd, data, count, offset) != static_cast<ssize_t>(count)) {
        die("cannot write", path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tolvane_bench_perbyte SOURCE IMAGE REVERSE\n");
        return 2;
    }
    const char* sourcePath = argv[1];
    const char* imagePath = argv[2];
    const char* reversePath = argv[3];

    const int source = open(sourcePath, O_RDONLY);
    if (source < 0) {
        die("cannot open", sourcePath);
    }
    const int reverse = open(reversePath, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (reverse < 0) {
        die("cannot open", reversePath);
    }
    std::vector<char> block(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t got = pread(source, block.data(), block.size(), at);
        if (got < 0) {
            die("cannot read", sourcePath);
        }
        if (got == 0) {
            break;
        }
        writeAt(reverse, block.data(), static_cast<std::size_t>(got), at, reversePath);
        at += got;
    }
    close(source);

    const int image = open(imagePath, O_RDONLY);
    if (image < 0) {
        die("cannot open", imagePath);
    }
    const off_t length = lseek(reverse, 0, SEEK_END);
    if (length < 1084 + 20) {
        std::fprintf(stderr, "tolvane_bench_perbyte: %s is too short\n", reversePath);
        return 1;
    }
    std::uint8_t marker[2];
    readAt(reverse, marker, 2, length - 20, reversePath);
    off_t end = length;
    if (marker[0] == 0x40 && marker[1] == 0x45) {
        std::int32_t trailer = 0;
        readAt(reverse, &trailer, 4, length - 4, reversePath);
        end = length - 38 - trailer;
    }
    writeAt(reverse, "*UNDO*", 6, 49, reversePath);

    std::uint8_t full[255];
    off_t walk = 1084;
    do {
        std::int32_t target = 0;
        std::uint8_t count = 0;
        readAt(reverse, &target, 4, walk, reversePath);
        readAt(reverse, &count, 1, walk + 4, reversePath);
        if (count == 255) {
            readImage(image, full, 255, target, imagePath);
            writeAt(reverse, full, 255, walk + 5, reversePath);
        } else {
            for (int i = 0; i < count; ++i) {
                std::uint8_t one = 0;
                readImage(image, &one, 1, target + i, imagePath);
                writeAt(reverse, &one, 1, walk + 5 + i, reversePath);
            }
        }
        walk += 5 + count;
    } while (walk < end);
    if (walk != end || close(reverse) != 0) {
        std::fprintf(stderr, "tolvane_bench_perbyte: the records of %s do not end where they should\n", sourcePath);
        return 1;
    }
    close(image);
    std::puts("Reversed Ok");
    return 0;
}
