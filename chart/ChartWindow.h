// The chart of a run in a window of its own, beside the main window, which it leaves as it is: the lanes,
// a row of controls (the spans, Pause, the scale, the channels shown, the statistics, export), a key for
// each, and a table of each channel's statistics since Go that copies as text.
#pragma once

#include "chart/ChartView.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QPushButton;
class QTableWidget;

namespace voltview {

class ChartWindow : public QWidget {
    Q_OBJECT

public:
    // A top-level window on `feed`; `parent` only owns it.
    explicit ChartWindow(ChartFeed &feed, QWidget *parent = nullptr);

    ChartView *view() const { return view_; }
    QTableWidget *statisticsTable() const { return statistics_; }
    QPushButton *pauseButton() const { return pauseButton_; }

    // Saves the visible chart: PNG at the screen's pixel density, or SVG (by the name's suffix). Returns
    // whether the file was written.
    bool exportTo(const QString &path);
    // The statistics table as tab-separated text, a header line first.
    QString statisticsText() const;
    // Ctrl+C: the table when it has the focus, otherwise the visible span as CSV.
    void copy();

private:
    QPushButton *addButton(const QString &text, const char *name);
    void addKey(const QKeySequence &key, const std::function<void()> &action);
    void showView();
    void chooseChannels();
    void chooseExport();
    void refreshStatistics();

    ChartFeed &feed_;
    ChartView *view_ = nullptr;
    QButtonGroup *spans_ = nullptr;
    QPushButton *pauseButton_ = nullptr;
    QPushButton *fitButton_ = nullptr;
    QPushButton *statisticsButton_ = nullptr;
    QTableWidget *statistics_ = nullptr;
    QTimer statisticsTimer_;
};

} // namespace voltview
