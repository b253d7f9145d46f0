// voltstream: the callback's cost per sample, how many data messages the window keeps up with, and the
// process's CPU while streaming from the simulated device.
//   voltstream_bench callback            the callback on 1024-byte blocks, ns per sample
//   voltstream_bench handoff [PER_S]     offscreen: a thread posts PER_S messages/s (default 5000) for 5 s
//   voltstream_bench stream HZ [HEIGHT]  under Xvfb: streams at HZ scans/s for 10 s in a window HEIGHT
//                                        pixels tall (default: the stored 268), then Stop; also how
//                                        often each thread woke and the CPU each used
//   ... --record FILE                    with every run recorded to FILE (replaced if it is there)
//   ... --paced                          the run asks the device for HZ, as a run at that rate does, rather
//                                        than going at 1000 and setting the counter to HZ behind its back
//   ... --chart                          stream with the chart open as Ctrl+G opens it, resized to 1200x800;
//                                        paced, so that the chart's span and axis take the true rate
//   voltstream_bench latency HZ          under Xvfb: streams at HZ scans/s with the chart open as --chart
//                                        opens it, and gives the time from each scan's arrival to the end
//                                        of the chart's paint that first shows it
#include "bench/BenchUtil.h"
#include "bench/ThreadStats.h"
#include "chart/ChartView.h"
#include "device/DeviceSession.h"
#include "device/Kalvex.h"
#include "voltstream/StreamWindow.h"
#include "window/FrameTransfer.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using bench::cpuSeconds;
using bench::secondsSince;
using Clock = std::chrono::steady_clock;

namespace {

// A window on the default device that counts the data messages it handles.
struct CountingForm {
    voltview::StreamWindow window{OnlyDevice};
    voltview::DeviceSession &session = window.run().session();
    std::uint64_t scanData = 0;

    CountingForm() {
        QObject::connect(&window.stream(), &voltview::Acquisition::scanData, [this] { ++scanData; });
    }
    std::uint64_t lostMessages() const { return window.stream().lostMessages(); }

    // A running stream that the device feeds nothing (its pacing counter stopped), for the bench's own calls.
    void startIdleStream() {
        window.go();
        double stopped = 0.0;
        session.setCounterOutput(stopped);
    }
};

// The callback on the library's usual 1024-byte blocks, with the window's hand-off in place: in rounds
// that fit the ring while the UI thread is busy elsewhere (a post is then a ring push), and one call at a
// time with the UI thread idle in between (every post then also wakes it). `consumers` queues take every
// whole scan through the fan-out, emptied by a thread of their own as fast as they fill.
int callback(CountingForm &form, int consumers) {
    form.startIdleStream();
    std::vector<std::shared_ptr<voltview::CountsQueue>> queues;
    for (int i = 0; i < consumers; ++i) {
        queues.push_back(std::make_shared<voltview::CountsQueue>(64, 1 << 16));
        form.window.stream().countScans()->attach(queues.back());
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load(std::memory_order_relaxed)) {
            bool idle = true;
            for (const auto &queue : queues)
                if (const std::size_t n = queue->oldest().count) {
                    queue->release(n);
                    idle = false;
                }
            if (idle)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::uint16_t> block(512);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint16_t>(i * 97);
    const int calls = 60000;
    double busy = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto t = Clock::now();
        for (int i = 0; i < calls; ++i)
            StreamCallback(block.data(), 1024, 0);
        busy = std::min(busy, secondsSince(t) * 1e9 / (calls * 512.0));
        QCoreApplication::processEvents();
        while (form.scanData < static_cast<std::uint64_t>(calls) * (round + 1))
            QCoreApplication::processEvents();
    }
    double idle = 0;
    const int single = 20000;
    for (int i = 0; i < single; ++i) {
        const auto t = Clock::now();
        StreamCallback(block.data(), 1024, 0);
        idle += secondsSince(t);
        QCoreApplication::processEvents();
    }
    done = true;
    reader.join();
    std::uint64_t dropped = 0;
    for (const auto &queue : queues)
        dropped += queue->dropped();
    std::printf(
        "StreamCallback, 512 samples a call, hand-off included, %d consumers: %.3f ns per sample with the UI "
        "thread busy (best of 5 x %d calls), %.3f ns per sample with it idle (every post wakes it); "
        "%llu messages lost, %llu scans dropped by consumers\n",
        consumers, busy, calls, idle * 1e9 / (single * 512.0),
        static_cast<unsigned long long>(form.lostMessages()), static_cast<unsigned long long>(dropped));
    return 0;
}

int handoff(QApplication &app, CountingForm &form, double perSecond) {
    form.startIdleStream();
    const double seconds = 5.0;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> posted{0};
    std::thread producer([&] {
        const std::uint16_t sample = 1234;
        const auto start = Clock::now();
        for (std::uint64_t n = 0; n < static_cast<std::uint64_t>(perSecond * seconds); ++n) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(n / perSecond)));
            StreamCallback(&sample, 2, 0);
            posted.fetch_add(1, std::memory_order_relaxed);
        }
        done = true;
    });
    const auto t0 = Clock::now();
    while (!done || form.scanData + form.lostMessages() < posted)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    producer.join();
    std::printf("hand-off at %.0f messages/s: %llu posted, %llu handled, %llu lost, in %.2f s\n", perSecond,
                static_cast<unsigned long long>(posted.load()),
                static_cast<unsigned long long>(form.scanData),
                static_cast<unsigned long long>(form.lostMessages()), secondsSince(t0));
    return form.lostMessages() == 0 && form.scanData == posted ? 0 : 1;
}

