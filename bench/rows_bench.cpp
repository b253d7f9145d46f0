// Rewriting the 64 channel rows: the row panels (ChannelTexts/ChannelBars, each
// painting its 64 rows) against one stock QLabel and QProgressBar per row, in a
// stand-in of the window's row area (two framed panels, row c at y = 1 + 17c,
// 17 px high). Prints its figures; not a test.
//
//   QT_QPA_PLATFORM=offscreen rows_bench            the setter work of one rewrite (median)
//   xvfb-run -a -s '-screen 0 1280x1300x24' rows_bench
//                                                   the same, then CPU per rewrite with painting
//   rows_bench --hold 20                            shows both stand-ins side by side and waits
//                                                   (for a screenshot), then exits
//   rows_bench --seconds 2                          shorter paced runs (default 5 s)
//   rows_bench --profile [--count N] [--height H]   only the panels' full redraw (for perf)
//   rows_bench --profile --rate R [--height H]      only the panels, R rewrites/s frame-paced

#include "core/Numbers.h"
#include "core/Ranges.h"
#include "window/FrameTransfer.h"
#include "window/rows/ChannelBars.h"
#include "window/rows/ChannelTexts.h"
#include "window/rows/RowPacer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int RowCount = voltview::ChannelCount;
constexpr int LeftWidth = 96;
constexpr int RowHeight = 17;
constexpr int PanelHeight = 1090;
constexpr int WindowWidth = 512;
constexpr int TallHeight = 1200;  // all 64 rows visible
constexpr int StoredHeight = 268; // the stored window size: about 15 rows visible
constexpr int Decimals = 3;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Random volts for every row of many rewrites, so that every row changes every time.
struct Scans {
    explicit Scans(int count) : volts(static_cast<std::size_t>(count) * RowCount) {
        std::mt19937_64 random(12345);
        std::uniform_real_distribution<double> uniform(-10.0, 10.0);
        for (double &v : volts) {
            v = uniform(random);
        }
    }
    int count() const { return static_cast<int>(volts.size() / RowCount); }
    const double *scan(int i) const {
        return volts.data() + static_cast<std::size_t>(i % count()) * RowCount;
    }
    std::vector<double> volts;
};

// The row text as the programs build it: "Ch N: x.xxx".
void rowText(std::string &out, int channel, double volts) {
    out.clear();
    out += "Ch ";
    out += std::to_string(channel);
    out += ": ";
    voltview::appendVoltsText(out, volts, Decimals, ".");
}

// The window's font: the layout is in pixels for an 11-pixel one.
QFont rowFont(const QWidget &window) {
    QFont font = window.font();
    font.setPixelSize(11);
    return font;
}

// The window's row area as the programs build it: two panels, each painting its 64 rows.
class PanelArea {
public:
    static constexpr const char *name = "panels";

    explicit PanelArea(int height) {
        window_.setFont(rowFont(window_));
        window_.setWindowTitle(QStringLiteral("rows_bench %1").arg(QLatin1String(name)));
        texts_ = new voltview::ChannelTexts(pacer_, RowHeight, &window_);
        texts_->setGeometry(0, 0, LeftWidth, PanelHeight);
        bars_ = new voltview::ChannelBars(pacer_, RowHeight, &window_);
        bars_->setGeometry(LeftWidth, 0, WindowWidth - LeftWidth, PanelHeight);
        for (int c = 0; c < RowCount; ++c) {
            texts_->setText(c, QStringLiteral("Ch %1").arg(c));
            voltview::ChannelBars::Bar bar = bars_->bar(c);
            voltview::applyBarScale(bar, voltview::rangeCode(1, false), c);
            texts[static_cast<std::size_t>(c)].reserve(32);
        }
        window_.setFixedSize(WindowWidth, height);
    }

    QWidget &window() { return window_; }
    void set(int c, const std::string &text, std::int32_t position) {
        texts_->setTextUtf8(c, text);
        bars_->setValue(c, position);
    }
    // Hands the panels' changes to Qt now, as a frame would.
    void flush() { pacer_.flushPendingPaints(); }

