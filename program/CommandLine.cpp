/*
 * Turns the arguments into a checked CommandLine, or into a text and an exit status for the caller
 * to print and return. parseCommandLine() declares the options, lets Qt split the arguments, then
 * checks in a fixed order: help and version, stray arguments, --repair, the recording options, and
 * last what only a headless run takes. The first mistake ends the parse through usage(), so
 * options come back only when all checks passed. needsWindow() runs the same parse on raw argv,
 * and parseDuration() and parseSize() read numbers with units.
 */
#include "program/CommandLine.h"

#include "core/DeviceFacts.h"
#include "core/Ranges.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace voltview {

namespace {

// Appended to Qt's help text through fromLatin1(), so it has to stay within Latin-1. The exit
// statuses are written out as digits and need changing by hand together with the Exit constants.
const char *const Epilogue =
    "\n"
    "Without options the window opens as always. --record arms its recording: every run from Go to Stop\n"
    "goes to a file of its own (FILE, then FILE-2, ...). --chart opens the chart beside the window from the\n"
    "start, so that it holds every run from its Go. --headless runs one acquisition without a window,\n"
    "from start to --duration, --scans, the device's end of the stream or SIGINT/SIGTERM, whichever comes\n"
    "first; a second signal ends it at once.\n"
    "The format follows the file name: .csv, .h5 (HDF5) or .sr (sigrok session).\n"
    "\n"
    "Exit status: 0 success, 2 usage error, 3 device error, 4 write error.\n";

// Takes a position in RangeTexts or the full text of an entry, in any letter case.
std::optional<int> rangeFrom(const QString &text) {
    bool number = false;
    const int position = text.toInt(&number);
    // A whole number is settled here: one out of bounds is refused and not tried as a text.
    if (number)
        return position >= 0 && position < RangeCount ? std::optional<int>(position) : std::nullopt;
    for (int p = 0; p < RangeCount; ++p) {
        const std::string_view t = RangeTexts[static_cast<std::size_t>(p)];
        if (QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()))
                .compare(text, Qt::CaseInsensitive) == 0)
            return p;
    }
    return std::nullopt;
}

// A number with a unit: the number, and the unit's text (possibly empty).
bool splitUnit(const QString &text, double &number, QString &unit) {
    // Stops at the first character that is neither digit nor point: "1.5h" gives 1.5 and "h". A
    // sign is not taken, so "-5s" leaves no digits and fails, and "1e3" gives 1 with the unit
    // "e3", which the callers' tables do not hold. `unit` is set even when the result is false.
    qsizetype digits = 0;
    while (digits < text.size() && (text[digits].isDigit() || text[digits] == QLatin1Char('.')))
        ++digits;
    bool ok = false;
    number = text.left(digits).toDouble(&ok);
    unit = text.mid(digits);
    return ok && std::isfinite(number) && number > 0.0;
}

// Builds the result for a mistake: no options, the usage status, and the message behind the
// program's name.
ParsedCommandLine usage(const QString &message) {
    return {std::nullopt, ExitUsage,
            QCoreApplication::applicationName() + QStringLiteral(": ") + message +
                QStringLiteral("\n(try --help)\n")};
}

} // namespace

// The unit must match an entry exactly, letter case included, so "10m" is 600 seconds, "250ms" is
// 0.25 and "10M" is refused.
std::optional<double> parseDuration(const QString &text) {
    double number = 0.0;
    QString unit;
    if (!splitUnit(text, number, unit))
        return std::nullopt;
    static const std::pair<const char *, double> units[] = {
        {"", 1.0}, {"ms", 1e-3}, {"s", 1.0}, {"m", 60.0}, {"min", 60.0}, {"h", 3600.0}, {"d", 86400.0}};
    for (const auto &[name, seconds] : units)
        if (unit == QLatin1String(name))
            return number * seconds;
    return std::nullopt;
}

std::optional<std::uint64_t> parseSize(const QString &text) {
    double number = 0.0;
    QString unit;
    if (!splitUnit(text, number, unit))
        return std::nullopt;
    static const std::pair<const char *, double> units[] = {{"", 1.0},
                                                            {"B", 1.0},
                                                            {"k", 1e3},
                                                            {"K", 1e3},
                                                            {"M", 1e6},
                                                            {"G", 1e9},
                                                            {"T", 1e12},
                                                            {"Ki", 1024.0},
                                                            {"Mi", 1048576.0},
                                                            {"Gi", 1073741824.0},
                                                            {"Ti", 1099511627776.0}};
    for (const auto &[name, factor] : units) {
        // Rounded before the bounds are tested, so "1.5k" gives 1500 while "0.4" becomes 0 and is
        // refused. The upper bound keeps the cast defined, as a double of 2^64 or more does not
        // fit: "16777216Ti" is exactly 2^64 and is refused.
        const double bytes = std::round(number * factor);
        // Below 2^64, and whole bytes.
        if (unit == QLatin1String(name) && bytes >= 1.0 && bytes < 18446744073709551616.0)
            return static_cast<std::uint64_t>(bytes);
    }
    return std::nullopt;
}

