#include "window/ChannelPanel.h"

#include "core/Numbers.h"

#include <QFrame>

#include <algorithm>

namespace voltview {

namespace {

constexpr int VoltPanelWidth = 96;
constexpr int UpperRowsFrom = 32;
constexpr int CollapsedRowHeight = 1;

} // namespace

ChannelPanel::ChannelPanel(UpperRows upperRows, QWidget *parent)
    : QWidget(parent), upperRows_(upperRows), spacerBevel_(new QFrame(this)),
      voltPanel_(new ChannelTexts(RowHeight, this)), countPanel_(new ChannelBars(RowHeight, this)) {
    spacerBevel_->setObjectName(QStringLiteral("SpacerBevel"));
    spacerBevel_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    spacerBevel_->setGeometry(0, 0, 50, ScrollRange);
    voltPanel_->setObjectName(QStringLiteral("VoltPanel"));
    voltPanel_->setAccessibleName(QStringLiteral("Channel values"));
    countPanel_->setObjectName(QStringLiteral("CountPanel"));
    countPanel_->setAccessibleName(QStringLiteral("Channel bars"));
    for (int c = 0; c < kChannelCount; ++c)
        voltPanel_->setText(c, QStringLiteral("Ch %1").arg(c));
    fitWidth(0);
}

void ChannelPanel::scaleBars(const std::array<std::uint8_t, kalvex::RangeCodeCount> &rangeCodes) {
    for (int c = 0; c < kChannelCount; ++c) {
        ChannelBars::Bar bar = countPanel_->bar(c);
        applyBarScale(bar, rangeCodes[kalvex::rangeCodeIndex(c)], c);
    }
}

void ChannelPanel::setDifferential(bool differential) {
    for (int c = UpperRowsFrom; c < kChannelCount; ++c) {
        for (RowPanel *panel : {static_cast<RowPanel *>(voltPanel_), static_cast<RowPanel *>(countPanel_)}) {
            if (upperRows_ == UpperRows::Collapse)
                panel->setRowHeight(c, differential ? CollapsedRowHeight : RowHeight);
            else
                panel->setRowHidden(c, differential);
        }
    }
}

void ChannelPanel::showVolts(int channel, double volts, int decimals, std::string_view separator,
                             std::string_view suffix) {
    rowText_.assign("Ch ");
    rowText_.append(std::to_string(channel));
    rowText_.append(": ");
    appendVoltsText(rowText_, volts, decimals, separator);
    rowText_.append(suffix);
    countPanel_->setValue(channel, voltsToBar(volts));
    voltPanel_->setTextUtf8(channel, rowText_);
}

// The bevel alone sets the scroll range; the two row panels fill its height, side by side.
void ChannelPanel::fitWidth(int width) {
    const int height = spacerBevel_->geometry().bottom() + 1;
    resize(width, height);
    voltPanel_->setGeometry(0, 0, VoltPanelWidth, height);
    countPanel_->setGeometry(VoltPanelWidth, 0, std::max(0, width - VoltPanelWidth), height);
}

} // namespace voltview
