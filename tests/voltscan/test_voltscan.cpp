// voltscan's window against the recording stand-in of the device library.
#include "entry/ProgramEntry.h"
#include "tests/fakes/FakeKalvex.h"
#include "tests/support/ModalAnswerer.h"
#include "voltscan/ScanWindow.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

using namespace voltview;
using fake_kalvex::calls;
using fake_kalvex::ops;
using fake_kalvex::script;

namespace {

using Ops = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Filling all 21 bytes with `code` and then overwriting bytes 16 to 20 leaves the code in the
// sixteen channel bytes only. block(8, 0xF0, 0x10) gives sixteen times 0x08, followed by 00 05 F0
// 0E 10.
Bytes block(std::uint8_t code, std::uint8_t b18, std::uint8_t b20) {
    Bytes b(21, code);
    b[16] = 0x00;
    b[17] = 0x05;
    b[18] = b18;
    b[19] = 0x0E;
    b[20] = b20;
    return b;
}

// Holds one window at a time. A test sets its script first, then calls open() or openActive(),
// then acts; the helpers below dereference form_, so they need one of those two calls before them.
class Voltscan : public testing::Test {
protected:
    // The script and the call log are shared by the whole process, so a failure scripted by one
    // test would otherwise reach the next.
    void SetUp() override { fake_kalvex::reset(); }

    ScanWindow &open() {
        // Destroys the old window before the new one is built; make_unique alone would construct
        // the second while the first still existed.
        form_.reset();
        form_ = std::make_unique<ScanWindow>(OnlyDevice);
        // Drops the start-up calls, so that calls()[0] in a test is the first call the test itself
        // caused. Anything meant to affect start-up must be scripted before open().
        calls().clear();
        return *form_;
    }

    // Shown and active, so that the window's keys reach their buttons.
    ScanWindow &openActive() {
        ScanWindow &form = open();
        form.show();
        form.activateWindow();
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function returns a reference. A key sent to a window that is not active would not reach
        // its shortcuts.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }

    QString rowText(int c) const { return form_->channelPanel()->rowText(c); }
    int barValue(int c) const { return form_->channelPanel()->barValue(c); }
    int barMinimum(int c) const { return form_->channelPanel()->barMinimum(c); }
    int barMaximum(int c) const { return form_->channelPanel()->barMaximum(c); }
    QRect labelRect(int c) const { return form_->channelPanel()->labelRect(c); }
    QRect barRect(int c) const { return form_->channelPanel()->barRect(c); }
    // A copy of the row texts as they stand now, so that a test can compare one run with a later
    // one after the rows have changed.
    std::vector<QString> texts() const {
        std::vector<QString> t;
        for (int c = 0; c < ChannelCount; ++c)
            t.push_back(rowText(c));
        return t;
    }

    std::unique_ptr<ScanWindow> form_;
};

} // namespace

TEST_F(Voltscan, StartUpChoosesTheDeviceOpensIdleAndSendsTheBlockOnce) {
    // Goes through openWindow() and not the fixture's open(), which would skip the choice of the
    // device and clear the very calls this test checks.
    const std::unique_ptr<ScanWindow> window = openWindow<ScanWindow>();
    ASSERT_TRUE(window);
    ScanWindow &form = *window;
    EXPECT_EQ(ops(), (Ops{"QueryDeviceInfo", "ADC_QueryCal", "CTR_StartOutputFreq", "ADC_SetConfig"}));
    EXPECT_EQ(calls()[0].index, OnlyDevice);
    EXPECT_FALSE(calls()[0].withName);
    EXPECT_EQ(calls()[2].hz, 0.0);
    EXPECT_EQ(calls()[2].counter, 0);
    // At start-up byte 18 and byte 20 are both zero; Go is what fills them in, with 0xF0 and 0x30
    // for single-ended wiring.
    EXPECT_EQ(calls()[3].bytes, block(0, 0x00, 0x00));
    EXPECT_EQ(calls()[3].configSize, 21u);
    for (const fake_kalvex::Call &c : calls())
        EXPECT_EQ(c.index, OnlyDevice) << c.op;
    EXPECT_EQ(form.run().session().deviceIndex(), OnlyDevice);

    const ChannelPanel &rows = *form.channelPanel();
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(rows.rowText(c), QStringLiteral("Ch %1").arg(c));
        EXPECT_EQ(rows.barMinimum(c), 0);
        EXPECT_EQ(rows.barMaximum(c), 10000);
        // Before the first reading a bar stands at its own channel number, so bar 63 shows 63 of
        // 10000.
        EXPECT_EQ(rows.barValue(c), c);
    }
    EXPECT_EQ(form.rangeCombo()->currentText(), QStringLiteral("0 to 10 Volts"));
    EXPECT_EQ(form.rangeCombo()->count(), 8);
    EXPECT_EQ(form.rangeCombo()->itemText(1), QString::fromUtf8("\u00B110 Volts"));
    EXPECT_FALSE(form.differentialBox()->isChecked());
    EXPECT_TRUE(form.goButton()->isEnabled());
    EXPECT_FALSE(form.stopButton()->isEnabled());
    EXPECT_EQ(form.calibrationBox()->currentText(), QStringLiteral(":AUTO:"));
    EXPECT_EQ(form.calibrationBox()->objectName(), QStringLiteral("CalEdit"));
    EXPECT_FALSE(form.scan().isRunning());
}

