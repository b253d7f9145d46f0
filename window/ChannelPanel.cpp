/*
 * Lays out the channel rows as a text panel beside a bar panel and feeds both. Values come in one
 * row at a time through showVolts, or as a whole scan through keepVolts, which only stores it
 * until writePendingRows passes it to showVolts row by row. showVolts and scaleBars write a kept
 * scan first, so changes reach the rows in the order they were made.
 */
#include "window/ChannelPanel.h"

#include "core/Numbers.h"

#include <QFrame>

#include <algorithm>
#include <utility>

namespace voltview {

namespace {

constexpr int TextPanelWidth = 96;
constexpr int UpperRowsFrom = 32;
constexpr int CollapsedRowHeight = 1;

} // namespace

ChannelPanel::ChannelPanel(UpperRows upperRows, QWidget *parent)
    : QWidget(parent), upperRows_(upperRows), spacerBevel_(new QFrame(this)),
      textPanel_(new ChannelTexts(pacer_, RowHeight, this)),
      barPanel_(new ChannelBars(pacer_, RowHeight, this)) {
    spacerBevel_->setObjectName(QStringLiteral("SpacerBevel"));
    spacerBevel_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // 64 rows of 17 pixels take 1088, which fits the scroll range of 1090.
    spacerBevel_->setGeometry(0, 0, 50, ScrollRange);
    textPanel_->setObjectName(QStringLiteral("VoltPanel"));
    textPanel_->setAccessibleName(QStringLiteral("Channel values"));
    barPanel_->setObjectName(QStringLiteral("CountPanel"));
    barPanel_->setAccessibleName(QStringLiteral("Channel bars"));
    for (int c = 0; c < ChannelCount; ++c)
        textPanel_->setText(c, QStringLiteral("Ch %1").arg(c));
    fitWidth(0);
    // Registered last, when both panels are labelled and sized, since from here on they can call
    // back into writePendingRows.
    textPanel_->setPendingRows(this);
    barPanel_->setPendingRows(this);
}

ChannelPanel::~ChannelPanel() {
    // The panels go after this object, with the widget's children.
    textPanel_->setPendingRows(nullptr);
    barPanel_->setPendingRows(nullptr);
}

void ChannelPanel::scaleBars(const std::array<std::uint8_t, kalvex::RangeCodeCount> &rangeCodes) {
    writePendingRows(); // the values kept came before the new scale
    for (int c = 0; c < ChannelCount; ++c) {
        ChannelBars::Bar bar = barPanel_->bar(c);
        applyBarScale(bar, rangeCodes[kalvex::rangeCodeIndex(c)], c);
    }
}

void ChannelPanel::setDifferential(bool differential) {
    for (int c = UpperRowsFrom; c < ChannelCount; ++c) {
        // Both panels get the same change, so that a channel's text and bar stay on one line.
        for (RowPanel *panel : {static_cast<RowPanel *>(textPanel_), static_cast<RowPanel *>(barPanel_)}) {
            if (upperRows_ == UpperRows::Collapse)
                panel->setRowHeight(c, differential ? CollapsedRowHeight : RowHeight);
            else
                panel->setRowHidden(c, differential);
        }
    }
}

void ChannelPanel::showVolts(int channel, double volts, int decimals, std::string_view separator,
                             std::string_view suffix) {
    writePendingRows(); // the values kept came before this one
    rowText_.assign("Ch ");
    rowText_.append(std::to_string(channel));
    rowText_.append(": ");
    appendVoltsText(rowText_, volts, decimals, separator);
    rowText_.append(suffix);
    barPanel_->setValue(channel, voltsToBar(volts));
    textPanel_->setTextUtf8(channel, rowText_);
}

void ChannelPanel::keepVolts(const std::array<double, ChannelCount> &volts, int decimals,
                             std::string_view separator, std::string_view suffix) {
    // A scan kept before the last one was written replaces it, so only the newest reaches the
    // rows.
    keptVolts_ = volts;
    keptDecimals_ = decimals;
    if (keptSeparator_ != separator)
        keptSeparator_.assign(separator);
    if (keptSuffix_ != suffix)
        keptSuffix_.assign(suffix);
    voltsKept_ = true;
    textPanel_->rowsPending();
}

void ChannelPanel::writePendingRows() {
    // The flag is cleared before any row is written: showVolts calls back into this method, and
    // with the flag still set the two would recurse without end.
    if (!std::exchange(voltsKept_, false))
        return;
    for (int c = 0; c < ChannelCount; ++c)
        showVolts(c, keptVolts_[static_cast<std::size_t>(c)], keptDecimals_, keptSeparator_, keptSuffix_);
}

// The bevel alone sets the scroll range; the two row panels fill its height, side by side.
void ChannelPanel::fitWidth(int width) {
    // QRect's bottom() is top + height - 1, so 0 + 1090 - 1 needs the 1 added back to give 1090.
    const int height = spacerBevel_->geometry().bottom() + 1;
    resize(width, height);
    textPanel_->setGeometry(0, 0, TextPanelWidth, height);
    barPanel_->setGeometry(TextPanelWidth, 0, std::max(0, width - TextPanelWidth), height);
}

} // namespace voltview
