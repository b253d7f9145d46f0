// The ordered hand-off from the device library's thread to the UI thread: a preallocated single-producer,
// single-consumer ring of message kinds, and an eventfd that a socket notifier watches. Every message is
// dispatched once, in the order posted; none is merged with another.
#pragma once

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

class QSocketNotifier;

class MessagePort : public QObject {
    Q_OBJECT

public:
    enum Message : std::uint8_t { ScanData = 1, StreamEnd = 2 };

    explicit MessagePort(std::function<void(Message)> dispatch, QObject *parent = nullptr);
    ~MessagePort() override;

    // From the one producing thread: never blocks, allocates nothing, takes no lock. Only a post that
    // finds the UI thread idle makes a system call, to wake it. A full ring loses the message (as a full
    // window-message queue would) and counts it; returns whether it was posted.
    bool post(Message message) noexcept;

    // UI thread: dispatches messages until none is waiting. Safe to call from inside a dispatch: the nested
    // call goes on with the same queue, so no message runs twice or out of order.
    void drain();

    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }
    bool valid() const { return wakeFd_ >= 0; }

    static constexpr std::size_t Capacity = 1 << 16;

private:
    // One batch per wake, so that a fast producer cannot keep the UI thread from painting.
    void onReadable();
    bool dispatchNext();
    void wake() noexcept;

    std::function<void(Message)> dispatch_;
    int wakeFd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    std::array<std::uint8_t, Capacity> ring_{};
    std::atomic<std::uint64_t> head_{0}; // next to dispatch; written by the UI thread
    std::atomic<std::uint64_t> tail_{0}; // next free; written by the producer
    std::atomic<bool> wakePending_{false};
    std::atomic<std::uint64_t> lost_{0};
};
