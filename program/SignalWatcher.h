// SIGINT, SIGTERM and SIGHUP as events of the thread that made the watcher: the handler only writes the
// signal's number into a pipe that a socket notifier reads, so nothing but that write runs in the handler.
// A second signal ends the program at once, as if nothing were watching.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace voltview {

class SignalWatcher : public QObject {
    Q_OBJECT

public:
    // Watches until it goes, each signal that was not ignored when it came. Signal handlers are the
    // process's: while one watcher watches, a second is refused and watches nothing (isWatching() says so).
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    bool isWatching() const { return notifier_ != nullptr; }

signals:
    void received(int signal);

private:
    void readPipe();

    QSocketNotifier *notifier_ = nullptr;
    unsigned watched_ = 0; // a bit per signal whose handler this watcher installed
};

} // namespace voltview
