// voltscan's window against the recording stand-in of the device library.
#include "FakeKalvex.h"
#include "MainUnit.h"
#include "ModalAnswerer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace voltview;
using fake_kalvex::calls;
using fake_kalvex::ops;
using fake_kalvex::script;

namespace {

using Ops = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

Bytes block(std::uint8_t code, std::uint8_t b18, std::uint8_t b20) {
    Bytes b(21, code);
    b[16] = 0x00;
    b[17] = 0x05;
    b[18] = b18;
    b[19] = 0x0E;
    b[20] = b20;
    return b;
}

class Voltscan : public testing::Test {
protected:
    void SetUp() override {
        fake_kalvex::reset();
        resetModuleState();
    }

    TMainForm &open() {
        form_ = std::make_unique<TMainForm>();
        calls().clear();
        return *form_;
    }

    // Shown and active, so that the window's keys reach their buttons.
    TMainForm &openActive() {
        TMainForm &form = open();
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }

    static std::vector<QString> texts() {
        std::vector<QString> t;
        for (ChannelLabel *l : ChannelLabels)
            t.push_back(l->text());
        return t;
    }

    std::unique_ptr<TMainForm> form_;
};

} // namespace

TEST_F(Voltscan, StartUpOpensIdleAndSendsTheBlockOnce) {
    TMainForm form;
    EXPECT_FALSE(form.terminated());
    EXPECT_EQ(ops(), (Ops{"QueryDeviceInfo", "ADC_QueryCal", "CTR_StartOutputFreq", "ADC_SetConfig"}));
    EXPECT_EQ(calls()[0].index, OnlyDevice);
    EXPECT_FALSE(calls()[0].withName);
    EXPECT_EQ(calls()[2].hz, 0.0);
    EXPECT_EQ(calls()[2].counter, 0);
    EXPECT_EQ(calls()[3].bytes, block(0, 0x00, 0x00));
    EXPECT_EQ(calls()[3].configSize, 21u);
    EXPECT_EQ(DeviceIndex, OnlyDevice);

    ASSERT_EQ(ChannelLabels.size(), 64u);
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(ChannelLabels[c]->text(), QStringLiteral("Ch %1").arg(c));
        EXPECT_EQ(ChannelBars[c]->minimum(), 0);
        EXPECT_EQ(ChannelBars[c]->maximum(), 10000);
        EXPECT_EQ(ChannelBars[c]->value(), c);
    }
    EXPECT_EQ(form.RangeCombo->currentText(), QStringLiteral("0 to 10 Volts"));
    EXPECT_EQ(form.RangeCombo->count(), 8);
    EXPECT_EQ(form.RangeCombo->itemText(1), QString::fromUtf8("\u00B110 Volts"));
    EXPECT_FALSE(form.DiffCheck->isChecked());
    EXPECT_TRUE(form.GoButton->isEnabled());
    EXPECT_FALSE(form.StopButton->isEnabled());
    EXPECT_EQ(form.CalEdit->currentText(), QStringLiteral(":AUTO:"));
    EXPECT_EQ(form.CalEdit->objectName(), QStringLiteral("CalEdit"));
    EXPECT_FALSE(form.ADPollTime->isActive());
}

TEST_F(Voltscan, RowsStackInChannelOrderAndScrollTogether) {
    TMainForm &form = open();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.size(), QSize(512, 268));
    EXPECT_EQ(form.ControlPanel->geometry(), QRect(0, 0, 129, 268));
    EXPECT_EQ(form.VoltPanel->height(), 1090);
    EXPECT_EQ(form.ScrollBox1->widget()->height(), 1090);
    EXPECT_EQ(form.ScrollBox1->verticalScrollBar()->maximum(), 1090 - form.ScrollBox1->viewport()->height());
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(ChannelLabels[c]->geometry(), QRect(1, 1 + 17 * c, 94, 17)) << c;
        EXPECT_EQ(ChannelBars[c]->geometry().top(), 1 + 17 * c) << c;
        EXPECT_EQ(ChannelBars[c]->width(), form.CountPanel->width() - 2);
    }

    form.DiffCheck->setChecked(true); // rows 32..63 become 1-pixel strips below row 31
    for (int c = 32; c < 64; ++c)
        EXPECT_EQ(ChannelLabels[c]->geometry(), QRect(1, 1 + 17 * 32 + (c - 32), 94, 1)) << c;
    form.DiffCheck->setChecked(false);
    for (int c = 32; c < 64; ++c)
        EXPECT_EQ(ChannelBars[c]->geometry().top(), 1 + 17 * c) << c;
}