    std::array<std::string, RowCount> texts{};
    std::array<std::int32_t, RowCount> positions{};

private:
    voltview::RowPacer pacer_;
    QWidget window_;
    voltview::ChannelTexts *texts_ = nullptr;
    voltview::ChannelBars *bars_ = nullptr;
};

// The same with a stock label and progress bar per row.
class StockArea {
public:
    static constexpr const char *name = "stock";

    explicit StockArea(int height) {
        window_.setFont(rowFont(window_));
        window_.setWindowTitle(QStringLiteral("rows_bench %1").arg(QLatin1String(name)));
        auto *left = new QFrame(&window_);
        auto *right = new QFrame(&window_);
        for (QFrame *panel : {left, right}) {
            panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
            panel->setLineWidth(1);
        }
        QFont condensed;
        condensed.setStretch(QFont::SemiCondensed);
        left->setFont(condensed);
        left->setGeometry(0, 0, LeftWidth, PanelHeight);
        right->setGeometry(LeftWidth, 0, WindowWidth - LeftWidth, PanelHeight);
        for (int c = 0; c < RowCount; ++c) {
            auto *label = new QLabel(left);
            label->setAlignment(Qt::AlignCenter);
            label->setGeometry(1, 1 + RowHeight * c, LeftWidth - 2, RowHeight);
            label->setText(QStringLiteral("Ch %1").arg(c));
            auto *bar = new QProgressBar(right);
            bar->setTextVisible(false);
            bar->setGeometry(1, 1 + RowHeight * c, right->width() - 2, RowHeight);
            voltview::applyBarScale(*bar, voltview::rangeCode(1, false), c);
            labels_[static_cast<std::size_t>(c)] = label;
            bars_[static_cast<std::size_t>(c)] = bar;
            texts[static_cast<std::size_t>(c)].reserve(32);
        }
        window_.setFixedSize(WindowWidth, height);
    }

    QWidget &window() { return window_; }
    void set(int c, const std::string &text, std::int32_t position) {
        const auto at = static_cast<std::size_t>(c);
        labels_[at]->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        bars_[at]->setValue(voltview::clampToBar(position, bars_[at]->minimum(), bars_[at]->maximum()));
    }
    void flush() {} // the stock widgets paint inside their setters

    std::array<std::string, RowCount> texts{};
    std::array<std::int32_t, RowCount> positions{};

private:
    QWidget window_;
    std::array<QLabel *, RowCount> labels_{};
    std::array<QProgressBar *, RowCount> bars_{};
};

// One full rewrite, as a data message does it: build each text, convert each
// position, set both.
template <class Area> void rewrite(Area &area, const double *volts) {
    for (int c = 0; c < RowCount; ++c) {
        std::string &text = area.texts[static_cast<std::size_t>(c)];
        rowText(text, c, volts[c]);
        area.set(c, text, voltview::voltsToBar(volts[c]));
    }
}

// The setters alone, with the texts built beforehand.
template <class Area> void prepare(Area &area, const double *volts) {
    for (int c = 0; c < RowCount; ++c) {
        rowText(area.texts[static_cast<std::size_t>(c)], c, volts[c]);
        area.positions[static_cast<std::size_t>(c)] = voltview::voltsToBar(volts[c]);
    }
}
template <class Area> void setPrepared(Area &area) {
    for (int c = 0; c < RowCount; ++c) {
        area.set(c, area.texts[static_cast<std::size_t>(c)], area.positions[static_cast<std::size_t>(c)]);
    }
}

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool showAndExpose(QWidget &window) {
    window.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (window.windowHandle() != nullptr && window.windowHandle()->isExposed()) {
            settle(200);
            return true;
        }
    }
    return false;
}

struct Stats {
    double median;
    double p90;
    double mean;
};

Stats summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) {
        sum += s;
    }
    return {samples[samples.size() / 2], samples[samples.size() * 9 / 10],
            sum / static_cast<double>(samples.size())};
}

// 1. The setter work of one full rewrite, timed alone; between rewrites the
//    event loop runs untimed (the panels paint there, once per frame).
template <class Area> Stats setterTime(Area &area, const Scans &scans, int rewrites, bool buildTexts) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(rewrites));
    for (int i = 0; i < rewrites; ++i) {
        const double *volts = scans.scan(i);
        if (!buildTexts) {
            prepare(area, volts);
        }
        const double start = wallSeconds();
        if (buildTexts) {
            rewrite(area, volts);
        } else {
            setPrepared(area);
        }
        samples.push_back((wallSeconds() - start) * 1e6);
        QCoreApplication::processEvents();
    }
    return summarise(samples);
}

