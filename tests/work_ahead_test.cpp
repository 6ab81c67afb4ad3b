// The pool that works ahead of the turns: every job done once, its result
// the owner's at its turn, and no job started past either bound or past
// the end set, for any number of workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "work_ahead.h"

using namespace quarrin;

namespace {

struct Case {
    const char* name;
    int workers;
    WorkAhead::Bounds bounds;
};

const Case CASES[] = {
    {"1 worker, 1 ahead", 1, {.jobsAhead = 1}},
    {"2 workers, 4 ahead", 2, {.jobsAhead = 4}},
    {"8 workers, claims of 3", 8, {.jobsAhead = 16, .claimJobs = 3}},
    {"8 workers, claims by weight", 8, {.jobsAhead = 64, .claimJobs = 16, .claimWeight = 10}},
    {"8 workers, one byte held ahead", 8, {.jobsAhead = 64, .bytesAhead = 1}},
};

// What the jobs saw: each job compares, as it starts, its number with the
// turns begun, and the owner checks its result at the turn.
struct JobLog {
    std::vector<int> results;
    std::vector<std::atomic<int>> runs;
    std::atomic<std::size_t> turnsTaken{0};
    std::atomic<bool> startedPastABound{false};
    explicit JobLog(std::size_t jobs) : results(jobs, -1), runs(jobs) {}
};

TEST(WorkAheadThreads, EveryJobOnceInAnyScheduleAndNeverPastItsBounds) {
    constexpr std::size_t JOBS = 300;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        JobLog run(JOBS);
        const std::size_t first = 5;
        WorkAhead pool(
            first, JOBS, c.workers, c.bounds,
            [&](std::size_t index) {
                const std::size_t taken = run.turnsTaken.load();
                // A job starts only while it is within jobsAhead of the turn,
                // and, with one byte held ahead at most, only once every job
                // before it has had its turn but those the other workers
                // still have in hand.
                if (index >= first + taken + c.bounds.jobsAhead) run.startedPastABound = true;
                if (c.bounds.bytesAhead == 1 && index >= first + taken + static_cast<std::size_t>(c.workers))
                    run.startedPastABound = true;
                ++run.runs[index];
                run.results[index] = static_cast<int>(index * 7);
                return std::size_t{1};
            },
            [](std::size_t index) { return std::uint64_t{index % 5}; });
        ASSERT_EQ(c.workers, pool.Workers());
        for (std::size_t index = first; index < JOBS; ++index) {
            // Counted as the turn begins, so that a job never sees fewer
            // turns than the pool has given it.
            ++run.turnsTaken;
            pool.TakeTurn(index);
            EXPECT_EQ(static_cast<int>(index * 7), run.results[index]) << index;
        }
        EXPECT_EQ(JOBS, pool.Stop());
        EXPECT_FALSE(run.startedPastABound);
        for (std::size_t index = 0; index < JOBS; ++index)
            EXPECT_EQ(index < first ? 0 : 1, run.runs[index].load()) << index;
    }
}

TEST(WorkAheadThreads, NothingStartsPastTheEndSetOrAfterAStop) {
    constexpr std::size_t JOBS = 200;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        JobLog run(JOBS);
        WorkAhead pool(0, JOBS, c.workers, c.bounds, [&](std::size_t index) {
            ++run.runs[index];
            run.results[index] = 1;
            return std::size_t{0};
        });
        pool.TakeTurn(0);
        pool.EndAt(40);
        // Jobs already taken when the end moved may still run; none past them.
        for (std::size_t index = 1; index < 30; ++index) pool.TakeTurn(index);
        const std::size_t notStarted = pool.Stop();
        EXPECT_GE(notStarted, 30u);
        EXPECT_LE(notStarted, std::max<std::size_t>(40, 1 + c.bounds.jobsAhead));
        for (std::size_t index = 0; index < JOBS; ++index) {
            EXPECT_EQ(index < notStarted ? 1 : 0, run.runs[index].load()) << index;
            // Every job before the first not started is done, its result in place.
            if (index < notStarted) {
                EXPECT_EQ(1, run.results[index]) << index;
            }
        }
    }
}

}  // namespace
