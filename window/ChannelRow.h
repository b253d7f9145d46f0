#pragma once

// The channel rows, painted by their panels: one raised panel paints the 64
// row texts, another the 64 row bars, each in one pass, so that the rows stay
// cheap at thousands of rewrites per second.
//
// Setters store the new state of a row at once: text(), value() and the
// accessible interfaces read it immediately. Painting follows the screen: a
// panel with a changed row is queued with a process-wide pacer whose
// single-shot 16 ms timer, started only while something is queued, hands each
// queued panel's changes to Qt as one region: for a text the span where its old
// and new glyphs differ, for a bar the strip between its old and new fill. So a
// row paints at most about 60 times a second however often it is rewritten, and
// nothing runs while nothing changes. Texts are drawn from cached glyphs (no
// text shaping) when every character is a plain Latin-1 one; a row that the
// panel's ancestors clip away (scrolled out of view) is not repainted until it
// shows again.
//
// Every paint shows the state last handed to Qt, which is what the screen
// shows: a grab() right after a change shows it once flushPendingRowPaints()
// has handed it over.
//
// Each row reads to a screen reader as the separate label and progress bar it
// looks like: the panel's accessible children are its 64 rows, with the
// extents they show. Their value and name changes are announced at the pace of
// the painting, and only while QAccessible::isActive().

#include "core/Ranges.h"

#include <QFrame>
#include <QPointF>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QEvent;
class QPaintEvent;
class QPainter;
class QRegion;
class QResizeEvent;
class QAccessibleInterface;

namespace voltview {

namespace detail {
class GlyphTable;
class RowPacer;
class FillRuns;
class SolidFill;

// What the pacer knows of a panel: where it sits in the queue and how to hand
// its pending changes to Qt.
class PacedWidget {
public:
    PacedWidget() = default;
    PacedWidget(const PacedWidget &) = delete;
    PacedWidget &operator=(const PacedWidget &) = delete;

protected:
    ~PacedWidget() = default;
    void queuePaced();   // queue for the next frame (no-op when queued)
    void unqueuePaced(); // call from the destructor
    virtual void flushPaced() = 0;

private:
    friend class RowPacer;
    int pacerSlot_ = -1;
};

// For tests on a platform without an accessibility bridge (offscreen): treat
// accessibility as active, as QAccessible::isActive() is while a screen reader
// listens.
void setAccessibilityAssumedActive(bool active);
} // namespace detail

// Installs the accessibility factory for the row panels. The constructors call
// it; calling it again does nothing.
void installChannelRowAccessibility();

// Hands every queued change to Qt now instead of at the next pacer tick; the
// paints follow at the next event processing. For tests and benchmarks.
void flushPendingRowPaints();

// True while some panel has a change the pacer has not handed to Qt yet (and so
// while the pacer's timer runs).
bool hasPendingRowPaints();

// A raised panel of 64 rows stacked from the top of its contents in row order,
// each the full inner width. A hidden row leaves the stack and has no place.
class RowPanel : public QFrame, protected detail::PacedWidget {
    Q_OBJECT

public:
    static constexpr int RowCount = kChannelCount;

    ~RowPanel() override;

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
    RowPanel(int rowHeight, QWidget *parent);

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
};

// The row texts: one line each, centred horizontally and vertically in its
// row, in the panel's font (the inherited one, semi-condensed, so that the
// widest row text fits its row at the 11-pixel size), palette WindowText on
// Window.
class ChannelTexts final : public RowPanel {
    Q_OBJECT

public:
    explicit ChannelTexts(int rowHeight, QWidget *parent = nullptr);
    ~ChannelTexts() override;

    QString text(int row) const { return texts_[index(row)].text; }
    void setText(int row, const QString &text);
    // Hot path: compares the bytes with the last ones given here and converts
    // only on a change (plain ASCII in place, into the row's own buffer).
    void setTextUtf8(int row, std::string_view utf8);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Text {
        QString text;
        std::string utf8;       // the bytes of the last setTextUtf8, while utf8Valid
        bool utf8Valid = false; // false after setText(QString)
        QString handed;         // the text on screen once Qt has painted what it was handed
    };

    void textChanged(int row);
    const detail::GlyphTable &glyphs();
    void flushPaced() override;
    void announceRow(QAccessibleInterface *row, int index) override;

    std::array<Text, RowCount> texts_;
    std::shared_ptr<const detail::GlyphTable> glyphs_; // for font(); reset on a font change
    // Reused by every paint and hand-over: no allocation in the steady state.
    std::vector<RowSpan> spans_;
    std::vector<QRect> rects_;
    std::vector<quint32> glyphIndexes_;
    std::vector<QPointF> glyphPositions_;
};

// The row bars: each a flat horizontal bar with a progress bar's settings
// (smooth, one continuous fill from the left edge, which stands for the
// minimum), a 1-pixel Mid border, Highlight fill on Base. Limits and value are
// whole numbers (millivolts in Voltview).
class ChannelBars final : public RowPanel {
    Q_OBJECT

public:
    explicit ChannelBars(int rowHeight, QWidget *parent = nullptr);
    ~ChannelBars() override;

    int minimum(int row) const { return bars_[index(row)].minimum; }
    int maximum(int row) const { return bars_[index(row)].maximum; }
    int value(int row) const { return bars_[index(row)].value; }

    // Like a progress bar control: a minimum above the maximum, or a maximum
    // below the minimum, is refused (ignored). After a change of limits the
    // value is clamped into them. A new row holds 0..100, value 0.
    void setMinimum(int row, int minimum);
    void setMaximum(int row, int maximum);
    // A value beyond a limit is stored (and shown) at that limit.
    void setValue(int row, int value);

    // One row seen as a single bar, for code written against one
    // (applyBarScale).
    class Bar {
    public:
        int minimum() const { return panel_->minimum(row_); }
        int maximum() const { return panel_->maximum(row_); }
        int value() const { return panel_->value(row_); }
        void setMinimum(int minimum) { panel_->setMinimum(row_, minimum); }
        void setMaximum(int maximum) { panel_->setMaximum(row_, maximum); }
        void setValue(int value) { panel_->setValue(row_, value); }

    private:
        friend class ChannelBars;
        Bar(ChannelBars *panel, int row) : panel_(panel), row_(row) {}
        ChannelBars *panel_;
        int row_;
    };
    Bar bar(int row) { return {this, row}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Level {
        int minimum = 0;
        int maximum = 100;
        int value = 0;
        int fill = 0;   // filled inner pixels for value at the current width
        int handed = 0; // the fill on screen once Qt has painted what it was handed
    };

    int fillFor(const Level &level) const;
    void levelChanged(int row, bool valueChanged);
    void flushPaced() override;
    void announceRow(QAccessibleInterface *row, int index) override;

    std::array<Level, RowCount> bars_{};
    std::vector<QRect> rects_;
};

} // namespace voltview
