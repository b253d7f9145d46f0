// Both programs open the chart from the rows' context menu and by Ctrl+G, in a window of its own that leaves
// the main window as it was: its geometry and every objectName the same.
#include "chart/ChartWindow.h"
#include "tests/fakes/FakeKalvex.h"
#include "voltscan/ScanWindow.h"
#include "voltstream/StreamWindow.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace voltview;

namespace {

// Every objectName under `window` but the chart's, in a stable order.
QStringList objectNames(const MainWindow &window) {
    QStringList names;
    for (const QObject *o : window.findChildren<QObject *>()) {
        bool inChart = false;
        // The walk starts at `o` itself, so the chart window is left out along with everything
        // beneath it.
        for (const QObject *up = o; up != nullptr; up = up->parent())
            inChart = inChart || qobject_cast<const ChartWindow *>(up) != nullptr;
        if (!inChart && !o->objectName().isEmpty())
            names << o->objectName();
    }
    // Sorted, so that two lists compare by content whatever the order of the children; duplicates
    // stay, so a second object of the same name would show as a difference.
    names.sort();
    return names;
}

// Returns void because the ASSERT macros need it; a fatal failure leaves only this helper, and the
// caller goes on to the other program.
void opensTheChartAndLeavesTheWindowAsItWas(MainWindow &window) {
    window.showCentred();
    window.activateWindow();
    // Ctrl+G below reaches a shortcut only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QRect geometry = window.geometry();
    const QStringList names = objectNames(window);
    EXPECT_EQ(window.chartWindow(), nullptr) << "nothing of the chart before it is asked for";
    EXPECT_FALSE(window.run().hasChartFeed());

    EXPECT_EQ(window.recordingMenu()->actions().size(), 2) << "Ctrl+R's menu as it was";
    const QList<QAction *> entries = window.rowsMenu()->actions();
    // Fatal, since the indexing below relies on it: with 4 entries, size() - 2 is the separator at
    // 2 and back() the chart's entry at 3.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0]->text(), "Record to File...");
    EXPECT_EQ(entries[1]->text(), "Stop Recording");
    EXPECT_TRUE(entries[entries.size() - 2]->isSeparator());
    EXPECT_EQ(entries.back()->text(), "Show Chart");

    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    ChartWindow *chart = window.chartWindow();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_TRUE(chart->isWindow());
    EXPECT_EQ(chart->windowTitle(), "Chart");
    EXPECT_EQ(chart->objectName(), "ChartWindow");
    EXPECT_EQ(window.geometry(), geometry);
    EXPECT_EQ(objectNames(window), names);

    // Closing must only hide the chart: the same pointer is compared and used again after the menu
    // entry is triggered.
    chart->close();
    entries.back()->trigger();
    EXPECT_EQ(window.chartWindow(), chart) << "one chart, shown again";
    EXPECT_TRUE(chart->isVisible());
    window.close();
    EXPECT_FALSE(chart->isVisible()) << "the chart closes with its window";
}

} // namespace

TEST(ChartOpening, FromTheRowsMenuAndCtrlGInBothPrograms) {
    {
        SCOPED_TRACE("voltstream");
        // Each block resets the fake before its window is built, and the first window is destroyed
        // before the second reset.
        fake_kalvex::reset();
        StreamWindow window(OnlyDevice);
        opensTheChartAndLeavesTheWindowAsItWas(window);
    }
    {
        SCOPED_TRACE("voltscan");
        fake_kalvex::reset();
        ScanWindow window(OnlyDevice);
        opensTheChartAndLeavesTheWindowAsItWas(window);
    }
}
