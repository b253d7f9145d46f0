// The consuming half of the hand-off, on the UI thread: calls the dispatch function once per message, in the
// order posted; none is merged with another. A post to a sleeping port wakes it through a socket notifier
// on the queue's eventfd. Woken again less than a frame after it fell asleep, the port is fed faster than
// frames: it stays awake and comes back once a frame by itself for what came meanwhile, which posts then
// hand over with no system call, until a frame brings nothing. So a steady stream wakes the thread once a
// frame, a slow one once a message, and a port with nothing to do sleeps with no timer running.
#pragma once

#include "acquisition/MessageQueue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QSocketNotifier;

namespace voltview {

class MessagePort : public QObject {
    Q_OBJECT

public:
    // How long an awake port waits before it looks again, by default: a little over the 16 ms frame the
    // rows repaint at, so that each pass finds their last paint a whole frame old and they paint in the
    // same wake. (At 16 ms, a pass that woke a little early had them wake the thread again a millisecond
    // later.) Qt runs a timer this short as a precise one whatever its type.
    static constexpr int FrameMs = 17;

    MessagePort(MessageQueue &queue, std::function<void(MessageQueue::Message)> dispatch,
                QObject *parent = nullptr);

    // Dispatches messages until none is waiting, and leaves the port asleep: the next post wakes it at
    // once. Safe to call from inside a dispatch: the nested call goes on with the same queue, so no message
    // runs twice or out of order.
    void drain();

    // Whether the port comes back by itself (its frame timer runs).
    bool isAwake() const { return frame_.isActive(); }
    // For the next frame on. 0: a woken port sleeps again after each pass, unless more waits than a pass
    // takes (a stress test's setting).
    void setFrameMs(int ms) { frameMs_ = ms; }

private:
    void onReadable();
    // One batch of what waits, so that a fast producer cannot keep the thread from painting; then the
    // port stays awake or sleeps.
    void pass(bool stayAwake);
    void sleep();

    MessageQueue &queue_;
    std::function<void(MessageQueue::Message)> dispatch_;
    QSocketNotifier *notifier_ = nullptr;
    QTimer frame_;
    int frameMs_ = FrameMs;
    QElapsedTimer asleep_; // since the port last fell asleep; invalid before
};

} // namespace voltview
