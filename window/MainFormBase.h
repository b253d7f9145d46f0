// The main window both programs share: its controls and layout, the start-up (FormCreate) and the range
// handler. Each program derives its TMainForm from it and adds its acquisition handlers.
#pragma once

#include "ChannelRow.h"
#include "Numbers.h"
#include "Ranges.h"

#include <QKeySequence>
#include <QList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace voltview {

// State the window's handlers share; one set per program.
extern std::int32_t DeviceIndex;                               // written once, by the device choice
extern std::array<std::uint8_t, kConfigBlockSize> ADCConfig;   // written only on the UI thread
extern std::vector<ChannelLabel *> ChannelLabels;              // entry c: row c's text; owned by the window
extern std::vector<ChannelBar *> ChannelBars;                  // entry c: row c's bar; owned by the window

// The user's decimal separator, as UTF-8: "." when the locale gives none.
const std::string &DecimalSeparator();
void readDecimalSeparator();

// Back to program start: for tests that build several windows in one process.
void resetModuleState();

inline constexpr int RowHeight = 17;
inline constexpr int ScrollRange = 1090;

class MainFormBase : public QWidget {
    Q_OBJECT

public:
    // How rows 32..63 leave the view in differential wiring.
    enum class UpperRows { Collapse, Hide };

    // Whether the device choice ended the program: the window then has no rows and is never shown.
    bool terminated() const { return terminated_; }

    // Shows the window centred on its screen, as the program's message loop does first.
    void showCentred();

    QScrollArea *ScrollBox1;
    QFrame *ControlPanel;
    QLabel *Label1;
    QCheckBox *DiffCheck;
    QComboBox *RangeCombo;
    QLabel *CalLabel;
    QFrame *VoltPanel;
    QFrame *CountPanel;
    QFrame *SpacerBevel;
    QPushButton *GoButton;
    QPushButton *StopButton;

    void RangeComboChange();

protected:
    MainFormBase(const char *calibrationBoxName, UpperRows upperRows, QWidget *parent = nullptr);

    // Runs from the derived constructor, once every control exists.
    void FormCreate();

    // The calibration box; each program names it.
    QComboBox *const calibrationBox;

    // What differs between the programs.
    virtual void afterCalibrationCheck() {}          // FormCreate, after the calibration check
    virtual void afterRangeCodes() {}                // RangeComboChange, after the range codes
    virtual std::uint8_t configByte19() const = 0;   // written once, at creation
    virtual void GoButtonClick() = 0;
    virtual void StopButtonClick() = 0;

    // Row `channel` shows `volts`: "Ch N: " and the voltage text with `decimals`, then `suffix`; the bar
    // at the voltage's position.
    void writeRow(int channel, double volts, int decimals, std::string_view suffix);

    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControlPanel();
    void buildScrollBox();
    QAction *bindKey(QPushButton *button, const QList<QKeySequence> &keys);
    void layoutWindow();
    void layoutScrollContent();
    void layoutRows();

    const UpperRows upperRows_;
    bool terminated_ = false;
    QWidget *scrollContent_ = nullptr;
    QAction *goKey_ = nullptr;
    QAction *stopKey_ = nullptr;
    std::string rowText_;
    std::array<int, kChannelCount> rowHeights_{};
};

} // namespace voltview
