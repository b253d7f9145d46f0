// What the row panels tell a screen reader.

#include "core/Ranges.h"
#include "tests/window/rows/RowTestSupport.h"
#include "window/rows/RowAccessibility.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace rowtests {
namespace {

// ---- Accessibility ----

TEST(RowAccessibility, ReadAsOneLabelAndOneProgressBarPerRow) {
    RowPacer pacer;
    QWidget window;
    useWindowFont(window);
    window.resize(210, 1100);
    auto *texts = new ChannelTexts(pacer, RowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    texts->setAccessibleName(QStringLiteral("Channel values"));
    auto *bars = new ChannelBars(pacer, RowHeight, &window);
    bars->setGeometry(96, 0, 104, 1090);
    voltview::installChannelRowAccessibility(); // again: harmless
    texts->setText(5, QStringLiteral("Ch 5: 1.250"));
    ChannelBars::Bar bar = bars->bar(5);
    // The scale goes on before the value, because applying it resets the bar to its channel
    // number, here 5. This code gives limits of -5000..5000, so 1250 is then held unclamped.
    voltview::applyBarScale(bar, voltview::rangeCode(3, false), 5);
    bar.setValue(1250);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface *textPanel = QAccessible::queryAccessibleInterface(texts);
    ASSERT_NE(textPanel, nullptr);
    EXPECT_EQ(textPanel->role(), QAccessible::Border) << "as the plain frame it replaces";
    EXPECT_EQ(textPanel->text(QAccessible::Name), QStringLiteral("Channel values"));
    ASSERT_EQ(textPanel->childCount(), 64);
    QAccessibleInterface *text = textPanel->child(5);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(textPanel->child(5), text) << "one interface per row";
    EXPECT_EQ(textPanel->indexOfChild(text), 5);
    EXPECT_EQ(text->parent(), textPanel);
    EXPECT_EQ(text->role(), QAccessible::StaticText);
    EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Ch 5: 1.250"));
    // The interface fetched before this change must give the new text, so it has to read the
    // panel's current state, not a copy. Nothing settles the pacer in between: the name doesn't
    // wait for the repaint.
    texts->setText(5, QStringLiteral("Ch 5: 1.500"));
    EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Ch 5: 1.500"));
    // Rows start one pixel inside the panel and are 17 high, so row 5 begins at y = 1 + 85 = 86.
    // The width is the panel's 96 less a pixel on either side. Accessibility rectangles are in
    // screen coordinates, hence the mapping.
    EXPECT_EQ(text->rect(), QRect(texts->mapToGlobal(QPoint(1, 1 + 17 * 5)), QSize(94, 17)));
    EXPECT_FALSE(text->state().invisible);
    EXPECT_EQ(text->window(), window.windowHandle());
    EXPECT_EQ(textPanel->childAt(text->rect().center().x(), text->rect().center().y()), text);

    QAccessibleInterface *barPanel = QAccessible::queryAccessibleInterface(bars);
    ASSERT_NE(barPanel, nullptr);
    ASSERT_EQ(barPanel->childCount(), 64);
    QAccessibleInterface *value = barPanel->child(5);
    ASSERT_NE(value, nullptr);
    // Both interfaces stand for row 5, so a lookup that compared row numbers alone would wrongly
    // answer 5 here.
    EXPECT_EQ(barPanel->indexOfChild(text), -1) << "a row of the other panel";
    EXPECT_EQ(value->role(), QAccessible::ProgressBar);
    EXPECT_EQ(value->text(QAccessible::Name), QStringLiteral("Channel 5"));
    EXPECT_EQ(value->rect(), QRect(bars->mapToGlobal(QPoint(1, 1 + 17 * 5)), QSize(102, 17)));
    ASSERT_NE(value->valueInterface(), nullptr);
    EXPECT_EQ(value->valueInterface()->currentValue().toInt(), 1250);
    EXPECT_EQ(value->valueInterface()->minimumValue().toInt(), -5000);
    EXPECT_EQ(value->valueInterface()->maximumValue().toInt(), 5000);
    // Beyond the maximum, so the bar holds 5000, and both the number and its text form must report
    // the held value.
    bar.setValue(99999);
    EXPECT_EQ(value->valueInterface()->currentValue().toInt(), 5000);
    EXPECT_EQ(value->text(QAccessible::Value), QStringLiteral("5000"));
    // Valid rows are 0..63; these two indexes lie just outside either end.
    EXPECT_EQ(barPanel->child(64), nullptr);
    EXPECT_EQ(barPanel->child(-1), nullptr);

    // Collapsing is checked before hiding, since a hidden row's rectangle is empty and would no
    // longer show the height.
    bars->setRowHeight(5, 1);
    EXPECT_EQ(value->rect().height(), 1) << "a collapsed row reads as collapsed";
    bars->setRowHidden(5, true);
    EXPECT_TRUE(value->state().invisible);
    EXPECT_TRUE(value->rect().isEmpty());
    // Row 5 of the text panel was never hidden itself, so only the window's hiding can make it
    // read as invisible.
    window.hide();
    EXPECT_TRUE(text->state().invisible) << "a hidden window shows no row";
    EXPECT_TRUE(text->rect().isEmpty());
}

TEST(RowAccessibility, RowInterfacesGoWithTheirPanel) {
    RowPacer pacer;
    auto *texts = new ChannelTexts(pacer, RowHeight);
    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(texts);
    ASSERT_NE(panel, nullptr);
    // The id is kept instead of the pointer, which would dangle once the panel is deleted; an id
    // can still be looked up and then yields null.
    const QAccessible::Id row = QAccessible::uniqueId(panel->child(3));
    ASSERT_NE(QAccessible::accessibleInterface(row), nullptr);
    delete texts;
    EXPECT_EQ(QAccessible::accessibleInterface(row), nullptr);
}

// Globals, because Qt takes the update handler as a plain function pointer, which can't carry
// state. The test clears both lists before it installs the handler.
std::vector<QAccessible::Event> announced;
std::vector<int> announcedRows;
void recordAnnouncement(QAccessibleEvent *event) {
    announced.push_back(event->type());
    // Events without an interface, or whose interface has no parent, add no row, so this list can
    // be shorter than the list of types.
    if (QAccessibleInterface *row = event->accessibleInterface();
        row != nullptr && row->parent() != nullptr) {
        announcedRows.push_back(row->parent()->indexOfChild(row));
    }
}

// Under a platform with an accessibility bridge and a listening screen reader
// (xcb with AT-SPI) QAccessible::isActive() is true and the events reach the
// update handler: ctest runs these tests there too (channel_row_accessibility),
// and says so in EXPECT_ACCESSIBILITY_BRIDGE. Qt 6.4 has no public way to turn
// accessibility on without a bridge (QAccessible::setActive() only tells its
// observers), so the offscreen platform shows the inactive side alone: nothing
// is queued for a change that nobody sees or hears.
TEST(RowAccessibility, ChangesAreAnnouncedOncePerFrameWhileAccessibilityIsActive) {
    RowPacer pacer;
    QWidget window;
    auto *texts = new ChannelTexts(pacer, RowHeight, &window);
    auto *bars = new ChannelBars(pacer, RowHeight, &window);
    bars->setGeometry(0, 0, 104, 1090);
    // With an inner width of 100 pixels, 100 units make one pixel, so the values 10, 20 and 30 set
    // below leave the fill empty.
    bars->setMaximum(5, 10000);
    // Setup changes are worked off first, so that neither the lists nor the pending checks below
    // pick them up.
    settle(pacer);
    announced.clear();
    announcedRows.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(recordAnnouncement);
    QAccessible::isActive(); // brings up the platform's bridge, which may turn active once the loop runs
    settle(pacer);
    // The wait's result is dropped because the state is read afresh below; offscreen, waiting
    // would only cost the full five seconds.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        (void)QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
    }
    const bool bridge = QAccessible::isActive();
    if (!bridge) {
        std::printf("[   NOTE   ] no active accessibility bridge here: announcements are not observed\n");
    }
    // With this variable set, a missing bridge fails the test, so a run meant to cover the
    // announcements can't pass on the inactive side alone.
    if (qEnvironmentVariableIsSet("EXPECT_ACCESSIBILITY_BRIDGE")) {
        ASSERT_TRUE(bridge) << "the accessibility bridge never turned active";
    }

    bars->setValue(5, 10); // no visible change (0.1 px), but a new value to announce
    EXPECT_EQ(pacer.hasPendingPaints(), bridge) << "queued for its announcement alone while someone listens";
    // A second value before the frame ends: 10 and then 20 must give one announcement, not two.
    bars->setValue(5, 20);
    texts->setText(5, QStringLiteral("Ch 5: 0.020"));
    // Holds with or without a bridge, since the new text has to be painted anyway.
    EXPECT_TRUE(pacer.hasPendingPaints());
    settle(pacer);
    EXPECT_FALSE(pacer.hasPendingPaints());
    if (bridge) {
        const auto count = [](QAccessible::Event type) {
            return std::count(announced.begin(), announced.end(), type);
        };
        EXPECT_EQ(count(QAccessible::ValueChanged), 1);
        EXPECT_EQ(count(QAccessible::NameChanged), 1);
        // One value event and one name event, both from row 5. The order of the two panels is left
        // open.
        EXPECT_EQ(announcedRows, (std::vector<int>{5, 5}));
    }

    QAccessible::installUpdateHandler(previous);
    announced.clear();
    // Asked again, since the expectation depends on whether anyone listens at this moment.
    if (!QAccessible::isActive()) {
        bars->setValue(5, 30);
        EXPECT_FALSE(pacer.hasPendingPaints()) << "nothing is queued for a change nobody sees or hears";
    }
}

} // namespace
} // namespace rowtests
