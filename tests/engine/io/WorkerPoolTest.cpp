// A pool's rounds, back to back as an image's reads make them, whether its helpers sleep between rounds or look for
// the next one a while first: every task runs once a round, the lowest failure is the one told, and a pool whose
// helpers are still looking stops at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/io/WorkerPool.h"

namespace tolvane::engine {
namespace {

struct PoolCase {
    unsigned helpers;
    std::chrono::microseconds spin;
};

class WorkerPoolRounds : public testing::TestWithParam<PoolCase> {};

TEST_P(WorkerPoolRounds, EveryTaskRunsOnceARoundAndTheLowestFailureIsTold) {
    WorkerPool pool(GetParam().helpers, GetParam().spin);
    std::vector<std::atomic<unsigned>> runs(64);
    for (unsigned round = 1; round <= 500; ++round) {
        // Rounds of every size up to many tasks a thread, one task alone among them.
        const std::size_t count = 1 + round % runs.size();
        pool.run(count, [&](std::size_t index, unsigned slot) {
            ASSERT_LE(slot, pool.helpers());
            runs[index].fetch_add(1);
        });
        for (std::size_t index = 0; index < runs.size(); ++index) {
            ASSERT_EQ(runs[index].exchange(0), index < count ? 1U : 0U) << "round " << round << ", task " << index;
        }
    }
    for (unsigned round = 0; round < 50; ++round) {
        try {
            pool.run(40, [](std::size_t index, unsigned) {
                if (index == 7 || index == 23 || index == 39) {
                    throw std::runtime_error(std::to_string(index));
                }
            });
            FAIL() << "round " << round << " failed in three tasks and returned";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "7");
        }
    }
}

TEST_P(WorkerPoolRounds, APoolStopsRightAfterItsLastRound) {
    for (unsigned pools = 0; pools < 50; ++pools) {
        std::atomic<unsigned> ran{0};
        {
            WorkerPool pool(GetParam().helpers, GetParam().spin);
            pool.run(8, [&](std::size_t, unsigned) { ran.fetch_add(1); });
        }
        EXPECT_EQ(ran.load(), 8U);
    }
}

INSTANTIATE_TEST_SUITE_P(SleepingOrLooking, WorkerPoolRounds,
                         testing::Values(PoolCase{0, std::chrono::microseconds{}},
                                         PoolCase{3, std::chrono::microseconds{}},
                                         PoolCase{1, std::chrono::microseconds{200}},
                                         PoolCase{3, std::chrono::microseconds{200}},
                                         PoolCase{3, std::chrono::seconds{5}}));

}  // namespace
}  // namespace tolvane::engine
