/*
 * Builds a separate chart window around one ChartView, with a tool bar, keyboard shortcuts and a
 * statistics table. Buttons and keys act on the view or the feed, and the view's viewChanged
 * signal comes back through showView, which sets the controls from the view, so the view holds the
 * true state of span, pause and fit. The table is a text copy of the feed's figures:
 * refreshStatistics fills it, on a timer while the table is switched on, and statisticsText reads
 * only its cells. Export and the CSV copy have the view refresh before they read from it.
 */
#include "chart/ChartWindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace voltview {

namespace {

constexpr int StatisticsEveryMs = 500;
// The index ties three things together: it is the button's id, the number given to
// ChartView::setSpan, and the digit key less one. "10 min" at index 3 is therefore span 3 on key
// 4, so a change of order here has to match the view's own spans.
const QStringList SpanTexts{QStringLiteral("1 s"),    QStringLiteral("10 s"), QStringLiteral("1 min"),
                            QStringLiteral("10 min"), QStringLiteral("1 h"),  QStringLiteral("All")};
// Same order as the cells built in refreshStatistics; the length also sets the table's column
// count.
const QStringList StatisticsHeaders{QStringLiteral("Channel"), QStringLiteral("Minimum"),
                                    QStringLiteral("Maximum"), QStringLiteral("Mean"),
                                    QStringLiteral("RMS"),     QStringLiteral("Peak-to-peak"),
                                    QStringLiteral("Scans")};

QString volts(double v) {
    return QString::number(v, 'f', 4);
}

} // namespace

