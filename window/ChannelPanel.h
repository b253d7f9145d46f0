// The channel rows: the content of the window's scroll box. A bevel that alone sets the scroll range, and
// two raised panels side by side, the row texts in one and the row bars in the other, row c of each on
// the same line.
#pragma once

#include "core/Ranges.h"
#include "window/rows/ChannelBars.h"
#include "window/rows/ChannelTexts.h"
#include "window/rows/RowPacer.h"

#include <QWidget>

#include <array>
#include <string>
#include <string_view>

class QFrame;

namespace voltview {

class ChannelPanel : public QWidget, private RowPanel::PendingRows {
    Q_OBJECT

public:
    // How rows 32..63 leave the view in differential wiring: 1-pixel strips that stay in the stack, or
    // hidden and out of it.
    enum class UpperRows { Collapse, Hide };

    static constexpr int RowHeight = 17;
    static constexpr int ScrollRange = 1090;

    explicit ChannelPanel(UpperRows upperRows, QWidget *parent = nullptr);
    ~ChannelPanel() override;

    QFrame *spacerBevel() const { return spacerBevel_; }
    ChannelTexts *textPanel() const { return textPanel_; }
    ChannelBars *barPanel() const { return barPanel_; }
    // Paces the painting of both panels.
    RowPacer &pacer() { return pacer_; }

    // What row `channel` shows: its text, its bar's value and limits. Each takes a channel 0..63 and
    // throws std::out_of_range for any other.
    QString rowText(int channel) const { return textPanel_->text(channel); }
    int barValue(int channel) const { return barPanel_->value(channel); }
    int barMinimum(int channel) const { return barPanel_->minimum(channel); }
    int barMaximum(int channel) const { return barPanel_->maximum(channel); }
    // Where it shows: its label in the text panel, its bar in the bar panel; empty while hidden.
    QRect labelRect(int channel) const { return textPanel_->rowRect(channel); }
    QRect barRect(int channel) const { return barPanel_->rowRect(channel); }
    bool isRowHidden(int channel) const { return textPanel_->isRowHidden(channel); }

    // Every bar gets the scale of its channel's range code and stands at its channel number.
    void scaleBars(const std::array<std::uint8_t, kalvex::RangeCodeCount> &rangeCodes);
    // Rows 32..63 in or out of the view.
    void setDifferential(bool differential);
    // Row `channel` shows "Ch N: " and the voltage text with `decimals` and `separator`, then `suffix`; its
    // bar the voltage's position.
    void showVolts(int channel, double volts, int decimals, std::string_view separator,
                   std::string_view suffix);
    // Every row is to show its channel's value in `volts` as showVolts() shows it. Kept, and written into
    // the rows at the next frame or when a row is read first, whichever comes first: a window that takes
    // many scans a frame formats its rows once a frame.
    void keepVolts(const std::array<double, ChannelCount> &volts, int decimals, std::string_view separator,
                   std::string_view suffix);
    // The panels fill `width` and the scroll range.
    void fitWidth(int width);

private:
    void writePendingRows() override;

    const UpperRows upperRows_;
    RowPacer pacer_; // made before the panels, which queue with it
    QFrame *spacerBevel_;
    ChannelTexts *textPanel_;
    ChannelBars *barPanel_;
    std::string rowText_;
    // What keepVolts() keeps until it is written.
    std::array<double, ChannelCount> keptVolts_{};
    bool voltsKept_ = false;
    int keptDecimals_ = 0;
    std::string keptSeparator_;
    std::string keptSuffix_;
};

} // namespace voltview
