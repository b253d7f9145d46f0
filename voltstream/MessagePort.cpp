#include "MessagePort.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr int BatchSize = 4096;
}

MessagePort::MessagePort(std::function<void(Message)> dispatch, QObject *parent)
    : QObject(parent), dispatch_(std::move(dispatch)) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        return; // valid() says so; posts then count as lost
    notifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MessagePort::onReadable);
}

MessagePort::~MessagePort() {
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void MessagePort::wake() noexcept {
    const std::uint64_t one = 1;
    ssize_t n;
    do
        n = ::write(wakeFd_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

bool MessagePort::post(Message message) noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (wakeFd_ < 0 || tail - head_.load(std::memory_order_acquire) == Capacity) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring_[tail % Capacity] = message;
    tail_.store(tail + 1, std::memory_order_release);
    // Wake the UI thread only if no wake is on its way; it clears the flag before it looks at the ring.
    if (!wakePending_.exchange(true, std::memory_order_acq_rel))
        wake();
    return true;
}

bool MessagePort::dispatchNext() {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire))
        return false;
    const auto message = static_cast<Message>(ring_[head % Capacity]);
    // Moved on before the dispatch, so that a nested drain starts at the next message.
    head_.store(head + 1, std::memory_order_release);
    dispatch_(message);
    return true;
}

void MessagePort::onReadable() {
    std::uint64_t count;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    wakePending_.store(false, std::memory_order_release);
    for (int i = 0; i < BatchSize; ++i)
        if (!dispatchNext())
            return;
    // More than a batch waits: come back after the other events.
    wakePending_.store(true, std::memory_order_release);
    wake();
}

void MessagePort::drain() {
    while (dispatchNext()) {
    }
}
