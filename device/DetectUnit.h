// The device choice that opens the main window's creation, and the dialog that lets the user pick a device
// when the library cannot name the only one.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

class QFrame;
class QKeyEvent;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;

namespace voltview {

inline constexpr int SlotCount = 8;

// Entry i is true when the last scan found an accepted device in slot i.
extern std::array<bool, SlotCount> DeviceUsable;

bool isAcceptedProduct(std::uint32_t productId);

class TDetectForm : public QDialog {
    Q_OBJECT

public:
    // Runs the first scan and selects row 0.
    explicit TDetectForm(QWidget *owner);

    QFrame *const Panel1;
    QListWidget *const DeviceList;
    QPushButton *const GoButton;
    QPushButton *const DetectButton;
    QPlainTextEdit *const StatusMemo;
    // The slot accepted by Go; meaningful only after the dialog ended with Accepted.
    std::int32_t SelectedDevice = -1;

    void FormCreate();
    void DetectButtonClick();
    void GoButtonClick();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void placeControls();
};

// Returns true with deviceIndex set (OnlyDevice when the library names a single accepted device, otherwise
// the slot the user chose); false when the user closed the dialog, and then no further device call is made.
bool ChooseDevice(QWidget *owner, std::int32_t &deviceIndex);

} // namespace voltview
