#include "MainUnit.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    TMainForm MainForm;
    if (!MainForm.terminated())
        MainForm.showCentred();
    return app.exec();
}
