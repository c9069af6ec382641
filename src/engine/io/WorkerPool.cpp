#include "engine/io/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "engine/io/SysCalls.h"

namespace tolvane::engine {

namespace {

// The reads of one block number in the thousands; past this many threads they gain little.
constexpr unsigned kMostHelpers = 15;

}  // namespace

WorkerPool::WorkerPool(unsigned helpers, std::chrono::microseconds spin) : m_spin(spin) {
    m_threads.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            m_threads.emplace_back([this, i] { helperLoop(i + 1); });
        } catch (const std::system_error&) {
            break;  // the system has no more threads to give; fewer helpers do the same work
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopping.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
    for (auto& t : m_threads) {
        t.join();
    }
}

unsigned WorkerPool::suggestedHelpers() {
    // The cores this process may run on (taskset, a container's limit), not all the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int count = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    const unsigned cores = count > 0 ? static_cast<unsigned>(count) : std::thread::hardware_concurrency();
    // The calling thread works too, so it counts as one core: 8 cores give 7 helpers, 32 give 15
    // and 1 gives none. An unknown number of cores, reported as 0, gives none either.
    return cores > 1 ? std::min(cores - 1, kMostHelpers) : 0;
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(suggestedHelpers());
    return pool;
}

void WorkerPool::run(std::size_t count, const Task& task) {
    const std::unique_lock running(m_running, std::try_to_lock);
    if (!running.owns_lock()) {
        for (std::size_t index = 0; index < count; ++index) {
            task(index, 0);
        }
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_task = &task;
        m_count = count;
        m_next = 0;
        m_failed = false;
        m_failure = nullptr;
        m_open = true;
        ++m_round;
        m_started.store(m_round, std::memory_order_release);
    }
    m_wake.notify_all();
    work(0);
    if (m_spin.count() > 0) {
        // The helpers still at work finish within the round's last tasks: looked for, not slept on.
        const auto until = std::chrono::steady_clock::now() + m_spin;
        while (m_working.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    }
    // A helper that wakes after the last task was taken joins no more: the round waits only for those that joined,
    // not for every helper to be woken on a busy machine.
    std::unique_lock lock(m_mutex);
    m_open = false;
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_task = nullptr;
    if (m_failure) {
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    }
}

void WorkerPool::helperLoop(unsigned slot) {
    std::uint64_t seen = 0;
    for (;;) {
        if (m_spin.count() > 0 && seen != 0) {
            const auto until = std::chrono::steady_clock::now() + m_spin;
            while (m_started.load(std::memory_order_acquire) == seen && !m_stopping.load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
        }
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_round != seen; });
            if (m_stop) {
                return;
            }
            seen = m_round;
            if (!m_open) {
                continue;
            }
            ++m_busy;
            m_working.fetch_add(1, std::memory_order_relaxed);
        }
        work(slot);
        m_working.fetch_sub(1, std::memory_order_release);
        {
            const std::lock_guard lock(m_mutex);
            --m_busy;
        }
        m_done.notify_one();
    }
}

void WorkerPool::work(unsigned slot) {
    for (;;) {
        // Relaxed order is enough: the counter only has to give each index to one thread, and
        // m_task and m_count reached the helpers through m_mutex.
        const std::size_t index = m_next.fetch_add(1, std::memory_order_relaxed);
        if (index >= m_count || m_failed.load(std::memory_order_relaxed)) {
            return;
        }
        try {
            (*m_task)(index, slot);
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            // Tasks already under way elsewhere may fail as well: if index 9 fails first and 7
            // after it, 7 replaces it.
            if (!m_failure || index < m_failedIndex) {
                m_failure = std::current_exception();
                m_failedIndex = index;
            }
            m_failed = true;
        }
    }
}

void runOnCores(std::size_t count, const WorkerPool::Task& task) {
    if (sysCalls().readOnThreads) {
        WorkerPool::shared().run(count, task);
        return;
    }
    for (std::size_t index = 0; index < count; ++index) {
        task(index, 0);
    }
}

}  // namespace tolvane::engine
