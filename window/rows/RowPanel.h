#pragma once

// The channel rows, painted by their panels: one raised panel paints the 64
// row texts (ChannelTexts), another the 64 row bars (ChannelBars), each in one
// pass, so that the rows stay cheap at thousands of rewrites per second.
//
// Setters store the new state of a row at once: text(), value() and the
// accessible interfaces read it immediately. Painting follows the screen
// (RowPacer): at each frame a queued panel hands its changes to Qt as one
// region, for a text the span where its old and new glyphs differ, for a bar
// the strip between its old and new fill. A row that the panel's ancestors
// clip away (scrolled out of view) is not repainted until it shows again.
//
// Every paint shows the state last handed to Qt, which is what the screen
// shows: a grab() right after a change shows it once the pacer's
// flushPendingPaints() has handed it over.
//
// Rows may also be written by another object that holds their changes (a
// window that takes many scans a frame and formats its rows once a frame,
// PendingRows): the panel asks it for them before a row's state is read and
// before the frame hands the changes to Qt, so that reads and paints see what
// every row would hold had each change been written at once.
//
// Each row reads to a screen reader as the separate label and progress bar it
// looks like (RowAccessibility): the panel's accessible children are its 64
// rows, with the extents they show. Their value and name changes are announced
// at the pace of the painting, and only while QAccessible::isActive().

#include "core/Ranges.h"
#include "window/rows/RowPacer.h"

#include <QFrame>
#include <QRegion>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QAccessibleInterface;
class QEvent;
class QPainter;

namespace voltview {

namespace detail {
class FillRuns;
class SolidFill;
} // namespace detail

// A raised panel of 64 rows stacked from the top of its contents in row order,
// each the full inner width. A hidden row leaves the stack and has no place.
class RowPanel : public QFrame, protected PacedWidget {
    Q_OBJECT

public:
    static constexpr int RowCount = ChannelCount;

    // Holds changes of a panel's rows and writes them into it when asked.
    class PendingRows {
    public:
        virtual void writePendingRows() = 0;

    protected:
        ~PendingRows() = default;
    };

    ~RowPanel() override;

    // The rows' changes held by `pending` (null: none), which must outlive
    // the panel or be unset first.
    void setPendingRows(PendingRows *pending) { pendingRows_ = pending; }
    // `pending` holds new changes: they are written by the next frame at the
    // latest.
    void rowsPending() { queuePaced(); }

    // Throws std::invalid_argument for a negative height.
    void setRowHeight(int row, int height);
    void setRowHidden(int row, bool hidden);
    bool isRowHidden(int row) const { return rows_[index(row)].hidden; }
    // In the panel's coordinates; empty for a hidden row.
    QRect rowRect(int row) const;
    // Where the row shows on the screen, as a screen reader reads its extents:
    // empty while the row or the panel is hidden.
    QRect rowScreenRect(int row) const;

protected:
    // Throws std::invalid_argument for a negative height. `pacer` paces the
    // panel's painting; a panel whose pacer has gone queues nothing.
    RowPanel(RowPacer &pacer, int rowHeight, QWidget *parent);

    // Calls visit(row, part) for each part of `region` in a row shown: the
    // region's rectangles cut to the row.
    template <class Visit> void forEachRowPart(const QRegion &region, Visit visit) const;
    // What a paint covers of each row: the columns [left, right] of its part
    // of the region, for the rows it meets.
    struct RowSpan {
        int row;
        int left;
        int right;
    };
    void dirtyRows(const QRegion &region, std::vector<RowSpan> &out) const;
    // The frame and the background below the stack, where `region` reaches them.
    void paintSurround(QPainter &painter, detail::SolidFill &fill, const QRegion &region);
    // A row without its first and last lines (a bar's border). A change that
    // keeps within it is repainted over these lines alone in both panels, so
    // that a row's text and bar changes share one band of the window's dirty
    // region.
    QRect innerBand(int row) const;
    // The part of the panel its ancestors leave visible, in its coordinates.
    QRect shownRect() const;
    // Repaints `rects` (one per row at most, in row order) in one update.
    void updateRows(std::vector<QRect> &rects);
    // Marks a row as changed: queued with the pacer; `announce` when a screen
    // reader is to hear of it.
    void rowChanged(int row, bool announce);
    // Takes the changed rows, in row order, and clears them.
    template <class Visit> void takeChangedRows(Visit visit);
    // Sends the accessibility event of each row whose change was announced.
    void announceRows();
    virtual void announceRow(QAccessibleInterface *row, int index) = 0;

    // Has the changes held elsewhere written first: call before reading a
    // row's state.
    void takePendingRows() const {
        if (pendingRows_ != nullptr) {
            pendingRows_->writePendingRows();
        }
    }
    void takePending() override { takePendingRows(); }

    void changeEvent(QEvent *event) override;
    // Throws std::out_of_range for a row outside 0..63.
    static std::size_t index(int row) {
        detail::requireChannel(row, "row");
        return static_cast<std::size_t>(row);
    }

    std::unique_ptr<detail::FillRuns> fillRuns_; // for the paint's fills

private:
    void layOutRows();

    struct Place {
        int top = 0;
        int height = 0;
        bool hidden = false;
    };
    std::array<Place, RowCount> rows_{};
    std::array<int, RowCount> shown_{}; // the rows with a place and a height, in order
    int shownCount_ = 0;
    int stackBottom_ = 0;         // below the last row shown, in the panel
    std::uint64_t changed_ = 0;   // a bit per row with a change not handed to Qt yet
    std::uint64_t announced_ = 0; // a bit per row whose change waits for its accessibility event
    PendingRows *pendingRows_ = nullptr;
};

template <class Visit> void RowPanel::forEachRowPart(const QRegion &region, Visit visit) const {
    const QRect contents = contentsRect();
    const auto shownEnd = shown_.begin() + shownCount_;
    for (const QRect &part : region) {
        const QRect inside =
            part & QRect(contents.left(), contents.top(), contents.width(), stackBottom_ - contents.top());
        if (inside.isEmpty()) {
            continue;
        }
        // The rows shown lie in row order: find the first one that reaches the part.
        const auto first = std::partition_point(shown_.begin(), shownEnd, [&](int row) {
            const Place &place = rows_[static_cast<std::size_t>(row)];
            return place.top + place.height <= inside.top();
        });
        for (auto at = first; at != shownEnd && rows_[static_cast<std::size_t>(*at)].top <= inside.bottom();
             ++at) {
            const Place &place = rows_[static_cast<std::size_t>(*at)];
            visit(*at, inside & QRect(contents.left(), place.top, contents.width(), place.height));
        }
    }
}

template <class Visit> void RowPanel::takeChangedRows(Visit visit) {
    for (std::uint64_t rows = std::exchange(changed_, 0); rows != 0; rows &= rows - 1) {
        visit(std::countr_zero(rows));
    }
}

} // namespace voltview
