// voltstream's window against the recording stand-in: the callback, the messages, Go and Stop.
#include "FakeKalvex.h"
#include "MainUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace voltview;
using fake_kalvex::calls;
using fake_kalvex::ops;
using fake_kalvex::script;

namespace {

using Ops = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Records the message methods as they run.
class RecordingForm : public TMainForm {
public:
    std::vector<std::string> log;
    std::function<void()> duringScanData;

    void ScanDataMessage() override {
        log.push_back("scan");
        TMainForm::ScanDataMessage();
        if (duringScanData)
            duringScanData();
    }
    void StreamEndMessage() override {
        log.push_back("end");
        TMainForm::StreamEndMessage();
    }
};

class Voltstream : public testing::Test {
protected:
    void SetUp() override {
        fake_kalvex::reset();
        resetModuleState();
        for (auto &slot : ScanRing)
            slot = 0.0;
        RingPos = 0;
        form_ = std::make_unique<RecordingForm>();
        calls().clear();
    }

    RecordingForm &form() { return *form_; }

    // Lets the window handle what the callback posted.
    void handleMessages() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<RecordingForm> form_;
};

} // namespace

TEST_F(Voltstream, StartUpSendsTheBlockWithTheChannelRange) {
    fake_kalvex::reset();
    resetModuleState();
    TMainForm f;
    EXPECT_EQ(ops(), (Ops{"QueryDeviceInfo", "ADC_QueryCal", "ADC_SetConfig"}));
    Bytes expected(21, 0x00);
    expected[17] = 0x05;
    expected[18] = 0xF0;
    expected[20] = 0x30;
    EXPECT_EQ(calls()[2].bytes, expected);
    EXPECT_EQ(RingSize, 64);
    EXPECT_TRUE(f.ReportLabel->text().isEmpty());
    EXPECT_EQ(f.CalCombo->objectName(), QStringLiteral("CalCombo"));
}

TEST_F(Voltstream, DifferentialHidesTheUpperRowsAndHalvesTheRing) {
    form().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    form().DiffCheck->setChecked(true);
    EXPECT_EQ(RingSize, 32);
    EXPECT_EQ(ADCConfig[18], 0xF0);
    EXPECT_EQ(ADCConfig[20], 0x10);
    EXPECT_EQ(Bytes(ADCConfig.begin(), ADCConfig.begin() + 16), Bytes(16, 0x08));
    for (int c = 32; c < 64; ++c) {
        EXPECT_FALSE(ChannelLabels[c]->isVisible()) << c;
        EXPECT_FALSE(ChannelBars[c]->isVisible()) << c;
    }
    form().DiffCheck->setChecked(false);
    EXPECT_EQ(RingSize, 64);
    EXPECT_EQ(ADCConfig[20], 0x30);
    for (int c = 32; c < 64; ++c) {
        EXPECT_TRUE(ChannelLabels[c]->isVisible()) << c;
        EXPECT_EQ(ChannelLabels[c]->geometry().top(), 1 + 17 * c) << c;
    }
}

struct CallbackCase {
    std::uint32_t bytes;
    std::uint32_t flags;
    bool differential;
    int ringPosAfter;
    int stored; // samples stored from slot 0
    std::vector<std::string> messages;
};

TEST_F(Voltstream, TheCallbackStoresConvertsAndPosts) {
    const CallbackCase cases[] = {
        {0, 0, false, 0, 0, {}},
        {0, 2, false, 0, 0, {"end"}},
        {1, 0, false, 0, 0, {"scan"}},
        {5, 0, false, 2, 2, {"scan"}},
        {1024, 0, false, 0, 64, {"scan"}},
        {200, 0, false, 36, 64, {"scan"}},
        {200, 0, true, 4, 32, {"scan"}},
        {2, 1, false, 1, 1, {"scan"}},
        {2, 4, false, 1, 1, {"scan"}},
        {2, 2, false, 1, 1, {"scan", "end"}},
        {2, 3, false, 1, 1, {"scan", "end"}},
    };
    std::vector<std::uint16_t> samples(512);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(1000 + i);
    for (const CallbackCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, flags " << c.flags);
        form().DiffCheck->setChecked(c.differential);
        for (auto &slot : ScanRing)
            slot = -1.0;
        RingPos = 0;
        form().log.clear();
        StreamCallback(samples.data(), c.bytes, c.flags);
        EXPECT_EQ(RingPos, c.ringPosAfter);
        for (int s = 0; s < 64; ++s) {
            // a slot holds the last sample that landed on it
            const int size = c.differential ? 32 : 64;
            const int n = static_cast<int>(c.bytes / 2);
            int last = -1;
            for (int i = 0; i < n; ++i)
                if (i % size == s)
                    last = i;
            const double expected = last < 0 ? -1.0 : countToVolts(samples[last], 0);
            EXPECT_EQ(ScanRing[s].load(), expected) << "slot " << s;
        }
        handleMessages();
        EXPECT_EQ(form().log, c.messages);
    }
}

