// voltstream's window against the simulated device library, streaming on its own thread: run under
// ThreadSanitizer too.
#include "MainUnit.h"

#include "Kalvex.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace voltview;

TEST(VoltstreamStress, ManyRunsAtAHighRateLoseNothingAndEndCleanly) {
    resetModuleState();
    TMainForm form;
    ASSERT_FALSE(form.terminated());
    for (int run = 0; run < 40; ++run) {
        form.GoButtonClick();
        ASSERT_EQ(form.ReportLabel->text(), QStringLiteral("Acquiring...")) << run;
        double hz = 20000.0; // 1.28 M samples/s, 2500 messages/s
        CTR_StartOutputFreq(DeviceIndex, 0, &hz);
        QTest::qWait(run % 4 == 0 ? 100 : 5);
        form.StopButtonClick();
        ASSERT_EQ(form.ReportLabel->text(), QStringLiteral("Acquisition complete.")) << run;
        ASSERT_TRUE(form.GoButton->isEnabled());
    }
    EXPECT_EQ(form.lostMessages(), 0u);
    for (int c = 0; c < 64; ++c)
        EXPECT_TRUE(ChannelLabels[c]->text().startsWith(QStringLiteral("Ch %1: ").arg(c))) << c;
}

TEST(VoltstreamStress, ClosingTheWindowMidStreamEndsTheStreamBeforeTheWindowGoes) {
    for (int run = 0; run < 10; ++run) {
        resetModuleState();
        auto form = std::make_unique<TMainForm>();
        form->GoButtonClick();
        double hz = 20000.0;
        CTR_StartOutputFreq(DeviceIndex, 0, &hz);
        QTest::qWait(20);
        form.reset();
        QTest::qWait(5); // a callback that still ran now would touch freed memory
    }
}
