#pragma once

// Painting follows the screen. A row panel's setters store the new state at
// once; a panel with a changed row is queued with its pacer, whose
// single-shot 16 ms timer, started only while something is queued, hands each
// queued panel's changes to Qt at once. So a row paints at most about 60 times
// a second however often it is rewritten, and nothing runs while nothing
// changes. The panels of one window share one pacer, so that they paint in the
// same frame.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace voltview {

class PacedWidget;

class RowPacer final : public QObject {
public:
    explicit RowPacer(QObject *parent = nullptr);
    ~RowPacer() override;

    // Hands every queued change to Qt now instead of at the next tick; the
    // paints follow at the next event processing. For tests and benchmarks.
    void flushPendingPaints();

    // True while some panel has a change not handed to Qt yet (and so while
    // the timer runs).
    bool hasPendingPaints() const { return queued_ > 0; }

private:
    friend class PacedWidget;
    void enqueue(PacedWidget *widget);
    void remove(PacedWidget *widget);
    // A panel going away while flushPendingPaints() walks handing_.
    void forget(PacedWidget *widget);

    QTimer timer_;
    QElapsedTimer sinceFlush_;
    std::vector<PacedWidget *> queue_; // null where a panel left before its turn
    int queued_ = 0;
    std::vector<PacedWidget *> handing_; // the queue being handed to Qt
    bool flushing_ = false;
};

// What the pacer knows of a panel: where it sits in the queue and how to hand
// its pending changes to Qt. A panel whose pacer has gone keeps its state and
// queues nothing.
class PacedWidget {
public:
    PacedWidget(const PacedWidget &) = delete;
    PacedWidget &operator=(const PacedWidget &) = delete;

protected:
    explicit PacedWidget(RowPacer &pacer) : pacer_(&pacer) {}
    ~PacedWidget() = default;
    void queuePaced();   // queue for the next frame (no-op when queued)
    void unqueuePaced(); // call from the destructor
    // Called for every queued panel before any is handed over: a panel may take changes held elsewhere, and
    // so change (and queue) another panel, which then paints in the same frame.
    virtual void takePending() {}
    virtual void flushPaced() = 0;

private:
    friend class RowPacer;
    QPointer<RowPacer> pacer_;
    int pacerSlot_ = -1;
};

} // namespace voltview