TEST_F(Voltscan, RowsStackInChannelOrderAndScrollTogether) {
    ScanWindow &form = open();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.size(), QSize(512, 268));
    EXPECT_EQ(form.controlPanel()->geometry(), QRect(0, 0, 129, 268));
    // 64 rows of 17 pixels make 1088, with one pixel above the first and one below the last. Row
    // 63 starts at 1 + 17 * 63 = 1072 and ends just before 1089.
    EXPECT_EQ(form.channelPanel()->textPanel()->height(), 1090);
    EXPECT_EQ(form.scrollBox()->widget()->height(), 1090);
    // The scroll range is the part of the content that does not fit the viewport, so the last
    // position brings the bottom of row 63 into view.
    EXPECT_EQ(form.scrollBox()->verticalScrollBar()->maximum(),
              1090 - form.scrollBox()->viewport()->height());
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(labelRect(c), QRect(1, 1 + 17 * c, 94, 17)) << c;
        EXPECT_EQ(barRect(c).top(), 1 + 17 * c) << c;
        EXPECT_EQ(barRect(c).width(), form.channelPanel()->barPanel()->width() - 2);
    }

    form.differentialBox()->setChecked(true); // rows 32..63 become 1-pixel strips below row 31
    // Row 32 keeps its place at 1 + 17 * 32 = 545, and each row after it sits one pixel lower, so
    // row 63 ends up at 576.
    for (int c = 32; c < 64; ++c)
        EXPECT_EQ(labelRect(c), QRect(1, 1 + 17 * 32 + (c - 32), 94, 1)) << c;
    // Unchecking must restore the full height of the upper rows, not only their visibility.
    form.differentialBox()->setChecked(false);
    for (int c = 32; c < 64; ++c)
        EXPECT_EQ(barRect(c).top(), 1 + 17 * c) << c;
}

TEST_F(Voltscan, RangeAndWiringRewriteTheCodesAndRescaleEveryBar) {
    ScanWindow &form = open();
    // Real key presses, so that the change arrives as a user's choice would. Three of them move
    // the list from index 0 to index 3.
    QTest::keyClick(form.rangeCombo(), Qt::Key_Down); // the user moves to "±10 Volts"
    QTest::keyClick(form.rangeCombo(), Qt::Key_Down);
    QTest::keyClick(form.rangeCombo(), Qt::Key_Down);
    EXPECT_EQ(form.rangeCombo()->currentIndex(), 3);
    form.differentialBox()->setChecked(true);
    // Reads the block anew at each call, so the same lambda shows the codes before and after the
    // later range change. Only the sixteen channel bytes are compared.
    const auto codes = [this] {
        const kalvex::ConfigBlock::Bytes b = form_->run().config().bytes();
        return Bytes(b.begin(), b.begin() + 16);
    };
    // A channel code is the range index plus 8 for differential wiring: 3 + 8 = 0x0B here, and 6 +
    // 8 = 0x0E after the next change.
    EXPECT_EQ(codes(), Bytes(16, 0x0B));
    EXPECT_EQ(form_->run().config().bytes()[18], 0x00) << "voltscan writes the channel range only at Go";
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(barMinimum(c), -5000);
        EXPECT_EQ(barMaximum(c), 5000);
        // A change of scale also puts the bars back at their channel numbers, which lie inside
        // this range.
        EXPECT_EQ(barValue(c), c);
    }
    form.rangeCombo()->setCurrentIndex(6);
    EXPECT_EQ(codes(), Bytes(16, 0x0E));
    EXPECT_EQ(barMinimum(63), 0);
    EXPECT_EQ(barMaximum(63), 1000);
    EXPECT_TRUE(calls().empty()) << "nothing is sent until Go";
}

