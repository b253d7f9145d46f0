// voltstream's window against the recording stand-in: the callback, the messages, Go and Stop.
#include "acquisition/MessagePort.h"
#include "tests/fakes/FakeKalvex.h"
#include "tests/support/ModalAnswerer.h"
#include "voltstream/StreamWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <QAccessible>
#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace voltview;
using fake_kalvex::calls;
using fake_kalvex::ops;
using fake_kalvex::script;

namespace {

using Ops = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Opens a window before each test and notes the order in which its stream's messages are handled.
// Tests play the device library's part by calling StreamCallback themselves; what it posts reaches
// the rows and the log only once handleMessages() or a stop() has run.
class Voltstream : public testing::Test {
protected:
    void SetUp() override {
        // Comes before open(), since the window talks to the device while it is constructed. A
        // test that needs start-up to fail resets, scripts and opens again.
        fake_kalvex::reset();
        open();
    }

    void open() {
        // The old window goes first, ending any stream it still has, because the callback has a
        // single target in the process.
        form_.reset();
        form_ = std::make_unique<StreamWindow>(OnlyDevice);
        // The message methods, in the order they run: connected after the window's own handlers.
        QObject::connect(&form_->stream(), &Acquisition::scanData, [this] {
            log.push_back("scan");
            // Lets a test act in the middle of the handling of a message, for example by pressing
            // Stop there.
            if (duringScanData)
                duringScanData();
        });
        QObject::connect(&form_->stream(), &Acquisition::streamEnded, [this] { log.push_back("end"); });
        // Start-up calls are dropped, so a test's log begins with its own actions.
        calls().clear();
    }

    StreamWindow &form() { return *form_; }
    QString row(int c) const { return form_->channelPanel()->rowText(c); }
    int barValue(int c) const { return form_->channelPanel()->barValue(c); }

    // Whether the window's last recording has been completed: it is, in the background, after the run's end.
    bool completed() {
        // False means that the file was still unfinished after 10 seconds; callers assert on it
        // before they read the file.
        return QTest::qWaitFor([this] { return !form_->run().recorder().isFinishing(); }, 10000);
    }

    // Lets the window handle what the callback posted.
    void handleMessages() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Go and Stop with no sample, so that the next stream starts at slot 0 with the window's current range.
    void restartStream() {
        // A stream still running has to be stopped before Go can start a new one.
        if (form_->stream().isRunning())
            form_->stop();
        form_->go();
        // Cleared after Go, because the stop above may itself have handled waiting messages and
        // logged them.
        log.clear();
        calls().clear();
    }

    std::vector<std::string> log;
    std::function<void()> duringScanData;
    // Declared last and therefore destroyed first: the handlers connected in open() use the two
    // members above, which must outlive the window.
    std::unique_ptr<StreamWindow> form_;
};

} // namespace

TEST_F(Voltstream, StartUpSendsTheBlockWithTheChannelRange) {
    // A second window beside the fixture's own. open() has emptied the log, so the two calls seen
    // are those of this constructor.
    StreamWindow f(OnlyDevice);
    EXPECT_EQ(ops(), (Ops{"ADC_QueryCal", "ADC_SetConfig"}));
    // Starting from zeros leaves the sixteen channel codes, byte 16 and byte 19 at 0. Unlike
    // voltscan, this window has the channel range in bytes 18 and 20 from the start.
    Bytes expected(21, 0x00);
    expected[17] = 0x05;
    expected[18] = 0xF0;
    expected[20] = 0x30;
    EXPECT_EQ(calls()[1].bytes, expected);
    EXPECT_TRUE(f.reportLabel()->text().isEmpty());
    EXPECT_EQ(f.calibrationBox()->objectName(), QStringLiteral("CalCombo"));
}

TEST_F(Voltstream, DifferentialHidesTheUpperRowsAndHalvesTheRing) {
    form().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    form().differentialBox()->setChecked(true);
    const kalvex::ConfigBlock::Bytes b = form_->run().config().bytes();
    EXPECT_EQ(b[18], 0xF0);
    EXPECT_EQ(b[20], 0x10);
    // Range index 0 plus 8 for differential wiring.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), Bytes(16, 0x08));
    for (int c = 32; c < 64; ++c) {
        EXPECT_TRUE(form().channelPanel()->isRowHidden(c)) << c;
        // The upper rows vanish entirely here, with empty rectangles, where voltscan leaves strips
        // one pixel high.
        EXPECT_TRUE(form().channelPanel()->labelRect(c).isEmpty()) << c;
        EXPECT_TRUE(form().channelPanel()->barRect(c).isEmpty()) << c;
    }
    restartStream();
    // 33 samples are one more than the differential ring holds and fewer than the single-ended
    // one, so the same 66 bytes tell the two sizes apart: 33 % 32 = 1 and 33 % 64 = 33.
    std::vector<std::uint16_t> samples(33, 32768);
    StreamCallback(samples.data(), 66, 0);
    EXPECT_EQ(form().stream().ringPosition(), 1) << "32 slots in use";

    form().stop();
    // The rows and the block change at once, but the ring's size is checked only after a new Go.
    form().differentialBox()->setChecked(false);
    EXPECT_EQ(form_->run().config().bytes()[20], 0x30);
    for (int c = 32; c < 64; ++c) {
        EXPECT_FALSE(form().channelPanel()->isRowHidden(c)) << c;
        EXPECT_EQ(form().channelPanel()->labelRect(c).top(), 1 + 17 * c) << c;
    }
    restartStream();
    StreamCallback(samples.data(), 66, 0);
    EXPECT_EQ(form().stream().ringPosition(), 33) << "64 slots in use";
}

