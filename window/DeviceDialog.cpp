/*
 * Settles which device slot the program works with, asking the user only when the library does not
 * name a single accepted device. chooseDevice runs the dialog modally and returns its slot, or
 * nullopt. Inside the dialog, each scan rebuilds the list and the usable flags together, and Go
 * checks the selected row against those flags. This works because a row's number is also its slot
 * number. Child widgets are positioned by hand instead of by a layout.
 */
#include "window/DeviceDialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyledItemDelegate>

#include <algorithm>

namespace voltview {

namespace {

constexpr int ClientWidth = 376;
constexpr int ClientHeight = 169;
constexpr int PanelWidth = 89;
constexpr int StatusHeight = 57;
// Eight rows take 8 * 13 = 104 pixels, within the 169 - 57 = 112 that the list gets at the first
// size.
constexpr int RowHeight = 13;

// Compact rows, so that all eight slots fit the list at the dialog's first size.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(RowHeight);
        return size;
    }
};

} // namespace

// Both buttons are children of buttonPanel_, so the panel has to be declared before them in the
// class: members are initialised in declaration order.
DeviceDialog::DeviceDialog(QWidget *parent)
    : QDialog(parent), buttonPanel_(new QFrame(this)), deviceList_(new QListWidget(this)),
      goButton_(new QPushButton(tr("Go"), buttonPanel_)),
      redetectButton_(new QPushButton(tr("Redetect"), buttonPanel_)), statusText_(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("DetectForm"));
    setWindowTitle(tr("USB Device Selection"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    buttonPanel_->setObjectName(QStringLiteral("Panel1"));
    buttonPanel_->setFrameShape(QFrame::NoFrame);

    deviceList_->setObjectName(QStringLiteral("DeviceList"));
    deviceList_->setAccessibleName(tr("Devices"));
    deviceList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting would break the match between row and slot that acceptSelection relies on.
    deviceList_->setSortingEnabled(false);
    deviceList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view does not take ownership of a delegate; the list is passed as parent so that it
    // deletes it.
    deviceList_->setItemDelegate(new FixedRowDelegate(deviceList_));

    // Push buttons in a dialog are auto-default unless told otherwise, and QDialog would then make
    // one of them the target of Enter.
    for (QPushButton *button : {goButton_, redetectButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    goButton_->setObjectName(QStringLiteral("GoButton"));
    goButton_->setAccessibleName(tr("Go"));
    redetectButton_->setObjectName(QStringLiteral("DetectButton"));
    redetectButton_->setAccessibleName(tr("Redetect"));

    statusText_->setObjectName(QStringLiteral("StatusMemo"));
    statusText_->setAccessibleName(tr("Status"));
    statusText_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    statusText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    statusText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab must leave the memo, or keyboard users are stuck in it.
    statusText_->setTabChangesFocus(true);

    setTabOrder(goButton_, redetectButton_);
    setTabOrder(redetectButton_, deviceList_);
    setTabOrder(deviceList_, statusText_);

    resize(ClientWidth, ClientHeight);
    // A hidden widget gets its resize event only when shown, so the first placement is done here
    // directly.
    placeControls();
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect area(QPoint(0, 0), size());
        area.moveCenter(screen->availableGeometry().center());
        // An explicit position also stops QDialog from centring over its parent when shown.
        move(area.topLeft());
    }

    connect(redetectButton_, &QPushButton::clicked, this, &DeviceDialog::redetect);
    connect(goButton_, &QPushButton::clicked, this, &DeviceDialog::acceptSelection);

    // Runs the first scan through the clicked signal, so it must follow the connect above. The row
    // is selected afterwards because a scan empties the list.
    redetectButton_->click();
    deviceList_->setCurrentRow(0);
}

void DeviceDialog::redetect() {
    deviceList_->clear();
    const SlotScan scan = scanSlots();
    bool foundOne = false;
    for (int i = 0; i < kalvex::SlotCount; ++i) {
        const SlotInfo &slot = scan[static_cast<std::size_t>(i)];
        // Written for each slot on every scan, so no flag survives from a device that has since
        // gone.
        usableSlots_[i] = slot.usable;
        foundOne = foundOne || slot.usable;
        // An empty slot 3 reads "3: <no device at this index>"; a device that is present but not
        // usable keeps its name and gets a suffix.
        QString text = QString::number(i) + QStringLiteral(": ");
        if (!slot.present)
            text += tr("<no device at this index>");
        else
            text += QString::fromLocal8Bit(slot.name.data(), static_cast<qsizetype>(slot.name.size())) +
                    (slot.usable ? QString() : tr(" <not for this sample>"));
        deviceList_->addItem(text);
    }
    statusText_->setPlainText(foundOne
                                  ? tr("Select the device you want to work with and click Go.")
                                  : tr("No compatible devices found; your device may not be installed, or "
                                       "may not be installed properly. Click Redetect to check again."));
}

void DeviceDialog::acceptSelection() {
    const QList<QListWidgetItem *> selected = deviceList_->selectedItems();
    // With nothing selected, as after Redetect, the index is -1 and Go only beeps.
    const int index = selected.isEmpty() ? -1 : deviceList_->row(selected.first());
    if (index >= 0 && index < kalvex::SlotCount && usableSlots_[index]) {
        // Stored before accept() ends the modal loop, since chooseDevice reads it as soon as
        // exec() returns.
        selectedDevice_ = index;
        accept();
    } else {
        QApplication::beep();
    }
}

void DeviceDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    placeControls();
}

void DeviceDialog::keyPressEvent(QKeyEvent *event) {
    // Only Go ends the dialog with OK and only closing the window cancels it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // QDialog would click a default button on Enter and reject on Escape, so neither key is passed
    // on to it.
    if (enter || event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DeviceDialog::placeControls() {
    // The status box and button panel keep their fixed sizes and the list takes the rest: 376 x
    // 169 gives it 287 x 112. Clamping at 0 avoids negative sizes in a very small window.
    const int upper = std::max(0, height() - StatusHeight);
    const int listWidth = std::max(0, width() - PanelWidth);
    buttonPanel_->setGeometry(listWidth, 0, PanelWidth, upper);
    // Button positions are relative to the panel, so they move along with it.
    goButton_->setGeometry(8, 8, 73, 25);
    redetectButton_->setGeometry(8, 40, 73, 25);
    deviceList_->setGeometry(0, 0, listWidth, upper);
    statusText_->setGeometry(0, upper, width(), StatusHeight);
}

std::optional<std::int32_t> chooseDevice(QWidget *parent) {
    if (const std::optional<std::int32_t> only = onlyAcceptedDevice())
        return only;
    // The parent may be destroyed while the dialog runs, and the dialog with it.
    QPointer<DeviceDialog> dialog = new DeviceDialog(parent);
    std::optional<std::int32_t> chosen;
    // The pointer is tested after exec() because it turns null if the dialog was destroyed
    // meanwhile; chosen then stays empty and the delete below does nothing.
    if (dialog->exec() == QDialog::Accepted && dialog)
        chosen = dialog->selectedDevice();
    delete dialog;
    return chosen;
}

} // namespace voltview