TEST_F(Voltstream, EachSampleIsConvertedUnderItsChannelsRangeAndShownWithThreeDecimals) {
    const struct {
        int range;
        std::uint16_t count;
        const char *text;
        int bar;
    } rows[] = {
        {1, 32768, "Ch 5: 0.000", 0},       {0, 65535, "Ch 5: 10.000", 10000},
        {0, 2048, "Ch 5: 0.313", 312},      {1, 32767, "Ch 5: 0.000", 0},
        {1, 0, "Ch 5: -10.000", -10000},    {3, 40000, "Ch 5: 1.104", 1104},
        {7, 65535, "Ch 5: 1.000", 1000},    {0, 32768, "Ch 5: 5.000", 5000},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        form().RangeCombo->setCurrentIndex(r.range);
        RingPos = 5;
        StreamCallback(&r.count, 2, 0);
        handleMessages();
        EXPECT_EQ(ChannelLabels[5]->text(), QString::fromLatin1(r.text));
        EXPECT_EQ(ChannelBars[5]->value(), r.bar);
    }
}

TEST_F(Voltstream, GoPreparesTheRingStartsTheStreamThenTheCounter) {
    form().RangeCombo->setCurrentIndex(3);
    RingPos = 17;
    ScanRing[40] = 1.25;
    form().GoButtonClick();
    EXPECT_EQ(ops(), (Ops{"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart",
                          "CTR_StartOutputFreq"}));
    EXPECT_EQ(calls()[0].hz, 0.0);
    EXPECT_EQ(calls()[1].bytes[0], 3);
    EXPECT_EQ(calls()[2].text, ":AUTO:");
    EXPECT_EQ(calls()[3].bufferSize, 1024u);
    EXPECT_EQ(calls()[3].bufferCount, 64u);
    EXPECT_EQ(calls()[3].context, 0u);
    EXPECT_EQ(calls()[3].callback, &StreamCallback);
    EXPECT_EQ(calls()[4].hz, 1000.0);
    EXPECT_EQ(calls()[4].counter, 0);
    EXPECT_EQ(RingPos, 0);
    EXPECT_EQ(ScanRing[40], 1.25) << "the ring keeps its values across runs";
    EXPECT_EQ(form().ReportLabel->text(), QStringLiteral("Acquiring..."));
    EXPECT_FALSE(form().CalCombo->isEnabled());
    EXPECT_FALSE(form().RangeCombo->isEnabled());
    EXPECT_FALSE(form().GoButton->isEnabled());
    EXPECT_TRUE(form().StopButton->isEnabled());
    EXPECT_FALSE(form().DiffCheck->isEnabled());
}

