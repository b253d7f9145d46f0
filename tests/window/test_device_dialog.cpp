/*
 * Checks which device ids are accepted, how the device dialog lists and refuses slots, and how
 * chooseDevice() ends. A case writes its answers into fake_kalvex::script(), runs the code, then
 * compares the dialog's widgets and the queries recorded in fake_kalvex::calls(). Some tests build
 * a DeviceDialog directly, which scans on construction. Others call chooseDevice(), which may
 * block in the dialog's modal loop, so a ModalDriver must be created beforehand to act from inside
 * that loop. Script and call record are shared by all tests, so the fixture resets them around
 * each test and looping tests reset them again for each case.
 */
#include "tests/fakes/FakeKalvex.h"
#include "window/DeviceDialog.h"

#include <QApplication>
#include <QFrame>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace voltview;
using fake_kalvex::DeviceAnswer;

namespace {

// Compared with the memo's whole text, so any change of wording in the dialog has to be made here
// as well.
const QString PickOne = QStringLiteral("Select the device you want to work with and click Go.");
// Expected whenever no slot is usable, which includes a scan that found devices but accepted none
// of them.
const QString NoneFound =
    QStringLiteral("No compatible devices found; your device may not be installed, or may "
                   "not be installed properly. Click Redetect to check again.");

QString absent(int slot) {
    return QString::number(slot) + QStringLiteral(": <no device at this index>");
}
// An empty name leaves two spaces after the colon, as in "3:  <not for this sample>"; the expected
// rows in the scan test rely on that.
QString refused(int slot, const QString &name) {
    return QString::number(slot) + QStringLiteral(": ") + name + QStringLiteral(" <not for this sample>");
}
QString usable(int slot, const QString &name) {
    return QString::number(slot) + QStringLiteral(": ") + name;
}

// Status and the writes flag keep their defaults. reportedSize is separate from the name's real
// length so that a case can claim a size that is shorter than the name or larger than the caller's
// buffer.
DeviceAnswer device(std::uint32_t productId, std::string name,
                    std::optional<std::uint32_t> reportedSize = {}) {
    DeviceAnswer answer;
    answer.productId = productId;
    answer.name = std::move(name);
    answer.reportedSize = reportedSize;
    return answer;
}

// With writes off, the caller's output stays as it was before the call, whatever the status says.
// silent(0) is therefore a success that delivers nothing.
DeviceAnswer silent(std::uint32_t status) {
    DeviceAnswer answer;
    answer.status = status;
    answer.writes = false;
    return answer;
}

QStringList rows(const DeviceDialog &form) {
    QStringList texts;
    for (int i = 0; i < form.deviceList()->count(); ++i)
        texts << form.deviceList()->item(i)->text();
    return texts;
}

// Reads the selection, not the current row, because the two can differ after Redetect. Returns -1
// when nothing is selected.
int selectedRow(const DeviceDialog &form) {
    const QList<QListWidgetItem *> selected = form.deviceList()->selectedItems();
    return selected.isEmpty() ? -1 : form.deviceList()->row(selected.first());
}

// The scan the dialog's creation runs: the mask, then each present slot with a defined name size.
void expectScan(std::size_t from, const std::vector<int> &present) {
    // from is the number of calls made before the scan: 0 for a dialog built directly, 1 after
    // chooseDevice() has first queried OnlyDevice.
    const std::vector<fake_kalvex::Call> &calls = fake_kalvex::calls();
    // The exact count rules out extra queries, such as one for an absent slot. It also guards the
    // indexing below, since a failed ASSERT leaves this helper, though not the calling test.
    ASSERT_EQ(calls.size(), from + 1 + present.size());
    EXPECT_EQ(calls[from].op, "GetDevices");
    for (std::size_t i = 0; i < present.size(); ++i) {
        const fake_kalvex::Call &c = calls[from + 1 + i];
        EXPECT_EQ(c.op, "QueryDeviceInfo");
        EXPECT_EQ(c.index, present[i]);
        EXPECT_TRUE(c.withName);
        // Checked for every slot because the call may report back another size; a size carried
        // over from the previous slot would show up here.
        EXPECT_EQ(c.nameSizeIn, 256u);
    }
}

// Acts on the device dialog once its exec() loop runs. A dialog the action leaves open fails the test and is
// closed, and the timer dies with the driver, so neither an unexpected dialog nor a missing one can hang the
// run or act in a later test.
class ModalDriver {
public:
    // A zero timeout fires only once an event loop runs, so the action waits until exec() is
    // spinning. If no dialog opens, nothing fires and reached() stays false.
    explicit ModalDriver(std::function<void(DeviceDialog &)> act) : act_(std::move(act)) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { drive(); });
        timer_.start(0);
    }

    bool reached() const { return reached_; }

