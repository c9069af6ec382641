// LD_PRELOAD shim that counts the heap: every allocation through malloc and its relatives (operator new lands
// there too), at the size the allocator really hands out. Page cache and file mappings are not heap and are not
// counted. At exit the peak goes to the file named by TOLVANE_HEAP_REPORT as "peak_heap_bytes N".

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

// glibc's own entry points, so that the wrappers below need not look anything up while the program starts.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void* counted(void* p) {
    if (p != nullptr) {
        const std::size_t size = malloc_usable_size(p);
        const std::size_t now = g_current.fetch_add(size, std::memory_order_relaxed) + size;
        std::size_t peak = g_peak.load(std::memory_order_relaxed);
        while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    return p;
}

void uncount(void* p) {
    if (p != nullptr) {
        g_current.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    }
}

// Written without stdio, which may allocate while the program is being torn down.
__attribute__((destructor)) void report() {
    const char* path = std::getenv("TOLVANE_HEAP_REPORT");
    if (path == nullptr) {
        return;
    }
    char text[64] = "peak_heap_bytes ";
    std::size_t at = 16;
    char digits[24];
    std::size_t n = 0;
    std::size_t value = g_peak.load();
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        text[at++] = digits[--n];
    }
    text[at++] = '\n';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, text, at);
        ::close(fd);
    }
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    return counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    return counted(__libc_calloc(count, size));
}

void* realloc(void* p, std::size_t size) {
    const std::size_t before = p != nullptr ? malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, size);
    if (q == nullptr) {
        // realloc(p, 0) frees p; a failed growth keeps it.
        if (size == 0) {
            g_current.fetch_sub(before, std::memory_order_relaxed);
        }
        return nullptr;
    }
    g_current.fetch_sub(before, std::memory_order_relaxed);
    return counted(q);
}

void free(void* p) {
    uncount(p);
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = counted(p);
    return 0;
}

void* valloc(std::size_t size) {
    return counted(__libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size));
}

}  // extern "C"
