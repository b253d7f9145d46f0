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
}

void MessagePort::onReadable() {
    queue_.acknowledgeWake();
    for (int i = 0; i < BatchSize; ++i) {
        // Taken before the dispatch, so that a nested drain starts at the next message.
        const std::optional<MessageQueue::Message> message = queue_.take();
        if (!message)
            return;
        dispatch_(*message);
    }
    // More than a batch waits: come back after the other events.
    queue_.wakeAgain();
}

void MessagePort::drain() {
    while (const std::optional<MessageQueue::Message> message = queue_.take())
        dispatch_(*message);
}

} // namespace voltview