struct Load {
    double rewritesPerSecond; // achieved
    double cpuPerRewriteUs;   // mean
    double coreShare;         // CPU seconds per wall second
    int rewrites;
    double medianCpuUs = 0; // of single rewrites, where each is timed alone
};

// 2a. Rewrites arriving at `rate` a second for `seconds`, as a stream's data
//     messages would: a 1 ms timer catches up on every rewrite due by then.
template <class Area> Load pacedLoad(Area *area, const Scans &scans, double rate, double seconds) {
    int done = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    const double wallStart = wallSeconds();
    const double cpuStart = cpuSeconds();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double elapsed = wallSeconds() - wallStart;
        if (elapsed >= seconds) {
            loop.quit();
            return;
        }
        const int due = static_cast<int>(elapsed * rate);
        for (int n = 0; done < due && n < 50; ++n) {
            if (area != nullptr) { // null: the driver alone, for its own cost
                rewrite(*area, scans.scan(done));
            }
            ++done;
        }
    });
    tick.start();
    loop.exec();
    tick.stop();
    if (area != nullptr) {
        area->flush();
    }
    QCoreApplication::processEvents();
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = wallSeconds() - wallStart;
    return {done / wall, cpu / done * 1e6, cpu / wall, done};
}

// 2b. Every rewrite painted at once (no frame pacing): the cost of a full
//     redraw of every row, the rewrite included.
template <class Area>
Load paintEveryRewrite(Area &area, const Scans &scans, double seconds, int maxRewrites) {
    int done = 0;
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(maxRewrites));
    const double wallStart = wallSeconds();
    const double cpuStart = cpuSeconds();
    while (done < maxRewrites && wallSeconds() - wallStart < seconds) {
        const double before = cpuSeconds();
        rewrite(area, scans.scan(done));
        area.flush();
        QCoreApplication::processEvents();
        samples.push_back((cpuSeconds() - before) * 1e6);
        ++done;
    }
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = wallSeconds() - wallStart;
    return {done / wall, cpu / done * 1e6, cpu / wall, done, summarise(samples).median};
}

void printLoad(const char *what, const Load &load) {
    std::printf("  %-44s %8.1f us CPU/rewrite  %6.1f%% of a core  (%d rewrites, %.0f/s)", what,
                load.cpuPerRewriteUs, load.coreShare * 100, load.rewrites, load.rewritesPerSecond);
    if (load.medianCpuUs > 0) {
        std::printf("  median %.1f us", load.medianCpuUs);
    }
    std::printf("\n");
}

