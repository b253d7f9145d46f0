// voltscan on the simulated device: the cost of one tick, the timer's period and the process's CPU while
// polling.
//   voltscan_bench tick     offscreen: one scan plus 64 rows rewritten, median over 2000 ticks
//   voltscan_bench period   1000 ticks of the real timer: median period and drift
//   voltscan_bench cpu [HEIGHT [SECONDS]]
//                           under Xvfb, in a window HEIGHT pixels tall (default: the stored 268): CPU
//                           and each thread's wake-ups and CPU while polling for SECONDS (default 20)
#include "bench/BenchUtil.h"
#include "bench/ThreadStats.h"
#include "voltscan/ScanWindow.h"
#include "window/FrameTransfer.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using bench::cpuSeconds;
using bench::median;
using bench::secondsSince;
using Clock = std::chrono::steady_clock;

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "tick";
    voltview::sendFramesThroughXSocket(); // as the programs do
    QApplication app(argc, argv);
    voltview::ScanWindow form(OnlyDevice);
    if (std::strcmp(mode, "cpu") == 0 && argc > 2)
        form.resize(form.width(), std::atoi(argv[2]));
    form.showCentred();

    if (std::strcmp(mode, "tick") == 0) {
        form.go();
        form.scan().stop(); // ticks are driven by hand here
        std::vector<double> us;
        for (int i = 0; i < 2000; ++i) {
            const auto t = Clock::now();
            form.scan().tick();
            us.push_back(secondsSince(t) * 1e6);
        }
        std::printf("voltscan tick (scan + 64 rows): median %.1f us, %.3f%% of the 45 ms period\n",
                    median(us), median(us) / 450.0);
        return 0;
    }
    if (std::strcmp(mode, "period") == 0) {
        std::vector<Clock::time_point> ticks;
        QObject::connect(&form.scan().timer(), &QTimer::timeout, [&] {
            ticks.push_back(Clock::now());
            if (ticks.size() == 1001)
                app.quit();
        });
        form.go();
        app.exec();
        std::vector<double> periods;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            periods.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
        const double total = std::chrono::duration<double, std::milli>(ticks.back() - ticks.front()).count();
        std::printf("voltscan timer: median period %.3f ms, min %.3f, max %.3f; 1000 ticks took %.1f ms "
                    "(drift %+.1f ms)\n",
                    median(periods), *std::min_element(periods.begin(), periods.end()),
                    *std::max_element(periods.begin(), periods.end()), total, total - 45000.0);
        return 0;
    }
    // cpu
    const double seconds = argc > 3 ? std::atof(argv[3]) : 20.0;
    form.go();
    QTimer::singleShot(1000, [&] {
        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        const std::vector<bench::ThreadStats> threads0 = bench::threadStats();
        QTimer::singleShot(static_cast<int>(seconds * 1000), [&, cpu0, t0, threads0] {
            const double cpu = cpuSeconds() - cpu0;
            const double elapsed = secondsSince(t0);
            const std::vector<bench::ThreadStats> threads = bench::threadStats();
            std::printf("voltscan polling at %dx%d: %.2f%% of one core over %.0f s\n", form.width(),
                        form.height(), 100.0 * cpu / elapsed, elapsed);
            bench::printThreads(threads0, threads, elapsed);
            app.quit();
        });
    });
    return app.exec();
}