ChartWindow::ChartWindow(ChartFeed &feed, QWidget *parent) : QWidget(parent, Qt::Window), feed_(feed) {
    setObjectName(QStringLiteral("ChartWindow"));
    setWindowTitle(QStringLiteral("Chart"));
    // Closing only hides the window, so the span, the pause state and the chosen channels are
    // still there when it is shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);

    // A tool bar: what does not fit a narrow window (or a large scale) goes behind its extension button.
    auto *controls = new QToolBar(this);
    controls->setObjectName(QStringLiteral("ChartControls"));
    controls->setAccessibleName(QStringLiteral("Chart controls"));
    spans_ = new QButtonGroup(this);
    // With an exclusive group, showView only has to check the current span's button; the group
    // unchecks the previous one.
    spans_->setExclusive(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(controls);
    const auto add = [&](QPushButton *button) { controls->addWidget(button); };
    for (int i = 0; i < SpanTexts.size(); ++i) {
        QPushButton *button = addButton(SpanTexts[i], "SpanButton");
        // Replaces the shared name from addButton with one counted from 1, so id 0 is SpanButton1.
        button->setObjectName(QStringLiteral("SpanButton%1").arg(i + 1));
        button->setCheckable(true);
        spans_->addButton(button, i);
        add(button);
    }
    pauseButton_ = addButton(QStringLiteral("Pause"), "PauseButton");
    fitButton_ = addButton(QStringLiteral("Fit"), "FitButton");
    fitButton_->setCheckable(true);
    QPushButton *channels = addButton(QStringLiteral("Channels..."), "ChannelsButton");
    statisticsButton_ = addButton(QStringLiteral("Statistics"), "StatisticsButton");
    statisticsButton_->setCheckable(true);
    QPushButton *reset = addButton(QStringLiteral("Reset Statistics"), "ResetStatisticsButton");
    QPushButton *exportButton = addButton(QStringLiteral("Export..."), "ExportButton");
    for (QPushButton *b : {pauseButton_, fitButton_, channels, statisticsButton_, reset, exportButton})
        add(b);

    view_ = new ChartView(feed_, this);
    // The view and the table have the same stretch, so they share the height while the table is
    // visible; hidden, it leaves all of it to the view.
    layout->addWidget(view_, 1);
    statistics_ = new QTableWidget(0, static_cast<int>(StatisticsHeaders.size()), this);
    statistics_->setObjectName(QStringLiteral("StatisticsTable"));
    statistics_->setAccessibleName(QStringLiteral("Statistics"));
    statistics_->setHorizontalHeaderLabels(StatisticsHeaders);
    statistics_->verticalHeader()->hide();
    statistics_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statistics_->hide();
    layout->addWidget(statistics_, 1);

    // idClicked comes from clicks alone, so showView can check a button without setting the span a
    // second time.
    connect(spans_, &QButtonGroup::idClicked, view_, &ChartView::setSpan);
    connect(pauseButton_, &QPushButton::clicked, this, [this] { view_->setPaused(!view_->isPaused()); });
    connect(fitButton_, &QPushButton::toggled, view_, &ChartView::setFitted);
    connect(channels, &QPushButton::clicked, this, &ChartWindow::chooseChannels);
    // Uses toggled rather than clicked so that the T key, which toggles the button, takes the same
    // path. The table is filled at once because the first timeout comes a full interval later.
    connect(statisticsButton_, &QPushButton::toggled, this, [this](bool on) {
        statistics_->setVisible(on);
        if (on) {
            refreshStatistics();
            statisticsTimer_.start();
        } else {
            statisticsTimer_.stop();
        }
    });
    // Refreshing here shows the reset at once instead of at the next timeout.
    connect(reset, &QPushButton::clicked, this, [this] {
        feed_.resetStatistics();
        refreshStatistics();
        view_->update();
    });
    connect(exportButton, &QPushButton::clicked, this, &ChartWindow::chooseExport);
    connect(view_, &ChartView::viewChanged, this, &ChartWindow::showView);
    statisticsTimer_.setInterval(StatisticsEveryMs);
    connect(&statisticsTimer_, &QTimer::timeout, this, &ChartWindow::refreshStatistics);

    // The digit key codes are consecutive, so Key_1 + i gives keys 1 to 6 for the six spans.
    for (int i = 0; i < SpanTexts.size(); ++i)
        addKey(QKeySequence(Qt::Key_1 + i), [this, i] { view_->setSpan(i); });
    // Plus shares a key with the equals sign on many layouts; taking both lets that key zoom in
    // without Shift.
    for (const QKeySequence &k : {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)})
        addKey(k, [this] { view_->zoom(1); });
    addKey(QKeySequence(Qt::Key_Minus), [this] { view_->zoom(-1); });
    addKey(QKeySequence(Qt::Key_Space), [this] { view_->setPaused(!view_->isPaused()); });
    addKey(QKeySequence(Qt::Key_Left), [this] { view_->scroll(-1); });
    addKey(QKeySequence(Qt::Key_Right), [this] { view_->scroll(1); });
    addKey(QKeySequence(Qt::Key_End), [this] { view_->setPaused(false); });
    // Goes through the button, whose toggled signal then sets the view, so the button and the view
    // change together.
    addKey(QKeySequence(Qt::Key_F), [this] { fitButton_->toggle(); });
    addKey(QKeySequence(Qt::Key_T), [this] { statisticsButton_->toggle(); });
    addKey(QKeySequence(Qt::Key_L), [this] { chooseChannels(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
        feed_.resetStatistics();
        refreshStatistics();
    });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_C), [this] { copy(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { chooseExport(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { close(); });

    // Sets the controls from the view's starting state, since no viewChanged signal has reached
    // them yet.
    showView();
    // Centred on the screen with room for its frame, at any scale.
    QRect area(0, 0, 900, 600);
    if (const QScreen *s = screen())
        area = s->availableGeometry();
    // At most nine tenths of the available area in each direction: 800 x 600 gives 720 x 540,
    // while 1920 x 1080 keeps the full 900 x 600.
    const QSize size = QSize(900, 600).boundedTo(area.size() * 9 / 10);
    resize(size);
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

// Creates a button that takes focus by Tab but not by a click. A click on a control thus leaves
// the focus in the statistics table, which copy checks to decide what goes to the clipboard. The
// name has to be Latin-1.
QPushButton *ChartWindow::addButton(const QString &text, const char *name) {
    auto *button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setFocusPolicy(Qt::TabFocus);
    button->setAutoDefault(false);
    return button;
}

// Binds a key through an action on this window. The window context makes it work whichever child
// has the focus, but not while another top-level window is active. The shortcut takes effect only
// once addAction has attached the action to the widget.
void ChartWindow::addKey(const QKeySequence &key, const std::function<void()> &action) {
    auto *a = new QAction(this);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, action);
    addAction(a);
}

void ChartWindow::showView() {
    // An id without a button gives null, and the checked button then stays as it was.
    if (QAbstractButton *b = spans_->button(view_->span()))
        b->setChecked(true);
    pauseButton_->setText(view_->isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // A change here emits toggled and so calls setFitted, but with the value the view already
    // holds.
    if (fitButton_->isChecked() != view_->fitted())
        fitButton_->setChecked(view_->fitted());
}

// Runs a modal dialog with one row per channel, where the row number is the channel number. Cancel
// leaves the view untouched.
void ChartWindow::chooseChannels() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ChannelsDialog"));
    dialog.setWindowTitle(QStringLiteral("Channels"));
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("ChannelList"));
    // A copy taken before the dialog opens. The bitset's test and set throw beyond bit 63, so the
    // feed may offer at most 64 channels.
    const std::bitset<64> shown = view_->shownChannels();
    for (int ch = 0; ch < feed_.channels(); ++ch) {
        auto *item = new QListWidgetItem(QStringLiteral("Ch %1").arg(ch), list);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(shown.test(static_cast<std::size_t>(ch)) ? Qt::Checked : Qt::Unchecked);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Channels this wiring lacks keep their choice for a later run; at least one lane stays.
    std::bitset<64> chosen = shown;
    bool any = false;
    // Goes by the rows made when the dialog opened, not by the feed's present channel count.
    for (int ch = 0; ch < list->count(); ++ch) {
        const bool on = list->item(ch)->checkState() == Qt::Checked;
        chosen.set(static_cast<std::size_t>(ch), on);
        any = any || on;
    }
    // Only listed rows count towards any, so unchecking all of them discards the whole choice,
    // even if the bit of an unlisted channel is set.
    if (any)
        view_->setShownChannels(chosen);
}

void ChartWindow::chooseExport() {
    QFileDialog dialog(this, QStringLiteral("Export Chart"));
    dialog.setObjectName(QStringLiteral("ExportFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({QStringLiteral("PNG (*.png)"), QStringLiteral("SVG (*.svg)")});
    // A name typed without a suffix gets .png and is therefore written as PNG, because exportTo
    // looks at the name and not at the chosen filter.
    dialog.setDefaultSuffix(QStringLiteral("png"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString path = dialog.selectedFiles().constFirst();
    if (!exportTo(path))
        QMessageBox::warning(this, QStringLiteral("Export"), QStringLiteral("Could not write %1.").arg(path));
}

// Only a .svg suffix, in upper or lower case, selects vector output. Any other name gets PNG data,
// because the format is passed to save explicitly.
bool ChartWindow::exportTo(const QString &path) {
    view_->refresh();
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setFileName(path);
        // Size and view box both match the widget, so one painter unit in renderVector is one
        // widget pixel.
        svg.setSize(view_->size());
        svg.setViewBox(view_->rect());
        svg.setTitle(QStringLiteral("Chart"));
        QPainter painter;
        // Fails when the file cannot be opened, which chooseExport then reports to the user.
        if (!painter.begin(&svg))
            return false;
        view_->renderVector(painter);
        return painter.end();
    }
    return view_->grab().save(path, "PNG");
}

// Gives the figures as of the last refresh. Before the first one the table has no rows, and the
// result is the header line alone. Empty cells still get their tab, which keeps the columns
// aligned.
QString ChartWindow::statisticsText() const {
    QString text = StatisticsHeaders.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int row = 0; row < statistics_->rowCount(); ++row) {
        QStringList cells;
        for (int col = 0; col < statistics_->columnCount(); ++col)
            cells << (statistics_->item(row, col) ? statistics_->item(row, col)->text() : QString());
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void ChartWindow::copy() {
    // Both conditions matter: a visible table without the focus leaves Ctrl+C to the chart's CSV.
    if (statistics_->isVisible() && statistics_->hasFocus()) {
        QApplication::clipboard()->setText(statisticsText());
        return;
    }
    view_->refresh();
    QApplication::clipboard()->setText(view_->visibleCsv());
}

// Updates the table in place, with row number equal to channel number. Existing items are reused,
// so the selection and scroll position survive the periodic refresh; rows beyond the present
// channel count are removed.
void ChartWindow::refreshStatistics() {
    statistics_->setRowCount(feed_.channels());
    for (int ch = 0; ch < feed_.channels(); ++ch) {
        const ChannelFigures s = feed_.statistics(ch);
        // A channel without scans gets blank figures, not zeros that would look like measurements,
        // and "0" in the last column.
        const QStringList cells{QStringLiteral("Ch %1").arg(ch),
                                s.scans ? volts(s.minimum) : QString(),
                                s.scans ? volts(s.maximum) : QString(),
                                s.scans ? volts(s.mean) : QString(),
                                s.scans ? volts(s.rms) : QString(),
                                s.scans ? volts(s.peakToPeak) : QString(),
                                QString::number(s.scans)};
        for (int col = 0; col < cells.size(); ++col) {
            QTableWidgetItem *item = statistics_->item(ch, col);
            if (!item) {
                item = new QTableWidgetItem;
                // The table takes ownership of the item, so it is created once per cell.
                statistics_->setItem(ch, col, item);
            }
            // Setting a text signals a change even when it is equal, so unchanged cells are left
            // alone.
            if (item->text() != cells[col])
                item->setText(cells[col]);
        }
    }
}

} // namespace voltview
