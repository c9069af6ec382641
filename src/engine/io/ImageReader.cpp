#include "engine/io/ImageReader.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "engine/io/Error.h"
#include "engine/io/SysCalls.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine {

namespace {

// Queued reads: a gap shorter than this is read along with its neighbours, which costs less than another
// system call; one read covers at most kMostSpan bytes.
constexpr std::int64_t kJoinGap = std::int64_t{16} * 1024;
constexpr std::int64_t kMostSpan = std::int64_t{128} * 1024;
// Bounds the queue's memory whatever the caller queues.
constexpr std::size_t kMostQueued = std::size_t{32} * 1024;
// Below this much work, waking the helpers costs more than they save.
constexpr std::size_t kParallelSpans = 64;
constexpr std::int64_t kParallelBytes = 1 << 20;

// A copy from the mapping in progress on this thread: where a vanished page sends it back to.
thread_local sigjmp_buf* t_copyGuard = nullptr;
struct sigaction g_previousSigbus {};

void onSigbus(int signal, siginfo_t* info, void* /*context*/) {
    if (sigjmp_buf* guard = t_copyGuard) {
        t_copyGuard = nullptr;
        siglongjmp(*guard, 1);
    }
    // Not a fault in a guarded copy: the handler that was there before (by default, the end of the process)
    // meets the fault when the instruction runs again, and a signal sent by someone is sent again.
    ::sigaction(SIGBUS, &g_previousSigbus, nullptr);
    if (info == nullptr || info->si_code <= 0) {
        ::raise(signal);
    }
}

// Installed once, when the first image is mapped; false if the system refused, and then nothing is mapped.
bool guardAgainstVanishedPages() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onSigbus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, &g_previousSigbus) == 0;
    });
    return installed;
}

}  // namespace

bool ImageReader::copyGuarded(const std::uint8_t* base, const Request* requests, std::size_t count,
                              std::size_t& failed) {
    sigjmp_buf guard;
    volatile std::size_t at = 0;
    // The signal mask is saved, for the handler leaves SIGBUS blocked when it jumps back here.
    if (sigsetjmp(guard, 1) != 0) {
        failed = at;
        return false;
    }
    t_copyGuard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // The records' bytes lie all over an image far larger than the processor's caches: each copy would wait for
    // memory in turn. Asked for a few records ahead, their lines come in while the copies before them run. A
    // prefetch never faults, so a vanished page meets only the copy.
    constexpr std::size_t kAhead = 8;
    constexpr std::size_t kLine = 64;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            const Request& ahead = requests[i + kAhead];
            const std::uint8_t* from = base + ahead.offset;
            for (std::size_t line = 0; line < ahead.length; line += kLine) {
                __builtin_prefetch(from + line);
            }
            __builtin_prefetch(from + ahead.length - 1);
        }
        at = i;
        std::memcpy(requests[i].out, base + requests[i].offset, requests[i].length);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_copyGuard = nullptr;
    return true;
}

ImageReader::Mapping::Mapping(const File& file, std::int64_t size) {
    if (size <= 0 || !guardAgainstVanishedPages()) {
        return;
    }
    const auto length = static_cast<std::size_t>(size);
    void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file.descriptor(), 0);
    if (data == MAP_FAILED) {
        return;  // the positioned reads do the same work
    }
    m_data = static_cast<const std::uint8_t*>(data);
    m_length = length;
}

ImageReader::Mapping::Mapping(Mapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_length(std::exchange(other.m_length, 0)) {}

ImageReader::Mapping& ImageReader::Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        this->~Mapping();
        m_data = std::exchange(other.m_data, nullptr);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

ImageReader::Mapping::~Mapping() {
    if (m_data != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(m_data), m_length);
        m_data = nullptr;
    }
}

ImageReader::ImageReader(File image, Access access)
    : m_file(std::move(image)), m_size(m_file.size()), m_readAhead(m_file.descriptor(), m_size), m_slots(1) {
    if (access == Access::Mapping && sysCalls().mapImages) {
        m_mapping = Mapping(m_file, m_size);
    }
}

ImageReader::ImageReader(File image, std::unique_ptr<ImageSource> source)
    : m_file(std::move(image)),
      m_source(std::move(source)),
      m_sourceTurn(std::make_unique<std::mutex>()),
      m_size(m_source->size()),
      m_readAhead(m_file.descriptor(), 0),  // a source reads its file in its own order
      m_slots(1) {}

