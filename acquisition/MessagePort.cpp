#include "acquisition/MessagePort.h"

#include <QSocketNotifier>

namespace voltview {

namespace {
constexpr int BatchSize = 4096;
}

MessagePort::MessagePort(MessageQueue &queue, std::function<void(MessageQueue::Message)> dispatch,
                         QObject *parent)
    : QObject(parent), queue_(queue), dispatch_(std::move(dispatch)) {
    if (!queue_.valid())
        return; // posts then count as lost
    notifier_ = new QSocketNotifier(queue_.wakeFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MessagePort::onReadable);
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, [this] { pass(true); });
}

void MessagePort::onReadable() {
    queue_.acknowledgeWake();
    pass(asleep_.isValid() && asleep_.elapsed() < frameMs_);
}

void MessagePort::pass(bool stayAwake) {
    // Started first: a drain inside a dispatch, which puts the port to sleep, stops it.
    frame_.start(frameMs_);
    int handled = 0;
    for (; handled < BatchSize; ++handled) {
        // Taken before the dispatch, so that a nested drain starts at the next message.
        const std::optional<MessageQueue::Message> message = queue_.take();
        if (!message)
            break;
        dispatch_(*message);
    }
    if (handled == BatchSize)
        frame_.start(0); // more may wait: come back after the other events
    else if (handled == 0 || !stayAwake)
        sleep();
}

void MessagePort::sleep() {
    frame_.stop();
    if (queue_.trySleep())
        asleep_.start();
    else
        frame_.start(frameMs_); // a message slipped in before the port slept, and woke nobody
}

void MessagePort::drain() {
    frame_.stop();
    do {
        while (const std::optional<MessageQueue::Message> message = queue_.take())
            dispatch_(*message);
    } while (!queue_.trySleep());
    asleep_.start();
}

} // namespace voltview