TEST_F(Voltscan, RangeAndWiringRewriteTheCodesAndRescaleEveryBar) {
    TMainForm &form = open();
    QTest::keyClick(form.RangeCombo, Qt::Key_Down); // the user moves to "±10 Volts"
    QTest::keyClick(form.RangeCombo, Qt::Key_Down);
    QTest::keyClick(form.RangeCombo, Qt::Key_Down);
    EXPECT_EQ(form.RangeCombo->currentIndex(), 3);
    form.DiffCheck->setChecked(true);
    EXPECT_EQ(Bytes(ADCConfig.begin(), ADCConfig.begin() + 16), Bytes(16, 0x0B));
    EXPECT_EQ(ADCConfig[18], 0x00) << "voltscan writes the channel range only at Go";
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(ChannelBars[c]->minimum(), -5000);
        EXPECT_EQ(ChannelBars[c]->maximum(), 5000);
        EXPECT_EQ(ChannelBars[c]->value(), c);
    }
    form.RangeCombo->setCurrentIndex(6);
    EXPECT_EQ(Bytes(ADCConfig.begin(), ADCConfig.begin() + 16), Bytes(16, 0x0E));
    EXPECT_EQ(ChannelBars[63]->minimum(), 0);
    EXPECT_EQ(ChannelBars[63]->maximum(), 1000);
    EXPECT_TRUE(calls().empty()) << "nothing is sent until Go";
}

TEST_F(Voltscan, ADeviceWithoutCalibrationHidesTheCalibrationControls) {
    script().queryCal = 50;
    TMainForm &form = open();
    EXPECT_TRUE(form.CalEdit->isHidden());
    EXPECT_TRUE(form.CalLabel->isHidden());

    form.CalEdit->setEditText(QStringLiteral("/some/file.cal"));
    form.GoButtonClick();
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig"})) << "no calibration is loaded";
    EXPECT_FALSE(form.CalEdit->isEnabled());
    form.StopButtonClick();
    EXPECT_TRUE(form.CalEdit->isEnabled());
}

TEST_F(Voltscan, GoSendsTheChannelRangeLoadsTheCalibrationAndStartsTheTimer) {
    for (const bool differential : {false, true}) {
        SCOPED_TRACE(differential);
        TMainForm &form = openActive();
        form.DiffCheck->setChecked(differential);
        form.CalEdit->setEditText(QString::fromUtf8(" /tmp/cal\u00e9.cal "));
        QTest::keyClick(&form, Qt::Key_Return);
        EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"}));
        EXPECT_EQ(calls()[0].bytes, block(differential ? 8 : 0, 0xF0, differential ? 0x10 : 0x30));
        EXPECT_EQ(calls()[1].text, QString::fromUtf8(" /tmp/cal\u00e9.cal ").toLocal8Bit().toStdString())
            << "the text is passed unchanged and untrimmed";
        EXPECT_FALSE(form.CalEdit->isEnabled());
        EXPECT_FALSE(form.RangeCombo->isEnabled());
        EXPECT_FALSE(form.GoButton->isEnabled());
        EXPECT_TRUE(form.StopButton->isEnabled());
        EXPECT_FALSE(form.DiffCheck->isEnabled());
        EXPECT_TRUE(form.ADPollTime->isActive());
        EXPECT_EQ(form.ADPollTime->interval(), 45);
        EXPECT_EQ(form.ADPollTime->timerType(), Qt::PreciseTimer);

        QTest::keyClick(&form, Qt::Key_Return);
        EXPECT_EQ(calls().size(), 2u) << "Enter does nothing while Go is disabled";
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_FALSE(form.ADPollTime->isActive());
        EXPECT_TRUE(form.GoButton->isEnabled());
        EXPECT_FALSE(form.StopButton->isEnabled());
        EXPECT_TRUE(form.DiffCheck->isEnabled());
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_EQ(calls().size(), 2u) << "Stop calls no device operation";
    }
}

TEST_F(Voltscan, AnEmptyCalibrationBoxPassesAnEmptyString) {
    TMainForm &form = open();
    form.CalEdit->setEditText(QString());
    form.GoButtonClick();
    ASSERT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"}));
    EXPECT_EQ(calls()[1].text, "");
}