// One call of the callback and what it must leave: the next slot to be written, and the messages
// in the order they are handled.
struct CallbackCase {
    std::uint32_t bytes;
    std::uint32_t flags;
    bool differential;
    int ringPosAfter;
    std::vector<std::string> messages;
};

TEST_F(Voltstream, TheCallbackStoresConvertsAndPosts) {
    // The position is the number of whole samples modulo the ring: 200 bytes are 100 samples,
    // giving 36 of 64 or 4 of 32, and 5 bytes are 2 samples. Data of any length posts a scan, even
    // a lone byte; bit 2 of the flags posts the end, after the scan; bits 1 and 4 post nothing.
    const CallbackCase cases[] = {
        {0, 0, false, 0, {}},
        {0, 2, false, 0, {"end"}},
        {1, 0, false, 0, {"scan"}},
        {5, 0, false, 2, {"scan"}},
        {1024, 0, false, 0, {"scan"}},
        {200, 0, false, 36, {"scan"}},
        {200, 0, true, 4, {"scan"}},
        {2, 1, false, 1, {"scan"}},
        {2, 4, false, 1, {"scan"}},
        {2, 2, false, 1, {"scan", "end"}},
        {2, 3, false, 1, {"scan", "end"}},
    };
    std::vector<std::uint16_t> samples(512);
    // Different values, so that a slot's voltage tells which sample landed in it last.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(1000 + i);
    const std::vector<std::uint16_t> marks(64, 0); // count 0 reads 0 V in the range used
    for (const CallbackCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, flags " << c.flags);
        if (form().stream().isRunning())
            form().stop();
        // Every slot marked, then the stream starts over at slot 0.
        form().differentialBox()->setChecked(false);
        // The marking run is single-ended, so that it reaches all 64 slots; the case's own wiring
        // is set afterwards. Slots 32 to 63 must then still read 0 V after a differential run.
        form().go();
        StreamCallback(marks.data(), 128, 0);
        form().stop();
        form().differentialBox()->setChecked(c.differential);
        restartStream();
        StreamCallback(samples.data(), c.bytes, c.flags);
        EXPECT_EQ(form().stream().ringPosition(), c.ringPosAfter);
        for (int s = 0; s < 64; ++s) {
            // a slot holds the last sample that landed on it
            const int size = c.differential ? 32 : 64;
            // An odd last byte is not a sample: 5 / 2 gives 2.
            const int n = static_cast<int>(c.bytes / 2);
            // Finds the expected sample by brute force, without the ring's own arithmetic. For
            // slot 3 and 100 samples the last hit is i = 67 with 64 slots and i = 99 with 32, so
            // counts 1067 and 1099. -1 means the slot was not reached and keeps its mark.
            int last = -1;
            for (int i = 0; i < n; ++i)
                if (i % size == s)
                    last = i;
            const double expected = last < 0 ? 0.0 : countToVolts(samples[last], 0);
            // Checked before the messages are handled: the callback itself stores the volts, and
            // the message only announces them.
            EXPECT_EQ(form().stream().volts(s), expected) << "slot " << s;
        }
        handleMessages();
        EXPECT_EQ(log, c.messages);
    }
}

TEST_F(Voltstream, EachSampleIsConvertedUnderItsChannelsRangeAndShownWithThreeDecimals) {
    // Counts at the edges of a range and of the rounding. In range 0, count 2048 is 0.3125 V,
    // whose text rounds up to 0.313 while the bar takes the even 312. In range 1, count 32767 is
    // about -0.0003 V and must not show as -0.000. In range 3, 40000 / 65536 * 10 - 5 gives 1.104.
    const struct {
        int range;
        std::uint16_t count;
        const char *text;
        int bar;
    } rows[] = {
        {1, 32768, "Ch 5: 0.000", 0},    {0, 65535, "Ch 5: 10.000", 10000}, {0, 2048, "Ch 5: 0.313", 312},
        {1, 32767, "Ch 5: 0.000", 0},    {1, 0, "Ch 5: -10.000", -10000},   {3, 40000, "Ch 5: 1.104", 1104},
        {7, 65535, "Ch 5: 1.000", 1000}, {0, 32768, "Ch 5: 5.000", 5000},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        if (form().stream().isRunning())
            form().stop();
        // Set between runs, so that the Go in restartStream() starts the stream with this range.
        form().rangeCombo()->setCurrentIndex(r.range);
        restartStream();
        const std::vector<std::uint16_t> scan(6, r.count); // slot 5 is the sixth sample
        StreamCallback(scan.data(), 12, 0);
        handleMessages();
        EXPECT_EQ(row(5), QString::fromLatin1(r.text));
        EXPECT_EQ(barValue(5), r.bar);
    }
}

