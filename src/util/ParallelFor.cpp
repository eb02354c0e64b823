/*
 * Runs work on short-lived jthreads. Each part's exception is caught into its own slot of
 * TPartErrors, so none escapes a thread. The scope holding the pool ends by joining every thread,
 * and only then is an error rethrown: the first by part number, not by time.
 */
#include "util/ParallelFor.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace tarvicon {

namespace {

// Each part's error, the first of them raised once all have ended.
class TPartErrors {
public:
    explicit TPartErrors(int parts) : errors_(static_cast<std::size_t>(parts)) {}

    template <typename Part>
    void Run(int part, const Part& work) {
        try {
            work();
        } catch (...) {
            errors_[static_cast<std::size_t>(part)] = std::current_exception();
        }
    }
    // Rethrows the lowest-numbered part's error; later errors are dropped.
    void RaiseFirst() const {
        for (const std::exception_ptr& error : errors_)
            if (error) std::rethrow_exception(error);
    }

private:
    std::vector<std::exception_ptr> errors_;
};

} // namespace

int ParallelThreads(std::int64_t count, std::int64_t work, std::int64_t minWork, int maxThreads) {
    if (work < minWork) return 1;
    const auto cores = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    // For example, 8 cores, maxThreads 4 and count 3 give 3 threads.
    return static_cast<int>(std::max<std::int64_t>(1, std::min({cores, std::int64_t(maxThreads), count})));
}

void ParallelFor(std::int64_t count, int threads,
                 const std::function<void(std::int64_t, std::int64_t)>& body) {
    if (count <= 0) return;
    // Clamped so each thread gets at least one item.
    threads = static_cast<int>(std::clamp<std::int64_t>(threads, 1, count));
    if (threads == 1) {
        body(0, count);
        return;
    }
    TPartErrors errors(threads);
    const auto run = [&](int t) {
        // Part t covers [count*t/threads, count*(t+1)/threads); count 10 over 3 threads gives
        // [0,3), [3,6), [6,10).
        errors.Run(t, [&] { body(count * t / threads, count * (t + 1) / threads); });
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(static_cast<std::size_t>(threads - 1));
        for (int t = 1; t < threads; ++t) pool.emplace_back(run, t);
        // The caller runs part 0 while the others run; leaving the block destroys the jthreads,
        // which joins them.
        run(0);
    }
    errors.RaiseFirst();
}

void ParallelFor(int threads, const std::function<void(int)>& body, const std::function<void()>& meanwhile) {
    threads = std::max(threads, 1);
    TPartErrors errors(threads);
    std::exception_ptr meanwhileError;
    {
        std::vector<std::jthread> pool;
        pool.reserve(static_cast<std::size_t>(threads));
        // Every part gets a thread of its own here, since the calling thread is busy with
        // meanwhile.
        for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { errors.Run(t, [&] { body(t); }); });
        try {
            meanwhile();
        } catch (...) {
            meanwhileError = std::current_exception();
        }
    }
    // meanwhile's error takes precedence over any part's error.
    if (meanwhileError) std::rethrow_exception(meanwhileError);
    errors.RaiseFirst();
}

} // namespace tarvicon
