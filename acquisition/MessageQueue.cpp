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

bool MessageQueue::post(Message message) noexcept {
    if (wakeFd_ < 0) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == Capacity) {
        if (message != StreamEnd) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The end is never lost: a flag beside the full ring, taken once the ring is empty. Release: the
        // consumer that sees it sees every message posted before it.
        ended_.store(true, std::memory_order_release);
    } else {
        ring_[tail % Capacity] = message;
        tail_.store(tail + 1, std::memory_order_release);
    }
    // Both sides change awake_ only by read-modify-writes, which its modification order puts one after the
    // other. If the consumer's clearing exchange in trySleep() comes after this one, it reads our true (or a
    // later value) with acquire, so its next look at the ring sees the tail stored above; if it comes
    // before, this exchange reads its false and wakes the consumer. A plain store on either side would let
    // the consumer read the old tail while this exchange still reads true: a message left waiting with
    // nobody woken.
    if (!awake_.exchange(true, std::memory_order_acq_rel)) {
        const std::uint64_t one = 1;
        ssize_t n;
        do
            n = ::write(wakeFd_, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }
    return true;
}

void MessageQueue::acknowledgeWake() noexcept {
    std::uint64_t count;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool MessageQueue::trySleep() noexcept {
    // Exchanges, not stores: see post().
    awake_.exchange(false, std::memory_order_acq_rel);
    if (head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire) &&
        !ended_.load(std::memory_order_acquire))
        return true;
    // A post before the exchange woke nobody: the consumer stays awake for it. One since then has written
    // the eventfd as well, which costs a wake that may find nothing.
    awake_.exchange(true, std::memory_order_acq_rel);
    return false;
}

std::optional<MessageQueue::Message> MessageQueue::take() noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) {
        // The end comes after every message posted before it. One posted after the flag was read here comes
        // at the next take.
        if (ended_.load(std::memory_order_acquire) && head == tail_.load(std::memory_order_acquire) &&
            ended_.exchange(false, std::memory_order_acq_rel))
            return StreamEnd;
        return std::nullopt;
    }
    const auto message = static_cast<Message>(ring_[head % Capacity]);
    head_.store(head + 1, std::memory_order_release);
    return message;
}

void MessageQueue::discard() noexcept {
    ended_.store(false, std::memory_order_release);
    head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release);
}

} // namespace voltview