// A message keeps the newest values; the rows take them at the next frame, texts and bars in the same
// hand-over, or when a row is read first. A range change after messages still shows its own scale.
TEST_F(Voltstream, TheRowsTakeTheNewestMessageAtTheFrameOrWhenRead) {
    form().rangeCombo()->setCurrentIndex(0);
    // With no frame to wait for, handleMessages() can deliver both messages of each step at once.
    form().stream().setHandOffFrameMs(0);
    restartStream();
    const std::vector<std::uint16_t> high(64, 65535);
    const std::vector<std::uint16_t> middle(64, 32768);
    StreamCallback(high.data(), 128, 0);
    // Arrives before the first message is handled. Two messages follow, yet both find the ring
    // with these newer values.
    StreamCallback(middle.data(), 128, 0);
    handleMessages();
    ASSERT_EQ(log, (std::vector<std::string>{"scan", "scan"}));
    RowPacer &pacer = form().channelPanel()->pacer();
    // Forces the frame now; the texts and the bars must both have been handed over when it
    // returns.
    pacer.flushPendingPaints();
    EXPECT_FALSE(pacer.hasPendingPaints()) << "texts and bars handed over in one frame";
    EXPECT_EQ(row(63), QStringLiteral("Ch 63: 5.000"));
    EXPECT_EQ(barValue(63), 5000);

    StreamCallback(high.data(), 128, 0);
    handleMessages();
    // Reading a bar brings the rows up to date by itself, with no flush before it.
    EXPECT_EQ(barValue(0), 10000) << "read before the frame";
    StreamCallback(middle.data(), 128, 0);
    handleMessages();
    form().stop();
    form().rangeCombo()->setCurrentIndex(1);
    // The bar shows its starting position in the new scale, while the text below keeps the 5.000 V
    // converted under the old range; in range 1 the count 32768 would read 0.000.
    EXPECT_EQ(barValue(5), 5) << "the new scale stands at the channel number";
    EXPECT_EQ(row(5), QStringLiteral("Ch 5: 5.000"));
}

TEST_F(Voltstream, GoPreparesTheRingStartsTheStreamThenTheCounter) {
    form().rangeCombo()->setCurrentIndex(3);
    restartStream();
    // 41 samples end at slot 40 and leave the position at 41, so the test can tell a reset
    // position from cleared values.
    const std::vector<std::uint16_t> scan(41, 40000);
    StreamCallback(scan.data(), 82, 0);
    form().stop();
    ASSERT_EQ(form().stream().ringPosition(), 41);
    const double kept = form().stream().volts(40);
    calls().clear();
    form().go();
    // The counter is stopped first and started last: it paces the device, so it must not run
    // before the stream is there to take the samples.
    EXPECT_EQ(ops(), (Ops{"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal",
                          "ADC_BulkContinuousCallbackStart", "CTR_StartOutputFreq"}));
    EXPECT_EQ(calls()[0].hz, 0.0);
    // Range index 3 with single-ended wiring, so nothing is added to it.
    EXPECT_EQ(calls()[1].bytes[0], 3);
    EXPECT_EQ(calls()[2].text, ":AUTO:");
    // 64 buffers of 1024 bytes; one buffer holds 512 samples, or 8 scans of 64 channels.
    EXPECT_EQ(calls()[3].bufferSize, 1024u);
    EXPECT_EQ(calls()[3].bufferCount, 64u);
    EXPECT_EQ(calls()[3].context, 0u);
    EXPECT_EQ(calls()[3].callback, &StreamCallback);
    EXPECT_EQ(calls()[4].hz, 1000.0);
    EXPECT_EQ(calls()[4].counter, 0);
    for (const fake_kalvex::Call &c : calls())
        EXPECT_EQ(c.index, OnlyDevice) << c.op;
    // Only the position starts over. A slot keeps its old voltage until a sample of the new run
    // lands on it.
    EXPECT_EQ(form().stream().ringPosition(), 0);
    EXPECT_EQ(form().stream().volts(40), kept) << "the ring keeps its values across runs";
    EXPECT_EQ(form().reportLabel()->text(), QStringLiteral("Acquiring..."));
    EXPECT_FALSE(form().calibrationBox()->isEnabled());
    EXPECT_FALSE(form().rangeCombo()->isEnabled());
    EXPECT_FALSE(form().goButton()->isEnabled());
    EXPECT_TRUE(form().stopButton()->isEnabled());
    EXPECT_FALSE(form().differentialBox()->isEnabled());
}