TEST_F(Voltscan, ADeviceWithoutCalibrationHidesTheCalibrationControls) {
    // Set before open(), because the window asks about calibration while it is being constructed.
    script().queryCal = 50;
    ScanWindow &form = open();
    // isHidden() is used since the window has not been shown: isVisible() would be false for every
    // control and prove nothing.
    EXPECT_TRUE(form.calibrationBox()->isHidden());
    EXPECT_TRUE(form.calibrationLabel()->isHidden());

    // A path is put into the hidden box on purpose. If Go looked at the text and not at what the
    // device supports, an ADC_SetCal call would appear below.
    form.calibrationBox()->setEditText(QStringLiteral("/some/file.cal"));
    form.go();
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig"})) << "no calibration is loaded";
    EXPECT_FALSE(form.calibrationBox()->isEnabled());
    form.stop();
    EXPECT_TRUE(form.calibrationBox()->isEnabled());
}

TEST_F(Voltscan, GoSendsTheChannelRangeLoadsTheCalibrationAndStartsTheTimer) {
    for (const bool differential : {false, true}) {
        SCOPED_TRACE(differential);
        ScanWindow &form = openActive();
        form.differentialBox()->setChecked(differential);
        // The blanks at both ends and the accented letter would reveal any trimming or a wrong
        // conversion; the expected bytes are made with the local 8-bit encoding.
        form.calibrationBox()->setEditText(QString::fromUtf8(" /tmp/cal\u00e9.cal "));
        QTest::keyClick(&form, Qt::Key_Return);
        EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"}));
        // Wiring changes two things in the block: the channel codes go from 0 to 8 and byte 20
        // from 0x30 to 0x10. Byte 18 is 0xF0 in both cases.
        EXPECT_EQ(calls()[0].bytes, block(differential ? 8 : 0, 0xF0, differential ? 0x10 : 0x30));
        EXPECT_EQ(calls()[1].text, QString::fromUtf8(" /tmp/cal\u00e9.cal ").toLocal8Bit().toStdString())
            << "the text is passed unchanged and untrimmed";
        EXPECT_FALSE(form.calibrationBox()->isEnabled());
        EXPECT_FALSE(form.rangeCombo()->isEnabled());
        EXPECT_FALSE(form.goButton()->isEnabled());
        EXPECT_TRUE(form.stopButton()->isEnabled());
        EXPECT_FALSE(form.differentialBox()->isEnabled());
        EXPECT_TRUE(form.scan().isRunning());
        EXPECT_EQ(form.scan().timer().interval(), 45);
        EXPECT_EQ(form.scan().timer().timerType(), Qt::PreciseTimer);

        // Go is disabled by now, so its key must have no effect; the count stays at the two calls
        // of the first press.
        QTest::keyClick(&form, Qt::Key_Return);
        EXPECT_EQ(calls().size(), 2u) << "Enter does nothing while Go is disabled";
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_FALSE(form.scan().isRunning());
        EXPECT_TRUE(form.goButton()->isEnabled());
        EXPECT_FALSE(form.stopButton()->isEnabled());
        EXPECT_TRUE(form.differentialBox()->isEnabled());
        // The second Escape finds Stop already disabled. Neither press may add a call, since
        // ending a polled run only stops the timer.
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_EQ(calls().size(), 2u) << "Stop calls no device operation";
    }
}