// Both stand-ins side by side: the panels take a 1000/s stream (frame-paced,
// partial repaints) for the first half of the hold, then both get the same
// final values and stay still, for a screenshot that compares them.
int holdForScreenshot(const Scans &scans, int seconds) {
    const int height = std::min(TallHeight, QGuiApplication::primaryScreen()->availableGeometry().height());
    PanelArea panels(height);
    StockArea stock(height);
    panels.window().move(0, 0);
    stock.window().move(WindowWidth + 16, 0);
    showAndExpose(panels.window());
    showAndExpose(stock.window());
    std::printf("streaming into the panels for %.1f s, then holding both still for %.1f s "
                "(panels on the left, stock on the right)\n",
                seconds / 2.0, seconds / 2.0);
    std::fflush(stdout);
    pacedLoad(&panels, scans, 1000, seconds / 2.0);
    const double *last = scans.scan(scans.count() - 1);
    rewrite(panels, last);
    rewrite(stock, last);
    settle(seconds * 500);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int hold = 0;
    double seconds = 5.0;
    bool profile = false;
    int count = 1 << 30;
    int height = TallHeight;
    double rate = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
            hold = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--profile") == 0) {
            profile = true;
        } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            rate = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--height") == 0 && i + 1 < argc) {
            height = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--hold SECONDS | --profile [--rate R | --count N] [--height H]] "
                         "[--seconds SECONDS]\n",
                         argv[0]);
            return 2;
        }
    }
    voltview::sendFramesThroughXSocket(); // as the programs do
    QApplication app(argc, argv);
    const Scans scans(4096);
    if (hold > 0) {
        return holdForScreenshot(scans, hold);
    }
    if (profile) { // only the panels (64 rows visible by default): for perf record or callgrind
        PanelArea panels(height);
        showAndExpose(panels.window());
        if (rate > 0) {
            printLoad("panels, frame-paced", pacedLoad(&panels, scans, rate, seconds));
        } else {
            printLoad("panels, every rewrite painted (full redraw)",
                      paintEveryRewrite(panels, scans, seconds, count));
        }
        return 0;
    }

    const QString platform = QGuiApplication::platformName();
    std::printf("rows_bench: Qt %s, platform %s, style %s\n", qVersion(), qPrintable(platform),
                qPrintable(app.style()->name()));

    // 1. Setter work, 64 rows visible.
    {
        PanelArea panels(TallHeight);
        showAndExpose(panels.window());
        setterTime(panels, scans, 200, true); // warm-up
        const Stats built = setterTime(panels, scans, 2000, true);
        const Stats prepared = setterTime(panels, scans, 2000, false);
        panels.window().hide();
        StockArea stock(TallHeight);
        showAndExpose(stock.window());
        setterTime(stock, scans, 20, true);
        const Stats stockBuilt = setterTime(stock, scans, 200, true);
        stock.window().hide();
        std::printf("1. one full rewrite of 64 rows, setter work (median / p90 / mean, us):\n");
        std::printf(
            "  panels, texts built with appendVoltsText:    %8.1f / %8.1f / %8.1f   (goal: median <= 100)\n",
            built.median, built.p90, built.mean);
        std::printf("  panels, setters alone (texts built before): %8.1f / %8.1f / %8.1f\n", prepared.median,
                    prepared.p90, prepared.mean);
        std::printf(
            "  stock QLabel + QProgressBar (paints inside): %8.1f / %8.1f / %8.1f   (%.0fx the panels' "
            "median)\n",
            stockBuilt.median, stockBuilt.p90, stockBuilt.mean, stockBuilt.median / built.median);
    }

    // 2. CPU per rewrite including the repaint.
    for (const int windowHeight : {TallHeight, StoredHeight}) {
        std::printf("2. CPU per rewrite with painting, window %dx%d (%s):\n", WindowWidth, windowHeight,
                    windowHeight == TallHeight ? "all 64 rows visible"
                                               : "the stored size, about 15 rows visible");
        Load panels1000{}, panelsEvery{}, stockEvery{};
        {
            PanelArea panels(windowHeight);
            showAndExpose(panels.window());
            pacedLoad(&panels, scans, 1000, 0.5); // warm-up
            printLoad("the driver alone (1 ms timer, no rewrite)",
                      pacedLoad<PanelArea>(nullptr, scans, 1000, seconds));
            panels1000 = pacedLoad(&panels, scans, 1000, seconds);
            printLoad("panels, 1000 rewrites/s, frame-paced", panels1000);
            printLoad("panels, 125 rewrites/s, frame-paced", pacedLoad(&panels, scans, 125, seconds));
            panelsEvery = paintEveryRewrite(panels, scans, seconds, 5000);
            printLoad("panels, every rewrite painted (full redraw)", panelsEvery);
            panels.window().hide();
        }
        {
            StockArea stock(windowHeight);
            showAndExpose(stock.window());
            paintEveryRewrite(stock, scans, 0.3, 20); // warm-up
            stockEvery = paintEveryRewrite(stock, scans, std::min(seconds, 3.0), 1000);
            printLoad("stock, every rewrite painted (full redraw)", stockEvery);
            stock.window().hide();
        }
        std::printf("  ratio stock / panels: %.1fx per full redraw, %.1fx against the paced panels\n",
                    stockEvery.cpuPerRewriteUs / panelsEvery.cpuPerRewriteUs,
                    stockEvery.cpuPerRewriteUs / panels1000.cpuPerRewriteUs);
    }
    return 0;
}
