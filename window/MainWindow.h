// The main window both programs share: the control panel, the channel rows in their scroll box, the
// start-up calls to the device and the range handler. Each program derives its window from it and adds
// what drives its acquisition.
#pragma once

#include "device/DeviceSession.h"
#include "window/ChannelPanel.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace voltview {

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // Shows the window centred on its screen, then any failure its start-up met.
    void showCentred();

    DeviceSession &session() const { return session_; }
    QScrollArea *scrollBox() const { return scrollBox_; }
    QFrame *controlPanel() const { return controlPanel_; }
    QLabel *calibrationLabel() const { return calibrationLabel_; }
    QComboBox *calibrationBox() const { return calibrationBox_; }
    QLabel *rangeLabel() const { return rangeLabel_; }
    QComboBox *rangeCombo() const { return rangeCombo_; }
    QCheckBox *diffCheck() const { return diffCheck_; }
    QPushButton *goButton() const { return goButton_; }
    QPushButton *stopButton() const { return stopButton_; }
    ChannelPanel *channelPanel() const { return channelPanel_; }

    // Go and Stop, as their buttons and keys run them.
    virtual void go() = 0;
    virtual void stop() = 0;
    // The range list or the wiring changed: new range codes, every bar rescaled, rows 32..63 in or out.
    void applyRange();

protected:
    // What differs between the two programs' windows.
    struct Traits {
        const char *calibrationBoxName;
        ChannelPanel::UpperRows upperRows;
        std::uint8_t configByte19;      // written once, at start-up
        bool stopsCounterAtStartUp;     // otherwise each Go stops it
        bool channelRangeAtRangeChange; // otherwise Go writes the channel range
    };

    // Runs the start-up: the calibration check, the counter, the initial range and the first block.
    MainWindow(DeviceSession &session, const Traits &traits, QWidget *parent = nullptr);

    // The calibration source Go loads: the box's text, unless the device has no calibration.
    std::optional<std::string> calibrationSource() const;
    // The controls that must not change while acquiring, Go and Stop.
    void lockControls(bool acquiring);
    // Row `channel` shows `volts` with `decimals`, then `suffix`.
    void showVolts(int channel, double volts, int decimals, std::string_view suffix);
    // A modal warning with one OK button, as every failure the programs examine is shown.
    void warn(const QString &caption, const QString &text);
    // "Error N from OPERATION." under the caption "OPERATION Error".
    void warnFailure(const DeviceFailure &failure);

    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControlPanel(const char *calibrationBoxName);
    void buildScrollBox(ChannelPanel::UpperRows upperRows);
    QAction *bindKey(QPushButton *button, const QList<QKeySequence> &keys);
    void layoutWindow();
    void readDecimalSeparator();
    void reportStartUpFailures();

    DeviceSession &session_;
    const bool channelRangeAtRangeChange_;
    QScrollArea *scrollBox_ = nullptr;
    ChannelPanel *channelPanel_ = nullptr;
    QFrame *controlPanel_ = nullptr;
    QLabel *calibrationLabel_ = nullptr;
    QComboBox *calibrationBox_ = nullptr;
    QLabel *rangeLabel_ = nullptr;
    QComboBox *rangeCombo_ = nullptr;
    QCheckBox *diffCheck_ = nullptr;
    QPushButton *goButton_ = nullptr;
    QPushButton *stopButton_ = nullptr;
    QAction *goKey_ = nullptr;
    QAction *stopKey_ = nullptr;
    std::string decimalSeparator_ = "."; // the user's, as UTF-8
    std::vector<DeviceFailure> startUpFailures_;
};

} // namespace voltview
