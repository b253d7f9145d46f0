// How painted frames reach an X server: call before the QApplication exists.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace voltview {

// The rows repaint a few small strips a frame. Put through MIT-SHM, each frame answers with a completion
// event that wakes Qt's X event thread and then the window's thread again: two wake-ups a frame, which cost
// the streaming window more than sending the strips through the X socket does (and the X server no less).
// Only Qt's xcb platform reads the variable; a value the user set is kept.
inline void sendFramesThroughXSocket() {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArray("1"));
}

} // namespace voltview