private:
    void drive() {
        // Held through a QPointer because the action may destroy the dialog, for instance by
        // deleting its owner; the check after act_ then sees null instead of a dangling pointer.
        QPointer<DeviceDialog> form = qobject_cast<DeviceDialog *>(QApplication::activeModalWidget());
        if (!form || form->objectName() != QStringLiteral("DetectForm")) {
            ADD_FAILURE() << "no modal device dialog";
            return;
        }
        reached_ = true;
        act_(*form);
        // Without this reject(), exec() would never return and the test that called chooseDevice()
        // would hang.
        if (form && form->isVisible()) {
            ADD_FAILURE() << "the dialog is still open";
            form->reject();
        }
    }

    std::function<void(DeviceDialog &)> act_;
    QTimer timer_;
    bool reached_ = false;
};

class DeviceChoice : public ::testing::Test {
protected:
    void SetUp() override { fake_kalvex::reset(); }
    void TearDown() override { fake_kalvex::reset(); }

    // Parent of the dialogs under test. Dialogs that are locals of a test are destroyed before
    // this member, so the parent never deletes them a second time. Being a QWidget, it needs a
    // QApplication to exist already.
    QWidget owner;
};

// The ranges are 0x8045 to 0x8049 and 0x8145 to 0x8149. 0x80C7 lies in the gap between them,
// 0x18045 would pass if the id were cut to 16 bits, and 0x80008045 has the top bit set, which a
// signed comparison would treat as negative.
TEST(AcceptedProduct, TwoRangesBothEndsIncludedUnsigned) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {0x8044, false}, {0x8045, true},   {0x8047, true},      {0x8049, true},      {0x804A, false},
        {0x80C7, false}, {0x8144, false},  {0x8145, true},      {0x8149, true},      {0x814A, false},
        {0, false},      {0x18045, false}, {0x80008045, false}, {0xFFFFFFFF, false},
    };
    for (const auto &[id, accepted] : cases)
        EXPECT_EQ(isAcceptedProduct(id), accepted) << std::hex << id;
}

TEST_F(DeviceChoice, StartUpTakesTheOnlyDeviceWhenItIsAcceptedAndOtherwiseAsks) {
    struct Case {
        std::uint32_t status;
        bool writes;
        std::uint32_t productId;
        // True when the dialog must open, false when the device is taken without asking.
        bool asks;
    };
    // Ids at both ends of each range, then their neighbours just outside. The last two rows carry
    // an acceptable id, yet must ask: one because the status is non-zero, the other because the id
    // never reaches the caller.
    const Case cases[] = {
        {0, true, 0x8045, false}, {0, true, 0x8049, false}, {0, true, 0x8145, false},
        {0, true, 0x8149, false}, {0, true, 0x8044, true},  {0, true, 0x804A, true},
        {0, true, 0x8144, true},  {0, true, 0x814A, true},  {1, true, 0x8045, true},
        {0, false, 0x8045, true}, // nothing written: the id the choice sees is 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "status " << c.status << " writes " << c.writes << " id " << std::hex << c.productId);
        fake_kalvex::reset();
        fake_kalvex::script().only = device(c.productId, "AI-64 USB");
        fake_kalvex::script().only.status = c.status;
        fake_kalvex::script().only.writes = c.writes;
        // Created before chooseDevice(), which blocks while the dialog is open. In the cases that
        // don't ask, no event loop runs, so the lambda is never called and the timer goes away
        // with the driver at the end of the iteration.
        const ModalDriver driver([](DeviceDialog &form) { form.reject(); });
        const std::optional<std::int32_t> index = chooseDevice(&owner);
        EXPECT_EQ(index.has_value(), !c.asks);
        EXPECT_EQ(driver.reached(), c.asks);
        ASSERT_FALSE(fake_kalvex::calls().empty());
        const fake_kalvex::Call &first = fake_kalvex::calls().front();
        EXPECT_EQ(first.op, "QueryDeviceInfo");
        EXPECT_EQ(first.index, OnlyDevice);
        // The first query needs only the product id; names are requested later, by the dialog's
        // scan.
        EXPECT_FALSE(first.withName);
        if (c.asks) {
            // Call 0 is the OnlyDevice query, so the scan starts at 1. The default mask reports
            // slot 0 alone.
            expectScan(1, {0});
        } else {
            EXPECT_EQ(index, OnlyDevice);
            // A device taken at once must not cause a scan, so the one query is the whole record.
            EXPECT_EQ(fake_kalvex::calls().size(), 1u);
        }
    }
}

