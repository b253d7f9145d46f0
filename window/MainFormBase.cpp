/*
 * Builds a control column at the left and a scrolling stack of channel rows beside it, and keeps
 * the configuration block and the rows in step with the chosen range and wiring. The constructor
 * makes the controls but no rows; FormCreate then has the device chosen, creates the rows and
 * sends the first configuration. Later range changes go through RangeComboChange, and readings
 * reach the screen through writeRow. Resizing runs from the window to the viewport, the two row
 * panels and the rows. The row pointers and the configuration block are module-level, so windows
 * in one process share them.
 */
#include "MainFormBase.h"

#include "DetectUnit.h"
#include "Kalvex.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace voltview {

std::int32_t DeviceIndex = 0;
std::array<std::uint8_t, kConfigBlockSize> ADCConfig{};
std::vector<ChannelLabel *> ChannelLabels;
std::vector<ChannelBar *> ChannelBars;

namespace {

// Cached here so that writeRow needs no locale lookup for a row; refreshed by the constructor and
// on a locale change.
std::string decimalSeparator = ".";

constexpr int ControlPanelWidth = 129;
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

QLabel *fixedLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(geometry);
    return label;
}

} // namespace

const std::string &DecimalSeparator() { return decimalSeparator; }

void readDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    decimalSeparator = point.isEmpty() ? std::string(".") : point.toStdString();
}

// Drops the row pointers without deleting the rows, which belong to their window's panels. Stale
// pointers would be followed by the next window's constructor, since buildScrollBox ends in
// layoutRows. The separator is left out because the constructor reads it again.
void resetModuleState() {
    DeviceIndex = 0;
    ADCConfig.fill(0);
    ChannelLabels.clear();
    ChannelBars.clear();
}

