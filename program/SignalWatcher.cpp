#include "program/SignalWatcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace voltview {

namespace {

constexpr int Watched[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler can reach only what is global: the pipe, the count of signals seen, and so the one
// watcher they belong to.
int pipeFds[2] = {-1, -1};
std::atomic<int> signalsSeen{0};
std::atomic<SignalWatcher *> watcher{nullptr};

extern "C" void onSignal(int signal) {
    if (signalsSeen.fetch_add(1) > 0) {
        // The second one: as if nobody watched.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent) {
    SignalWatcher *none = nullptr;
    if (!watcher.compare_exchange_strong(none, this))
        return;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        watcher.store(nullptr);
        return;
    }
    signalsSeen.store(0);
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Watched) {
        // A signal ignored at launch (nohup, a script's background job) stays ignored, as its starter meant.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
        watched_ |= 1u << signal;
    }
}

SignalWatcher::~SignalWatcher() {
    if (!isWatching())
        return;
    for (const int signal : Watched)
        if (watched_ & (1u << signal))
            std::signal(signal, SIG_DFL);
    for (int &fd : pipeFds) {
        ::close(fd);
        fd = -1;
    }
    watcher.store(nullptr);
}

void SignalWatcher::readPipe() {
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1)
        emit received(byte);
}

} // namespace voltview