ImageReader::ImageReader(ImageReader&&) noexcept = default;

bool ImageReader::reads(const FileId& id) const {
    return m_file.id() == id || (m_source && m_source->reads(id));
}

void refuseToOverwrite(const std::filesystem::path& output, const char* role, const File& source,
                       const ImageReader& image) {
    refuseToOverwrite(output, role, source, image.file());
    FileId id;
    if (identify(output, id) && image.reads(id)) {
        throw EngineError(std::string("Refusing to write the ") + role + " to " + quoted(output) +
                          ": that is one of the disc image's track files. Choose another name.");
    }
}
ImageReader::~ImageReader() = default;

void ImageReader::queue(std::int64_t offset, std::span<std::uint8_t> out) {
    const std::int64_t available = zeroPastTheEnd(m_size, offset, out);
    if (available == 0) {
        return;
    }
    const std::int64_t end = offset + available;
    m_requests.push_back(Request{offset, out.data(), static_cast<std::size_t>(available)});
    if (m_mapping.data() != nullptr || m_source) {
        if (m_requests.size() >= kMostQueued) {
            readQueued();
        }
        return;
    }
    // Requests join the last span while they move forwards through the image, as those of ordered patches do.
    Span* last = m_spans.empty() ? nullptr : &m_spans.back();
    if (last != nullptr && offset >= last->offset && offset <= last->offset + last->length + kJoinGap &&
        end - last->offset <= kMostSpan) {
        const std::int64_t grown = std::max(last->length, end - last->offset);
        m_spanBytes += grown - last->length;
        last->length = grown;
        last->end = m_requests.size();
    } else {
        m_spans.push_back(Span{offset, available, m_requests.size() - 1, m_requests.size()});
        m_spanBytes += available;
    }
    if (m_requests.size() >= kMostQueued) {
        readQueued();
    }
}

void ImageReader::readQueued() {
    try {
        if (m_source) {
            m_source->read(m_requests);
        } else if (m_mapping.data() != nullptr) {
            copyMapped();
        } else {
            readSpans();
        }
    } catch (...) {
        clearQueue();
        throw;
    }
    clearQueue();
}

void ImageReader::releaseMapping() {
    if (m_mapping.data() == nullptr) {
        return;
    }
    clearQueue();
    m_readAhead = ImageReadAhead(m_file.descriptor(), 0);  // nothing more to read ahead for
    Mapping mapping = std::move(m_mapping);
    try {
        m_release = std::jthread([mapping = std::move(mapping)]() mutable { mapping = Mapping(); });
    } catch (const std::system_error&) {
        // No thread to spare: `mapping` was not moved into one and goes here, on this thread.
    }
}

void ImageReader::clearQueue() noexcept {
    m_requests.clear();
    m_spans.clear();
    m_spanBytes = 0;
}

void ImageReader::readShared(std::int64_t offset, std::span<std::uint8_t> out) const {
    const std::int64_t available = std::clamp<std::int64_t>(m_size - offset, 0, static_cast<std::int64_t>(out.size()));
    const auto inside = static_cast<std::size_t>(available);
    bool complete = true;
    if (inside > 0 && m_source) {
        const ImageSource::Request request{offset, out.data(), inside};
        const std::lock_guard turn(*m_sourceTurn);
        m_source->read(std::span(&request, 1));
    } else if (inside > 0 && m_mapping.data() != nullptr) {
        const Request request{offset, out.data(), inside};
        std::size_t failed = 0;
        complete = copyGuarded(m_mapping.data(), &request, 1, failed);
    } else if (inside > 0) {
        complete = m_file.readAt(offset, out.first(inside)) == inside;
    }
    if (!complete) {
        throw EngineError("Cannot read " + quoted(m_file.path()) + ": the file ended early at offset " +
                          std::to_string(offset) + "; it may have been changed while being read.");
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(inside), out.end(), 0);
}

