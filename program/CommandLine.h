// The command line both programs take. With no option a program opens its window as it always has;
// --record arms the window's recording, --chart opens the chart beside it, and --headless runs one
// acquisition with no window at all.
#pragma once

#include "recorder/RecordingPlan.h"
#include "run/Outcomes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace voltview {

struct CommandLine {
    bool headless = false;
    bool chart = false; // the chart opens with the window
    QString repair;     // a recording to make whole again, and nothing else; empty: none
    std::optional<QString> record;
    RecordingPlan plan; // --split-every, --split-size, --keep, --every
    bool keepGoing = false;
    bool force = false;
    bool quiet = false;
    std::optional<double> durationSeconds;
    std::optional<std::uint64_t> scans;
    int rangePosition = 0;
    bool differential = false;
    QString calibration = QStringLiteral(":AUTO:");
    std::optional<int> deviceSlot;
    double rateHz = 1000.0; // a stream's pacing
    int intervalMs = 45;    // polled scans' period
};

struct ParsedCommandLine {
    std::optional<CommandLine> options; // none: exit with `exitStatus` after printing `text`
    int exitStatus = ExitSuccess;
    QString text; // --help or --version text (standard output), or the usage error (standard error)
};

// `arguments` as QCoreApplication::arguments() gives them, the program's name first.
ParsedCommandLine parseCommandLine(ProgramKind kind, const QStringList &arguments);

// "90s", "10m", "1h", "1.5h", "250ms", a plain number of seconds: the seconds, above 0; none for anything
// else.
std::optional<double> parseDuration(const QString &text);
// "100M", "2G", "512k" (powers of 1000, as the sizes the programs print), "1Gi" (powers of 1024), a plain
// number of bytes: the bytes, above 0; none for anything else.
std::optional<std::uint64_t> parseSize(const QString &text);

// Whether the arguments ask for the window, read from argv as given, before any application exists: a run
// without a window, help, the version and every usage error need no display, so that they work anywhere.
bool needsWindow(ProgramKind kind, int argc, char **argv);

} // namespace voltview
