#include "window/rows/RowPacer.h"

#include <algorithm>

namespace voltview {

namespace {

// One screen frame: the most often a queued panel is handed to Qt for painting.
constexpr int FrameMs = 16;

} // namespace

RowPacer::RowPacer(QObject *parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &RowPacer::flushPendingPaints);
}

RowPacer::~RowPacer() {
    for (PacedWidget *widget : queue_) {
        if (widget != nullptr) {
            widget->pacerSlot_ = -1;
        }
    }
}

void RowPacer::enqueue(PacedWidget *widget) {
    if (widget->pacerSlot_ >= 0) {
        return;
    }
    widget->pacerSlot_ = static_cast<int>(queue_.size());
    queue_.push_back(widget);
    ++queued_;
    if (!timer_.isActive()) {
        // A frame after the last hand-over, or at once when that is already past: a slow writer
        // (a 45 ms poll) then paints in the same pass of the event loop, without a second wake-up.
        const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : FrameMs;
        timer_.start(static_cast<int>(std::max<qint64>(0, FrameMs - since)));
    }
}

void RowPacer::remove(PacedWidget *widget) {
    if (widget->pacerSlot_ < 0) {
        return;
    }
    queue_[static_cast<std::size_t>(widget->pacerSlot_)] = nullptr;
    widget->pacerSlot_ = -1;
    if (--queued_ == 0) {
        timer_.stop();
        queue_.clear();
    }
}

void RowPacer::flushPendingPaints() {
    if (flushing_) {
        return; // called from a panel being handed over: the running flush goes on
    }
    timer_.stop();
    const QPointer<RowPacer> alive(this);
    flushing_ = true;
    // By index: a panel that takes its pending changes may queue another one at the end.
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        if (PacedWidget *widget = queue_[i]) {
            widget->takePending();
            if (!alive) {
                return;
            }
        }
    }
    handing_.clear();
    for (PacedWidget *widget : queue_) {
        if (widget != nullptr) {
            widget->pacerSlot_ = -1;
            handing_.push_back(widget);
        }
    }
    queue_.clear(); // keeps its capacity: no allocation in the steady state
    queued_ = 0;
    timer_.stop(); // started by a panel queued above, which is handed over now
    // A panel handed to Qt may delete another one still in handing_ (say,
    // from an accessibility handler): its destructor nulls its entry here. It
    // may delete the pacer's owner too, and the pacer with it.
    for (std::size_t i = 0; i < handing_.size(); ++i) {
        if (PacedWidget *widget = handing_[i]) {
            handing_[i] = nullptr;
            widget->flushPaced();
            if (!alive) {
                return;
            }
        }
    }
    flushing_ = false;
    handing_.clear();
    sinceFlush_.start();
}

void RowPacer::forget(PacedWidget *widget) {
    if (!flushing_) {
        return;
    }
    std::replace(handing_.begin(), handing_.end(), widget, static_cast<PacedWidget *>(nullptr));
}

void PacedWidget::queuePaced() {
    if (pacerSlot_ < 0 && pacer_) {
        pacer_->enqueue(this);
    }
}

void PacedWidget::unqueuePaced() {
    if (pacer_) {
        pacer_->remove(this);
        pacer_->forget(this);
    }
    pacerSlot_ = -1;
}

} // namespace voltview