TEST_F(Voltstream, AFailedGoReportsAndChangesNoControl) {
    // These failures are told in the report line and open no box, which is why no ModalAnswerer is
    // needed here.
    const struct {
        std::uint32_t setCal;
        std::uint32_t start;
        const char *text;
        Ops ops;
    } cases[] = {
        {7, 0, "Calibration Error 7", {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal"}},
        {0,
         4294967295u,
         "Error 4294967295 starting acquisition.",
         {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart"}},
        {0,
         7,
         "Error 7 starting acquisition.",
         {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        calls().clear();
        script().setCal = c.setCal;
        script().start = c.start;
        form().go();
        EXPECT_EQ(form().reportLabel()->text(), QString::fromLatin1(c.text));
        // The only counter call is the one that stops it. No end call follows either, since a
        // refused start leaves no stream to end.
        EXPECT_EQ(ops(), c.ops) << "the counter stays stopped";
        EXPECT_TRUE(form().goButton()->isEnabled());
        EXPECT_FALSE(form().stopButton()->isEnabled());
        EXPECT_TRUE(form().rangeCombo()->isEnabled());
        EXPECT_FALSE(form().stream().isRunning());
    }
}

TEST_F(Voltstream, AFailedConfigurationOrCounterShowsItsBoxAndLeavesNothingRunning) {
    const struct {
        const char *what;
        std::uint32_t setConfig;
        // Answers by frequency, so that stopping the counter at 0 Hz can succeed while starting it
        // at 1000 Hz fails.
        std::function<std::uint32_t(double)> counter;
        const char *caption;
        const char *text;
        Ops ops;
    } cases[] = {
        {"configuration refused",
         13,
         {},
         "ADC_SetConfig Error",
         "Error 13 from ADC_SetConfig.",
         {"CTR_StartOutputFreq", "ADC_SetConfig"}},
        {"counter cannot stop",
         0,
         [](double) { return 31u; },
         "CTR_StartOutputFreq Error",
         "Error 31 from CTR_StartOutputFreq.",
         {"CTR_StartOutputFreq"}},
        {"counter cannot pace the stream",
         0,
         [](double hz) { return hz == 0.0 ? 0u : 87u; },
         "CTR_StartOutputFreq Error",
         "Error 87 from CTR_StartOutputFreq.",
         {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart",
          "CTR_StartOutputFreq", "ADC_BulkContinuousEnd", "CTR_StartOutputFreq"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script().setConfig = c.setConfig;
        script().counterFor = c.counter;
        const std::uint16_t sample = 65535;
        // A block that arrives before the counter fails is not shown.
        script().duringEnd = [&] { StreamCallback(&sample, 2, 0); };
        calls().clear();
        log.clear();
        // Created anew for each case, so `seen` holds only that case's box. It must be there
        // before go(), which blocks in the box until it is answered.
        ModalAnswerer answer;
        form().go();
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_EQ(answer.seen[0].title, QString::fromLatin1(c.caption));
        EXPECT_EQ(answer.seen[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(answer.seen[0].icon, QMessageBox::Warning);
        EXPECT_EQ(form().reportLabel()->text(), QString::fromLatin1(c.text));
        // The third case shows the way back: the stream had already started when the counter
        // failed, so it is ended and the counter is set to 0 Hz once more.
        EXPECT_EQ(ops(), c.ops);
        // Only the case in which the counter cannot pace the stream gets as far as seven calls.
        if (calls().size() == 7) {
            EXPECT_EQ(calls()[6].hz, 0.0) << "the counter is left stopped";
        }
        EXPECT_FALSE(form().stream().isRunning());
        EXPECT_TRUE(form().goButton()->isEnabled());
        EXPECT_FALSE(form().stopButton()->isEnabled());
        EXPECT_TRUE(form().rangeCombo()->isEnabled());
        EXPECT_TRUE(form().differentialBox()->isEnabled());
        EXPECT_TRUE(form().calibrationBox()->isEnabled());
        // Gives a message left over from the failed start the chance to arrive; the log must stay
        // empty.
        handleMessages();
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(row(0), QStringLiteral("Ch 0")) << "rows unchanged";
        // The function refers to `sample`, which ends with this pass of the loop, so it must not
        // be left for a later end to call.
        script().duringEnd = nullptr;
    }
}

TEST_F(Voltstream, StartUpFailureIsShownOnceTheWindowIsUp) {
    // SetUp() has already opened a window that started well, so the test begins again with the
    // failure in place.
    fake_kalvex::reset();
    script().setConfig = 5;
    open();
    ModalAnswerer answer;
    form().showCentred();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.seen.empty(); }, 10000));
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("ADC_SetConfig Error"));
    EXPECT_EQ(answer.seen[0].text, QStringLiteral("Error 5 from ADC_SetConfig."));
    EXPECT_TRUE(form().goButton()->isEnabled());
}

TEST_F(Voltstream, AHiddenCalibrationBoxIsNeverLoaded) {
    fake_kalvex::reset();
    // Has to precede open(), because calibration support is asked for during construction.
    script().queryCal = 50;
    open();
    form().go();
    // The usual sequence of Go without ADC_SetCal, and the stream starts all the same.
    EXPECT_EQ(ops(), (Ops{"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_BulkContinuousCallbackStart",
                          "CTR_StartOutputFreq"}));
    form().stop();
}

TEST_F(Voltstream, StopReportsHowTheStreamEnded) {
    // A failed end wins over the I/O status: with 3 and 5 the text names only error 3. The I/O
    // error is reported when the end itself succeeded.
    const struct {
        std::uint32_t end;
        std::uint32_t io;
        const char *text;
    } cases[] = {
        {0, 0, "Acquisition complete."},
        {0, 5, "Acquisition ended with I/O error 5."},
        {3, 5, "Error 3 ending acquisition."},
        {4294967295u, 0, "Error 4294967295 ending acquisition."},
    };
    form().show();
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The case before may have left its stream counted as running, so ends succeed again
        // before the next Go.
        script().end = 0;
        form().go();
        script().end = c.end;
        script().endIoStatus = c.io;
        // Leaves only what Escape causes in the log.
        calls().clear();
        QTest::keyClick(&form(), Qt::Key_Escape);
        EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"}));
        // The status variable goes in as 0, so a value from an earlier run cannot be taken for
        // this one's result.
        EXPECT_EQ(calls()[0].ioStatusIn, 0u);
        EXPECT_EQ(form().reportLabel()->text(), QString::fromLatin1(c.text));
        // The controls are unlocked even when the end failed, so the user can try again.
        EXPECT_TRUE(form().goButton()->isEnabled());
        EXPECT_FALSE(form().stopButton()->isEnabled());
        EXPECT_TRUE(form().rangeCombo()->isEnabled());
        EXPECT_TRUE(form().calibrationBox()->isEnabled());
        EXPECT_TRUE(form().differentialBox()->isEnabled());
        EXPECT_EQ(form().stream().isRunning(), c.end != 0) << "a failed end may have left it running";
    }
    // The last case failed to end its stream. The window's destructor tries once more and now
    // succeeds, which frees the callback's target for the tests after this one.
    script().end = 0;
}

TEST_F(Voltstream, AFailedEndIsTriedAgainWhenTheWindowGoes) {
    form().go();
    script().end = 6;
    form().stop();
    ASSERT_EQ(form().reportLabel()->text(), QStringLiteral("Error 6 ending acquisition."));
    script().end = 0;
    calls().clear();
    // The destructor repeats the end because the first one was not confirmed; exactly one more
    // call is expected.
    form_.reset();
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"}));
    const std::uint16_t sample = 1;
    // Nothing can be read back here: the check is that the call returns without touching the
    // destroyed window.
    StreamCallback(&sample, 2, 2); // the end was confirmed: a late call reaches nothing
}

// In a process of its own: the stream whose end was never confirmed keeps the callback's one target for the
// rest of the process, and no later stream may start in it.
TEST_F(Voltstream, AnEndThatFailsTwiceLeavesTheCallbackSomethingToWriteInto) {
    // In this style the child runs the test binary afresh and does not merely continue after a
    // fork, which matters in a process with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 1 if the destructor did not try the end again, 2 if
    // the next window's Go was not refused with error 170, 0 if both held. std::_Exit leaves
    // without running destructors, so the unfinished stream is not ended once more.
    EXPECT_EXIT(
        {
            form().go();
            script().end = 6;
            form().stop();
            calls().clear();
            form_.reset();
            if (ops() != Ops{"ADC_BulkContinuousEnd"})
                std::_Exit(1);
            // The library never confirmed the end: its calls must still land in live memory (the sanitizers
            // check while it runs; the child ends at once, without the application's teardown).
            std::vector<std::uint16_t> block(512, 7);
            for (int i = 0; i < 200; ++i)
                StreamCallback(block.data(), 1024, i == 199 ? 2 : 0);
            handleMessages();
            StreamWindow next(OnlyDevice);
            next.go();
            std::_Exit(next.reportLabel()->text() == QStringLiteral("Error 170 starting acquisition.") ? 0
                                                                                                       : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Voltstream, StopHandlesEveryWaitingMessageBeforeItsText) {
    // Count 65535 for channel 0 reads 10.000 in the row, which shows that the block delivered
    // during the end was still taken in.
    const std::uint16_t last[2] = {65535, 0};
    script().duringEnd = [&] {
        // The stream's last calls, whose messages are still queued when the end returns.
        StreamCallback(last, 4, 0);
        StreamCallback(last, 0, 2);
    };
    form().go();
    log.clear();
    form().stop();
    // handleMessages() is not called: stop() itself has to empty the queue before it returns.
    EXPECT_EQ(log, (std::vector<std::string>{"scan", "end"}));
    EXPECT_EQ(row(0), QStringLiteral("Ch 0: 10.000"));
    // The end message writes "Stream ended..." into the same label, so this text can only remain
    // if it was written after the queue was emptied.
    EXPECT_EQ(form().reportLabel()->text(), QStringLiteral("Acquisition complete."));
}

TEST_F(Voltstream, AStopClickDuringTheDrainDoesNotRunStopInsideStop) {
    const std::uint16_t sample = 100;
    // Puts one message in the queue while the end is under way, so that stop() has something to
    // handle, and with it a moment at which the click below falls.
    script().duringEnd = [&] { StreamCallback(&sample, 2, 0); };
    duringScanData = [&] { form().stopButton()->click(); };
    form().go();
    calls().clear();
    form().stop();
    // A nested stop() would have logged a second end.
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"}));
    EXPECT_EQ(form().reportLabel()->text(), QStringLiteral("Acquisition complete."));
}

TEST_F(Voltstream, TheStreamEndMessageOnlyChangesTheStatus) {
    form().go();
    calls().clear();
    // A null buffer goes with a length of 0; the flag alone carries the news.
    StreamCallback(nullptr, 0, 2);
    handleMessages();
    EXPECT_EQ(form().reportLabel()->text(), QStringLiteral("Stream ended..."));
    EXPECT_TRUE(calls().empty());
    // The device's end of the stream is not the end of the run: Go stays locked until Stop has
    // been pressed.
    EXPECT_FALSE(form().goButton()->isEnabled());
    EXPECT_TRUE(form().stopButton()->isEnabled());
    form().stop();
    EXPECT_EQ(form().reportLabel()->text(), QStringLiteral("Acquisition complete."));
}

TEST_F(Voltstream, ClosingTheWindowWhileStreamingEndsTheStreamFirst) {
    form().go();
    calls().clear();
    // Destroys the window with its stream running. The end must be confirmed before the ring and
    // the queue go away, since the library could still be writing into them.
    form_.reset();
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"}));
    const std::uint16_t sample = 1;
    StreamCallback(&sample, 2, 2); // a call after the window is gone posts nowhere
}

TEST(MessagePort, KeepsOrderPostsOneMessageEachAndCountsWhatAFullRingLoses) {
    // A full ring taken at once by a drain, and in batches by the port's own passes; the end of the stream,
    // posted when the ring is full, comes after all of it.
    for (const bool drain : {true, false}) {
        SCOPED_TRACE(drain ? "drain" : "passes");
        // The queue and `seen` are declared before the port, so they are destroyed after it; the
        // port refers to both.
        MessageQueue queue;
        std::vector<MessageQueue::Message> seen;
        MessagePort port(queue, [&](MessageQueue::Message m) { seen.push_back(m); });
        ASSERT_TRUE(queue.valid());
        std::size_t posted = 0;
        // Posts until the ring refuses one. That refused message is the single one counted as
        // lost.
        while (queue.post(MessageQueue::ScanData))
            ++posted;
        EXPECT_EQ(posted, MessageQueue::Capacity);
        EXPECT_EQ(queue.lost(), 1u);
        // The end of the stream is accepted even though the ring is full, since a listener that
        // missed it would wait for ever.
        ASSERT_TRUE(queue.post(MessageQueue::StreamEnd));
        if (drain)
            port.drain();
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() > posted; }));
        ASSERT_EQ(seen.size(), posted + 1);
        for (std::size_t i = 0; i < posted; ++i)
            ASSERT_EQ(seen[i], MessageQueue::ScanData) << i;
        EXPECT_EQ(seen.back(), MessageQueue::StreamEnd);
        // Once the port has gone back to sleep nothing is pending, so an unchanged count proves
        // that no message was delivered twice.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !port.isAwake(); }));
        EXPECT_EQ(seen.size(), posted + 1);
    }
}

TEST(MessagePort, APortFedFasterThanFramesStaysAwakeAndPostsWakeNobody) {
    MessageQueue queue;
    // Kept as int: 1 stands for ScanData and 2 for StreamEnd in the lists below.
    std::vector<int> seen;
    MessagePort port(queue, [&](MessageQueue::Message m) { seen.push_back(m); });
    // A frame of one hour, so that no frame can end during the test and the outcome does not
    // depend on the machine's speed.
    port.setFrameMs(3'600'000); // every wake below comes within a frame of the last sleep
    // Asks without waiting, by a timeout of 0, whether the queue's descriptor is readable, which
    // is how a post wakes a sleeping port. It reads nothing, so the wake stays for the port to
    // take.
    const auto wakeWritten = [&] {
        pollfd wake{queue.wakeFd(), POLLIN, 0};
        return ::poll(&wake, 1, 0) == 1;
    };
    // The first message after a long sleep: the port takes it and sleeps again at once.
    queue.post(MessageQueue::ScanData);
    EXPECT_TRUE(wakeWritten());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{1}));
    EXPECT_FALSE(port.isAwake());

    // Another within a frame: the port stays awake, and what follows waits for it with no wake.
    queue.post(MessageQueue::StreamEnd);
    EXPECT_TRUE(wakeWritten());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(port.isAwake());
    queue.post(MessageQueue::ScanData);
    queue.post(MessageQueue::StreamEnd);
    // While the port is awake a post only stores its message; the cost of writing to the
    // descriptor is saved.
    EXPECT_FALSE(wakeWritten());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 2u) << "taken at the next frame, not at once";

    // A drain takes them at once and leaves the port asleep: a post then wakes it again.
    port.drain();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 2}));
    // Falling asleep after a drain is essential: a port that still counted as awake would get no
    // wake for the next post.
    EXPECT_FALSE(port.isAwake());
    queue.post(MessageQueue::ScanData);
    EXPECT_TRUE(wakeWritten());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 2, 1}));
}

