// The program entry both programs share. With no option: the device choice before any window exists,
// then the main window on the chosen device and the message loop; a cancelled choice ends the program with
// no window shown. --record arms the window's recording; --chart opens the chart with it; --headless runs
// without a window (no display).
#pragma once

#include "core/Printable.h"
#include "program/CommandLine.h"
#include "program/HeadlessRun.h"
#include "program/SignalWatcher.h"
#include "run/Run.h"
#include "window/DeviceDialog.h"
#include "window/FrameTransfer.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace voltview {

// The device choice, then the window on the chosen device, not yet shown; no window when the user
// cancelled the choice.
template <class Window> std::unique_ptr<Window> openWindow() {
    if (const std::optional<std::int32_t> device = chooseDevice())
        return std::make_unique<Window>(*device);
    return nullptr;
}

// Help, the version or a usage error printed; the status to exit with when the command line ends the run.
inline std::optional<int> answerCommandLine(const ParsedCommandLine &parsed) {
    if (parsed.options)
        return std::nullopt;
    std::fputs(printable(parsed.text.toLocal8Bit().toStdString(), /*keepNewlines=*/true).c_str(),
               parsed.exitStatus == ExitSuccess ? stdout : stderr);
    return parsed.exitStatus;
}

// --record in the window: armed before the window shows. A refusal is said on standard error and in a
// message box, since a program started from a desktop menu has no terminal; returns the status to exit with.
template <class Window> std::optional<int> armRecording(Window &window, const CommandLine &options) {
    if (!options.record)
        return std::nullopt;
    const std::optional<RecordingProblem> problem = window.run().record(
        QFile::encodeName(*options.record).toStdString(), options.force, options.force, options.plan);
    if (!problem)
        return std::nullopt;
    std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                 printable(problem->message).c_str());
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Recording Error"),
                    QString::fromLocal8Bit(problem->message.c_str()), QMessageBox::Ok);
    box.exec();
    return problem->writeError ? ExitWrite : ExitUsage;
}

template <class Window>
int runProgram(int argc, char *argv[], ProgramKind kind, const char *name, const char *desktopFileName) {
    // A file that reaches the size limit is a write error to report, not a reason to die; so is a pipe
    // closed under standard error, whose writes then fail harmlessly.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication::setApplicationName(QString::fromLatin1(name));
    QCoreApplication::setApplicationVersion(QStringLiteral(VOLTVIEW_VERSION));
    if (!needsWindow(kind, argc, argv)) {
        QCoreApplication app(argc, argv);
        const ParsedCommandLine parsed = parseCommandLine(kind, QCoreApplication::arguments());
        if (const std::optional<int> status = answerCommandLine(parsed))
            return *status;
        if (!parsed.options->repair.isEmpty())
            return repairRecordingFile(parsed.options->repair);
        return runHeadless(kind, *parsed.options);
    }
    sendFramesThroughXSocket();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));
    const ParsedCommandLine parsed = parseCommandLine(kind, QCoreApplication::arguments());
    if (const std::optional<int> status = answerCommandLine(parsed))
        return *status;
    // SIGINT, SIGTERM and SIGHUP close the program as its windows' close boxes do, from the device choice on.
    SignalWatcher signalWatcher;
    Window *window = nullptr;
    QObject::connect(&signalWatcher, &SignalWatcher::received, &app, [&window](int signal) {
        if (window)
            window->closeForSignal(signal);
        QApplication::closeAllWindows();
    });
    const std::unique_ptr<Window> opened = openWindow<Window>();
    if (!opened)
        return ExitSuccess;
    window = opened.get();
    if (const std::optional<int> status = armRecording(*opened, *parsed.options))
        return *status;
    opened->showCentred();
    if (parsed.options->chart)
        opened->showChart();
    return app.exec();
}

} // namespace voltview
