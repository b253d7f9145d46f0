#pragma once

#include "window/rows/RowPanel.h"

#include <array>
#include <vector>

class QPaintEvent;
class QResizeEvent;

namespace voltview {

// The row bars: each a flat horizontal bar with a progress bar's settings
// (smooth, one continuous fill from the left edge, which stands for the
// minimum), a 1-pixel Mid border, Highlight fill on Base. Limits and value are
// whole numbers (millivolts in Voltview).
class ChannelBars final : public RowPanel {
    Q_OBJECT

public:
    explicit ChannelBars(RowPacer &pacer, int rowHeight, QWidget *parent = nullptr);
    ~ChannelBars() override;

    int minimum(int row) const;
    int maximum(int row) const;
    int value(int row) const;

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