TEST(MessagePort, ADrainInsideADispatchGoesOnWithTheSameQueue) {
    MessageQueue queue;
    std::vector<int> seen;
    // The handler needs the port before its constructor has returned, so it goes through a pointer
    // that is filled in before any message is dispatched.
    MessagePort *self = nullptr;
    MessagePort port(queue, [&](MessageQueue::Message m) {
        seen.push_back(m);
        // Only the first message starts the inner drain, which takes the four that remain. The
        // outer pass then has to notice that they are gone.
        if (seen.size() == 1)
            self->drain();
    });
    self = &port;
    for (int i = 0; i < 5; ++i)
        queue.post(i == 4 ? MessageQueue::StreamEnd : MessageQueue::ScanData);
    QCoreApplication::processEvents();
    // Five posts and five deliveries in order: none is repeated by the outer pass and the end
    // still comes last.
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1, 2}));
}

namespace {

// A folder of the test's own for recordings, removed with it.
struct RecordingFolder {
    RecordingFolder()
        : path(std::filesystem::temp_directory_path() / ("voltstream-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~RecordingFolder() { std::filesystem::remove_all(path); }
    QString file(const char *name) const { return QString::fromStdString((path / name).string()); }
    // Reads the file at the time of the call. A file that does not exist gives an empty list, not
    // an error.
    std::vector<std::string> lines(const char *name) const {
        std::ifstream in(path / name);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }
    std::filesystem::path path;
};

// Leaves out empty lines, comments beginning with # and the column heading, so the count of what
// remains is the number of scans recorded.
std::vector<std::string> dataRows(const std::vector<std::string> &lines) {
    std::vector<std::string> rows;
    for (const std::string &line : lines)
        if (!line.empty() && line[0] != '#' && line.rfind("time_s", 0) != 0)
            rows.push_back(line);
    return rows;
}

} // namespace

TEST_F(Voltstream, EachRunIsRecordedToAFileOfItsOwnWithEverySampleDelivered) {
    RecordingFolder folder;
    ASSERT_TRUE(form().recordTo(folder.file("run.csv")));
    EXPECT_EQ(ops(), (Ops{"QueryDeviceInfo"})) << "the device's name and product go into the file";
    EXPECT_EQ(form().windowTitle(), QStringLiteral("MainForm - recording each run"));
    const QList<QAction *> items = form().recordingMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Record to File..."));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Stop Recording"));
    // While a recording is armed only stopping it is offered; a second file cannot be chosen on
    // top of it.
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_TRUE(items[1]->isEnabled());
    // The menu must also be readable by assistive tools, with one child for each action and the
    // same names.
    QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(form().recordingMenu());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->childCount(), 2);
    EXPECT_EQ(menu->child(0)->text(QAccessible::Name), QStringLiteral("Record to File..."));
    EXPECT_EQ(menu->child(1)->text(QAccessible::Name), QStringLiteral("Stop Recording"));

    // One call of recordTo() serves both runs. The second gets a number in its name, so it does
    // not overwrite the first.
    for (const char *name : {"run.csv", "run-2.csv"}) {
        SCOPED_TRACE(name);
        form().go();
        EXPECT_TRUE(
            form().windowTitle().startsWith(QStringLiteral("MainForm - %1: ").arg(QLatin1String(name))))
            << form().windowTitle().toStdString();
        // Three blocks that split scans anywhere: 2.5 scans, then the rest of them.
        std::vector<std::uint16_t> samples(160);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::uint16_t>(i);
        // The first block stops 6 samples into scan 1 and the second completes it: 70 + 90 = 160
        // samples are two scans of 64 and 32 samples over.
        StreamCallback(samples.data(), 2 * 70, 0);
        StreamCallback(samples.data() + 70, 2 * 90, 0);
        form().stop();
        // The file is finished in the background after stop(), so it can be read only now.
        ASSERT_TRUE(completed());
        const std::vector<std::string> rows = dataRows(folder.lines(name));
        ASSERT_EQ(rows.size(), 2u) << "two whole scans; the half scan at the end is not one";
        // Scan 1 begins with sample 64, and 64 / 65536 * 10 V is 0.009765625. Its time comes from
        // its number at 1000 scans per second.
        EXPECT_EQ(rows[1].substr(0, 18), "0.001,0.009765625,") << "scan 1 at 1 ms, count 64 of 0 to 10 V";
        EXPECT_EQ(folder.lines(name).back(), "# ending: stop");
    }
    form().stopRecording();
    EXPECT_EQ(form().windowTitle(), QStringLiteral("MainForm"));
    EXPECT_TRUE(items[0]->isEnabled());
}