TEST_F(Voltscan, AFailedConfigurationShowsItsBoxAndLeavesNothingRunning) {
    for (const bool hiddenCalibration : {false, true}) {
        SCOPED_TRACE(hiddenCalibration);
        script().queryCal = hiddenCalibration ? 50 : 0;
        // Also makes the configuration sent at start-up fail. That failure is reported once the
        // window is shown, which this test never does, so the one box seen below comes from Go.
        script().setConfig = 13;
        ScanWindow &form = open();
        // Must exist before go(): the error box blocks inside exec() until this object's timer
        // clicks its button.
        ModalAnswerer answer;
        form.go();
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_EQ(answer.seen[0].title, QStringLiteral("ADC_SetConfig Error"));
        EXPECT_EQ(answer.seen[0].text, QStringLiteral("Error 13 from ADC_SetConfig."));
        EXPECT_EQ(answer.seen[0].icon, QMessageBox::Warning);
        EXPECT_EQ(answer.seen[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(ops(), (Ops{"ADC_SetConfig"})) << "no calibration is loaded onto a refused configuration";
        EXPECT_FALSE(form.scan().isRunning());
        EXPECT_TRUE(form.goButton()->isEnabled());
        EXPECT_FALSE(form.stopButton()->isEnabled());
        EXPECT_TRUE(form.rangeCombo()->isEnabled());
        EXPECT_TRUE(form.differentialBox()->isEnabled());
        EXPECT_TRUE(form.calibrationBox()->isEnabled());
        // A row still bearing its bare name shows that no reading was written.
        EXPECT_EQ(texts()[5], QStringLiteral("Ch 5"));
    }
}

TEST_F(Voltscan, StartUpFailuresAreShownOnceTheWindowIsUp) {
    // Both start-up calls are made to fail, and in the order they are made. The second code is the
    // largest 32-bit value, which would read -1 if it were formatted as signed.
    script().counter = 31;
    script().setConfig = 4294967295u;
    ScanWindow &form = open();
    EXPECT_FALSE(form.isVisible());
    // The check runs while a box is up, the only moment that can prove the window was there before
    // the message.
    ModalAnswerer answer(ModalAnswerer::accept, [&] { EXPECT_TRUE(form.isVisible()); });
    form.showCentred();
    // The boxes come one after the other from the event loop, so the test waits for two. The limit
    // of 10 seconds only matters on failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.seen.size() == 2; }, 10000));
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("CTR_StartOutputFreq Error"));
    EXPECT_EQ(answer.seen[0].text, QStringLiteral("Error 31 from CTR_StartOutputFreq."));
    EXPECT_EQ(answer.seen[1].title, QStringLiteral("ADC_SetConfig Error"));
    EXPECT_EQ(answer.seen[1].text, QStringLiteral("Error 4294967295 from ADC_SetConfig."));
    EXPECT_TRUE(form.goButton()->isEnabled()) << "the window stays usable";
    EXPECT_TRUE(form.rangeCombo()->isEnabled());
}

TEST_F(Voltscan, AnEmptyCalibrationBoxPassesAnEmptyString) {
    ScanWindow &form = open();
    form.calibrationBox()->setEditText(QString());
    form.go();
    ASSERT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"}));
    // The load is not skipped for an empty box: the call is still made, with a text of length
    // zero.
    EXPECT_EQ(calls()[1].text, "");
}

TEST_F(Voltscan, AFailedCalibrationShowsItsBoxAndChangesNothing) {
    script().setCal = 2;
    ScanWindow &form = open();
    ModalAnswerer answer;
    form.go();
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("Cal Error"));
    EXPECT_EQ(answer.seen[0].text, QStringLiteral("Calibration Error 2"));
    EXPECT_EQ(answer.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answer.seen[0].buttons, QMessageBox::Ok);
    // The configuration has already been accepted when the calibration fails, so both calls are in
    // the log, yet the timer must not start and the controls must stay unlocked.
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"}));
    EXPECT_TRUE(form.goButton()->isEnabled());
    EXPECT_FALSE(form.stopButton()->isEnabled());
    EXPECT_TRUE(form.calibrationBox()->isEnabled());
    EXPECT_FALSE(form.scan().isRunning());
}

