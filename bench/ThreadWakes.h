// How often each of the process's threads went to sleep and was woken again (its voluntary context
// switches, from /proc), for the window benchmarks' wake-up counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

struct ThreadWakes {
    long tid = 0;
    std::string name;
    std::uint64_t wakes = 0;
};

inline std::vector<ThreadWakes> threadWakes() {
    std::vector<ThreadWakes> threads;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ThreadWakes t;
        t.tid = std::strtol(entry.path().filename().c_str(), nullptr, 10);
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, t.name);
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                t.wakes = std::stoull(line.substr(line.find(':') + 1));
        threads.push_back(std::move(t));
    }
    return threads;
}

// "window thread 62.3/s, QXcbEventQueue 70.1/s, ...": each thread alive at both snapshots, the main one
// first; threads the program does not name carry the program's name and their id.
inline std::string wakesPerSecond(const std::vector<ThreadWakes> &before,
                                  const std::vector<ThreadWakes> &after, double seconds) {
    const long mainTid = ::getpid();
    std::string mainName;
    for (const ThreadWakes &t : after)
        if (t.tid == mainTid)
            mainName = t.name;
    std::string text;
    std::string others;
    for (const ThreadWakes &t : after)
        for (const ThreadWakes &b : before) {
            if (b.tid != t.tid)
                continue;
            char line[128];
            const double rate = static_cast<double>(t.wakes - b.wakes) / seconds;
            if (t.tid == mainTid) {
                std::snprintf(line, sizeof line, "window thread %.1f/s", rate);
                text = line + text;
            } else if (rate >= 0.05) {
                if (t.name == mainName)
                    std::snprintf(line, sizeof line, ", thread %ld %.1f/s", t.tid, rate);
                else
                    std::snprintf(line, sizeof line, ", %s %.1f/s", t.name.c_str(), rate);
                others += line;
            }
        }
    return text + others;
}

} // namespace bench
