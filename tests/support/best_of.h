// Timing for the benchmarks: the best of several runs, so that a run slowed by
// something else on the machine does not decide a ratio.
#pragma once

#include <algorithm>
#include <chrono>

namespace sonarik::testing {

using BenchClock = std::chrono::steady_clock;

inline double Seconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

// The shortest time in seconds that f took over runs calls.
template <typename F>
double BestOf(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto t = BenchClock::now();
        f();
        best = std::min(best, Seconds(BenchClock::now() - t));
    }
    return best;
}

}  // namespace sonarik::testing