TEST_F(Voltscan, TicksRewriteTheRowsWithFourDecimals) {
    ScanWindow &form = open();
    // Values chosen for their rounding. 0.03125 lies exactly between two texts of four decimals
    // and goes away from zero to 0.0313, in both signs; -0.00004 rounds to zero and must lose its
    // minus sign.
    script().scan = [](double *v) {
        for (int i = 0; i < 64; ++i)
            v[i] = 0.0;
        v[7] = 2.5;
        v[12] = -0.00004;
        v[13] = 0.03125;
        v[14] = -0.03125;
        v[20] = 9.999847412109375;
        v[21] = 0.0625;
        return 0u;
    };
    form.go();
    // Called directly, so that the test needs no event loop and gets exactly one scan.
    form.scan().tick();
    EXPECT_EQ(rowText(7), QStringLiteral("Ch 7: 2.5000 V"));
    EXPECT_EQ(rowText(12), QStringLiteral("Ch 12: 0.0000 V"));
    EXPECT_EQ(rowText(13), QStringLiteral("Ch 13: 0.0313 V"));
    EXPECT_EQ(rowText(14), QStringLiteral("Ch 14: -0.0313 V"));
    EXPECT_EQ(rowText(20), QStringLiteral("Ch 20: 9.9998 V"));
    EXPECT_EQ(barValue(7), 2500);
    // Bars count in millivolts: 9999.847 is rounded to 10000, not cut to 9999.
    EXPECT_EQ(barValue(20), 10000);
    // 0.0625 V is 62.5 mV, and the bar takes the even neighbour, 62, unlike the texts, which round
    // halves away from zero.
    EXPECT_EQ(barValue(21), 62);
    EXPECT_EQ(barValue(12), 0);
}

TEST_F(Voltscan, ValuesBeyondTheScaleAndNotANumberAreShownAtALimit) {
    ScanWindow &form = open();
    form.rangeCombo()->setCurrentIndex(6); // 0 to 1 Volt
    // The scale runs from 0 to 1000 mV. These values fall outside it on both sides, and 1e300 is
    // also far beyond what an int can hold, so the limit has to be applied before the conversion.
    script().scan = [](double *v) {
        for (int i = 0; i < 64; ++i)
            v[i] = 0.5;
        v[0] = 1.5;
        v[1] = -0.2;
        v[2] = NAN;
        v[3] = INFINITY;
        v[4] = -INFINITY;
        v[5] = 1e300;
        return 0u;
    };
    form.go();
    form.scan().tick();
    // Only the bar is limited; the text still gives the voltage that was read.
    EXPECT_EQ(rowText(0), QStringLiteral("Ch 0: 1.5000 V"));
    EXPECT_EQ(barValue(0), 1000) << "full";
    EXPECT_EQ(barValue(1), 0) << "empty";
    EXPECT_EQ(rowText(2), QStringLiteral("Ch 2: nan V"));
    EXPECT_EQ(barValue(2), 0) << "NaN leaves the bar at its minimum";
    EXPECT_EQ(rowText(3), QStringLiteral("Ch 3: inf V"));
    EXPECT_EQ(barValue(3), 1000);
    EXPECT_EQ(rowText(4), QStringLiteral("Ch 4: -inf V"));
    EXPECT_EQ(barValue(4), 0);
    EXPECT_EQ(barValue(5), 1000);
}

TEST_F(Voltscan, AFailedScanStopsTheCycleBeforeItsBoxAndTouchesNoRow) {
    ScanWindow &form = open();
    script().scan = [](double *v) {
        v[0] = 99.0; // a failing scan's buffer is not shown
        return 4294967295u;
    };
    form.go();
    // Taken while the box is up: a state checked after it closes could not tell whether the run
    // had been stopped before or after the message.
    bool unlockedAtSight = false;
    ModalAnswerer answer(ModalAnswerer::accept, [&] {
        unlockedAtSight = !form.scan().isRunning() && form.goButton()->isEnabled() &&
                          !form.stopButton()->isEnabled() && form.rangeCombo()->isEnabled();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.seen.empty(); }, 10000)); // the first tick fails
    // More than two intervals of 45 ms. A timer still running would add another scan and another
    // box by then.
    QTest::qWait(100);
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_TRUE(unlockedAtSight);
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("ADC_GetScanV Error"));
    EXPECT_EQ(answer.seen[0].text, QStringLiteral("Error 4294967295 from ADC_GetScanV."));
    EXPECT_EQ(answer.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal", "ADC_GetScanV"})) << "no tick after the failed one";
    EXPECT_EQ(rowText(0), QStringLiteral("Ch 0"));
}