bool ImageReader::visitMapped(std::int64_t offset, std::int64_t length, Visitor visit, void* context) const {
    if (m_mapping.data() == nullptr) {
        return false;
    }
    offset = std::clamp<std::int64_t>(offset, 0, m_size);
    length = std::clamp<std::int64_t>(length, 0, m_size - offset);
    const std::uint8_t* base = m_mapping.data();
    sigjmp_buf guard;
    if (sigsetjmp(guard, 1) != 0) {
        throw EngineError("Cannot read " + quoted(m_file.path()) + ": the file ended early within offsets " +
                          std::to_string(offset) + " to " + std::to_string(offset + length) +
                          "; it may have been changed while being read.");
    }
    t_copyGuard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    visit(context, base + offset, static_cast<std::size_t>(length));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_copyGuard = nullptr;
    return true;
}

void ImageReader::copyMapped() {
    const std::size_t count = m_requests.size();
    std::size_t farthest = 0;
    std::int64_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t requestEnd = m_requests[i].offset + static_cast<std::int64_t>(m_requests[i].length);
        if (requestEnd > end) {
            end = requestEnd;
            farthest = i;
        }
    }
    for (std::size_t i = 0; i < ImageReadAhead::kLooksPerBatch && !m_readAhead.cold() && count > 0; ++i) {
        m_readAhead.look(m_mapping.data(), m_requests[i * count / ImageReadAhead::kLooksPerBatch].offset);
    }
    // Records in file order that now and then jump far away start where the image was read to tell its kind, and
    // the look-ups spread over a batch seldom meet a jump: the farthest one does.
    if (!m_readAhead.cold() && count > 0) {
        m_readAhead.look(m_mapping.data(), m_requests[farthest].offset);
    }
    if (m_readAhead.wholeImageAsked()) {
        m_readAhead.waitFor(end);
    }
    std::size_t failed = 0;
    const bool copied = copyGuarded(m_mapping.data(), m_requests.data(), count, failed);
    if (!copied) {
        throw EngineError("Cannot read " + quoted(m_file.path()) + ": the file ended early at offset " +
                          std::to_string(m_requests[failed].offset) + "; it may have been changed while being read.");
    }
}

void ImageReader::readSpans() {
    if (m_spans.empty()) {
        return;
    }
    const bool worthSharing = m_spans.size() >= kParallelSpans || m_spanBytes >= kParallelBytes;
    if (sysCalls().readOnThreads && worthSharing && m_spans.size() > 1) {
        startPool();
        if (m_pool) {
            m_pool->run(m_spans.size(),
                        [this](std::size_t index, unsigned slot) { readSpan(m_spans[index], m_slots[slot]); });
            return;
        }
    }
    for (const Span& span : m_spans) {
        readSpan(span, m_slots[0]);
    }
}

void ImageReader::startPool() {
    if (m_pool != nullptr) {
        return;
    }
    WorkerPool& pool = WorkerPool::shared();
    const unsigned helpers = pool.helpers();
    if (helpers == 0) {
        return;
    }
    m_slots.resize(helpers + 1);
    // Every thread's buffer now, not when a thread first needs one: the peak then does not depend on which
    // threads happened to get work.
    for (Slot& slot : m_slots) {
        slot.scratch.resize(static_cast<std::size_t>(kMostSpan));
    }
    // Threads that share one open file contend for its reference count on every read. The same file opened
    // again through /proc names the same inode whatever has happened to its path since; where that fails,
    // the threads share the first descriptor.
    const std::string self = "/proc/self/fd/" + std::to_string(m_file.descriptor());
    for (unsigned i = 1; i <= helpers; ++i) {
        const int fd = sysCalls().open(self.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd >= 0) {
            m_slots[i].file = File(fd, m_file.path());
        }
    }
    m_pool = &pool;
}

void ImageReader::readSpan(const Span& span, Slot& slot) const {
    const File& file = slot.file.isOpen() ? slot.file : m_file;
    std::vector<std::uint8_t>& scratch = slot.scratch;
    const Request& first = m_requests[span.first];
    if (span.end - span.first == 1) {
        file.readExactlyAt(span.offset, std::span<std::uint8_t>(first.out, first.length));
        return;
    }
    if (scratch.size() < static_cast<std::size_t>(kMostSpan)) {
        scratch.resize(static_cast<std::size_t>(kMostSpan));
    }
    file.readExactlyAt(span.offset, std::span<std::uint8_t>(scratch.data(), static_cast<std::size_t>(span.length)));
    for (std::size_t i = span.first; i < span.end; ++i) {
        const Request& r = m_requests[i];
        std::memcpy(r.out, scratch.data() + (r.offset - span.offset), r.length);
    }
}

}  // namespace tolvane::engine
