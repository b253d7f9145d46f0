// Small measuring helpers shared by the window benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace bench {

// CPU time adds up over all the process's threads, so the difference between two readings can
// exceed the wall time that passed.
inline double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Sorts its own copy, so the caller's samples keep their order.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // An even count gives the upper middle value, not an average: 1, 2, 3, 4 gives 3.
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace bench
