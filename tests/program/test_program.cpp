// The command line both programs take, and signals as events.
#include "program/CommandLine.h"
#include "program/SignalWatcher.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace voltview;

namespace {

// Element 0 of the list stands for the program's name, as in argv, so one is put in front; without
// it the first real option would take that place. The list is passed by value, so the caller's
// copy is unchanged.
ParsedCommandLine parse(ProgramKind kind, QStringList arguments) {
    arguments.prepend(QStringLiteral("voltstream"));
    return parseCommandLine(kind, arguments);
}

} // namespace

TEST(CommandLine, NoOptionsOpensTheWindowAsAlways) {
    const ParsedCommandLine parsed = parse(ProgramKind::Stream, {});
    ASSERT_TRUE(parsed.options);
    EXPECT_FALSE(parsed.options->headless);
    EXPECT_FALSE(parsed.options->record);
    EXPECT_FALSE(parsed.options->chart);
    // --chart and --record go together in a window, without --headless.
    const ParsedCommandLine chart = parse(ProgramKind::PolledScan, {"--chart", "--record", "a.csv"});
    ASSERT_TRUE(chart.options);
    EXPECT_TRUE(chart.options->chart);
}

TEST(CommandLine, HeadlessOptionsAreRead) {
    const ParsedCommandLine stream =
        parse(ProgramKind::Stream, {"--headless", "--duration", "2.5", "--scans", "300", "--range",
                                    "\u00b15 Volts", "--differential", "--calibration", ":NONE:", "--device",
                                    "3", "--rate", "5000", "--record", "run.h5", "--force", "--quiet"});
    // The assertion ends the test before the empty optional could be dereferenced, and prints the
    // parser's text to show which option it refused.
    ASSERT_TRUE(stream.options) << stream.text.toStdString();
    const CommandLine &o = *stream.options;
    EXPECT_TRUE(o.headless && o.differential && o.force && o.quiet);
    EXPECT_EQ(o.durationSeconds, 2.5);
    EXPECT_EQ(o.scans, 300u);
    // The range was given by its text, and ±5 Volts stands at position 3. The polled scan below
    // gives the position itself, 7, so both forms end up in the same field.
    EXPECT_EQ(o.rangePosition, 3);
    EXPECT_EQ(o.calibration, QStringLiteral(":NONE:"));
    EXPECT_EQ(o.deviceSlot, 3);
    EXPECT_EQ(o.rateHz, 5000.0);
    EXPECT_EQ(o.record, QStringLiteral("run.h5"));

    const ParsedCommandLine scan =
        parse(ProgramKind::PolledScan, {"--headless", "--interval", "100", "--range", "7"});
    ASSERT_TRUE(scan.options);
    // --interval belongs to the polled scan and --rate to the stream; each program refuses the
    // other's as unknown, as the usage errors below check.
    EXPECT_EQ(scan.options->intervalMs, 100);
    EXPECT_EQ(scan.options->rangePosition, 7);
}

