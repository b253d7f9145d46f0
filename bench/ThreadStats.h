// What each of the process's threads did between two snapshots: how often it went to sleep and was woken
// again (its voluntary context switches, from /proc) and the CPU it used, for the window benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

struct ThreadStats {
    long tid = 0;
    std::string name;
    std::uint64_t wakes = 0;
    double cpuSeconds = 0;
};

// A thread's CPU clock, from its id: the kernel's encoding of a per-thread scheduler clock, as glibc's
// pthread_getcpuclockid builds it (the device library's thread is not ours to ask).
inline double threadCpuSeconds(long tid) {
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6);
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline std::vector<ThreadStats> threadStats() {
    std::vector<ThreadStats> threads;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ThreadStats t;
        t.tid = std::strtol(entry.path().filename().c_str(), nullptr, 10);
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, t.name);
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                t.wakes = std::stoull(line.substr(line.find(':') + 1));
        t.cpuSeconds = threadCpuSeconds(t.tid);
        threads.push_back(std::move(t));
    }
    return threads;
}

namespace detail {
// "window thread 2.10%, thread 633 0.52%, ...": `valueOf(before, after)` of each thread alive at both
// snapshots, with `decimals` and `unit`; the main thread first and always, the others from `least` on.
// Threads the program does not name carry the program's name and their id.
template <class ValueOf>
std::string perThread(const std::vector<ThreadStats> &before, const std::vector<ThreadStats> &after,
                      int decimals, const char *unit, double least, ValueOf valueOf) {
    const long mainTid = ::getpid();
    std::string mainName;
    for (const ThreadStats &t : after)
        if (t.tid == mainTid)
            mainName = t.name;
    std::string text;
    std::string others;
    for (const ThreadStats &t : after)
        for (const ThreadStats &b : before) {
            if (b.tid != t.tid)
                continue;
            const double value = valueOf(b, t);
            char line[160];
            if (t.tid == mainTid) {
                std::snprintf(line, sizeof line, "window thread %.*f%s", decimals, value, unit);
                text = line + text;
            } else if (value >= least) {
                if (t.name == mainName)
                    std::snprintf(line, sizeof line, ", thread %ld %.*f%s", t.tid, decimals, value, unit);
                else
                    std::snprintf(line, sizeof line, ", %s %.*f%s", t.name.c_str(), decimals, value, unit);
                others += line;
            }
        }
    return text + others;
}
} // namespace detail

// "window thread 62.3/s, QXcbEventQueue 70.1/s, ...".
inline std::string wakesPerSecond(const std::vector<ThreadStats> &before,
                                  const std::vector<ThreadStats> &after, double seconds) {
    return detail::perThread(before, after, 1, "/s", 0.05,
                             [seconds](const ThreadStats &b, const ThreadStats &t) {
                                 return static_cast<double>(t.wakes - b.wakes) / seconds;
                             });
}

// "window thread 2.10%, thread 633 0.52%, ...": each thread's CPU as a share of one core.
inline std::string cpuShares(const std::vector<ThreadStats> &before, const std::vector<ThreadStats> &after,
                             double seconds) {
    return detail::perThread(before, after, 2, "%", 0.005,
                             [seconds](const ThreadStats &b, const ThreadStats &t) {
                                 return 100.0 * (t.cpuSeconds - b.cpuSeconds) / seconds;
                             });
}

// The two lines the window benches print under their CPU figure.
inline void printThreads(const std::vector<ThreadStats> &before, const std::vector<ThreadStats> &after,
                         double seconds) {
    std::printf("  wake-ups: %s\n", wakesPerSecond(before, after, seconds).c_str());
    std::printf("  CPU by thread: %s\n", cpuShares(before, after, seconds).c_str());
}

} // namespace bench