TEST_F(Voltscan, AFailedCalibrationShowsItsBoxAndChangesNothing) {
    script().setCal = 2;
    TMainForm &form = open();
    ModalAnswerer answer;
    form.GoButtonClick();
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("Cal Error"));
    EXPECT_EQ(answer.seen[0].text, QStringLiteral("Calibration Error 2"));
    EXPECT_EQ(answer.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answer.seen[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"}));
    EXPECT_TRUE(form.GoButton->isEnabled());
    EXPECT_FALSE(form.StopButton->isEnabled());
    EXPECT_TRUE(form.CalEdit->isEnabled());
    EXPECT_FALSE(form.ADPollTime->isActive());
}

TEST_F(Voltscan, TicksRewriteTheRowsWithFourDecimals) {
    TMainForm &form = open();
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
    form.GoButtonClick();
    form.ADPollTimeTimer();
    EXPECT_EQ(ChannelLabels[7]->text(), QStringLiteral("Ch 7: 2.5000 V"));
    EXPECT_EQ(ChannelLabels[12]->text(), QStringLiteral("Ch 12: 0.0000 V"));
    EXPECT_EQ(ChannelLabels[13]->text(), QStringLiteral("Ch 13: 0.0313 V"));
    EXPECT_EQ(ChannelLabels[14]->text(), QStringLiteral("Ch 14: -0.0313 V"));
    EXPECT_EQ(ChannelLabels[20]->text(), QStringLiteral("Ch 20: 9.9998 V"));
    EXPECT_EQ(ChannelBars[7]->value(), 2500);
    EXPECT_EQ(ChannelBars[20]->value(), 10000);
    EXPECT_EQ(ChannelBars[21]->value(), 62);
    EXPECT_EQ(ChannelBars[12]->value(), 0);
}

TEST_F(Voltscan, ValuesBeyondTheScaleAndNotANumberAreShownAtALimit) {
    TMainForm &form = open();
    form.RangeCombo->setCurrentIndex(6); // 0 to 1 Volt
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
    form.GoButtonClick();
    form.ADPollTimeTimer();
    EXPECT_EQ(ChannelLabels[0]->text(), QStringLiteral("Ch 0: 1.5000 V"));
    EXPECT_EQ(ChannelBars[0]->value(), 1000) << "full";
    EXPECT_EQ(ChannelBars[1]->value(), 0) << "empty";
    EXPECT_EQ(ChannelLabels[2]->text(), QStringLiteral("Ch 2: nan V"));
    EXPECT_EQ(ChannelBars[2]->value(), 0) << "NaN leaves the bar at its minimum";
    EXPECT_EQ(ChannelLabels[3]->text(), QStringLiteral("Ch 3: inf V"));
    EXPECT_EQ(ChannelBars[3]->value(), 1000);
    EXPECT_EQ(ChannelLabels[4]->text(), QStringLiteral("Ch 4: -inf V"));
    EXPECT_EQ(ChannelBars[4]->value(), 0);
    EXPECT_EQ(ChannelBars[5]->value(), 1000);
}

TEST_F(Voltscan, AFailedScanStopsTheCycleBeforeItsBoxAndTouchesNoRow) {
    TMainForm &form = open();
    script().scan = [](double *v) {
        v[0] = 99.0; // a failing scan's buffer is not shown
        return 4294967295u;
    };
    form.GoButtonClick();
    bool unlockedAtSight = false;
    ModalAnswerer answer(ModalAnswerer::accept, [&] {
        unlockedAtSight = !form.ADPollTime->isActive() && form.GoButton->isEnabled() &&
                          !form.StopButton->isEnabled() && form.RangeCombo->isEnabled();
    });
    QTest::qWait(200); // the timer's first tick fails
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_TRUE(unlockedAtSight);
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("ADC_GetScanV Error"));
    EXPECT_EQ(answer.seen[0].text, QStringLiteral("Error 4294967295 from ADC_GetScanV."));
    EXPECT_EQ(answer.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal", "ADC_GetScanV"})) << "no tick after the failed one";
    EXPECT_EQ(ChannelLabels[0]->text(), QStringLiteral("Ch 0"));
}

TEST_F(Voltscan, DifferentialToggledBetweenRuns) {
    TMainForm &form = open();
    form.GoButtonClick();
    form.ADPollTimeTimer();
    EXPECT_EQ(calls()[0].bytes[20], 0x30);
    const auto singleEnded = texts();
    EXPECT_EQ(singleEnded[40], QStringLiteral("Ch 40: 4.0000 V"));
    form.StopButtonClick();

    form.DiffCheck->setChecked(true);
    script().scan = [](double *v) {
        for (int i = 0; i < 64; ++i)
            v[i] = -1.0; // a library that fills all 64 values
        return 0u;
    };
    calls().clear();
    form.GoButtonClick();
    form.ADPollTimeTimer();
    EXPECT_EQ(calls()[0].bytes[20], 0x10);
    const auto differential = texts();
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(differential[c], QStringLiteral("Ch %1: -1.0000 V").arg(c));
    for (int c = 32; c < 64; ++c)
        EXPECT_EQ(differential[c], singleEnded[c]) << "rows 32..63 keep the single-ended run's texts";
    form.StopButtonClick();
    form.DiffCheck->setChecked(false);
    EXPECT_EQ(texts()[40], singleEnded[40]);
}

TEST_F(Voltscan, TheTimerTicksEvery45Milliseconds) {
    TMainForm &form = open();
    form.GoButtonClick();
    QTest::qWait(30);
    EXPECT_EQ(ops(), (Ops{"ADC_SetConfig", "ADC_SetCal"})) << "the first tick comes one interval after Go";
    EXPECT_TRUE(QTest::qWaitFor([] { return ops().size() >= 4; }, 2000));
    form.StopButtonClick();
    const std::size_t n = calls().size();
    QTest::qWait(100);
    EXPECT_EQ(calls().size(), n) << "no tick after Stop";
}

TEST_F(Voltscan, ACancelledDeviceChoiceEndsTheProgramBeforeAnyRowIsBuilt) {
    script().only.status = 55;
    script().mask = 0;
    ModalAnswerer answer([](QWidget *dialog) { dialog->close(); });
    TMainForm form;
    EXPECT_TRUE(form.terminated());
    EXPECT_TRUE(ChannelLabels.empty());
    EXPECT_TRUE(ChannelBars.empty());
    EXPECT_EQ(ops(), (Ops{"QueryDeviceInfo", "GetDevices"})) << "no device call after the dialog";
}
