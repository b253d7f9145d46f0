#include "acquisition/MessageQueue.h"

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace voltview {

MessageQueue::MessageQueue() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MessageQueue::~MessageQueue() {
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void MessageQueue::wake() noexcept {
    const std::uint64_t one = 1;
    ssize_t n;
    do
        n = ::write(wakeFd_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

bool MessageQueue::post(Message message) noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (wakeFd_ < 0 || tail - head_.load(std::memory_order_acquire) == Capacity) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring_[tail % Capacity] = message;
    tail_.store(tail + 1, std::memory_order_release);
    // Both sides change wakePending_ only by read-modify-writes, which its modification order puts one
    // after the other. If the consumer's clearing exchange comes after this one, it reads our true with
    // acquire, so its next look at the ring sees the tail stored above; if it comes before, this exchange
    // reads its false and wakes the consumer. A plain store on either side would let the consumer read the
    // old tail while this exchange still reads true: a message left waiting with nobody woken.
    if (!wakePending_.exchange(true, std::memory_order_acq_rel))
        wake();
    return true;
}

void MessageQueue::acknowledgeWake() noexcept {
    std::uint64_t count;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    // An exchange, not a store: see post().
    wakePending_.exchange(false, std::memory_order_acq_rel);
}

void MessageQueue::wakeAgain() noexcept {
    wakePending_.exchange(true, std::memory_order_acq_rel);
    wake();
}

std::optional<MessageQueue::Message> MessageQueue::take() noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire))
        return std::nullopt;
    const auto message = static_cast<Message>(ring_[head % Capacity]);
    head_.store(head + 1, std::memory_order_release);
    return message;
}

void MessageQueue::discard() noexcept {
    head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release);
}

} // namespace voltview
