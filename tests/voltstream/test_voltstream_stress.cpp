// voltstream's window against the simulated device library, streaming on its own thread: run under
// ThreadSanitizer too.
#include "device/Kalvex.h"
#include "voltstream/StreamWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace voltview;

namespace {

void raiseRate(DeviceSession &session) {
    // 320,000 samples/s, 625 messages/s: 100 ms of slack in the device's 64 buffers, for a loaded machine.
    double hz = 5000.0;
    ASSERT_EQ(session.setCounterOutput(hz), 0u);
}

} // namespace

TEST(VoltstreamStress, ManyRunsAtAHighRateLoseNothingAndEndCleanly) {
    StreamWindow form(OnlyDevice);
    DeviceSession &session = form.run().session();
    for (int run = 0; run < 40; ++run) {
        form.go();
        ASSERT_EQ(form.reportLabel()->text(), QStringLiteral("Acquiring...")) << run;
        raiseRate(session);
        QTest::qWait(run % 4 == 0 ? 100 : 5);
        form.stop();
        ASSERT_EQ(form.reportLabel()->text(), QStringLiteral("Acquisition complete.")) << run;
        ASSERT_TRUE(form.goButton()->isEnabled());
    }
    EXPECT_EQ(form.stream().lostMessages(), 0u);
    for (int c = 0; c < 64; ++c)
        EXPECT_TRUE(form.channelPanel()->rowText(c).startsWith(QStringLiteral("Ch %1: ").arg(c))) << c;
}

TEST(VoltstreamStress, ClosingTheWindowMidStreamEndsTheStreamBeforeTheWindowGoes) {
    for (int run = 0; run < 10; ++run) {
        auto form = std::make_unique<StreamWindow>(OnlyDevice);
        form->go();
        raiseRate(form->run().session());
        QTest::qWait(20);
        form.reset();
        QTest::qWait(5); // a callback that still ran now would touch freed memory
    }
}
