/*
 * Keeps the rows stacked inside a frame and turns their changes into repaints and accessibility
 * events. layOutRows() works out the tops and the list of shown rows; a change of height,
 * visibility or contents margins runs it again, and the geometry and paint helpers read its
 * results. A content change goes another way: rowChanged() sets bits in two masks and queues the
 * panel, and the masks are emptied later, by takeChangedRows() and announceRows().
 */
#include "window/rows/RowPanel.h"

#include "window/rows/RowAccessibility.h"
#include "window/rows/SolidFill.h"

#include <QAccessible>
#include <QPainter>
#include <QPointer>

#include <climits>
#include <stdexcept>
#include <string>

namespace voltview {

RowPanel::RowPanel(RowPacer &pacer, int rowHeight, QWidget *parent)
    : QFrame(parent), PacedWidget(pacer), fillRuns_(std::make_unique<detail::FillRuns>()) {
    if (rowHeight < 0) {
        throw std::invalid_argument("a row height must not be negative, got " + std::to_string(rowHeight));
    }
    installChannelRowAccessibility();
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    // The panel paints every pixel itself: nothing below it is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Rows read the contents rectangle all the time; with the safe area (none
    // on a desktop) left out of it, reading it is cheap.
    setAttribute(Qt::WA_ContentsMarginsRespectsSafeArea, false);
    for (Place &place : rows_) {
        place.height = rowHeight;
    }
    layOutRows();
}

RowPanel::~RowPanel() {
    // The pacer holds plain pointers to its panels, so one left behind would be called after this
    // panel is gone.
    unqueuePaced();
}

void RowPanel::setRowHeight(int row, int height) {
    if (height < 0) {
        throw std::invalid_argument("a row height must not be negative, got " + std::to_string(height));
    }
    Place &place = rows_[index(row)];
    if (place.height == height) {
        return;
    }
    place.height = height;
    layOutRows();
    update();
}

void RowPanel::setRowHidden(int row, bool hidden) {
    Place &place = rows_[index(row)];
    if (place.hidden == hidden) {
        return;
    }
    place.hidden = hidden;
    layOutRows();
    update();
    if (QAccessible::isActive()) {
        if (QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(this)) {
            if (QAccessibleInterface *rowInterface = panel->child(row)) {
                QAccessibleEvent event(rowInterface,
                                       hidden ? QAccessible::ObjectHide : QAccessible::ObjectShow);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

// With contents starting at 1, heights 20, 0 and 20 for rows 0 to 2 and the rest hidden, the tops
// are 1, 21 and 21, shown_ begins with 0 and 2, and stackBottom_ is 41. A hidden row keeps its old
// top, which rowRect() does not read.
void RowPanel::layOutRows() {
    int top = contentsRect().top();
    shownCount_ = 0;
    for (int row = 0; row < RowCount; ++row) {
        Place &place = rows_[static_cast<std::size_t>(row)];
        if (!place.hidden) {
            place.top = top;
            top += place.height;
            if (place.height > 0) {
                shown_[static_cast<std::size_t>(shownCount_++)] = row;
            }
        }
    }
    stackBottom_ = top;
}

QRect RowPanel::rowRect(int row) const {
    const Place &place = rows_[index(row)];
    if (place.hidden) {
        return {};
    }
    const QRect contents = contentsRect();
    return {contents.left(), place.top, contents.width(), place.height};
}

QRect RowPanel::rowScreenRect(int row) const {
    const QRect local = rowRect(row);
    if (!isVisible() || local.isNull()) {
        return {};
    }
    return {mapToGlobal(local.topLeft()), local.size()};
}

void RowPanel::dirtyRows(const QRegion &region, std::vector<RowSpan> &out) const {
    out.clear();
    std::array<std::pair<int, int>, RowCount> spans;
    // An inverted span marks a row that no part has reached. Parts at columns 10 to 20 and 40 to
    // 50 of one row become 10 to 50, gap included.
    spans.fill({INT_MAX, INT_MIN});
    forEachRowPart(region, [&](int row, const QRect &part) {
        auto &span = spans[static_cast<std::size_t>(row)];
        span.first = std::min(span.first, part.left());
        span.second = std::max(span.second, part.right());
    });
    for (int row = 0; row < RowCount; ++row) {
        const auto [left, right] = spans[static_cast<std::size_t>(row)];
        if (left <= right) {
            out.push_back({row, left, right});
        }
    }
}

QRect RowPanel::innerBand(int row) const {
    return rowRect(row).adjusted(0, 1, 0, -1);
}

void RowPanel::paintSurround(QPainter &painter, detail::SolidFill &fill, const QRegion &region) {
    const QRect contents = contentsRect();
    if (!contents.contains(region.boundingRect())) {
        drawFrame(&painter);
    }
    const QRect below(contents.left(), stackBottom_, contents.width(), contents.bottom() + 1 - stackBottom_);
    if (below.intersects(region.boundingRect())) {
        const QColor background = palette().color(backgroundRole());
        for (const QRect &part : region) {
            fill(part & below, background);
        }
    }
}

QRect RowPanel::shownRect() const {
    if (!isVisible()) {
        return {};
    }
    QRect shown = rect();
    QPoint offset; // of this panel in the ancestor reached
    for (const QWidget *w = this; !w->isWindow() && w->parentWidget() != nullptr && !shown.isEmpty();
         w = w->parentWidget()) {
        offset += w->pos();
        shown &= w->parentWidget()->rect().translated(-offset);
    }
    return shown;
}

void RowPanel::updateRows(std::vector<QRect> &rects) {
    if (rects.empty()) {
        return;
    }
    // One rectangle per row, rows in order: a region made at once, where one
    // made by adding rectangles would merge each with all the others.
    QRegion region;
    // setRects() needs rectangles that are sorted and do not overlap, which is why callers must
    // keep row order.
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    rects.clear();
    update(region);
}

void RowPanel::rowChanged(int row, bool announce) {
    // The shift must be made in 64 bits to reach row 63; the row is not checked here.
    const std::uint64_t bit = std::uint64_t{1} << row;
    changed_ |= bit;
    if (announce) {
        announced_ |= bit;
    }
    queuePaced();
}

void RowPanel::announceRows() {
    // Emptied before any event goes out, so a change made by a handler waits for the next call.
    // With accessibility inactive the marks are dropped, not saved up.
    std::uint64_t rows = std::exchange(announced_, 0);
    if (rows == 0 || !QAccessible::isActive()) {
        return;
    }
    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(this);
    if (panel == nullptr) {
        return;
    }
    // A handler may delete this panel, and its interface with it.
    const QPointer<RowPanel> alive(this);
    // Each turn clears the lowest set bit: 0b10100 gives row 2, then row 4.
    for (; rows != 0 && alive; rows &= rows - 1) {
        const int row = std::countr_zero(rows);
        if (QAccessibleInterface *rowInterface = panel->child(row)) {
            announceRow(rowInterface, row);
        }
    }
}

void RowPanel::changeEvent(QEvent *event) {
    // Tops depend on where the contents start, so new margins move them; a plain resize does not,
    // as rowRect() reads the width afresh.
    if (event->type() == QEvent::ContentsRectChange) {
        layOutRows();
        update();
    }
    QFrame::changeEvent(event);
}

} // namespace voltview