// Filters Qt's own options out of argv, then asks parseCommandLine() what is left. Any usage
// error, help or version comes back without options and so counts as needing no window; the text
// is dropped here, so the caller has to parse again to print it.
bool needsWindow(ProgramKind kind, int argc, char **argv) {
    // Qt's own options (-platform xcb, -style Fusion, ...) are the GUI application's to take, not errors.
    static constexpr std::string_view guiOptionsWithValue[] = {"platform",
                                                               "platformpluginpath",
                                                               "platformtheme",
                                                               "plugin",
                                                               "qwindowgeometry",
                                                               "qwindowicon",
                                                               "qwindowtitle",
                                                               "display",
                                                               "geometry",
                                                               "style",
                                                               "stylesheet",
                                                               "session",
                                                               "name",
                                                               "title"};
    static constexpr std::string_view guiFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        std::string_view name = argv[i];
        // The program's name at index 0 is kept whatever it looks like, since the parser skips its
        // first argument. A lone "-" is left for the parser too.
        if (i > 0 && name.size() > 1 && name[0] == '-') {
            // Qt takes its options with one dash or two, so both forms are reduced to the bare
            // name.
            name.remove_prefix(name.substr(0, 2) == "--" ? 2 : 1);
            if (std::find(std::begin(guiFlags), std::end(guiFlags), name) != std::end(guiFlags))
                continue;
            if (std::find(std::begin(guiOptionsWithValue), std::end(guiOptionsWithValue), name) !=
                std::end(guiOptionsWithValue)) {
                // Skips the value as well: in "-platform xcb" a leftover "xcb" would be an
                // unexpected argument, and the usage error would read as no window wanted. If the
                // value is missing, the loop simply ends.
                ++i;
                continue;
            }
        }
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const ParsedCommandLine parsed = parseCommandLine(kind, arguments);
    // A repair does its work and exits, so it needs no display either.
    return parsed.options && !parsed.options->headless && parsed.options->repair.isEmpty();
}