// The recording dialog's keep-going choice: the title counts the restarts, and says nothing while there are
// none; a new Go starts the count over.
TEST_F(Voltstream, TheTitleCountsTheRestartsOfAStreamTheDeviceEnded) {
    form().run().setKeepGoing(true);
    // Each look at the clock a second later, so that no restart waits.
    auto now = std::make_shared<RestartTiming::Clock::time_point>();
    // Replaces both the clock and the delay. Due work still goes through the event loop, by a
    // timer of 0 ms, so a restart never runs inside the call that asked for it.
    form().run().setRestartTiming({[now] { return *now += std::chrono::seconds(1); },
                                   [](std::chrono::milliseconds, std::function<void()> due) {
                                       QTimer::singleShot(0, std::move(due));
                                   }});
    // The second round begins with the bare title again, which shows that Go sets the count back
    // to zero.
    for (int run = 0; run < 2; ++run) {
        form().go();
        EXPECT_EQ(form().windowTitle(), QStringLiteral("MainForm"));
        for (const char *title : {"MainForm - 1 restart", "MainForm - 2 restarts"}) {
            // Plays a stream ended by the device, with no samples. With keep-going set, the run
            // answers by starting the stream again instead of waiting for Stop.
            StreamCallback(nullptr, 0, kalvex::StreamEndedFlag);
            EXPECT_TRUE(QTest::qWaitFor([&] { return form().windowTitle() == QLatin1String(title); }, 10000))
                << form().windowTitle().toStdString();
        }
        EXPECT_TRUE(form().stopButton()->isEnabled()) << "the run goes on";
        form().stop();
    }
}

