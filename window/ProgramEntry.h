// The program entry both programs share: the main window, created with its device choice, shown unless
// that choice ended the program, then the message loop.
#pragma once

#include <QApplication>

namespace voltview {

template <class MainForm> int runProgram(int argc, char *argv[]) {
    QApplication app(argc, argv);
    MainForm form;
    if (!form.terminated())
        form.showCentred();
    return app.exec();
}

} // namespace voltview
