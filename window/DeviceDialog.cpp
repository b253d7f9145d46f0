#include "window/DeviceDialog.h"

#include "device/Kalvex.h"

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
constexpr int MemoHeight = 57;
constexpr int RowHeight = 13;
constexpr std::size_t NameBufferSize = 256;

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

// The library may write no name at all, a size beyond the buffer, or a NUL before the size.
QString slotName(const std::array<char, NameBufferSize> &buffer, std::uint32_t nameSize) {
    const auto limit = std::min<std::size_t>(nameSize, buffer.size());
    const auto end = std::find(buffer.begin(), buffer.begin() + limit, '\0');
    return QString::fromLocal8Bit(buffer.data(), end - buffer.begin());
}

} // namespace

DeviceDialog::DeviceDialog(QWidget *parent)
    : QDialog(parent), buttonPanel_(new QFrame(this)), deviceList_(new QListWidget(this)),
      goButton_(new QPushButton(tr("Go"), buttonPanel_)),
      redetectButton_(new QPushButton(tr("Redetect"), buttonPanel_)), statusMemo_(new QPlainTextEdit(this)) {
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
    deviceList_->setSortingEnabled(false);
    deviceList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceList_->setItemDelegate(new FixedRowDelegate(deviceList_));

    for (QPushButton *button : {goButton_, redetectButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    goButton_->setObjectName(QStringLiteral("GoButton"));
    goButton_->setAccessibleName(tr("Go"));
    redetectButton_->setObjectName(QStringLiteral("DetectButton"));
    redetectButton_->setAccessibleName(tr("Redetect"));

    statusMemo_->setObjectName(QStringLiteral("StatusMemo"));
    statusMemo_->setAccessibleName(tr("Status"));
    statusMemo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    statusMemo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    statusMemo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab must leave the memo, or keyboard users are stuck in it.
    statusMemo_->setTabChangesFocus(true);

    setTabOrder(goButton_, redetectButton_);
    setTabOrder(redetectButton_, deviceList_);
    setTabOrder(deviceList_, statusMemo_);

    resize(ClientWidth, ClientHeight);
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

    redetectButton_->click();
    deviceList_->setCurrentRow(0);
}

void DeviceDialog::redetect() {
    deviceList_->clear();
    bool foundOne = false;
    const std::uint32_t mask = GetDevices();
    for (int i = 0; i < kalvex::SlotCount; ++i) {
        usableSlots_[i] = false;
        QString text = QString::number(i) + QStringLiteral(": ");
        if (((mask >> i) & 1u) == 0) {
            text += tr("<no device at this index>");
        } else {
            // The library may set none of these, and its status says nothing about which it set.
            std::uint32_t productId = 0;
            std::uint32_t nameSize = NameBufferSize;
            std::array<char, NameBufferSize> name{};
            QueryDeviceInfo(i, &productId, &nameSize, name.data(), nullptr, nullptr);
            text += slotName(name, nameSize);
            if (isAcceptedProduct(productId)) {
                usableSlots_[i] = true;
                foundOne = true;
            } else {
                text += tr(" <not for this sample>");
            }
        }
        deviceList_->addItem(text);
    }
    statusMemo_->setPlainText(foundOne
                                  ? tr("Select the device you want to work with and click Go.")
                                  : tr("No compatible devices found; your device may not be installed, or "
                                       "may not be installed properly. Click Redetect to check again."));
}

void DeviceDialog::acceptSelection() {
    const QList<QListWidgetItem *> selected = deviceList_->selectedItems();
    const int index = selected.isEmpty() ? -1 : deviceList_->row(selected.first());
    if (index >= 0 && index < kalvex::SlotCount && usableSlots_[index]) {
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
    if (enter || event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DeviceDialog::placeControls() {
    const int upper = std::max(0, height() - MemoHeight);
    const int listWidth = std::max(0, width() - PanelWidth);
    buttonPanel_->setGeometry(listWidth, 0, PanelWidth, upper);
    goButton_->setGeometry(8, 8, 73, 25);
    redetectButton_->setGeometry(8, 40, 73, 25);
    deviceList_->setGeometry(0, 0, listWidth, upper);
    statusMemo_->setGeometry(0, upper, width(), MemoHeight);
}

std::optional<std::int32_t> chooseDevice(QWidget *parent) {
    std::uint32_t productId = 0;
    if (QueryDeviceInfo(OnlyDevice, &productId, nullptr, nullptr, nullptr, nullptr) == 0 &&
        isAcceptedProduct(productId))
        return OnlyDevice;

    // The parent may be destroyed while the dialog runs, and the dialog with it.
    QPointer<DeviceDialog> dialog = new DeviceDialog(parent);
    std::optional<std::int32_t> chosen;
    if (dialog->exec() == QDialog::Accepted && dialog)
        chosen = dialog->selectedDevice();
    delete dialog;
    return chosen;
}

} // namespace voltview