TEST_F(Voltstream, RecordingArmedMidRunStartsAtTheNextScanAndStopRecordingEndsTheFile) {
    RecordingFolder folder;
    form().go();
    // 96 samples are one and a half scans of 64, so the recording is armed while scan 1 is half
    // delivered.
    std::vector<std::uint16_t> samples(96, 7);
    StreamCallback(samples.data(), 2 * 96, 0); // one scan and a half before the recording
    ASSERT_TRUE(form().recordTo(folder.file("mid.h5.csv")));
    StreamCallback(samples.data(), 2 * 96, 0); // the rest of scan 1, then all of scan 2
    form().stopRecording();
    StreamCallback(samples.data(), 2 * 64, 0); // not recorded
    // The recording is finished although the stream is still running; stopRecording() ends the
    // file, not the run.
    ASSERT_TRUE(completed());
    const std::vector<std::string> lines = folder.lines("mid.h5.csv");
    const std::vector<std::string> rows = dataRows(lines);
    ASSERT_EQ(rows.size(), 1u);
    // Times count from the start of the run and not of the recording, so the only row is scan 2 at
    // 0.002 s.
    EXPECT_EQ(rows[0].substr(0, 6), "0.002,") << "scan 2 of the run";
    EXPECT_EQ(lines.back(), "# ending: recording stopped");
    EXPECT_EQ(form().windowTitle(), QStringLiteral("MainForm"));
    form().stop();
}

// A file size limit stands for a full disk: the first writes fit, a later one does not.
TEST_F(Voltstream, AWriteErrorEndsTheRecordingWithAMessageAndTheStreamGoesOn) {
    RecordingFolder folder;
    ASSERT_TRUE(form().recordTo(folder.file("full.csv")));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with an error that the recorder can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ModalAnswerer answer;
    form().go();
    std::vector<std::uint16_t> block(512, 1);
    const bool told = QTest::qWaitFor(
        [&] {
            // The condition itself feeds the stream: a block goes in at each look, until enough
            // has been written to pass 64 KiB.
            StreamCallback(block.data(), 1024, 0);
            return !answer.seen.empty();
        },
        10000);
    // The limit and the signal hold for the whole process, so both are put back before an
    // assertion can leave the test.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(told);
    EXPECT_EQ(answer.seen[0].title, QStringLiteral("Recording Error"));
    EXPECT_EQ(answer.seen[0].text, folder.file("full.csv") + QStringLiteral(": File too large"));
    EXPECT_TRUE(form().stopButton()->isEnabled()) << "the stream goes on";
    EXPECT_FALSE(form().run().recorder().isArmed());
    EXPECT_EQ(form().windowTitle(), QStringLiteral("MainForm"));
    form().stop();
    EXPECT_EQ(form().reportLabel()->text(), QStringLiteral("Acquisition complete."));
}