MainFormBase::MainFormBase(const char *calibrationBoxName, UpperRows upperRows, QWidget *parent)
    : QWidget(parent), calibrationBox(new QComboBox), upperRows_(upperRows) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("MainForm"));
    // The layout is in pixels for an 11-pixel font; Qt scales the whole on high-density screens.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    // The window is still hidden, so Qt holds the resize event back until it is shown; resizeEvent
    // therefore does not reach panels that do not exist yet.
    resize(512, 268);
    rowHeights_.fill(RowHeight);
    readDecimalSeparator();

    buildScrollBox();
    ControlPanel = raisedPanel(this, "ControlPanel");
    calibrationBox->setObjectName(QString::fromLatin1(calibrationBoxName));
    buildControlPanel();

    // Needs both ControlPanel and ScrollBox1, so it follows the two build steps.
    layoutWindow();
    QWidget::setTabOrder(ScrollBox1, DiffCheck);
    QWidget::setTabOrder(DiffCheck, RangeCombo);
    QWidget::setTabOrder(RangeCombo, calibrationBox);
    QWidget::setTabOrder(calibrationBox, GoButton);
    QWidget::setTabOrder(GoButton, StopButton);

    // Connected only after the combo box is filled: adding the first item already changes its
    // current index and would run the handler during construction.
    connect(RangeCombo, &QComboBox::currentIndexChanged, this, [this] { RangeComboChange(); });
    connect(DiffCheck, &QCheckBox::toggled, this, [this] { RangeComboChange(); });
    connect(GoButton, &QPushButton::clicked, this, [this] { GoButtonClick(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(); });
    // Return is the main key and Enter the keypad's; both press Go.
    goKey_ = bindKey(GoButton, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    stopKey_ = bindKey(StopButton, {QKeySequence(Qt::Key_Escape)});
}

void MainFormBase::buildControlPanel() {
    CalLabel = fixedLabel(ControlPanel, "CalLabel", QStringLiteral("Calib. File"), QRect(8, 8, 113, 17));
    // The box was made without a parent, because its const pointer is set before ControlPanel
    // exists. From here the panel owns it.
    calibrationBox->setParent(ControlPanel);
    calibrationBox->setGeometry(8, 24, 113, 21);
    calibrationBox->setEditable(true);
    // Without this, Enter in the edit field would also add the typed path to the list.
    calibrationBox->setInsertPolicy(QComboBox::NoInsert);
    calibrationBox->addItems({QStringLiteral(":AUTO:"), QStringLiteral(":NONE:")});
    calibrationBox->setEditText(QStringLiteral(":AUTO:"));
    calibrationBox->setAccessibleName(QStringLiteral("Calibration file"));
    calibrationBox->setAccessibleDescription(
        QStringLiteral("Enter the path to a calibration file, or :AUTO: to autocalibrate."));
    CalLabel->setBuddy(calibrationBox);

    Label1 = fixedLabel(ControlPanel, "Label1", QStringLiteral("Analog Range"), QRect(8, 48, 113, 17));
    RangeCombo = new QComboBox(ControlPanel);
    RangeCombo->setObjectName(QStringLiteral("RangeCombo"));
    RangeCombo->setGeometry(8, 64, 113, 21);
    for (std::string_view text : kRangeTexts)
        RangeCombo->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    RangeCombo->setAccessibleName(QStringLiteral("Analog Range"));
    Label1->setBuddy(RangeCombo);

    DiffCheck = new QCheckBox(QStringLiteral("Differential"), ControlPanel);
    DiffCheck->setObjectName(QStringLiteral("DiffCheck"));
    DiffCheck->setGeometry(8, 84, 113, 17);

    GoButton = new QPushButton(QStringLiteral("Go"), ControlPanel);
    GoButton->setObjectName(QStringLiteral("GoButton"));
    GoButton->setGeometry(8, 104, 113, 25);
    StopButton = new QPushButton(QStringLiteral("Stop"), ControlPanel);
    StopButton->setObjectName(QStringLiteral("StopButton"));
    StopButton->setGeometry(8, 136, 113, 25);
    // Set before bindKey copies the button's state, so the Escape action starts disabled too.
    StopButton->setEnabled(false);
}

void MainFormBase::buildScrollBox() {
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setAccessibleName(QStringLiteral("Channels"));
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->verticalScrollBar()->setTracking(true);
    scrollContent_ = new QWidget;
    ScrollBox1->setWidget(scrollContent_); // takes ownership
    // The viewport is watched rather than the scroll area, since its width also changes when the
    // vertical scroll bar comes or goes.
    ScrollBox1->viewport()->installEventFilter(this);

    SpacerBevel = new QFrame(scrollContent_);
    SpacerBevel->setObjectName(QStringLiteral("SpacerBevel"));
    SpacerBevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // A small placeholder until FormCreate gives it the full scroll height. Created before the row
    // panels, it lies beneath them.
    SpacerBevel->setGeometry(0, 0, 50, 50);

    VoltPanel = raisedPanel(scrollContent_, "VoltPanel");
    VoltPanel->setAccessibleName(QStringLiteral("Channel values"));
    CountPanel = raisedPanel(scrollContent_, "CountPanel");
    CountPanel->setAccessibleName(QStringLiteral("Channel bars"));
    VoltPanel->installEventFilter(this);
    CountPanel->installEventFilter(this);
    layoutScrollContent();
}

// Enter and Escape press their button from anywhere in the window, the editable combo box included, and
// only while the button is enabled.
QAction *MainFormBase::bindKey(QPushButton *button, const QList<QKeySequence> &keys) {
    auto *action = new QAction(button->text(), this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setEnabled(button->isEnabled());
    addAction(action);
    connect(action, &QAction::triggered, button, [button] {
        if (button->isEnabled())
            button->click();
    });
    // Lets eventFilter copy later changes of the button's enabled state to the action.
    button->installEventFilter(this);
    return action;
}

bool MainFormBase::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::EnabledChange) {
        if (watched == GoButton)
            goKey_->setEnabled(GoButton->isEnabled());
        else if (watched == StopButton)
            stopKey_->setEnabled(StopButton->isEnabled());
    } else if (event->type() == QEvent::Resize) {
        if (watched == ScrollBox1->viewport())
            layoutScrollContent();
        else if (watched == VoltPanel || watched == CountPanel)
            layoutRows();
    }
    // The events are only observed: they still reach the watched widget unless the base class
    // stops them.
    return QWidget::eventFilter(watched, event);
}

void MainFormBase::showCentred() {
    // Shifts the window by the distance between the two centres. On a 1920x1080 area, a frameless
    // 512x268 window at (0, 0) has its centre at (255, 133) and the area at (959, 539), so it
    // moves to (704, 406).
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - frameGeometry().center() + pos());
    show();
}

// The channel indexes the rows unchecked, so it must be in range and FormCreate must have built
// the rows. The text is assembled in a member string, whose storage is reused from call to call.
void MainFormBase::writeRow(int channel, double volts, int decimals, std::string_view suffix) {
    rowText_.assign("Ch ");
    rowText_.append(std::to_string(channel));
    rowText_.append(": ");
    appendVoltsText(rowText_, volts, decimals, DecimalSeparator());
    rowText_.append(suffix);
    ChannelBars[channel]->setValue(voltsToBar(volts));
    ChannelLabels[channel]->setTextUtf8(rowText_);
}

void MainFormBase::resizeEvent(QResizeEvent *event) {
    layoutWindow();
    QWidget::resizeEvent(event);
}

// The control panel keeps its width at the left; the scroll box takes the rest.
void MainFormBase::layoutWindow() {
    ControlPanel->setGeometry(0, 0, ControlPanelWidth, height());
    ScrollBox1->setGeometry(ControlPanelWidth, 0, std::max(0, width() - ControlPanelWidth), height());
}

void MainFormBase::changeEvent(QEvent *event) {
    // Rows already on screen keep the old separator until writeRow next runs for them.
    if (event->type() == QEvent::LocaleChange)
        readDecimalSeparator();
    QWidget::changeEvent(event);
}

