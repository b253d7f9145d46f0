// voltstream's window against the simulated device library, for long: Go/Stop cycles while the device
// streams 10 kHz x 64 channels, then windows closed mid-stream. Fails on a wrong status text, a lost
// message, a misplaced sample, a stream that outlives its window, or peak memory that keeps growing.
//   voltstream_soak [CYCLES [CLOSES [HZ]]]    default 1000 100 10000
#include "device/Kalvex.h"
#include "voltstream/StreamWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace voltview;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// The device buffers 64 blocks, 51 ms at 10 kHz x 64 channels: a library thread that the machine leaves
// unscheduled for longer overruns them. The short run in CTest, on a shared machine, asks for less.
double streamHz = 10000.0;
// Every eighth cycle stops at once, while the stream may still be starting; the others stream 3 to 9 ms.
constexpr int streamMs(int cycle) {
    return cycle % 8 == 0 ? 0 : 2 + cycle % 8;
}
constexpr int SettleMs = 5;
// Peak memory settles within the first hundred cycles (Qt's caches, the allocator's arenas); past that,
// this is some 5 KB a cycle over 900 cycles. Smaller leaks are LeakSanitizer's, in the asan build.
constexpr long RssGrowthLimitKiB = 4 * 1024;
// Input 4 carries 7.5 V once calibrated: a sample in the wrong slot shows.
constexpr int ProbeChannel = 4;
constexpr double ProbeVolts = 7.5;
// The converter's noise is a few counts of 0.15 mV; a sample in another channel's slot is volts away.
constexpr double ProbeTolerance = 5e-3;

// A window on the default device that counts the data messages it handles.
struct CountingWindow {
    StreamWindow window{OnlyDevice};
    DeviceSession &session = window.run().session();
    std::uint64_t scanData = 0;

    CountingWindow() {
        QObject::connect(&window.stream(), &Acquisition::scanData, [this] { ++scanData; });
    }
};

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "voltstream_soak: FAILED: %s\n", what.c_str());
    std::exit(1);
}

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs the event loop for `ms` milliseconds, as the program's message loop would.
void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void raiseStreamRate(DeviceSession &session, int cycle) {
    double hz = streamHz;
    if (const std::uint32_t status = session.setCounterOutput(hz))
        fail("cycle " + std::to_string(cycle) + ": CTR_StartOutputFreq returned " + std::to_string(status));
}

std::unique_ptr<CountingWindow> openWindow() {
    std::uint32_t productId = 0;
    if (QueryDeviceInfo(OnlyDevice, &productId, nullptr, nullptr, nullptr, nullptr) != 0)
        fail("the simulated library presents no single device to use");
    return std::make_unique<CountingWindow>();
}

void goStopCycles(int cycles) {
    const auto form = openWindow();
    const int baselineAt = std::min(100, cycles / 2);
    long baselineKiB = peakRssKiB();
    int cyclesWithData = 0;
    const auto start = Clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::uint64_t before = form->scanData;
        form->window.go();
        if (form->window.reportLabel()->text() != QStringLiteral("Acquiring..."))
            fail("cycle " + std::to_string(cycle) + ": Go says \"" +
                 form->window.reportLabel()->text().toStdString() + "\"");
        raiseStreamRate(form->session, cycle);
        runEventLoop(streamMs(cycle));
        form->window.stop();
        const QString status = form->window.reportLabel()->text();
        if (status != QStringLiteral("Acquisition complete."))
            fail("cycle " + std::to_string(cycle) + ": Stop says \"" + status.toStdString() + "\"");
        if (form->window.stream().lostMessages() != 0)
            fail("cycle " + std::to_string(cycle) + ": " +
                 std::to_string(form->window.stream().lostMessages()) + " messages lost");
        if (form->scanData != before) {
            ++cyclesWithData;
            const double probe = form->window.stream().volts(ProbeChannel);
            if (std::fabs(probe - ProbeVolts) > ProbeTolerance)
                fail("cycle " + std::to_string(cycle) + ": channel " + std::to_string(ProbeChannel) +
                     " shows " + std::to_string(probe) + " V instead of " + std::to_string(ProbeVolts));
        }
        if (cycle == baselineAt) {
            baselineKiB = peakRssKiB();
            std::printf("go/stop: peak RSS at cycle %d: %.1f MiB\n", cycle, baselineKiB / 1024.0);
        }
    }
    const long endKiB = peakRssKiB();
    std::printf("go/stop: peak RSS at cycle %d: %.1f MiB (%+.1f MiB); %d cycles in %.1f s, %d with data, "
                "%llu data messages handled, %llu lost\n",
                cycles, endKiB / 1024.0, (endKiB - baselineKiB) / 1024.0, cycles, secondsSince(start),
                cyclesWithData, static_cast<unsigned long long>(form->scanData),
                static_cast<unsigned long long>(form->window.stream().lostMessages()));
    if (cyclesWithData == 0)
        fail("no cycle received any data");
    if (Sanitized)
        std::printf("go/stop: the sanitizers' own memory makes the RSS figures meaningless: not checked\n");
    else if (endKiB - baselineKiB > RssGrowthLimitKiB)
        fail("peak RSS grew by " + std::to_string(endKiB - baselineKiB) + " KiB after cycle " +
             std::to_string(baselineAt) + " (limit " + std::to_string(RssGrowthLimitKiB) + " KiB)");
}

void closesMidStream(int closes) {
    const auto start = Clock::now();
    for (int run = 1; run <= closes; ++run) {
        auto form = openWindow();
        form->window.go();
        if (form->window.reportLabel()->text() != QStringLiteral("Acquiring..."))
            fail("close " + std::to_string(run) + ": Go says \"" +
                 form->window.reportLabel()->text().toStdString() + "\"");
        raiseStreamRate(form->session, run);
        runEventLoop(streamMs(run));
        form.reset();
        // A callback still running now would post to a port or write rows that are gone.
        runEventLoop(SettleMs);
        std::uint32_t io = 0;
        if (const std::uint32_t status = ADC_BulkContinuousEnd(OnlyDevice, &io); status != 87)
            fail("close " + std::to_string(run) + ": the stream outlived its window (ending it returned " +
                 std::to_string(status) + ")");
    }
    std::printf("closes: %d windows closed mid-stream in %.1f s; peak RSS %.1f MiB\n", closes,
                secondsSince(start), peakRssKiB() / 1024.0);
}

bool parseCount(const char *text, int &out) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 10'000'000)
        return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    int cycles = 1000;
    int closes = 100;
    int hz = static_cast<int>(streamHz);
    if (argc > 4 || (argc > 1 && !parseCount(argv[1], cycles)) ||
        (argc > 2 && !parseCount(argv[2], closes)) || (argc > 3 && !parseCount(argv[3], hz))) {
        std::fprintf(stderr, "usage: voltstream_soak [CYCLES [CLOSES [HZ]]]  (whole numbers from 1, default "
                             "1000 100 10000)\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The checks expect the default simulated device, whatever file the shell names.
    qputenv("KALVEX_SIM", "");
    streamHz = hz;
    QApplication app(argc, argv);

    goStopCycles(cycles);
    closesMidStream(closes);
    std::printf("voltstream_soak: passed\n");
    return 0;
}
