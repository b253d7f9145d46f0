// The program entry both programs share: the device choice before any window exists, then the main window
// on the chosen device and the message loop. A cancelled choice ends the program with no window shown.
#pragma once

#include "device/DeviceDialog.h"
#include "device/DeviceSession.h"

#include <QApplication>

#include <memory>
#include <optional>

namespace voltview {

template <class Window> struct Program {
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<Window> window; // goes before the session it uses
};

// The device choice, then the window on the chosen device, not yet shown; no window when the user
// cancelled the choice.
template <class Window> Program<Window> openProgram() {
    Program<Window> program;
    if (const std::optional<std::int32_t> device = chooseDevice()) {
        program.session = std::make_unique<DeviceSession>(*device);
        program.window = std::make_unique<Window>(*program.session);
    }
    return program;
}

template <class Window> int runProgram(int argc, char *argv[], const char *desktopFileName) {
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));
    const Program<Window> program = openProgram<Window>();
    if (!program.window)
        return 0;
    program.window->showCentred();
    return app.exec();
}

} // namespace voltview