TEST(CommandLine, ALongRecordingIsLaidOutAsAsked) {
    const ParsedCommandLine stream =
        parse(ProgramKind::Stream, {"--headless", "--record", "run.h5", "--split-every", "10m",
                                    "--split-size", "2G", "--keep", "24", "--every", "1s", "--keep-going"});
    ASSERT_TRUE(stream.options) << stream.text.toStdString();
    // In the order of the fields: 10m is 600 s, 2G is decimal and so 2,000,000,000 bytes, 24 parts
    // are kept, and 1s is 1.0.
    const RecordingPlan expected{600.0, 2'000'000'000u, 24u, 1.0};
    EXPECT_EQ(stream.options->plan, expected);
    EXPECT_TRUE(stream.options->keepGoing);
    // A window's recording is laid out the same way; restarting is the recording dialog's choice there.
    const ParsedCommandLine window = parse(ProgramKind::PolledScan, {"--record", "run.csv", "--every", "1m"});
    ASSERT_TRUE(window.options) << window.text.toStdString();
    EXPECT_EQ(window.options->plan.everySeconds, 60.0);
}

TEST(CommandLine, DurationsAndSizesReadAsUsersWriteThem) {
    // An empty optional means the text is refused. A bare number is valid as both seconds and
    // bytes, while a suffix settles which it is: 1.5h is 5400 s, 512k is 512,000 bytes and 1Gi is
    // 2^30 bytes. Zero, signs, exponents, inner spaces and a suffix without a number are refused
    // by both. 2e19 fits a double but exceeds the largest 64-bit count, about 1.8e19, so it is a
    // duration and not a size.
    const struct {
        const char *text;
        std::optional<double> seconds;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"90", 90.0, 90u},
        {"90s", 90.0, {}},
        {"250ms", 0.25, {}},
        {"10m", 600.0, {}},
        {"1.5h", 5400.0, {}},
        {"2d", 172800.0, {}},
        {"512k", {}, 512'000u},
        {"1Gi", {}, 1u << 30},
        {"2G", {}, 2'000'000'000u},
        {"0", {}, {}},
        {"-1s", {}, {}},
        {"1e3", {}, {}},
        {"", {}, {}},
        {"h", {}, {}},
        {"10 m", {}, {}},
        {"1.2.3s", {}, {}},
        {"20000000000000000000", 2e19, {}},
        {"0.4", 0.4, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Each text goes through both parsers, so a unit of one kind is also shown to be refused
        // by the other.
        EXPECT_EQ(parseDuration(QString::fromLatin1(c.text)), c.seconds);
        EXPECT_EQ(parseSize(QString::fromLatin1(c.text)), c.bytes);
    }
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
    // Each case pairs a command line with a fragment its message must contain. The values sit at
    // or near the limits: slot 8 follows the last slot, 7, and a rate of 0.002 is just under the
    // lowest, 0.00233. The words inf and nan are spellings that number parsers commonly accept, so
    // they are tried apart from zero and negative values.
    const struct {
        ProgramKind kind;
        QStringList arguments;
        const char *says;
    } cases[] = {
        {ProgramKind::Stream, {"--range", "1"}, "--range needs --headless"},
        {ProgramKind::Stream, {"--headless", "--interval", "10"}, "Unknown option 'interval'"},
        {ProgramKind::PolledScan, {"--headless", "--rate", "10"}, "Unknown option 'rate'"},
        {ProgramKind::Stream,
         {"--headless", "--duration", "0"},
         "--duration wants a number of seconds above 0"},
        {ProgramKind::Stream,
         {"--headless", "--duration", "inf"},
         "--duration wants a number of seconds above 0"},
        {ProgramKind::Stream, {"--headless", "--scans", "-4"}, "--scans wants a whole number above 0"},
        {ProgramKind::Stream,
         {"--headless", "--range", "\u00b13 Volts"},
         "--range wants 0..7 or a range's text"},
        {ProgramKind::Stream, {"--headless", "--device", "8"}, "--device wants a slot, 0..7"},
        {ProgramKind::Stream, {"--headless", "--rate", "nan"}, "--rate wants scans per second above 0"},
        {ProgramKind::Stream,
         {"--headless", "--rate", "1e9"},
         "--rate 1e9 is out of the device's range: its counter paces from 0.00233 to 5000000 scans per "
         "second"},
        {ProgramKind::Stream, {"--headless", "--rate", "0.002"}, "--rate 0.002 is out of the device's range"},
        {ProgramKind::PolledScan,
         {"--headless", "--interval", "0"},
         "--interval wants whole milliseconds from 1"},
        {ProgramKind::Stream, {"--record", ""}, "--record needs a file name"},
        {ProgramKind::Stream, {"--headless", "--every", "1s"}, "--every needs --record"},
        {ProgramKind::Stream,
         {"--record", "a.csv", "--split-every", "soon"},
         "--split-every wants a duration above 0 such as 90s, 10m or 1h, not 'soon'"},
        {ProgramKind::Stream,
         {"--record", "a.csv", "--split-size", "0"},
         "--split-size wants a size above 0"},
        {ProgramKind::Stream,
         {"--record", "a.csv", "--keep", "3"},
         "--keep needs --split-every or --split-size"},
        {ProgramKind::Stream,
         {"--record", "a.csv", "--split-every", "1h", "--keep", "0"},
         "--keep wants a whole number of parts above 0"},
        {ProgramKind::Stream, {"--keep-going"}, "--keep-going needs --headless"},
        {ProgramKind::PolledScan, {"--headless", "--keep-going"}, "Unknown option 'keep-going'"},
        {ProgramKind::Stream,
         {"--repair", "a.csv", "--every", "1s"},
         "--repair takes no other option, not --every"},
        {ProgramKind::Stream, {"extra"}, "unexpected argument 'extra'"},
        {ProgramKind::Stream, {"--headless", "--chart"}, "--chart needs a window"},
        {ProgramKind::PolledScan,
         {"--repair", "a.csv", "--chart"},
         "--repair takes no other option, not --chart"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ParsedCommandLine parsed = parse(c.kind, c.arguments);
        EXPECT_FALSE(parsed.options);
        // No options and ExitUsage together mark an error; help also returns no options but a
        // different status.
        EXPECT_EQ(parsed.exitStatus, ExitUsage);
        EXPECT_TRUE(parsed.text.contains(QString::fromUtf8(c.says))) << parsed.text.toStdString();
    }
}

TEST(CommandLine, HelpNamesEveryOptionAndTheExitStatuses) {
    // A request for help leaves options empty just as an error does, so a caller must go by
    // exitStatus to tell them apart.
    const ParsedCommandLine help = parse(ProgramKind::Stream, {"--help"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.exitStatus, ExitSuccess);
    for (const char *option :
         {"--record", "--split-every", "--split-size", "--keep", "--every", "--keep-going", "--headless",
          "--duration", "--scans", "--range", "--differential", "--calibration", "--device", "--rate",
          "--force", "--quiet", "--version", "--chart"})
        EXPECT_TRUE(help.text.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(
        help.text.contains(QStringLiteral("0 success, 2 usage error, 3 device error, 4 write error")));
    // The help follows the program: the polled scan refuses --rate, so its help must not offer it.
    EXPECT_FALSE(parse(ProgramKind::PolledScan, {"--help"}).text.contains(QStringLiteral("--rate")));
}

// Only a window needs a display: help, the version, a run without a window and every usage error are
// answered anywhere. Qt's own options are left to the window's application.
TEST(CommandLine, OnlyAWindowNeedsADisplay) {
    // Qt's options count neither as unknown nor, with values such as Fusion and xcb, as stray
    // arguments. --chart with --headless is a usage error, so it needs no display even though
    // --chart alone does.
    const struct {
        std::vector<const char *> arguments;
        bool window;
    } cases[] = {
        {{}, true},
        {{"--record", "run.csv"}, true},
        {{"--chart"}, true},
        {{"--chart", "--headless"}, false},
        {{"-style", "Fusion", "--platform", "xcb", "-reverse"}, true},
        {{"--headless"}, false},
        {{"--help"}, false},
        {{"-v"}, false},
        {{"--bogus"}, false},
        {{"--range", "1"}, false}, // needs --headless
        {{"extra"}, false},
    };
    for (const auto &c : cases) {
        // The casts give the char ** form of main's argv, but the strings are literals and must
        // not be written through. There is no closing null pointer either, so the count passed
        // below is the only bound.
        std::vector<char *> argv{const_cast<char *>("voltstream")};
        for (const char *argument : c.arguments)
            argv.push_back(const_cast<char *>(argument));
        EXPECT_EQ(needsWindow(ProgramKind::Stream, static_cast<int>(argv.size()), argv.data()), c.window)
            << testing::PrintToString(c.arguments);
    }
}

TEST(SignalWatcher, ASignalArrivesAsAnEventOfTheLoop) {
    SignalWatcher watcher;
    // The spy is connected before the signal is raised so that it can't miss the event.
    QSignalSpy received(&watcher, &SignalWatcher::received);
    // raise() returns only after the handler has run, so the empty spy on the next line shows that
    // the handler itself emits nothing.
    ASSERT_EQ(std::raise(SIGHUP), 0); // one only: a second ends the process at once, by design
    EXPECT_TRUE(received.isEmpty()) << "nothing runs in the handler";
    // wait() runs an event loop, which is where the watcher emits. It returns as soon as the
    // signal arrives, so the 5 s are spent only on failure.
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(received.front().front().toInt(), SIGHUP);
    EXPECT_STREQ(signalName(SIGHUP), "SIGHUP");
}

// The handlers are the process's: a second watcher is refused while the first watches, and may watch once
// the first has gone.
TEST(SignalWatcher, OneWatchesAtATime) {
    // Held by pointer so that it can be destroyed in mid-test while the second watcher lives on.
    auto first = std::make_unique<SignalWatcher>();
    EXPECT_TRUE(first->isWatching());
    const SignalWatcher second;
    EXPECT_FALSE(second.isWatching());
    first.reset();
    // The second watcher still exists here, so this also shows that a refused watcher holds no
    // claim that would block a later one.
    const SignalWatcher third;
    EXPECT_TRUE(third.isWatching());
}

// A signal ignored when the watcher came (nohup, a script's background job) stays ignored.
TEST(SignalWatcher, ASignalIgnoredAtLaunchStaysIgnored) {
    // SIGHUP must be ignored before the watcher is built, because the watcher goes by what it
    // finds at that moment.
    const auto previous = std::signal(SIGHUP, SIG_IGN);
    {
        // The inner scope destroys the watcher before the handler is read back, so the check below
        // covers its cleanup as well.
        SignalWatcher watcher;
        QSignalSpy received(&watcher, &SignalWatcher::received);
        ASSERT_EQ(std::raise(SIGHUP), 0);
        // Here success means waiting out the whole time, so it is kept to 200 ms.
        EXPECT_FALSE(received.wait(200)) << "the process lives on and hears nothing";
    }
    struct sigaction after {};
    // With a null new action sigaction() only reads the current one, whereas std::signal() would
    // have to replace it to report it.
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "and the watcher leaves it so";
    // The handler belongs to the process, so it is put back for the tests that run later.
    std::signal(SIGHUP, previous);
}
