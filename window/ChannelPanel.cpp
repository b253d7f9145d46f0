#include "window/ChannelPanel.h"

#include "window/Numbers.h"

#include <QEvent>
#include <QFrame>

#include <algorithm>

namespace voltview {

namespace {

constexpr int VoltPanelWidth = 96;
constexpr int UpperRowsFrom = 32;
constexpr int CollapsedRowHeight = 1;

QFrame *raisedPanel(QWidget *parent, const char *name) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

} // namespace

ChannelPanel::ChannelPanel(UpperRows upperRows, QWidget *parent)
    : QWidget(parent), upperRows_(upperRows), spacerBevel_(new QFrame(this)),
      voltPanel_(raisedPanel(this, "VoltPanel")), countPanel_(raisedPanel(this, "CountPanel")) {
    spacerBevel_->setObjectName(QStringLiteral("SpacerBevel"));
    spacerBevel_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    spacerBevel_->setGeometry(0, 0, 50, ScrollRange);
    voltPanel_->setAccessibleName(QStringLiteral("Channel values"));
    countPanel_->setAccessibleName(QStringLiteral("Channel bars"));
    voltPanel_->installEventFilter(this);
    countPanel_->installEventFilter(this);

    rowHeights_.fill(RowHeight);
    for (int c = 0; c < kChannelCount; ++c) {
        auto *label = new ChannelLabel(voltPanel_);
        label->setObjectName(QStringLiteral("ChannelLabel%1").arg(c));
        label->setText(QStringLiteral("Ch %1").arg(c));
        labels_[c] = label;
        auto *bar = new ChannelBar(c, countPanel_);
        bar->setObjectName(QStringLiteral("ChannelBar%1").arg(c));
        bars_[c] = bar;
    }
    fitWidth(0);
}

void ChannelPanel::scaleBars(const std::array<std::uint8_t, kalvex::RangeCodeCount> &rangeCodes) {
    for (int c = 0; c < kChannelCount; ++c)
        applyBarScale(*bars_[c], rangeCodes[kalvex::rangeCodeIndex(c)], c);
}

void ChannelPanel::setDifferential(bool differential) {
    for (int c = UpperRowsFrom; c < kChannelCount; ++c) {
        if (upperRows_ == UpperRows::Collapse) {
            rowHeights_[c] = differential ? CollapsedRowHeight : RowHeight;
        } else {
            labels_[c]->setVisible(!differential);
            bars_[c]->setVisible(!differential);
        }
    }
    layoutRows();
}

void ChannelPanel::showVolts(int channel, double volts, int decimals, std::string_view separator,
                             std::string_view suffix) {
    rowText_.assign("Ch ");
    rowText_.append(std::to_string(channel));
    rowText_.append(": ");
    appendVoltsText(rowText_, volts, decimals, separator);
    rowText_.append(suffix);
    bars_[channel]->setValue(voltsToBar(volts));
    labels_[channel]->setTextUtf8(rowText_);
}

// The bevel alone sets the scroll range; the two row panels fill its height, side by side.
void ChannelPanel::fitWidth(int width) {
    const int height = spacerBevel_->geometry().bottom() + 1;
    resize(width, height);
    voltPanel_->setGeometry(0, 0, VoltPanelWidth, height);
    countPanel_->setGeometry(VoltPanelWidth, 0, std::max(0, width - VoltPanelWidth), height);
    layoutRows();
}

bool ChannelPanel::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize && (watched == voltPanel_ || watched == countPanel_))
        layoutRows();
    return QWidget::eventFilter(watched, event);
}

// Rows stack from the top of each panel in channel order, full inner width; hidden rows leave the stack.
void ChannelPanel::layoutRows() {
    const QRect voltInside = voltPanel_->contentsRect();
    const QRect countInside = countPanel_->contentsRect();
    int top = voltInside.top();
    for (int c = 0; c < kChannelCount; ++c) {
        if (labels_[c]->isHidden())
            continue;
        const int h = rowHeights_[c];
        labels_[c]->setGeometry(voltInside.left(), top, voltInside.width(), h);
        bars_[c]->setGeometry(countInside.left(), top, countInside.width(), h);
        top += h;
    }
}

} // namespace voltview