// The bevel alone sets the scroll range; the two row panels fill its height, side by side.
void MainFormBase::layoutScrollContent() {
    const int width = ScrollBox1->viewport()->width();
    // QRect's bottom is the last row of pixels inside, hence the + 1: a bevel 1090 high at top 0
    // has bottom 1089.
    const int height = SpacerBevel->geometry().bottom() + 1;
    scrollContent_->resize(width, height);
    VoltPanel->setGeometry(0, 0, VoltPanelWidth, height);
    CountPanel->setGeometry(VoltPanelWidth, 0, std::max(0, width - VoltPanelWidth), height);
    layoutRows();
}

// Rows stack from the top of each panel in channel order, full inner width; hidden rows leave the stack.
void MainFormBase::layoutRows() {
    const QRect voltInside = VoltPanel->contentsRect();
    const QRect countInside = CountPanel->contentsRect();
    int top = voltInside.top();
    for (std::size_t c = 0; c < ChannelLabels.size(); ++c) {
        // isHidden rather than !isVisible: before the window is shown no row is visible, yet those
        // not explicitly hidden must still be placed.
        if (ChannelLabels[c]->isHidden())
            continue;
        const int h = rowHeights_[c];
        ChannelLabels[c]->setGeometry(voltInside.left(), top, voltInside.width(), h);
        ChannelBars[c]->setGeometry(countInside.left(), top, countInside.width(), h);
        top += h;
    }
}

// Must be called from the derived constructor, not the base one: it calls virtual functions, and
// configByte19 has no body until the derived class is in place.
void MainFormBase::FormCreate() {
    if (!ChooseDevice(this, DeviceIndex)) {
        // Nothing more is built and the device is not called again; the program ends when its loop runs.
        terminated_ = true;
        // Queued because quit() has no effect before the event loop is running.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    // Until the loop below has filled them, the entries are null and layoutRows would dereference
    // them, so no row layout may run in between.
    ChannelLabels.assign(kChannelCount, nullptr);
    ChannelBars.assign(kChannelCount, nullptr);
    // 64 rows of 17 pixels take 1088, and the panel's one-pixel frame at top and bottom brings
    // that to 1090.
    SpacerBevel->resize(SpacerBevel->width(), ScrollRange);
    for (int c = 0; c < kChannelCount; ++c) {
        auto *label = new ChannelLabel(VoltPanel);
        label->setObjectName(QStringLiteral("ChannelLabel%1").arg(c));
        label->setText(QStringLiteral("Ch %1").arg(c));
        ChannelLabels[c] = label;
        auto *bar = new ChannelBar(c, CountPanel);
        bar->setObjectName(QStringLiteral("ChannelBar%1").arg(c));
        ChannelBars[c] = bar;
    }
    layoutScrollContent();

    if (ADC_QueryCal(DeviceIndex) != 0) {
        CalLabel->hide();
        calibrationBox->hide();
    }
    afterCalibrationCheck();
    {
        const QSignalBlocker quiet(RangeCombo); // selecting in code is no change by the user
        RangeCombo->setCurrentIndex(0);
    }
    // Called directly because the signal was blocked, and index 0 was already current anyway. It
    // must precede ADC_SetConfig so that the block goes out with its range codes filled.
    RangeComboChange();
    // The range fill stops at byte 15, so it leaves these bytes alone on later changes.
    ADCConfig[16] = 0;
    ADCConfig[17] = 5;
    ADCConfig[19] = configByte19();
    std::uint32_t size = kConfigBlockSize;
    ADC_SetConfig(DeviceIndex, ADCConfig.data(), &size);
}

void MainFormBase::RangeComboChange() {
    const RangeCode code = rangeCode(RangeCombo->currentIndex(), DiffCheck->isChecked());
    // One code goes to all 16 bytes; afterRangeCodes may then adjust them, and the bars are scaled
    // from the result.
    std::fill_n(ADCConfig.begin(), 16, code);
    afterRangeCodes();
    // Four neighbouring channels share a byte: channel 5 reads byte 1 and channel 63 byte 15. With
    // no rows built, the loop does nothing.
    for (int c = 0; c < static_cast<int>(ChannelBars.size()); ++c)
        applyBarScale(*ChannelBars[c], ADCConfig[c / 4], c);

    const bool differential = DiffCheck->isChecked();
    for (int c = UpperRowsFrom; c < static_cast<int>(ChannelLabels.size()); ++c) {
        if (upperRows_ == UpperRows::Collapse) {
            // In differential wiring the 32 upper rows shrink to one pixel each, so the stack is
            // 32 * 17 + 32 = 576 pixels high. The scroll range stays as it was, because it comes
            // from the bevel.
            rowHeights_[c] = differential ? CollapsedRowHeight : RowHeight;
        } else {
            ChannelLabels[c]->setVisible(!differential);
            ChannelBars[c]->setVisible(!differential);
        }
    }
    // Neither the new heights nor the hidden rows move anything until the rows are stacked again.
    layoutRows();
}

} // namespace voltview
