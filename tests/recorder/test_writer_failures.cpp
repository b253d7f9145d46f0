// Every writer's failures are one exception, WriteError, whose what() names the file and the reason: misuse
// and a run no file can be made of included. A refused scan loses nothing: the recording still finishes.
#include "recorder/ScanWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <stdlib.h>

using namespace voltview;
namespace fs = std::filesystem;

namespace {

RecordingInfo streamInfo() {
    RecordingInfo info;
    info.program = "voltstream";
    info.lowVolts = -10.0;
    // A count spans 20/65536 V, about 0.305 mV, so the highest count, 65535, stands for about
    // 9.9997 V: highVolts ends one step short of +10 V.
    info.voltsPerCount = 20.0 / 65536;
    info.highVolts = info.lowVolts + 65535 * info.voltsPerCount;
    info.channels = 2;
    info.scanRateHz = 1000.0;
    return info;
}

// The message of the WriteError `action` throws; a failure of the test for any other outcome.
std::string writeErrorOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const WriteError &error) {
        return error.what();
    } catch (const std::exception &other) {
        // ADD_FAILURE does not end the test, so the empty string lets the caller's own checks run
        // on and report as well.
        ADD_FAILURE() << "not a WriteError: " << other.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

class WriterFailures : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "writer_failures.XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the created folder's name only after
        // this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(WriterFailures, EveryWriterThrowsWriteErrorNamingTheFile) {
    RecordingInfo noChannels = streamInfo();
    noChannels.channels = 0;
    RecordingInfo noRate = streamInfo();
    noRate.scanRateHz = 0.0;
    const struct {
        const char *what;
        RecordingInfo info;
        const char *reason;
    } badRuns[] = {
        {"no channels", noChannels, "at least one channel"},
        {"a stream without a rate", noRate, "rate"},
    };
    // Eight counts make four scans of the two channels, the most any call below reads.
    const std::array<std::uint16_t, 8> counts{};
    for (const char *name : {"run.csv", "run.h5", "run.sr"}) {
        const std::string path = (folder_ / name).string();
        const Format format = *formatForPath(path);
        for (const auto &bad : badRuns) {
            SCOPED_TRACE(std::string(name) + ", " + bad.what);
            const std::string message = writeErrorOf([&] { createWriter(format, path, bad.info, true); });
            // rfind from position 0 matches only at the start, so the path must lead the message.
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(bad.reason), std::string::npos) << message;
            // A refused run leaves no file behind, and the next writer here uses the same path.
            EXPECT_FALSE(fs::exists(path));
        }
        const auto writer = createWriter(format, path, streamInfo(), true);
        // Takes scans 0 to 3, so index 2 below goes backwards.
        writer->writeCounts(0, counts.data(), 4);
        EXPECT_EQ(writeErrorOf([&] { writer->writeCounts(2, counts.data(), 1); }),
                  path + ": scan 2 came after scan 3");
        // Scan 4 is still accepted as the next one: 4 + 1 gives the five scans expected at the
        // end.
        writer->writeCounts(4, counts.data(), 1);
        EXPECT_NO_THROW(writer->finish({5, 0, "stop"})) << name;
        EXPECT_EQ(writer->scansInFile(), 5u) << name;
    }
}

} // namespace
