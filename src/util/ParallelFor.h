#pragma once
// Splitting one piece of work over the cores: the one way the program runs a loop on several
// threads at once. The threads are started for the call and joined before it returns; the first
// error a part raises reaches the caller once every part has ended.

#include <cstdint>
#include <functional>

namespace tarvicon {

// The threads worth starting for `count` items of `work` cost in all: 1 when work is below
// minWork, else one per core (at most maxThreads), never more than count, never below 1.
int ParallelThreads(std::int64_t count, std::int64_t work, std::int64_t minWork, int maxThreads);

// Runs body(begin, end) over [0, count) cut into `threads` ranges of near-equal length, one per
// thread; the calling thread runs the first range itself. Nothing runs when count is not above 0.
void ParallelFor(std::int64_t count, int threads,
                 const std::function<void(std::int64_t, std::int64_t)>& body);

// Runs body(t) for t in [0, threads) on threads of their own while the calling thread runs
// meanwhile() (for instance the progress reports of the work). An error of meanwhile() still
// waits for the threads; body must then notice on its own that it should end.
void ParallelFor(int threads, const std::function<void(int)>& body, const std::function<void()>& meanwhile);

} // namespace tarvicon
