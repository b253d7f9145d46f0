/*
 * Settles which device the window works with. ChooseDevice first asks the library for the only one
 * and runs the dialog just when that query fails or gives a product that is not accepted. The
 * dialog's scan writes one list row and one DeviceUsable entry per slot, and Go reads that entry
 * back by row number, so row, slot and array index must stay equal. The constructor makes the
 * first scan itself, so the list is filled before the dialog is shown.
 */
#include "DetectUnit.h"

#include "Kalvex.h"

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

std::array<bool, SlotCount> DeviceUsable{};

bool isAcceptedProduct(std::uint32_t productId) {
    // Both ranges include their ends: 0x8049 passes, 0x804A does not. Zero lies in neither, so a
    // query that leaves the preset id untouched counts as not accepted.
    return (productId >= 0x8045u && productId <= 0x8049u) || (productId >= 0x8145u && productId <= 0x8149u);
}

namespace {

constexpr int ClientWidth = 376;
constexpr int ClientHeight = 169;
constexpr int PanelWidth = 89;
constexpr int MemoHeight = 57;
// Eight rows take 8 x 13 = 104 pixels of the list's first height, 169 - 57 = 112, which leaves 8
// for its frame.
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
    // Without a NUL the search ends at the limit: a reported size of 300 yields at most 256 bytes,
    // and a size of 0 an empty name.
    const auto end = std::find(buffer.begin(), buffer.begin() + limit, '\0');
    return QString::fromLocal8Bit(buffer.data(), end - buffer.begin());
}

} // namespace

// Panel1 is declared before the buttons in the class, so it exists when they take it as parent.
// Qt's parent links own all the controls; nothing here deletes them singly.
TDetectForm::TDetectForm(QWidget *owner)
    : QDialog(owner), Panel1(new QFrame(this)), DeviceList(new QListWidget(this)),
      GoButton(new QPushButton(tr("Go"), Panel1)), DetectButton(new QPushButton(tr("Redetect"), Panel1)),
      StatusMemo(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("DetectForm"));
    setWindowTitle(tr("USB Device Selection"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);

    DeviceList->setObjectName(QStringLiteral("DeviceList"));
    DeviceList->setAccessibleName(tr("Devices"));
    DeviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    DeviceList->setSortingEnabled(false);
    DeviceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DeviceList->setItemDelegate(new FixedRowDelegate(DeviceList));

    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then click
    // one.
    for (QPushButton *button : {GoButton, DetectButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    GoButton->setObjectName(QStringLiteral("GoButton"));
    GoButton->setAccessibleName(tr("Go"));
    DetectButton->setObjectName(QStringLiteral("DetectButton"));
    DetectButton->setAccessibleName(tr("Redetect"));

    StatusMemo->setObjectName(QStringLiteral("StatusMemo"));
    StatusMemo->setAccessibleName(tr("Status"));
    StatusMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    StatusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    StatusMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab must leave the memo, or keyboard users are stuck in it.
    StatusMemo->setTabChangesFocus(true);

    setTabOrder(GoButton, DetectButton);
    setTabOrder(DetectButton, DeviceList);
    setTabOrder(DeviceList, StatusMemo);

    resize(ClientWidth, ClientHeight);
    // A hidden widget gets its resize event only when shown, so the first layout is done by hand.
    placeControls();
    QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect area(QPoint(0, 0), size());
        area.moveCenter(screen->availableGeometry().center());
        // An explicit position also stops QDialog from centring over the owner when shown.
        move(area.topLeft());
    }

    connect(DetectButton, &QPushButton::clicked, this, &TDetectForm::DetectButtonClick);
    connect(GoButton, &QPushButton::clicked, this, &TDetectForm::GoButtonClick);

    // Must follow the connections: the first scan is started by a click on DetectButton.
    FormCreate();
}

void TDetectForm::FormCreate() {
    // click() runs the connected scan before it returns, so row 0 exists for the next line. A
    // later Redetect clears the selection and does not restore it.
    DetectButton->click();
    DeviceList->setCurrentRow(0);
}

void TDetectForm::DetectButtonClick() {
    DeviceList->clear();
    bool foundOne = false;
    const std::uint32_t mask = GetDevices();
    for (int i = 0; i < SlotCount; ++i) {
        // Cleared first, so a device unplugged since the last scan does not stay selectable.
        DeviceUsable[i] = false;
        QString text = QString::number(i) + QStringLiteral(": ");
        // Bit i stands for slot i: a mask of 0x05 means devices in slots 0 and 2.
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
                DeviceUsable[i] = true;
                foundOne = true;
            } else {
                text += tr(" <not for this sample>");
            }
        }
        // Empty and refused slots get a row too, which keeps the row number equal to the slot
        // number.
        DeviceList->addItem(text);
    }
    StatusMemo->setPlainText(foundOne
                                 ? tr("Select the device you want to work with and click Go.")
                                 : tr("No compatible devices found; your device may not be installed, or "
                                      "may not be installed properly. Click Redetect to check again."));
}

void TDetectForm::GoButtonClick() {
    const QList<QListWidgetItem *> selected = DeviceList->selectedItems();
    const int index = selected.isEmpty() ? -1 : DeviceList->row(selected.first());
    if (index >= 0 && index < SlotCount && DeviceUsable[index]) {
        // Stored before accept(), because ChooseDevice reads it once exec() has returned.
        SelectedDevice = index;
        accept();
    } else {
        QApplication::beep();
    }
}

void TDetectForm::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    placeControls();
}

void TDetectForm::keyPressEvent(QKeyEvent *event) {
    // Only Go ends the dialog with OK and only closing the window cancels it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // QDialog's own handler would reject on Escape, so these keys never reach it.
    if (enter || event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TDetectForm::placeControls() {
    // At 376 x 169 the list gets 287 x 112, the panel the 89 pixels to its right, and the memo the
    // full width from y = 112. The floor of 0 keeps sizes from going negative in a very small
    // window.
    const int upper = std::max(0, height() - MemoHeight);
    const int listWidth = std::max(0, width() - PanelWidth);
    Panel1->setGeometry(listWidth, 0, PanelWidth, upper);
    GoButton->setGeometry(8, 8, 73, 25);
    DetectButton->setGeometry(8, 40, 73, 25);
    DeviceList->setGeometry(0, 0, listWidth, upper);
    StatusMemo->setGeometry(0, upper, width(), MemoHeight);
}

bool ChooseDevice(QWidget *owner, std::int32_t &deviceIndex) {
    deviceIndex = OnlyDevice;
    std::uint32_t productId = 0;
    if (QueryDeviceInfo(OnlyDevice, &productId, nullptr, nullptr, nullptr, nullptr) == 0 &&
        isAcceptedProduct(productId))
        return true;

    // The owner may be destroyed while the dialog runs, and the dialog with it.
    QPointer<TDetectForm> form = new TDetectForm(owner);
    // The pointer turns null if the dialog was destroyed during exec(), and the result then counts
    // as not chosen.
    const bool chosen = form->exec() == QDialog::Accepted && form;
    if (chosen)
        deviceIndex = form->SelectedDevice;
    // Comes after SelectedDevice is read; deleting a null pointer does nothing.
    delete form;
    return chosen;
}

} // namespace voltview