TEST_F(Voltstream, AFailedGoReportsAndChangesNoControl) {
    const struct {
        std::uint32_t setCal;
        std::uint32_t start;
        const char *text;
        Ops ops;
    } cases[] = {
        {7, 0, "Calibration Error 7", {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal"}},
        {0, 4294967295u, "Error 4294967295 starting acquisition.",
         {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart"}},
        {0, 7, "Error 7 starting acquisition.",
         {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        calls().clear();
        script().setCal = c.setCal;
        script().start = c.start;
        form().GoButtonClick();
        EXPECT_EQ(form().ReportLabel->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(ops(), c.ops) << "the counter stays stopped";
        EXPECT_TRUE(form().GoButton->isEnabled());
        EXPECT_FALSE(form().StopButton->isEnabled());
        EXPECT_TRUE(form().RangeCombo->isEnabled());
    }
}

TEST_F(Voltstream, AHiddenCalibrationBoxIsNeverLoaded) {
    fake_kalvex::reset();
    script().queryCal = 50;
    RecordingForm f;
    calls().clear();
    f.GoButtonClick();
    EXPECT_EQ(ops(), (Ops{"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_BulkContinuousCallbackStart",
                          "CTR_StartOutputFreq"}));
    f.StopButtonClick();
}

TEST_F(Voltstream, StopReportsHowTheStreamEnded) {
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
        script().end = c.end;
        script().endIoStatus = c.io;
        form().GoButtonClick();
        calls().clear();
        QTest::keyClick(&form(), Qt::Key_Escape);
        EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"}));
        EXPECT_EQ(calls()[0].ioStatusIn, 0u);
        EXPECT_EQ(form().ReportLabel->text(), QString::fromLatin1(c.text));
        EXPECT_TRUE(form().GoButton->isEnabled());
        EXPECT_FALSE(form().StopButton->isEnabled());
        EXPECT_TRUE(form().RangeCombo->isEnabled());
        EXPECT_TRUE(form().CalCombo->isEnabled());
        EXPECT_TRUE(form().DiffCheck->isEnabled());
    }
}

TEST_F(Voltstream, StopHandlesEveryWaitingMessageBeforeItsText) {
    const std::uint16_t last[2] = {65535, 0};
    script().duringEnd = [&] {
        // The stream's last calls, whose messages are still queued when the end returns.
        StreamCallback(last, 4, 0);
        StreamCallback(last, 0, 2);
    };
    form().GoButtonClick();
    form().log.clear();
    form().StopButtonClick();
    EXPECT_EQ(form().log, (std::vector<std::string>{"scan", "end"}));
    EXPECT_EQ(ChannelLabels[0]->text(), QStringLiteral("Ch 0: 10.000"));
    EXPECT_EQ(form().ReportLabel->text(), QStringLiteral("Acquisition complete."));
}

TEST_F(Voltstream, AStopClickDuringTheDrainDoesNotRunStopInsideStop) {
    const std::uint16_t sample = 100;
    script().duringEnd = [&] { StreamCallback(&sample, 2, 0); };
    form().duringScanData = [&] { form().StopButton->click(); };
    form().GoButtonClick();
    calls().clear();
    form().StopButtonClick();
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"}));
    EXPECT_EQ(form().ReportLabel->text(), QStringLiteral("Acquisition complete."));
}

TEST_F(Voltstream, TheStreamEndMessageOnlyChangesTheStatus) {
    form().GoButtonClick();
    calls().clear();
    StreamCallback(nullptr, 0, 2);
    handleMessages();
    EXPECT_EQ(form().ReportLabel->text(), QStringLiteral("Stream ended..."));
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(form().GoButton->isEnabled());
    EXPECT_TRUE(form().StopButton->isEnabled());
    form().StopButtonClick();
    EXPECT_EQ(form().ReportLabel->text(), QStringLiteral("Acquisition complete."));
}

TEST_F(Voltstream, ClosingTheWindowWhileStreamingEndsTheStreamFirst) {
    form().GoButtonClick();
    calls().clear();
    form_.reset();
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"}));
    const std::uint16_t sample = 1;
    StreamCallback(&sample, 2, 2); // a call after the window is gone posts nowhere
}

TEST(MessagePort, KeepsOrderPostsOneMessageEachAndCountsWhatAFullRingLoses) {
    std::vector<MessagePort::Message> seen;
    MessagePort port([&](MessagePort::Message m) { seen.push_back(m); });
    ASSERT_TRUE(port.valid());
    std::size_t posted = 0;
    while (port.post(posted % 3 == 2 ? MessagePort::StreamEnd : MessagePort::ScanData))
        ++posted;
    EXPECT_EQ(posted, MessagePort::Capacity);
    EXPECT_EQ(port.lost(), 1u);
    port.drain();
    ASSERT_EQ(seen.size(), posted);
    for (std::size_t i = 0; i < posted; ++i)
        ASSERT_EQ(seen[i], i % 3 == 2 ? MessagePort::StreamEnd : MessagePort::ScanData) << i;
}

TEST(MessagePort, ADrainInsideADispatchGoesOnWithTheSameQueue) {
    std::vector<int> seen;
    MessagePort *self = nullptr;
    MessagePort port([&](MessagePort::Message m) {
        seen.push_back(m);
        if (seen.size() == 1)
            self->drain();
    });
    self = &port;
    for (int i = 0; i < 5; ++i)
        port.post(i == 4 ? MessagePort::StreamEnd : MessagePort::ScanData);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1, 2}));
}
