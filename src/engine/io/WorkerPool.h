#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane::engine {

// A few helper threads that share a list of tasks with the calling thread. Made for the image reads of one
// block of records where the image cannot be mapped: thousands of small positioned reads cost their system-call
// overhead once per read, and that overhead is spread over several cores.
class WorkerPool {
public:
    // `slot` tells the threads apart: 0 is the calling thread, 1 to helpers() the helpers.
    using Task = std::function<void(std::size_t index, unsigned slot)>;

    // `spin`: how long a helper done with a round keeps looking for the next before it sleeps, for callers whose
    // rounds follow each other within microseconds (a wakeup costs more than a short round).
    explicit WorkerPool(unsigned helpers, std::chrono::microseconds spin = {});
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    WorkerPool(WorkerPool&&) = delete;
    WorkerPool& operator=(WorkerPool&&) = delete;
    ~WorkerPool();

    // Helpers worth starting for this process: one fewer than the cores it may run on, within a bound; 0 when
    // the caller's thread is all there is.
    static unsigned suggestedHelpers();
    // The process's one pool, started on first use with suggestedHelpers(): however many readers there are,
    // the threads stay that few.
    static WorkerPool& shared();

    unsigned helpers() const { return static_cast<unsigned>(m_threads.size()); }

    // Calls task(index, slot) for every index below `count`, spread over the helpers and the calling thread.
    // Returns when all are done. If any failed, the rest are skipped and the failure of the lowest failed index
    // is rethrown. While another thread's round is running, the calling thread does all the work itself.
    void run(std::size_t count, const Task& task);

private:
    void helperLoop(unsigned slot);
    void work(unsigned slot);

    std::mutex m_running;  // held by the thread whose tasks the helpers share
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::uint64_t m_round = 0;
    // m_round and m_stop, for the helpers that look for the next round before they sleep.
    std::atomic<std::uint64_t> m_started{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<unsigned> m_working{0};  // helpers in the round's tasks, for a caller that looks
    std::chrono::microseconds m_spin;
    unsigned m_busy = 0;  // helpers at work on the round
    bool m_open = false;  // whether helpers may still join the round
    bool m_stop = false;

    const Task* m_task = nullptr;
    std::size_t m_count = 0;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_failed{false};
    std::size_t m_failedIndex = 0;
    std::exception_ptr m_failure;

    std::vector<std::thread> m_threads;
};

// Runs the tasks on every core through the shared pool, unless the system-call table in force keeps an image's
// reads on the calling thread (a test's, which need not be safe to call from several threads): then one by one.
void runOnCores(std::size_t count, const WorkerPool::Task& task);

}  // namespace tolvane::engine