TEST_F(Voltstream, ARecordingThatCannotStartKeepsTheRunFromStarting) {
    RecordingFolder folder;
    ModalAnswerer answer;
    // The folder "gone" was never created, so the recording is refused before anything is armed.
    EXPECT_FALSE(form().recordTo(folder.file("gone/run.csv")));
    ASSERT_EQ(answer.seen.size(), 1u) << "refused when chosen";
    ASSERT_TRUE(form().recordTo(folder.file("run.csv")));
    // The folder disappears between arming and Go, which is the only way left for the file to fail
    // at the start of the run.
    std::filesystem::remove_all(folder.path);
    calls().clear();
    form().go();
    ASSERT_EQ(answer.seen.size(), 2u) << "and when the run would start";
    EXPECT_EQ(answer.seen[1].title, QStringLiteral("Recording Error"));
    EXPECT_TRUE(answer.seen[1].text.contains(QStringLiteral("cannot be used")))
        << answer.seen[1].text.toStdString();
    // The file is opened before the first device call, so a failure here needs nothing undone on
    // the device.
    EXPECT_TRUE(calls().empty()) << "the device is not touched";
    EXPECT_TRUE(form().goButton()->isEnabled());
}

TEST_F(Voltstream, ClosingEndsTheStreamStopsTheCounterAndCompletesTheRecording) {
    RecordingFolder folder;
    ASSERT_TRUE(form().recordTo(folder.file("closed.csv")));
    form().go();
    std::vector<std::uint16_t> scan(64, 3);
    StreamCallback(scan.data(), 2 * 64, 0);
    calls().clear();
    // Closes as a termination signal would; the signal's name ends up in the recording's last
    // line.
    form().closeForSignal(SIGTERM);
    // The stream is ended before the counter is stopped. An ordinary Stop leaves out the second
    // call.
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd", "CTR_StartOutputFreq"}));
    EXPECT_EQ(calls()[1].hz, 0.0) << "nothing is left pacing the device";
    ASSERT_TRUE(completed());
    const std::vector<std::string> lines = folder.lines("closed.csv");
    EXPECT_EQ(dataRows(lines).size(), 1u);
    EXPECT_EQ(lines.back(), "# ending: signal SIGTERM");
    calls().clear();
    // The destructor must see that the stream has already ended and not end it a second time.
    form_.reset();
    EXPECT_TRUE(calls().empty()) << "nothing more to end";
}

// The dialog's choices of a long recording arm it laid out so; unchecked, it is one file of every scan.
TEST_F(Voltstream, TheRecordingDialogLaysOutALongRecording) {
    RecordingFolder folder;
    ModalAnswerer answer([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_TRUE(dialog);
        // The extra controls are looked up by object name, since the dialog gives no other access
        // to them.
        const auto find = [dialog](const char *name) {
            return dialog->findChild<QWidget *>(QString::fromLatin1(name));
        };
        ASSERT_FALSE(find("KeepCheck")->isEnabled()) << "only parts are kept";
        // Comes before the choice of how many parts to keep, which is disabled until the recording
        // is split.
        static_cast<QCheckBox *>(find("SplitEveryCheck"))->setChecked(true);
        static_cast<QSpinBox *>(find("SplitEveryAmount"))->setValue(10);
        static_cast<QComboBox *>(find("SplitEveryUnit"))->setCurrentIndex(1); // minutes
        static_cast<QCheckBox *>(find("KeepCheck"))->setChecked(true);
        static_cast<QSpinBox *>(find("KeepAmount"))->setValue(6);
        static_cast<QCheckBox *>(find("EveryCheck"))->setChecked(true);
        static_cast<QCheckBox *>(find("KeepGoingCheck"))->setChecked(true);
        dialog->selectFile(folder.file("long.h5"));
        // QFileDialog declares accept() as protected, while it is public in QDialog; the cast
        // makes the virtual call possible.
        static_cast<QDialog *>(dialog)->accept(); // as Save does
    });
    form().chooseRecordingFile();
    ASSERT_TRUE(form().run().recorder().recording());
    // 10 minutes are stored as 600 seconds, and 6 is the number of parts kept. The 1.0 comes from
    // the checked EveryCheck, whose amount is left as the dialog offers it.
    const RecordingPlan expected{600.0, 0u, 6u, 1.0};
    EXPECT_EQ(form().run().recorder().recording()->plan(), expected);
    EXPECT_TRUE(form().run().keepGoing());
    form().stopRecording();
    // Set by the dialog together with the recording, so it has to be withdrawn with it; otherwise
    // a later run without a recording would restart by itself.
    EXPECT_FALSE(form().run().keepGoing()) << "the restart is the recording's choice";
}

TEST_F(Voltstream, TheRecordingDialogOffersEveryFormat) {
    QStringList offered;
    ModalAnswerer answer([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal))
            offered = dialog->nameFilters();
        // Closes without a choice. Without it chooseRecordingFile() would not return.
        modal->close();
    });
    form().chooseRecordingFile();
    // One format more than voltscan's dialog offers.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("CSV (*.csv)"), QStringLiteral("HDF5 (*.h5)"),
                                    QStringLiteral("sigrok session (*.sr)")}));
}
