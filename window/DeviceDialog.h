// The device choice that runs before any window exists, and the dialog that lets the user pick a device
// when the library cannot name the only one.
#pragma once

#include "core/DeviceFacts.h"
#include "device/DeviceChoice.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <optional>

class QFrame;
class QKeyEvent;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;

namespace voltview {

class DeviceDialog : public QDialog {
    Q_OBJECT

public:
    // Runs the first scan and selects row 0.
    explicit DeviceDialog(QWidget *parent = nullptr);

    QFrame *buttonPanel() const { return buttonPanel_; }
    QListWidget *deviceList() const { return deviceList_; }
    QPushButton *goButton() const { return goButton_; }
    QPushButton *redetectButton() const { return redetectButton_; }
    QPlainTextEdit *statusText() const { return statusText_; }

    // The slot accepted by Go; -1 until the dialog ends with Accepted.
    std::int32_t selectedDevice() const { return selectedDevice_; }
    // Entry i: the last scan found an accepted device in slot i.
    const std::array<bool, kalvex::SlotCount> &usableSlots() const { return usableSlots_; }

    // Rescans the eight slots (Redetect); leaves no row selected.
    void redetect();
    // Go: ends the dialog with the selected slot if it is usable, otherwise beeps.
    void acceptSelection();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void placeControls();

    QFrame *buttonPanel_;
    QListWidget *deviceList_;
    QPushButton *goButton_;
    QPushButton *redetectButton_;
    QPlainTextEdit *statusText_;
    std::int32_t selectedDevice_ = -1;
    std::array<bool, kalvex::SlotCount> usableSlots_{};
};

// The device index every later call uses: OnlyDevice when the library names a single accepted device,
// otherwise the slot the user chose in the dialog (shown over `parent`, if given); nullopt when the user
// closed the dialog.
std::optional<std::int32_t> chooseDevice(QWidget *parent = nullptr);

} // namespace voltview
