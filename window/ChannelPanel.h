// The channel rows: the content of the window's scroll box. A bevel that alone sets the scroll range, and
// two raised panels side by side, the row labels in one and the row bars in the other, row c of each on
// the same line.
#pragma once

#include "window/ChannelRow.h"
#include "window/Ranges.h"

#include <QWidget>

#include <array>
#include <string>
#include <string_view>

class QFrame;

namespace voltview {

class ChannelPanel : public QWidget {
    Q_OBJECT

public:
    // How rows 32..63 leave the view in differential wiring: 1-pixel strips that stay in the stack, or
    // hidden and out of it.
    enum class UpperRows { Collapse, Hide };

    static constexpr int RowHeight = 17;
    static constexpr int ScrollRange = 1090;

    explicit ChannelPanel(UpperRows upperRows, QWidget *parent = nullptr);

    QFrame *spacerBevel() const { return spacerBevel_; }
    QFrame *voltPanel() const { return voltPanel_; }
    QFrame *countPanel() const { return countPanel_; }
    ChannelLabel *label(int channel) const { return labels_[channel]; }
    ChannelBar *bar(int channel) const { return bars_[channel]; }

    // Every bar gets the scale of its channel's range code and stands at its channel number.
    void scaleBars(const std::array<std::uint8_t, kalvex::RangeCodeCount> &rangeCodes);
    // Rows 32..63 in or out of the view.
    void setDifferential(bool differential);
    // Row `channel` shows "Ch N: " and the voltage text with `decimals` and `separator`, then `suffix`; its
    // bar the voltage's position.
    void showVolts(int channel, double volts, int decimals, std::string_view separator,
                   std::string_view suffix);
    // The panels fill `width` and the scroll range.
    void fitWidth(int width);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutRows();

    const UpperRows upperRows_;
    QFrame *spacerBevel_;
    QFrame *voltPanel_;
    QFrame *countPanel_;
    std::array<ChannelLabel *, kChannelCount> labels_{};
    std::array<ChannelBar *, kChannelCount> bars_{};
    std::array<int, kChannelCount> rowHeights_{};
    std::string rowText_;
};

} // namespace voltview