// Prints nothing and does not exit; the caller acts on the result. The order of the checks
// matters, as later ones rely on what earlier ones have stored or ruled out.
ParsedCommandLine parseCommandLine(ProgramKind kind, const QStringList &arguments) {
    const bool stream = kind == ProgramKind::Stream;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        stream ? QStringLiteral("Streams every channel of the USB analog-input device, paced by its counter.")
               : QStringLiteral("Polls every channel of the USB analog-input device."));
    // Makes "-record FILE" mean the same as "--record FILE". By default Qt would read it as a
    // cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The long name stands last in each option with two names; the messages below use
    // names().constLast() to quote an option.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Records every run to FILE."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption repair(
        QStringLiteral("repair"),
        QStringLiteral("Makes a recording that a crash cut off whole again, and exits."),
        QStringLiteral("FILE"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Runs one acquisition without a window."));
    const QCommandLineOption chart(
        QStringLiteral("chart"),
        QStringLiteral("Opens the chart beside the window, keeping every run from Go."));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("Headless: stops after SECONDS."),
                                      QStringLiteral("SECONDS"));
    const QCommandLineOption scans(QStringLiteral("scans"), QStringLiteral("Headless: stops after N scans."),
                                   QStringLiteral("N"));
    const QCommandLineOption range(QStringLiteral("range"),
                                   QStringLiteral("Headless: the input range, 0..7 or its text "
                                                  "(\"0 to 10 Volts\", the default, to \"\u00b11 Volts\")."),
                                   QStringLiteral("RANGE"));
    const QCommandLineOption differential(QStringLiteral("differential"),
                                          QStringLiteral("Headless: differential wiring (32 channels)."));
    const QCommandLineOption calibration(QStringLiteral("calibration"),
                                         QStringLiteral("Headless: a calibration file, :AUTO: (the default) "
                                                        "or :NONE:."),
                                         QStringLiteral("TEXT"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Headless: the device's slot, 0..7; needed when the "
                                                   "library does not name a single usable device."),
                                    QStringLiteral("SLOT"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Headless: scans per second (default 1000), up to what the "
                                                 "device accepts."),
                                  QStringLiteral("HZ"));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Headless: milliseconds between scans (default 45)."),
                                      QStringLiteral("MS"));
    const QCommandLineOption splitEvery(QStringLiteral("split-every"),
                                        QStringLiteral("Starts a new part of the recording every DURATION "
                                                       "of the run (90s, 10m, 1h)."),
                                        QStringLiteral("DURATION"));
    const QCommandLineOption splitSize(QStringLiteral("split-size"),
                                       QStringLiteral("Starts a new part of the recording once a part holds "
                                                      "SIZE (100M, 2G)."),
                                       QStringLiteral("SIZE"));
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Keeps only the newest N parts of a split recording, "
                                                 "deleting older parts this run made."),
                                  QStringLiteral("N"));
    const QCommandLineOption every(QStringLiteral("every"),
                                   QStringLiteral("Records one row per DURATION (1s, 1m) with each channel's "
                                                  "minimum, maximum, mean and RMS, instead of every scan."),
                                   QStringLiteral("DURATION"));
    const QCommandLineOption keepGoing(QStringLiteral("keep-going"),
                                       QStringLiteral("Headless: restarts the stream when the device ends it "
                                                      "(an overrun), marking the gap in the recording."));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Replaces a file that is there already."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Headless: no progress line and no summary."));
    // The help lists the options in the order they are added here.
    parser.addOption(help);
    parser.addOption(version);
    for (const QCommandLineOption &o : {record, splitEvery, splitSize, keep, every, repair, headless, chart,
                                        duration, scans, range, differential, calibration, device})
        parser.addOption(o);
    // What only one kind takes: a stream's pacing and its restart, polled scans' period.
    const QList<QCommandLineOption> kindOptions =
        stream ? QList<QCommandLineOption>{rate, keepGoing} : QList<QCommandLineOption>{interval};
    parser.addOptions(kindOptions);
    parser.addOption(force);
    parser.addOption(quiet);

    // parse() instead of process(), which would print and exit the program by itself. It fails on
    // unknown options and on missing values, and this comes before help: "--help" beside an
    // unknown option is still a usage error.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // Help and version come before the remaining checks, so they win over a stray argument or a
    // bad value.
    if (parser.isSet(help))
        return {std::nullopt, ExitSuccess, parser.helpText() + QString::fromLatin1(Epilogue)};
    if (parser.isSet(version))
        return {std::nullopt, ExitSuccess,
                QCoreApplication::applicationName() + QLatin1Char(' ') +
                    QCoreApplication::applicationVersion() + QLatin1Char('\n')};
    if (!parser.positionalArguments().isEmpty())
        return usage(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));

    // Starts with the defaults from the struct; below, a field changes only when its option was
    // given.
    CommandLine options;
    options.headless = parser.isSet(headless);
    options.chart = parser.isSet(chart);
    options.force = parser.isSet(force);
    // A repair stands alone: any other option is refused, even --force and --quiet, so that none
    // is silently ignored.
    if (parser.isSet(repair)) {
        for (const QCommandLineOption &o :
             QList<QCommandLineOption>{record, splitEvery, splitSize, keep, every, headless, chart, duration,
                                       scans, range, differential, calibration, device, force, quiet} +
                 kindOptions)
            if (parser.isSet(o))
                return usage(
                    QStringLiteral("--repair takes no other option, not --%1").arg(o.names().constLast()));
        options.repair = parser.value(repair);
        // "--repair=" gives an empty value. An empty `repair` means that none was asked for, so
        // letting it pass would open the window instead.
        if (options.repair.isEmpty())
            return usage(QStringLiteral("--repair needs a file name"));
        return {options, ExitSuccess, {}};
    }
    if (options.headless && options.chart)
        return usage(QStringLiteral("--chart needs a window, not --headless"));
    // Once set, `record` holds a non-empty name; left unset, it means no recording, which the next
    // check relies on.
    if (parser.isSet(record)) {
        options.record = parser.value(record);
        if (options.record->isEmpty())
            return usage(QStringLiteral("--record needs a file name"));
    }
    // These four describe how a recording is written and mean nothing without one.
    for (const QCommandLineOption &o : {splitEvery, splitSize, keep, every})
        if (parser.isSet(o) && !options.record)
            return usage(QStringLiteral("--%1 needs --record").arg(o.names().constLast()));
    // Each option is paired with the field it fills, so that both durations share one check and
    // one message.
    for (const auto &[option, seconds] : {std::pair{&splitEvery, &options.plan.splitEverySeconds},
                                          std::pair{&every, &options.plan.everySeconds}}) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<double> value = parseDuration(parser.value(*option));
        if (!value)
            return usage(QStringLiteral("--%1 wants a duration above 0 such as 90s, 10m or 1h, not '%2'")
                             .arg(option->names().constLast(), parser.value(*option)));
        *seconds = *value;
    }
    if (parser.isSet(splitSize)) {
        const std::optional<std::uint64_t> bytes = parseSize(parser.value(splitSize));
        if (!bytes)
            return usage(QStringLiteral("--split-size wants a size above 0 such as 100M or 2G, not '%1'")
                             .arg(parser.value(splitSize)));
        options.plan.splitBytes = *bytes;
    }
    if (parser.isSet(keep)) {
        bool ok = false;
        // toUInt() refuses signs below zero, fractions and numbers too large for the type; zero is
        // refused separately, as it would keep no part at all.
        const uint parts = parser.value(keep).toUInt(&ok);
        if (!ok || parts == 0)
            return usage(QStringLiteral("--keep wants a whole number of parts above 0, not '%1'")
                             .arg(parser.value(keep)));
        // Asked only after the split options have been stored in the plan. Without splitting there
        // are no older parts to drop.
        if (!options.plan.splits())
            return usage(QStringLiteral("--keep needs --split-every or --split-size"));
        options.plan.keepParts = parts;
    }
    // A window run ends here, with the recording options, --chart and --force kept. Options that
    // only a headless run reads are refused rather than ignored, among them this kind's --rate and
    // --keep-going or --interval.
    if (!options.headless) {
        for (const QCommandLineOption &o :
             QList<QCommandLineOption>{duration, scans, range, differential, calibration, device, quiet} +
                 kindOptions)
            if (parser.isSet(o))
                return usage(QStringLiteral("--%1 needs --headless").arg(o.names().constLast()));
        return {options, ExitSuccess, {}};
    }

    options.quiet = parser.isSet(quiet);
    // keepGoing is registered only for a stream, so the parser is asked about it only then; --rate
    // and --interval below are guarded in the same way.
    options.keepGoing = stream && parser.isSet(keepGoing);
    options.differential = parser.isSet(differential);
    if (parser.isSet(duration)) {
        bool ok = false;
        const double seconds = parser.value(duration).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0.0)
            return usage(QStringLiteral("--duration wants a number of seconds above 0, not '%1'")
                             .arg(parser.value(duration)));
        options.durationSeconds = seconds;
    }
    if (parser.isSet(scans)) {
        bool ok = false;
        // Only whole numbers convert, so "1e3" and "2.5" are refused. Leaving the option out, not
        // a zero, is how a run goes without a scan limit.
        const qulonglong n = parser.value(scans).toULongLong(&ok);
        if (!ok || n == 0)
            return usage(
                QStringLiteral("--scans wants a whole number above 0, not '%1'").arg(parser.value(scans)));
        options.scans = n;
    }
    if (parser.isSet(range)) {
        // Gives a position already checked against RangeCount, whichever way the range was
        // written.
        const std::optional<int> position = rangeFrom(parser.value(range));
        if (!position)
            return usage(
                QStringLiteral("--range wants 0..7 or a range's text, not '%1'").arg(parser.value(range)));
        options.rangePosition = *position;
    }
    // Taken as written, with no check here; without the option the default ":AUTO:" stays.
    if (parser.isSet(calibration))
        options.calibration = parser.value(calibration);
    if (parser.isSet(device)) {
        bool ok = false;
        const int slot = parser.value(device).toInt(&ok);
        // Slot 0 is a valid choice, so a device that was not named is told apart by an empty
        // deviceSlot and not by a number.
        if (!ok || slot < 0 || slot > 7)
            return usage(QStringLiteral("--device wants a slot, 0..7, not '%1'").arg(parser.value(device)));
        options.deviceSlot = slot;
    }
    if (stream && parser.isSet(rate)) {
        bool ok = false;
        const double hz = parser.value(rate).toDouble(&ok);
        if (!ok || !std::isfinite(hz) || hz <= 0.0)
            return usage(
                QStringLiteral("--rate wants scans per second above 0, not '%1'").arg(parser.value(rate)));
        // A separate message from the one above, because the number is readable but the device
        // cannot pace at it; both limits themselves are accepted. The lowest rate is printed with
        // three significant digits and the highest without decimals.
        if (hz < kalvex::LowestPacingHz || hz > kalvex::HighestPacingHz)
            return usage(
                QStringLiteral("--rate %1 is out of the device's range: its counter paces from %2 to "
                               "%3 scans per second")
                    .arg(parser.value(rate))
                    .arg(kalvex::LowestPacingHz, 0, 'g', 3)
                    .arg(kalvex::HighestPacingHz, 0, 'f', 0));
        options.rateHz = hz;
    }
    if (!stream && parser.isSet(interval)) {
        bool ok = false;
        // toInt() fails on fractions and on values beyond int, so the period is a whole number of
        // at least 1 ms.
        const int ms = parser.value(interval).toInt(&ok);
        if (!ok || ms < 1)
            return usage(QStringLiteral("--interval wants whole milliseconds from 1, not '%1'")
                             .arg(parser.value(interval)));
        options.intervalMs = ms;
    }
    // Reached only by a headless run whose options all passed; the text stays empty, as there is
    // nothing to print.
    return {options, ExitSuccess, {}};
}

} // namespace voltview
