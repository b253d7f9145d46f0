// The main window both programs share: the control panel, the channel rows in their scroll box, the
// start-up calls to the device and the range handler. Each program derives its window from it and adds
// what drives its acquisition.
#pragma once

#include "device/DeviceSession.h"
#include "run/RunRecorder.h"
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
class QMenu;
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

    RunRecorder &recorder() const { return *recorder_; }
    // Closes the window as its close box does, saying why in a recording that is running ("signal SIGTERM").
    void closeFor(const std::string &reason);
    // Recording: the channel panel's context menu and Ctrl+R offer these.
    QMenu *recordingMenu() const { return recordingMenu_; }
    // Asks for a file (the file dialog) and records every run to it from now on.
    void chooseRecordingFile();
    // Records every run to `path` from now on, the one in progress too; the user has agreed to replace
    // that file if it is there. Reports a failure in a message box; returns whether recording is armed.
    bool recordTo(const QString &path);
    void stopRecording();

protected:
    // What differs between the two programs' windows.
    struct Traits {
        const char *programName;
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
    // What a recording says of the run in progress or about to start.
    RunDescription describeRun() const;

    // Recording for this window's acquisition: called once by the derived window, whose recorder outlives
    // nothing it records.
    void enableRecording(RunRecorder &recorder);
    // Go, before the device is called: false when the run must not start (the message box was shown).
    bool prepareRecording();
    // Go, once the acquisition runs: why the recording refused the run, which must then be stopped before
    // the reason is shown (warnRecording). A file that cannot be written ends the recording, as a write
    // error during the run does, and the run goes on.
    std::optional<QString> beginRecording();
    void warnRecording(const QString &message);
    // Go failed after prepareRecording().
    void abandonRecording();
    // Stop, once the acquisition has stopped and every scan it took has been handed over.
    void endRecording(const std::string &ending);
    // The controls that must not change while acquiring, Go and Stop.
    void lockControls(bool acquiring);
    // Row `channel` shows `volts` with `decimals`, then `suffix`.
    void showVolts(int channel, double volts, int decimals, std::string_view suffix);
    // A modal warning with one OK button, as every failure the programs examine is shown.
    void warn(const QString &caption, const QString &text);
    // "Error N from OPERATION." under the caption "OPERATION Error".
    void warnFailure(const DeviceFailure &failure);

    // The window is closing: whatever runs is ended, and a recording says `reason`.
    virtual void shutDown(const std::string &reason) = 0;

    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControlPanel(const char *calibrationBoxName);
    void buildScrollBox(ChannelPanel::UpperRows upperRows);
    QAction *bindKey(QPushButton *button, const QList<QKeySequence> &keys);
    void layoutWindow();
    void readDecimalSeparator();
    void reportStartUpFailures();
    void buildRecordingMenu();
    void showRecording();
    void showRecordingFailure(const QString &message);

    DeviceSession &session_;
    const char *const programName_;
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
    std::string closingReason_ = "the window was closed";
    QString baseTitle_ = QStringLiteral("MainForm");
    RunRecorder *recorder_ = nullptr;
    QMenu *recordingMenu_ = nullptr;
    QAction *recordAction_ = nullptr;
    QAction *stopRecordingAction_ = nullptr;
    std::uint64_t scansRecorded_ = 0;
    std::uint64_t scansDropped_ = 0;
};

} // namespace voltview