// Opens the chart as the user does, by the window's action on Ctrl+G, gives it 1200x800 at the top left of
// the screen and clicks its "10 s" span (its default, made sure of): its lanes, or null when the window has
// no such action or it opened no chart.
voltview::ChartView *openChart(voltview::StreamWindow &window) {
    const QKeySequence key(Qt::CTRL | Qt::Key_G);
    QAction *show = nullptr;
    for (QAction *action : window.findChildren<QAction *>())
        if (action->shortcuts().contains(key))
            show = action;
    if (show == nullptr)
        return nullptr;
    const QWidgetList before = QApplication::topLevelWidgets();
    show->trigger();
    for (QWidget *widget : QApplication::topLevelWidgets())
        if ((!before.contains(widget) || (widget != &window && widget->isVisible())) &&
            widget->findChild<voltview::ChartView *>() != nullptr) {
            widget->resize(1200, 800);
            widget->move(0, 0);
            widget->show();
            for (QAbstractButton *button : widget->findChildren<QAbstractButton *>())
                if (button->text() == QStringLiteral("10 s"))
                    button->click();
            return widget->findChild<voltview::ChartView *>();
        }
    return nullptr;
}

// A scan arrives when the callback hands it to the fan-out: a thread of the bench's takes every whole scan
// from a queue of its own there, looking every 100 us, and stamps each index when it first sees it (late by
// that much and its wake-up at most). Each paint of the chart's traces stamps the scans up to rightIndex()
// that no earlier paint showed. Measured over 10 s after the first second.
int latency(QApplication &app, CountingForm &form, voltview::ChartView &view, double hz) {
    using Nanoseconds = std::int64_t;
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    };
    form.window.run().setPacingHz(hz);
    form.window.go();
    const auto capacity = static_cast<std::uint64_t>(hz * 14.0);
    std::vector<std::atomic<Nanoseconds>> arrivals(capacity);
    auto queue = std::make_shared<voltview::CountsQueue>(64, 1 << 16);
    if (!form.window.stream().countScans()->attach(queue)) {
        std::fprintf(stderr, "voltstream_bench: no room for the bench's queue on the fan-out\n");
        return 1;
    }
    std::atomic<bool> done{false};
    std::thread stamper([&] {
        while (!done.load(std::memory_order_relaxed)) {
            const voltview::CountsQueue::Run run = queue->oldest();
            if (run.count == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            const Nanoseconds at = now();
            for (std::size_t i = 0; i < run.count; ++i)
                if (run.indices[i] < capacity)
                    arrivals[run.indices[i]].store(at, std::memory_order_relaxed);
            queue->release(run.count);
        }
    });

    bool measuring = false;
    std::uint64_t shownEnd = 0;
    std::uint64_t frames = 0;
    std::uint64_t unstamped = 0;
    std::vector<double> milliseconds;
    milliseconds.reserve(capacity);
    QObject::connect(&view, &voltview::ChartView::framePainted, [&] {
        const Nanoseconds at = now();
        const std::uint64_t right = std::min(view.rightIndex(), capacity);
        if (measuring) {
            ++frames;
            for (std::uint64_t i = shownEnd; i < right; ++i) {
                const Nanoseconds arrived = arrivals[i].load(std::memory_order_relaxed);
                if (arrived == 0)
                    ++unstamped;
                else
                    milliseconds.push_back(static_cast<double>(at - arrived) * 1e-6);
            }
        }
        shownEnd = std::max(shownEnd, right);
    });
    Clock::time_point t0;
    QTimer::singleShot(1000, [&] {
        measuring = true;
        t0 = Clock::now();
    });
    QTimer::singleShot(11000, [&] {
        measuring = false;
        const double elapsed = secondsSince(t0);
        form.window.stop();
        done = true;
        stamper.join();
        std::sort(milliseconds.begin(), milliseconds.end());
        const auto at = [&](double q) {
            return milliseconds.empty()
                       ? 0.0
                       : milliseconds[std::min(
                             milliseconds.size() - 1,
                             static_cast<std::size_t>(q * static_cast<double>(milliseconds.size())))];
        };
        const voltview::StreamBuffers buffers = voltview::streamBuffers(hz, 64);
        const double blockMs = 1e3 * buffers.size / (2.0 * 64) / hz;
        const double frameMs = voltview::ChartView::FrameMs;
        const double bound = frameMs + blockMs;
        const auto over = static_cast<std::size_t>(
            milliseconds.end() - std::upper_bound(milliseconds.begin(), milliseconds.end(), bound));
        std::printf(
            "latency at %.0f scans/s x 64, chart %dx%d on its 10 s span, %llu frames painted in %.1f s: "
            "%zu scans from arrival to the end of the paint that first shows them: median %.1f ms, "
            "99th percentile %.1f ms, max %.1f ms; bound: one frame (%.1f ms) plus one block (%.1f ms) "
            "= %.1f ms, %zu scans over it; %llu shown before the bench saw them; the stream says \"%s\"\n",
            hz, view.window()->width(), view.window()->height(), static_cast<unsigned long long>(frames),
            elapsed, milliseconds.size(), at(0.5), at(0.99), milliseconds.empty() ? 0.0 : milliseconds.back(),
            frameMs, blockMs, bound, over, static_cast<unsigned long long>(unstamped),
            form.window.reportLabel()->text().toUtf8().constData());
        app.quit();
    });
    return app.exec();
}