TEST_F(Voltscan, DifferentialToggledBetweenRuns) {
    ScanWindow &form = open();
    form.go();
    // With no scan function set, channel c reads c / 10 volts, hence 4.0000 V in row 40.
    form.scan().tick();
    EXPECT_EQ(calls()[0].bytes[20], 0x30);
    const auto singleEnded = texts();
    EXPECT_EQ(singleEnded[40], QStringLiteral("Ch 40: 4.0000 V"));
    form.stop();

    form.differentialBox()->setChecked(true);
    script().scan = [](double *v) {
        for (int i = 0; i < 64; ++i)
            v[i] = -1.0; // a library that fills all 64 values
        return 0u;
    };
    // Makes calls()[0] the configuration of the second Go, not of the first.
    calls().clear();
    form.go();
    form.scan().tick();
    EXPECT_EQ(calls()[0].bytes[20], 0x10);
    const auto differential = texts();
    // The scan filled 64 values, but with differential wiring only the first 32 are shown.
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(differential[c], QStringLiteral("Ch %1: -1.0000 V").arg(c));
    for (int c = 32; c < 64; ++c)
        EXPECT_EQ(differential[c], singleEnded[c]) << "rows 32..63 keep the single-ended run's texts";
    form.stop();
    form.differentialBox()->setChecked(false);
    // Turning the wiring back gives the upper rows their height again without clearing what they
    // said.
    EXPECT_EQ(texts()[40], singleEnded[40]);
}

TEST_F(Voltscan, TheTimerTicksEvery45Milliseconds) {
    ScanWindow &form = open();
    form.go();
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"})) << "the first tick comes one interval after Go";
    // Two calls come from Go, so a log of four holds two ticks, about 90 ms after it.
    EXPECT_TRUE(QTest::qWaitFor([] { return ops().size() >= 4; }, 10000));
    form.stop();
    const std::size_t n = calls().size();
    QTest::qWait(100);
    EXPECT_EQ(calls().size(), n) << "no tick after Stop";
}

TEST_F(Voltscan, ACancelledDeviceChoiceEndsTheProgramBeforeAnyWindowExists) {
    // With the query failing and an empty device mask, no device can be picked without asking, so
    // the selection dialog opens.
    script().only.status = 55;
    script().mask = 0;
    ModalAnswerer answer([](QWidget *dialog) { dialog->close(); });
    // Closing the dialog yields a null pointer: no window is built, and the log stops at the list
    // of devices.
    EXPECT_FALSE(openWindow<ScanWindow>());
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("USB Device Selection"));
    EXPECT_EQ(ops(), (Ops{"QueryDeviceInfo", "GetDevices"})) << "no device call after the dialog";
}

TEST_F(Voltscan, EachTickOfARecordedRunIsKeptWithItsTime) {
    // The process id keeps test processes running side by side out of each other's folders.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("voltscan-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ScanWindow &form = open();
    ASSERT_TRUE(form.recordTo(QString::fromStdString((folder / "poll.csv").string())));
    form.go();
    for (int i = 0; i < 3; ++i)
        form.scan().tick();
    form.stop();
    // Stop returns before the file is finished. Reading it earlier could miss rows or the closing
    // line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.run().recorder().isFinishing(); }, 10000))
        << "completed in the background";
    std::ifstream in(folder / "poll.csv");
    std::vector<std::string> rows;
    std::string last;
    // `last` is set in the loop's step, so it follows comment lines too and ends as the closing
    // line; `rows` takes only data, leaving out lines that begin with # or with the column
    // heading.
    for (std::string line; std::getline(in, line); last = line)
        if (!line.empty() && line[0] != '#' && line.rfind("time_s", 0) != 0)
            rows.push_back(line);
    // Done before the assertions below, which could leave the test early and the folder behind.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(rows.size(), 3u);
    double previous = 0.0;
    for (const std::string &row : rows) {
        // The text up to the first comma is the time; from that comma on stand the 64 volts. With
        // `previous` starting at 0, the first time must already be above zero.
        const double seconds = std::stod(row.substr(0, row.find(',')));
        EXPECT_GT(seconds, previous) << "the time each scan was taken, since Go";
        previous = seconds;
        EXPECT_EQ(row.substr(row.find(',')),
                  ",0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1,1.1,1.2,1.3,1.4,1.5,1.6,1.7,1.8,"
                  "1.9,2,2.1,2.2,2.3,2.4,2.5,2.6,2.7,2.8,2.9,3,3.1,3.2,3.3,3.4,3.5,3.6,3.7,"
                  "3.8,3.9,4,4.1,4.2,4.3,4.4,4.5,4.6,4.7,4.8,4.9,5,5.1,5.2,5.3,5.4,5.5,5.6,"
                  "5.7,5.8,5.9,6,6.1,6.2,6.3")
            << "the volts as the device gave them";
    }
    EXPECT_EQ(last, "# ending: stop");
}

