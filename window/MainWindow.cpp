#include "window/MainWindow.h"

#include "chart/ChartWindow.h"
#include "device/DeviceLibrary.h"
#include "recorder/ScanWriter.h"
#include "window/RecordingOptions.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <tuple>

namespace voltview {

namespace {

constexpr int ControlPanelWidth = 129;

QLabel *fixedLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(geometry);
    return label;
}

} // namespace

MainWindow::MainWindow(std::int32_t deviceIndex, const Traits &traits, QWidget *parent)
    : QWidget(parent), run_(traits.kind, deviceIndex) {
    setObjectName(QStringLiteral("MainForm"));
    // What a window on the simulated library shows is not a device's: it says so where the user looks.
    if (kalvex::deviceLibraryIsSimulated())
        baseTitle_ += QStringLiteral(" - simulated device");
    setWindowTitle(baseTitle_);
    // The layout is in pixels for an 11-pixel font; Qt scales the whole on high-density screens.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    resize(512, 268);
    readDecimalSeparator();

    buildScrollBox(traits.upperRows);
    controlPanel_ = new QFrame(this);
    controlPanel_->setObjectName(QStringLiteral("ControlPanel"));
    controlPanel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    controlPanel_->setLineWidth(1);
    buildControlPanel(traits.calibrationBoxName);

    layoutWindow();
    QWidget::setTabOrder(scrollBox_, differentialBox_);
    QWidget::setTabOrder(differentialBox_, rangeCombo_);
    QWidget::setTabOrder(rangeCombo_, calibrationBox_);
    QWidget::setTabOrder(calibrationBox_, goButton_);
    QWidget::setTabOrder(goButton_, stopButton_);

    connect(rangeCombo_, &QComboBox::currentIndexChanged, this, &MainWindow::applyRange);
    connect(differentialBox_, &QCheckBox::toggled, this, &MainWindow::applyRange);
    connect(goButton_, &QPushButton::clicked, this, [this] { go(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { stop(); });
    goKey_ = bindKey(goButton_, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    stopKey_ = bindKey(stopButton_, {QKeySequence(Qt::Key_Escape)});
    rangeCombo_->view()->installEventFilter(this);
    calibrationBox_->view()->installEventFilter(this);
    buildRecordingMenu();

    {
        const QSignalBlocker quiet(rangeCombo_); // selecting in code is no change by the user
        rangeCombo_->setCurrentIndex(0);
    }
    startUpFailures_ =
        run_.startUp(rangeCombo_->currentIndex(), differentialBox_->isChecked(), Run::FirstBlock::Send);
    if (!run_.hasCalibration()) {
        calibrationLabel_->hide();
        calibrationBox_->hide();
    }
    channelPanel_->scaleBars(run_.config().rangeCodes);
    channelPanel_->setDifferential(differentialBox_->isChecked());
}

MainWindow::~MainWindow() {
    delete chartWindow_;
}

void MainWindow::buildControlPanel(const char *calibrationBoxName) {
    calibrationLabel_ =
        fixedLabel(controlPanel_, "CalLabel", QStringLiteral("Calib. File"), QRect(8, 8, 113, 17));
    calibrationBox_ = new QComboBox(controlPanel_);
    calibrationBox_->setObjectName(QString::fromLatin1(calibrationBoxName));
    calibrationBox_->setGeometry(8, 24, 113, 21);
    calibrationBox_->setEditable(true);
    calibrationBox_->setInsertPolicy(QComboBox::NoInsert);
    calibrationBox_->addItems({QStringLiteral(":AUTO:"), QStringLiteral(":NONE:")});
    calibrationBox_->setEditText(QStringLiteral(":AUTO:"));
    calibrationBox_->setAccessibleName(QStringLiteral("Calibration file"));
    calibrationBox_->setAccessibleDescription(
        QStringLiteral("Enter the path to a calibration file, or :AUTO: to autocalibrate."));
    calibrationLabel_->setBuddy(calibrationBox_);

    rangeLabel_ = fixedLabel(controlPanel_, "Label1", QStringLiteral("Analog Range"), QRect(8, 48, 113, 17));
    rangeCombo_ = new QComboBox(controlPanel_);
    rangeCombo_->setObjectName(QStringLiteral("RangeCombo"));
    rangeCombo_->setGeometry(8, 64, 113, 21);
    for (std::string_view text : RangeTexts)
        rangeCombo_->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    rangeCombo_->setAccessibleName(QStringLiteral("Analog Range"));
    rangeLabel_->setBuddy(rangeCombo_);

    differentialBox_ = new QCheckBox(QStringLiteral("Differential"), controlPanel_);
    differentialBox_->setObjectName(QStringLiteral("DiffCheck"));
    differentialBox_->setGeometry(8, 84, 113, 17);

    goButton_ = new QPushButton(QStringLiteral("Go"), controlPanel_);
    goButton_->setObjectName(QStringLiteral("GoButton"));
    goButton_->setGeometry(8, 104, 113, 25);
    stopButton_ = new QPushButton(QStringLiteral("Stop"), controlPanel_);
    stopButton_->setObjectName(QStringLiteral("StopButton"));
    stopButton_->setGeometry(8, 136, 113, 25);
    stopButton_->setEnabled(false);
}

void MainWindow::buildScrollBox(ChannelPanel::UpperRows upperRows) {
    scrollBox_ = new QScrollArea(this);
    scrollBox_->setObjectName(QStringLiteral("ScrollBox1"));
    scrollBox_->setAccessibleName(QStringLiteral("Channels"));
    scrollBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollBox_->verticalScrollBar()->setTracking(true);
    channelPanel_ = new ChannelPanel(upperRows);
    scrollBox_->setWidget(channelPanel_); // takes ownership
    scrollBox_->viewport()->installEventFilter(this);
    channelPanel_->fitWidth(scrollBox_->viewport()->width());
}

// Enter and Escape press their button from anywhere in the window, the editable combo box included, and
// only while the button is enabled.
QAction *MainWindow::bindKey(QPushButton *button, const QList<QKeySequence> &keys) {
    auto *action = new QAction(button->text(), this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setEnabled(button->isEnabled());
    addAction(action);
    connect(action, &QAction::triggered, button, [button] {
        if (button->isEnabled())
            button->click();
    });
    button->installEventFilter(this);
    return action;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ShortcutOverride &&
        (watched == rangeCombo_->view() || watched == calibrationBox_->view())) {
        // An open drop-down list keeps every key from the window's shortcuts. Its own filter takes Enter at
        // this check, before the key itself, and closes the list without claiming the key, which the Go
        // shortcut would then take too: claimed here first, the list still sees it.
        if (static_cast<QWidget *>(watched)->isVisible())
            event->accept();
    } else if (event->type() == QEvent::EnabledChange) {
        if (watched == goButton_)
            goKey_->setEnabled(goButton_->isEnabled());
        else if (watched == stopButton_)
            stopKey_->setEnabled(stopButton_->isEnabled());
    } else if (event->type() == QEvent::Resize && watched == scrollBox_->viewport()) {
        channelPanel_->fitWidth(scrollBox_->viewport()->width());
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showCentred() {
    if (const QScreen *s = screen()) {
        create(); // the window's frame, where the platform knows it before showing
        const QRect area = s->availableGeometry();
        const QSize frame = frameGeometry().size() - size();
        // At a large scale factor the stored size may not fit: the window shrinks to the screen, whose
        // rows then scroll, rather than opening partly off it.
        resize(std::min(width(), area.width() - frame.width()),
               std::min(height(), area.height() - frame.height()));
        move(area.center() - frameGeometry().center() + pos());
        move(std::max(x(), area.left()), std::max(y(), area.top()));
    }
    show();
    if (!startUpFailures_.empty())
        QTimer::singleShot(0, this, &MainWindow::reportStartUpFailures);
}

void MainWindow::reportStartUpFailures() {
    const std::vector<DeviceFailure> failures = std::exchange(startUpFailures_, {});
    for (const DeviceFailure &failure : failures)
        warnFailure(failure);
}

void MainWindow::applyRange() {
    const bool differential = differentialBox_->isChecked();
    run_.setRange(rangeCombo_->currentIndex(), differential);
    channelPanel_->scaleBars(run_.config().rangeCodes);
    channelPanel_->setDifferential(differential);
}

std::string MainWindow::calibrationText() const {
    return calibrationBox_->currentText().toLocal8Bit().toStdString();
}

void MainWindow::buildRecordingMenu() {
    RunRecorder &recorder = run_.recorder();
    recorder.setFinishInBackground(true);
    connect(&recorder, &RunRecorder::recordingChanged, this, &MainWindow::showRecording);
    connect(&recorder, &RunRecorder::progressed, this, [this](std::uint64_t written, std::uint64_t dropped) {
        scansRecorded_ = written;
        scansDropped_ = dropped;
        showRecording();
    });
    connect(&recorder, &RunRecorder::failed, this, &MainWindow::showRecordingFailure);
    connect(&recorder, &RunRecorder::diskSpaceLow, this, &MainWindow::showRecording);
    connect(&run_, &Run::streamRestarted, this, &MainWindow::showRecording);
    recordingMenu_ = new QMenu(this);
    recordingMenu_->setObjectName(QStringLiteral("RecordingMenu"));
    recordingMenu_->setAccessibleName(QStringLiteral("Recording"));
    recordAction_ = recordingMenu_->addAction(QStringLiteral("Record to File..."), this,
                                              &MainWindow::chooseRecordingFile);
    stopRecordingAction_ =
        recordingMenu_->addAction(QStringLiteral("Stop Recording"), this, &MainWindow::stopRecording);
    stopRecordingAction_->setEnabled(false);
    // The rows' context menu: the recording entries as Ctrl+R shows them, then the chart.
    rowsMenu_ = new QMenu(this);
    rowsMenu_->setObjectName(QStringLiteral("RowsMenu"));
    rowsMenu_->setAccessibleName(QStringLiteral("Channels"));
    rowsMenu_->addActions(recordingMenu_->actions());
    rowsMenu_->addSeparator();
    QAction *chart = rowsMenu_->addAction(QStringLiteral("Show Chart"), this, &MainWindow::showChart);
    // One action for the entry and the key, a window-wide shortcut like Ctrl+R.
    chart->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    chart->setShortcutContext(Qt::WindowShortcut);
    addAction(chart);

    channelPanel_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(channelPanel_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { rowsMenu_->exec(channelPanel_->mapToGlobal(at)); });
    auto *key = new QAction(this);
    key->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    key->setShortcutContext(Qt::WindowShortcut);
    addAction(key);
    connect(key, &QAction::triggered, this,
            [this] { recordingMenu_->exec(scrollBox_->viewport()->mapToGlobal(QPoint(8, 8))); });
}

void MainWindow::showChart() {
    if (!chartWindow_)
        chartWindow_ = new ChartWindow(run_.chartFeed(), this);
    chartWindow_->show();
    chartWindow_->raise();
    chartWindow_->activateWindow();
}

void MainWindow::chooseRecordingFile() {
    QFileDialog dialog(this, QStringLiteral("Record to File"));
    dialog.setObjectName(QStringLiteral("RecordingFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Only the formats that can hold this program's scans.
    QStringList filters;
    QStringList suffixes;
    for (const auto &[format, filter, suffix] :
         {std::tuple{Format::Csv, "CSV (*.csv)", "csv"}, std::tuple{Format::Hdf5, "HDF5 (*.h5)", "h5"},
          std::tuple{Format::SigrokSession, "sigrok session (*.sr)", "sr"}}) {
        if (formatHolds(format, run_.acquisition().sampleKind())) {
            filters.append(QString::fromLatin1(filter));
            suffixes.append(QString::fromLatin1(suffix));
        }
    }
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(suffixes.constFirst());
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog, filters, suffixes](const QString &filter) {
                dialog.setDefaultSuffix(suffixes.value(std::max<qsizetype>(0, filters.indexOf(filter))));
            });
    // The choices of a long recording, below the file dialog's own.
    auto *options = new RecordingOptions(run_.kind() == ProgramKind::Stream, &dialog);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(options, grid->rowCount(), 0, 1, grid->columnCount());
    // The dialog asks before it lets an existing file be chosen.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() &&
        recordTo(dialog.selectedFiles().constFirst(), options->plan()))
        run_.setKeepGoing(options->keepGoing());
}

bool MainWindow::recordTo(const QString &path, const RecordingPlan &plan) {
    const std::optional<RecordingProblem> problem =
        run_.record(QFile::encodeName(path).toStdString(), /*replaceFirst=*/true, /*replaceAll=*/false, plan);
    if (problem)
        warnRecording(QString::fromLocal8Bit(problem->message.c_str()));
    return !problem;
}

// A restart after an overrun is a choice of the recording, and ends with it.
void MainWindow::stopRecording() {
    run_.setKeepGoing(false);
    run_.recorder().disarm();
}

void MainWindow::showGo(const GoResult &result) {
    const auto message = [&] { return QString::fromLocal8Bit(result.recording->message.c_str()); };
    switch (result.outcome) {
    case GoResult::Outcome::RecordingRefused:
        warnRecording(message());
        break;
    case GoResult::Outcome::DeviceFailed:
        break;
    case GoResult::Outcome::Started:
        scansRecorded_ = scansDropped_ = 0;
        if (restartsShown_ != 0)
            showRecording(); // the last run's restarts are not this one's
        lockControls(true);
        // A file that could not be made ends the recording, as a write error does; the run goes on.
        if (result.recording)
            showRecordingFailure(message());
        break;
    case GoResult::Outcome::RecordingRefusedAtStart:
        lockControls(true);
        stop();
        warnRecording(message());
        break;
    }
}

void MainWindow::warnRecording(const QString &message) {
    warn(QStringLiteral("Recording Error"), message);
}

// The title names the file that is recorded to, with the scans written and, at once, any dropped and a
// folder short of space.
void MainWindow::showRecording() {
    const RunRecorder &recorder = run_.recorder();
    const bool armed = recorder.isArmed();
    recordAction_->setEnabled(!armed);
    stopRecordingAction_->setEnabled(armed);
    QString title = baseTitle_;
    if (const Recording *recording = recorder.recording(); recording && recording->begun()) {
        title += QStringLiteral(" - %1: %2 scans written")
                     .arg(QFileInfo(QFile::decodeName(recording->path().c_str())).fileName())
                     .arg(scansRecorded_);
        if (scansDropped_ != 0)
            title += QStringLiteral(", %1 dropped").arg(scansDropped_);
        if (!recording->progress().diskWarning.empty())
            title += QStringLiteral(", disk space low");
    } else if (armed) {
        title += QStringLiteral(" - recording each run");
    }
    restartsShown_ = run_.restarts();
    if (restartsShown_ != 0)
        title +=
            QStringLiteral(" - %1 %2").arg(restartsShown_).arg(restartsShown_ == 1 ? "restart" : "restarts");
    setWindowTitle(title);
}

// The run goes on; the message says which file and why.
void MainWindow::showRecordingFailure(const QString &message) {
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Recording Error"), message,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::lockControls(bool acquiring) {
    calibrationBox_->setEnabled(!acquiring);
    rangeCombo_->setEnabled(!acquiring);
    goButton_->setEnabled(!acquiring);
    stopButton_->setEnabled(acquiring);
    differentialBox_->setEnabled(!acquiring);
}

void MainWindow::showVolts(int channel, double volts, int decimals, std::string_view suffix) {
    channelPanel_->showVolts(channel, volts, decimals, decimalSeparator_, suffix);
}

void MainWindow::keepVolts(const std::array<double, ChannelCount> &volts, int decimals,
                           std::string_view suffix) {
    channelPanel_->keepVolts(volts, decimals, decimalSeparator_, suffix);
}

void MainWindow::warn(const QString &caption, const QString &text) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::warnFailure(const DeviceFailure &failure) {
    warn(QString::fromStdString(failureCaption(failure)),
         QString::fromStdString(failureText(run_.kind(), failure)));
}

void MainWindow::closeForSignal(int signal) {
    closingReason_ = StopReason{Ending::Signal, signal, {}};
    close();
}

// Whatever runs is ended (a recording says why) and nothing is left pacing the device.
void MainWindow::closeEvent(QCloseEvent *event) {
    run_.shutDown(closingReason_);
    // The chart lives as long as the window it charts.
    if (chartWindow_)
        chartWindow_->close();
    QWidget::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event) {
    layoutWindow();
    QWidget::resizeEvent(event);
}

// The control panel keeps its width at the left; the scroll box takes the rest.
void MainWindow::layoutWindow() {
    controlPanel_->setGeometry(0, 0, ControlPanelWidth, height());
    scrollBox_->setGeometry(ControlPanelWidth, 0, std::max(0, width() - ControlPanelWidth), height());
}

void MainWindow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        readDecimalSeparator();
    QWidget::changeEvent(event);
}

void MainWindow::readDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    decimalSeparator_ = point.isEmpty() ? std::string(".") : point.toStdString();
}

} // namespace voltview