// Paced, the run asks the device for `hz` as a run at that rate does (its blocks, and the rate its chart's
// span and axis take); otherwise it goes at the default rate and the counter is then set to `hz` behind its
// back (blocks of 1024 bytes at any rate), as the window's figures were measured.
int stream(QApplication &app, CountingForm &form, double hz, bool paced) {
    if (paced)
        form.window.run().setPacingHz(hz);
    form.window.go();
    if (!paced)
        form.session.setCounterOutput(hz);
    double cpu0 = 0;
    Clock::time_point t0;
    std::uint64_t messages0 = 0;
    std::vector<bench::ThreadStats> threads0;
    QTimer::singleShot(1000, [&] {
        threads0 = bench::threadStats();
        cpu0 = cpuSeconds();
        t0 = Clock::now();
        messages0 = form.scanData;
    });
    QTimer::singleShot(11000, [&] {
        const double cpu = cpuSeconds() - cpu0;
        const double elapsed = secondsSince(t0);
        const std::vector<bench::ThreadStats> threads = bench::threadStats();
        const std::uint64_t messages = form.scanData - messages0;
        const auto stop = Clock::now();
        form.window.stop();
        const double stopMs = secondsSince(stop) * 1e3;
        std::printf(
            "streaming %.0f scans/s x 64 in a %dx%d window: %.2f%% of one core, %.0f messages/s handled, "
            "%llu lost; Stop took %.1f ms and says \"%s\"\n",
            hz, form.window.width(), form.window.height(), 100.0 * cpu / elapsed, messages / elapsed,
            static_cast<unsigned long long>(form.lostMessages()), stopMs,
            form.window.reportLabel()->text().toUtf8().constData());
        bench::printThreads(threads0, threads, elapsed);
        app.quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char **argv) {
    // --record FILE, wherever it stands, and the rest as before.
    const char *record = nullptr;
    int consumers = 0;
    bool chart = false;
    bool paced = false;
    // The flags are taken out of the arguments, which are then read by place.
    for (int i = 1; i < argc;) {
        bool *flag = std::strcmp(argv[i], "--chart") == 0   ? &chart
                     : std::strcmp(argv[i], "--paced") == 0 ? &paced
                                                            : nullptr;
        if (!flag) {
            ++i;
            continue;
        }
        *flag = true;
        std::copy(argv + i + 1, argv + argc + 1, argv + i);
        --argc;
    }
    for (int i = 1; i + 1 < argc;) {
        if (std::strcmp(argv[i], "--record") == 0)
            record = argv[i + 1];
        else if (std::strcmp(argv[i], "--consumers") == 0)
            consumers = std::atoi(argv[i + 1]);
        else {
            ++i;
            continue;
        }
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
    }
    const char *mode = argc > 1 ? argv[1] : "callback";
    voltview::sendFramesThroughXSocket(); // as the programs do
    QApplication app(argc, argv);
    CountingForm form;
    if (record) {
        form.window.run().recorder().arm(record, true, true);
        std::printf("recording every run to %s\n", record);
    }
    if (std::strcmp(mode, "stream") == 0) {
        const double hz = argc > 2 ? std::atof(argv[2]) : 1000.0;
        if (argc > 3)
            form.window.resize(form.window.width(), std::atoi(argv[3]));
        form.window.showCentred();
        if (chart && !openChart(form.window)) {
            std::fprintf(stderr, "voltstream_bench: the window has no chart to open (no action on Ctrl+G)\n");
            return 1;
        }
        return stream(app, form, hz, paced || chart);
    }
    if (std::strcmp(mode, "latency") == 0) {
        const double hz = argc > 2 ? std::atof(argv[2]) : 1000.0;
        form.window.showCentred();
        voltview::ChartView *view = openChart(form.window);
        if (view == nullptr) {
            std::fprintf(stderr, "voltstream_bench: the window has no chart to open (no action on Ctrl+G)\n");
            return 1;
        }
        return latency(app, form, *view, hz);
    }
    form.window.showCentred();
    if (std::strcmp(mode, "handoff") == 0)
        return handoff(app, form, argc > 2 ? std::atof(argv[2]) : 5000.0);
    return callback(form, consumers);
}
