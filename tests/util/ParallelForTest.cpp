/*
 * Checks the contract of ParallelFor. Every index of a range is handed to exactly one non-empty
 * part, whatever the thread count. An exception from a part, or from the caller's own work, is
 * rethrown only after all parts have ended. ParallelThreads keeps its answer between 1 and the
 * allowed maximum.
 */
#include "util/ParallelFor.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvicon {
namespace {

TEST(ParallelFor, EveryItemRunsOnceWhateverTheSplit) {
    struct TCase {
        std::int64_t Count;
        int Threads;
    };
    // The cases cover no items, one item, uneven splits, more threads than items, and a thread
    // count of zero.
    for (const TCase c : {TCase{0, 4}, TCase{1, 4}, TCase{7, 3}, TCase{1000, 8}, TCase{5, 0}, TCase{3, 64}}) {
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.Count));
        ParallelFor(c.Count, c.Threads, [&](std::int64_t begin, std::int64_t end) {
            EXPECT_LT(begin, end);
            for (std::int64_t i = begin; i < end; ++i) ++hits[static_cast<std::size_t>(i)];
        });
        for (const auto& hit : hits) EXPECT_EQ(hit, 1) << c.Count << " items on " << c.Threads;
    }
}

TEST(ParallelFor, AnErrorReachesTheCallerAfterEveryPartEnded) {
    std::atomic<int> ended{0};
    // Four items run on four threads, so the part starting at 2 throws at once while the other
    // three sleep. ended reaching 3 shows that the exception waited for them.
    EXPECT_THROW(ParallelFor(4, 4,
                             [&](std::int64_t begin, std::int64_t) {
                                 if (begin == 2) throw std::runtime_error("part 2");
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 ++ended;
                             }),
                 std::runtime_error);
    EXPECT_EQ(ended, 3);
}

TEST(ParallelFor, TheCallerRunsMeanwhileAndItsErrorWaitsForTheParts) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    std::thread::id meanwhileOn;
    // The three workers spin until the caller's own function, which runs on the calling thread in
    // the meantime, sets stop. ran reaching 3 shows that its exception waited for all of them.
    EXPECT_THROW(ParallelFor(
                     3,
                     [&](int) {
                         EXPECT_NE(std::this_thread::get_id(), caller);
                         while (!stop) std::this_thread::yield();
                         ++ran;
                     },
                     [&] {
                         meanwhileOn = std::this_thread::get_id();
                         stop = true;
                         throw std::runtime_error("cancelled");
                     }),
                 std::runtime_error);
    EXPECT_EQ(meanwhileOn, caller);
    EXPECT_EQ(ran, 3);
}

TEST(ParallelFor, ThreadsFollowTheWork) {
    EXPECT_EQ(ParallelThreads(100, 10, 1000, 8), 1); // too little work to pay for threads
    EXPECT_EQ(ParallelThreads(1, 1 << 30, 1000, 8), 1);
    EXPECT_GE(ParallelThreads(100, 1 << 30, 1000, 8), 1);
    EXPECT_LE(ParallelThreads(100, 1 << 30, 1000, 8), 8);
    // Two items never get more than two threads, even when the third argument is 0.
    EXPECT_LE(ParallelThreads(2, 1 << 30, 0, 8), 2);
}

} // namespace
} // namespace tarvicon