TEST_F(DeviceChoice, ScanListsEverySlotAndSaysWhetherOneIsUsable) {
    const QString longName(256, QLatin1Char('x'));
    struct Case {
        const char *what;
        std::uint32_t mask;
        std::vector<std::pair<int, DeviceAnswer>> answers;
        QStringList rows;
        // One flag per slot. Elements left out of an initializer are false, so {} means no usable
        // slot and {false, false, true} means slot 2 only.
        std::array<bool, kalvex::SlotCount> usable;
        QString memo;
        // Slots the scan must query, in ascending order; absent slots must not appear.
        std::vector<int> queried;
    };
    // In the mixed case, mask 0x2BF sets bits 0 to 5, 7 and 9: slot 6 is absent and bit 9 has no
    // row. Slot 5 writes nothing right after slot 4 returned an accepted id and "Left over", so
    // its row shows whether id and name are cleared between queries. Slot 7's name is built with
    // an explicit length to keep the NUL inside it, and the row must stop there, at "AB". In the
    // last case, a reported size of 300 must be cut to the 256 characters of longName.
    const Case cases[] = {
        {"nothing present",
         0,
         {},
         {absent(0), absent(1), absent(2), absent(3), absent(4), absent(5), absent(6), absent(7)},
         {},
         NoneFound,
         {}},
        {"only bits above slot 7",
         0xFFFFFF00,
         {},
         {absent(0), absent(1), absent(2), absent(3), absent(4), absent(5), absent(6), absent(7)},
         {},
         NoneFound,
         {}},
        {"mixed, with empty names, a NUL in a name and a slot that writes nothing",
         0x2BF,
         {{0, device(0x8045, "AI-64 USB")},
          {1, device(0x8044, "AI-64 Lite")},
          {2, device(0x8149, "")},
          {3, device(0x814A, "")},
          {4, device(0x8145, "Left over")},
          {5, silent(0)},
          {7, device(0x8146, std::string("AB\0CD", 5))}},
         {usable(0, "AI-64 USB"), refused(1, "AI-64 Lite"), "2: ", "3:  <not for this sample>",
          usable(4, "Left over"), "5:  <not for this sample>", absent(6), usable(7, "AB")},
         {true, false, true, false, true, false, false, true},
         PickOne,
         {0, 1, 2, 3, 4, 5, 7}},
        {"present but none accepted, a name shorter than the buffer says",
         0x3,
         {{0, device(0x8044, "Size cut", 4)}, {1, silent(7)}},
         {refused(0, "Size"), "1:  <not for this sample>", absent(2), absent(3), absent(4), absent(5),
          absent(6), absent(7)},
         {},
         NoneFound,
         {0, 1}},
        {"a name size beyond the buffer",
         0x4,
         {{2, device(0x8048, std::string(300, 'x'), 300)}},
         {absent(0), absent(1), usable(2, longName), absent(3), absent(4), absent(5), absent(6), absent(7)},
         {false, false, true},
         PickOne,
         {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_kalvex::reset();
        fake_kalvex::script().mask = c.mask;
        for (const auto &[slot, answer] : c.answers)
            fake_kalvex::script().perSlot[slot] = answer;
        // The constructor runs the scan, so everything can be checked without show() or exec().
        DeviceDialog form(&owner);
        EXPECT_EQ(rows(form), c.rows);
        EXPECT_EQ(form.usableSlots(), c.usable);
        EXPECT_EQ(form.statusText()->toPlainText(), c.memo);
        // Row 0 starts out selected even when its slot is absent or refused.
        EXPECT_EQ(selectedRow(form), 0);
        expectScan(0, c.queried);
    }
}

TEST_F(DeviceChoice, GoTakesOnlyASelectedUsableSlot) {
    // Slots 0 and 1 are present. Slot 0 gets an id just below the first range, while slot 1 keeps
    // the fake's default answer, which is accepted.
    fake_kalvex::script().mask = 0x3;
    fake_kalvex::script().perSlot[0].productId = 0x8044;
    DeviceDialog form(&owner);
    // finished is emitted for accept and reject alike, so a count of 0 shows the dialog has not
    // ended in either way.
    QSignalSpy finished(&form, &QDialog::finished);

    // Row 0 starts selected although its device is not accepted; the empty slot is refused too.
    for (int row : {0, 2}) {
        SCOPED_TRACE(row);
        form.deviceList()->setCurrentRow(row);
        form.goButton()->click();
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(form.selectedDevice(), -1);
        // A refused Go must leave the selection where the user put it.
        EXPECT_EQ(selectedRow(form), row);
    }

    // Redetect leaves nothing selected; a current row alone, as focus gives, does not count.
    form.deviceList()->setCurrentRow(1);
    form.redetectButton()->click();
    EXPECT_EQ(rows(form).size(), kalvex::SlotCount);
    EXPECT_EQ(selectedRow(form), -1);
    // NoUpdate moves the current index to row 1 without selecting it, which separates the two
    // notions that setCurrentRow() changes together.
    form.deviceList()->selectionModel()->setCurrentIndex(form.deviceList()->model()->index(1, 0),
                                                         QItemSelectionModel::NoUpdate);
    form.goButton()->click();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(selectedRow(form), -1);

    // The same row as before, this time selected. Go now succeeds, so the selection alone made the
    // difference.
    form.deviceList()->setCurrentRow(1);
    form.goButton()->click();
    ASSERT_EQ(finished.count(), 1);
    // The first argument of the first emission is the dialog's result code.
    EXPECT_EQ(finished.front().front().toInt(), QDialog::Accepted);
    EXPECT_EQ(form.selectedDevice(), 1);
}

TEST_F(DeviceChoice, RedetectScansAgainFromScratch) {
    DeviceDialog form(&owner);
    // Slot 0 has to start out usable, otherwise its false flag after Redetect would prove nothing
    // about old results being dropped.
    ASSERT_TRUE(form.usableSlots()[0]);
    // Drops the calls of the constructor's scan so that the one made by Redetect starts at index
    // 0.
    fake_kalvex::calls().clear();
    // Bit 7 only: slot 0 vanishes and slot 7 appears, with an id that is not accepted.
    fake_kalvex::script().mask = 0x80;
    fake_kalvex::script().perSlot[7] = device(0x8044, "Other");
    form.redetectButton()->click();
    EXPECT_EQ(rows(form), QStringList({absent(0), absent(1), absent(2), absent(3), absent(4), absent(5),
                                       absent(6), refused(7, "Other")}));
    EXPECT_EQ(form.usableSlots(), (std::array<bool, kalvex::SlotCount>{}));
    EXPECT_EQ(form.statusText()->toPlainText(), NoneFound);
    expectScan(0, {7});
}

TEST_F(DeviceChoice, GoOnAUsableSlotEndsTheChoiceWithThatSlot) {
    // A failing status on the first query forces the dialog to open.
    fake_kalvex::script().only.status = 1;
    fake_kalvex::script().mask = 0xFF;
    // Only slot 5 is usable; the others answer with the id one above the second range. A result of
    // 5 can therefore come only from the row the driver selects.
    for (int slot = 0; slot < kalvex::SlotCount; ++slot)
        fake_kalvex::script().perSlot[slot].productId = slot == 5 ? 0x8147 : 0x814A;
    // Becomes null when the dialog is destroyed, which lets the test check afterwards that
    // chooseDevice() left none behind, even though its owner is still alive.
    QPointer<DeviceDialog> dialog;
    const ModalDriver driver([&dialog](DeviceDialog &form) {
        dialog = &form;
        form.deviceList()->setCurrentRow(5);
        form.goButton()->click();
    });
    const std::optional<std::int32_t> index = chooseDevice(&owner);
    EXPECT_TRUE(driver.reached());
    EXPECT_EQ(index, 5);
    EXPECT_TRUE(dialog.isNull()) << "the dialog outlived the choice";
    expectScan(1, {0, 1, 2, 3, 4, 5, 6, 7});
}

TEST_F(DeviceChoice, ClosingTheDialogCancelsTheChoice) {
    const std::pair<const char *, std::function<void(DeviceDialog &)>> ways[] = {
        {"reject", [](DeviceDialog &form) { form.reject(); }},
        {"close box", [](DeviceDialog &form) { form.close(); }},
    };
    for (const auto &[what, closeIt] : ways) {
        SCOPED_TRACE(what);
        fake_kalvex::reset();
        // Here the first query succeeds but returns an id one above the first range, which opens
        // the dialog as well.
        fake_kalvex::script().only.productId = 0x804A;
        fake_kalvex::script().mask = 0xFF;
        QPointer<DeviceDialog> dialog;
        // A failed ASSERT inside the lambda leaves only the lambda. The dialog then stays open,
        // and ModalDriver reports and closes it.
        const ModalDriver driver([&dialog, &closeIt](DeviceDialog &form) {
            dialog = &form;
            ASSERT_EQ(selectedRow(form), 0); // a usable row is selected, yet closing cancels
            closeIt(form);
        });
        EXPECT_EQ(chooseDevice(&owner), std::nullopt);
        EXPECT_TRUE(driver.reached());
        EXPECT_TRUE(dialog.isNull()) << "the dialog outlived the choice";
        expectScan(1, {0, 1, 2, 3, 4, 5, 6, 7});
    }
}

TEST_F(DeviceChoice, OwnerDestroyedWhileAskingCancelsTheChoice) {
    fake_kalvex::script().only.status = 1;
    // On the heap because it has to die while chooseDevice() is still waiting in the modal loop.
    // Nothing may use the pointer after that call.
    auto *doomedOwner = new QWidget;
    const ModalDriver driver([doomedOwner](DeviceDialog &) { delete doomedOwner; });
    EXPECT_EQ(chooseDevice(doomedOwner), std::nullopt);
    EXPECT_TRUE(driver.reached());
    expectScan(1, {0});
}

TEST_F(DeviceChoice, EnterEscapeAndDoubleClickEndNothing) {
    DeviceDialog form(&owner);
    form.show();
    QSignalSpy finished(&form, &QDialog::finished);
    // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them separately,
    // so both are tried. The buttons are included because a focused push button in a dialog may
    // react to them.
    const std::pair<QWidget *, Qt::Key> presses[] = {
        {&form, Qt::Key_Escape},
        {form.deviceList(), Qt::Key_Escape},
        {form.statusText(), Qt::Key_Escape},
        {form.goButton(), Qt::Key_Escape},
        {&form, Qt::Key_Return},
        {form.deviceList(), Qt::Key_Return},
        {form.deviceList(), Qt::Key_Enter},
        {form.goButton(), Qt::Key_Return},
        {form.goButton(), Qt::Key_Enter},
        {form.redetectButton(), Qt::Key_Return},
    };
    for (const auto &[target, key] : presses) {
        SCOPED_TRACE(testing::Message() << target->objectName().toStdString() << " key " << std::hex << key);
        // Slot 0 is usable by default, so with row 0 selected a key that triggered Go would end
        // the dialog and raise the finished count.
        ASSERT_EQ(selectedRow(form), 0);
        QTest::keyClick(target, key);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(finished.count(), 0);
    }

    const QRect row3 = form.deviceList()->visualItemRect(form.deviceList()->item(3));
    // Item views take mouse events on their viewport, and visualItemRect() gives its rectangle in
    // viewport coordinates, so the click has to be sent there.
    QTest::mouseDClick(form.deviceList()->viewport(), Qt::LeftButton, {}, row3.center());
    // The double click still selects its row as a plain click would; it just must not act as Go.
    EXPECT_EQ(selectedRow(form), 3);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(form.selectedDevice(), -1);
}

TEST_F(DeviceChoice, LayoutKeepsButtonsRightAndMemoBelowWhenResized) {
    DeviceDialog form(&owner);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("USB Device Selection"));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.size(), QSize(376, 169));
    EXPECT_EQ(form.deviceList()->sizeHintForRow(0), 13);
    const QScreen *screen = owner.screen();
    ASSERT_NE(screen, nullptr);
    // QRect::center() rounds to whole pixels, so a small offset, summed over both axes, is
    // allowed.
    EXPECT_LE((form.geometry().center() - screen->availableGeometry().center()).manhattanLength(), 2);

    const struct {
        QWidget *widget;
        const char *name;
        // The name given to assistive technology; the panel is expected to have none.
        const char *spoken;
    } controls[] = {
        {form.buttonPanel(), "Panel1", ""},          {form.deviceList(), "DeviceList", "Devices"},
        {form.goButton(), "GoButton", "Go"},         {form.redetectButton(), "DetectButton", "Redetect"},
        {form.statusText(), "StatusMemo", "Status"},
    };
    for (const auto &c : controls) {
        EXPECT_EQ(c.widget->objectName(), QLatin1String(c.name));
        EXPECT_EQ(c.widget->accessibleName(), QLatin1String(c.spoken));
    }

    // geometry() is relative to the parent widget, so the button rectangles are fixed here while
    // panel, list and memo vary with the window size.
    const auto expectPlaces = [&form](QRect panel, QRect list, QRect memo) {
        EXPECT_EQ(form.buttonPanel()->geometry(), panel);
        EXPECT_EQ(form.goButton()->geometry(), QRect(8, 8, 73, 25));
        EXPECT_EQ(form.redetectButton()->geometry(), QRect(8, 40, 73, 25));
        EXPECT_EQ(form.deviceList()->geometry(), list);
        EXPECT_EQ(form.statusText()->geometry(), memo);
    };
    // The panel keeps its width of 89 and the memo its height of 57. At 376 by 169 the list gets
    // 376 - 89 = 287 by 169 - 57 = 112, already in place before the dialog is shown.
    expectPlaces({287, 0, 89, 112}, {0, 0, 287, 112}, {0, 112, 376, 57});

    form.show();
    form.resize(500, 300);
    // Lets pending resize and layout events through before the geometry is read.
    QCoreApplication::processEvents();
    // Stops here if the window did not get the requested size, since the expected places below
    // hold for 500 by 300 only.
    ASSERT_EQ(form.size(), QSize(500, 300));
    // The same rule at the new size: 500 - 89 = 411 wide and 300 - 57 = 243 high for the list, so
    // it takes up all the growth.
    expectPlaces({411, 0, 89, 243}, {0, 0, 411, 243}, {0, 243, 500, 57});
}

TEST_F(DeviceChoice, TabGoesFromGoThroughRedetectListAndMemoBackToGo) {
    DeviceDialog form(&owner);
    form.show();
    form.activateWindow();
    // focusWidget() can be null while no window of the application is active, and the loop below
    // sends its keys to that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.goButton()->setFocus();
    for (QWidget *next :
         {static_cast<QWidget *>(form.redetectButton()), static_cast<QWidget *>(form.deviceList()),
          static_cast<QWidget *>(form.statusText()), static_cast<QWidget *>(form.goButton())}) {
        // Each Tab goes to whichever widget holds the focus, so the steps depend on one another.
        // The memo is a QPlainTextEdit, which by default takes Tab as text; the last step passes
        // only if it hands the key on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

} // namespace
