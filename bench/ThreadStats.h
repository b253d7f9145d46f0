// What each of the process's threads did between two snapshots: how often it went to sleep and was woken
// again (its voluntary context switches, from /proc) and the CPU it used, for the window benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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
// "window thread A, QXcbEventQueue B, ...": each thread alive at both snapshots, the main one first; threads
// the program does not name carry the program's name and their id. `figure` writes one thread's part and
// says whether it is worth showing.
inline std::string
perThread(const std::vector<ThreadStats> &before, const std::vector<ThreadStats> &after,
          const std::function<bool(const ThreadStats &, const ThreadStats &, char *, std::size_t)> &figure) {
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
            char value[64];
            const bool shown = figure(b, t, value, sizeof value);
            char line[160];
            if (t.tid == mainTid) {
                std::snprintf(line, sizeof line, "window thread %s", value);
                text = line + text;
            } else if (shown) {
                if (t.name == mainName)
                    std::snprintf(line, sizeof line, ", thread %ld %s", t.tid, value);
                else
                    std::snprintf(line, sizeof line, ", %s %s", t.name.c_str(), value);
                others += line;
            }
        }
    return text + others;
}
} // namespace detail

// "window thread 62.3/s, QXcbEventQueue 70.1/s, ...".
inline std::string wakesPerSecond(const std::vector<ThreadStats> &before,
                                  const std::vector<ThreadStats> &after, double seconds) {
    return detail::perThread(
        before, after, [seconds](const ThreadStats &b, const ThreadStats &t, char *out, std::size_t size) {
            const double rate = static_cast<double>(t.wakes - b.wakes) / seconds;
            std::snprintf(out, size, "%.1f/s", rate);
            return rate >= 0.05;
        });
}

// "window thread 2.10%, thread 633 0.52%, ...": each thread's CPU as a share of one core.
inline std::string cpuShares(const std::vector<ThreadStats> &before, const std::vector<ThreadStats> &after,
                             double seconds) {
    return detail::perThread(
        before, after, [seconds](const ThreadStats &b, const ThreadStats &t, char *out, std::size_t size) {
            const double share = 100.0 * (t.cpuSeconds - b.cpuSeconds) / seconds;
            std::snprintf(out, size, "%.2f%%", share);
            return share >= 0.005;
        });
}

} // namespace bench
