// The consuming half of the hand-off, on the UI thread: a socket notifier on the queue's eventfd calls the
// dispatch function once per message, in the order posted; none is merged with another.
#pragma once

#include "acquisition/MessageQueue.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace voltview {

class MessagePort : public QObject {
    Q_OBJECT

public:
    MessagePort(MessageQueue &queue, std::function<void(MessageQueue::Message)> dispatch,
                QObject *parent = nullptr);

    // Dispatches messages until none is waiting. Safe to call from inside a dispatch: the nested call goes
    // on with the same queue, so no message runs twice or out of order.
    void drain();

private:
    // One batch per wake, so that a fast producer cannot keep the UI thread from painting.
    void onReadable();

    MessageQueue &queue_;
    std::function<void(MessageQueue::Message)> dispatch_;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace voltview