// Enter that chooses from an open drop-down list only chooses; once the list is closed, Enter is Go again.
TEST_F(Voltscan, EnterInAnOpenListChoosesWithoutPressingGo) {
    ScanWindow &form = openActive();
    for (QComboBox *box : {form.rangeCombo(), form.calibrationBox()}) {
        SCOPED_TRACE(box->objectName().toStdString());
        box->setFocus();
        box->showPopup();
        // Without an open list the keys below would go to a hidden view and the test would prove
        // nothing.
        ASSERT_TRUE(box->view()->isVisible());
        QTest::keyClick(box->view(), Qt::Key_Down);
        QTest::keyClick(box->view(), Qt::Key_Return);
        EXPECT_FALSE(box->view()->isVisible());
        EXPECT_EQ(box->currentIndex(), 1);
        // The streamed text is evaluated only when the check fails, and then the log has a first
        // entry to name.
        EXPECT_TRUE(calls().empty()) << ops().front();
        EXPECT_TRUE(form.goButton()->isEnabled());
    }
    EXPECT_EQ(form.calibrationBox()->currentText(), QStringLiteral(":NONE:"));
    // The same key on the same box, now with its list closed, must start the run with the entry
    // just chosen.
    QTest::keyClick(form.calibrationBox(), Qt::Key_Return);
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"}));
    EXPECT_EQ(calls()[1].text, ":NONE:");
    EXPECT_FALSE(form.goButton()->isEnabled());
}

// The file dialog offers only what a recording of polled scans can be written as.
TEST_F(Voltscan, TheRecordingDialogOffersOnlyTheFormatsThatHoldPolledScans) {
    ScanWindow &form = open();
    QStringList offered;
    // Starts as true, so that the test fails if the handler never gets to see a file dialog.
    bool offersRestart = true;
    ModalAnswerer answer([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            offered = dialog->nameFilters();
            offersRestart = dialog->findChild<QWidget *>(QStringLiteral("KeepGoingCheck")) != nullptr;
        }
        // The dialog runs modally inside chooseRecordingFile(), which returns only after this.
        modal->close();
    });
    form.chooseRecordingFile();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("CSV (*.csv)"), QStringLiteral("HDF5 (*.h5)")}));
    EXPECT_FALSE(offersRestart) << "polled scans have no stream to restart";
}

// --record that cannot be armed is said in a box too: a program started from a menu has no terminal.
TEST_F(Voltscan, ARecordingTheCommandLineCannotArmIsShownInABox) {
    ScanWindow &form = open();
    CommandLine options;
    // The folder does not exist, so the recording is refused when it is armed and not at the first
    // Go.
    options.record = QStringLiteral("/nonexistent-folder/run.csv");
    ModalAnswerer answer;
    // The failure is told twice: in the box, and in the value returned for the program's exit.
    EXPECT_EQ(armRecording(form, options), ExitWrite);
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("Recording Error"));
    EXPECT_TRUE(answer.seen[0].text.contains(QStringLiteral("/nonexistent-folder/run.csv")))
        << answer.seen[0].text.toStdString();
    EXPECT_FALSE(form.run().recorder().isArmed());
}
