// The main window both programs share: the control panel, the channel rows in their scroll box, the range
// handler and the recording menu, driving the program's run. Each program derives its window from it and
// adds how it shows its acquisition.
#pragma once

#include "run/Run.h"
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

class ChartWindow;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // The chart goes first: it draws from the run.
    ~MainWindow() override;

    // Shows the window centred on its screen, then any failure its start-up met.
    void showCentred();

    Run &run() { return run_; }
    const Run &run() const { return run_; }
    QScrollArea *scrollBox() const { return scrollBox_; }
    QFrame *controlPanel() const { return controlPanel_; }
    QLabel *calibrationLabel() const { return calibrationLabel_; }
    QComboBox *calibrationBox() const { return calibrationBox_; }
    QLabel *rangeLabel() const { return rangeLabel_; }
    QComboBox *rangeCombo() const { return rangeCombo_; }
    QCheckBox *differentialBox() const { return differentialBox_; }
    QPushButton *goButton() const { return goButton_; }
    QPushButton *stopButton() const { return stopButton_; }
    ChannelPanel *channelPanel() const { return channelPanel_; }

    // Go and Stop, as their buttons and keys run them.
    virtual void go() = 0;
    virtual void stop() = 0;
    // The range list or the wiring changed: new range codes, every bar rescaled, rows 32..63 in or out.
    void applyRange();

    // Closes the window as its close box does, for a signal: a recording that is running says so.
    void closeForSignal(int signal);
    // Recording: the channel panel's context menu and Ctrl+R offer these.
    QMenu *recordingMenu() const { return recordingMenu_; }
    // The rows' context menu: the recording entries, then "Show Chart".
    QMenu *rowsMenu() const { return rowsMenu_; }
    // Asks for a file (the file dialog) and records every run to it from now on.
    void chooseRecordingFile();
    // Records every run to `path` from now on, the one in progress too, laid out as `plan` says; the user
    // has agreed to replace that file if it is there. Reports a failure in a message box; returns whether
    // recording is armed.
    bool recordTo(const QString &path, const RecordingPlan &plan = {});
    void stopRecording();
    // Opens the chart in a window of its own (the rows' context menu's "Show Chart" and Ctrl+G), or raises
    // it.
    void showChart();
    // The chart's window once opened; null before.
    ChartWindow *chartWindow() const { return chartWindow_; }

protected:
    // What differs between the two programs' windows.
    struct Traits {
        ProgramKind kind;
        const char *calibrationBoxName;
        ChannelPanel::UpperRows upperRows;
    };

    // Builds the window and runs the start-up on the device at `deviceIndex`.
    MainWindow(std::int32_t deviceIndex, const Traits &traits, QWidget *parent = nullptr);

    // The calibration box's text, which Go loads when the device has calibration.
    std::string calibrationText() const;
    // What Go came to, but for a device failure, which each window shows in its own way.
    void showGo(const GoResult &result);
    void warnRecording(const QString &message);
    // The controls that must not change while acquiring, Go and Stop.
    void lockControls(bool acquiring);
    // Row `channel` shows `volts` with `decimals`, then `suffix`.
    void showVolts(int channel, double volts, int decimals, std::string_view suffix);
    // Every row is to show its channel's value in `volts` so: written once a frame (ChannelPanel::keepVolts).
    void keepVolts(const std::array<double, ChannelCount> &volts, int decimals, std::string_view suffix);
    // A modal warning with one OK button, as every failure the programs examine is shown.
    void warn(const QString &caption, const QString &text);
    // A device failure in its box: "Error N from OPERATION." under "OPERATION Error", a calibration's under
    // "Cal Error".
    void warnFailure(const DeviceFailure &failure);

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

    Run run_;
    QScrollArea *scrollBox_ = nullptr;
    ChannelPanel *channelPanel_ = nullptr;
    QFrame *controlPanel_ = nullptr;
    QLabel *calibrationLabel_ = nullptr;
    QComboBox *calibrationBox_ = nullptr;
    QLabel *rangeLabel_ = nullptr;
    QComboBox *rangeCombo_ = nullptr;
    QCheckBox *differentialBox_ = nullptr;
    QPushButton *goButton_ = nullptr;
    QPushButton *stopButton_ = nullptr;
    QAction *goKey_ = nullptr;
    QAction *stopKey_ = nullptr;
    std::string decimalSeparator_ = "."; // the user's, as UTF-8
    std::vector<DeviceFailure> startUpFailures_;
    StopReason closingReason_ = Ending::WindowClosed;
    QString baseTitle_ = QStringLiteral("MainForm");
    QMenu *recordingMenu_ = nullptr;
    QMenu *rowsMenu_ = nullptr;
    QAction *recordAction_ = nullptr;
    QAction *stopRecordingAction_ = nullptr;
    std::uint64_t scansRecorded_ = 0;
    std::uint64_t scansDropped_ = 0;
    std::uint64_t restartsShown_ = 0; // in the title
    ChartWindow *chartWindow_ = nullptr;
};

} // namespace voltview
