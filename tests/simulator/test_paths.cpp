// Paths that name anything but a small regular file, as a calibration source and as KALVEX_SIM: each is
// refused at once with its status or message, never waited on and never read whole.
#include "simulator/Calibration.h"
#include "simulator/Simulator.h"
#include "simulator/Status.h"
#include "simulator/TextFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kalvex_sim;
using namespace std::chrono_literals;

namespace {

// Runs `call` on a thread of its own and waits for it up to 10 s, so that a call that blocks fails its test
// instead of hanging it. What the call uses it must own, since it may outlive the test.
template <typename Call> auto returnsInTime(Call call) -> std::optional<decltype(call())> {
    auto result = std::make_shared<std::promise<decltype(call())>>();
    auto done = result->get_future();
    std::thread([result, call] { result->set_value(call()); }).detach();
    if (done.wait_for(10s) != std::future_status::ready)
        return std::nullopt;
    return done.get();
}

struct PathCase {
    std::string path;
    std::uint32_t calibrationStatus;
    const char *configMessage; // after "KALVEX_SIM file '<path>': "
};

class Paths : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0) << fifo_;
        std::ofstream(tooLarge_, std::ios::binary) << "kalvex-calibration 1\n" << std::string(2 << 20, '#');
    }
    void TearDown() override {
        std::remove(fifo_.c_str());
        std::remove(tooLarge_.c_str());
    }

    std::vector<PathCase> cases() const {
        return {
            {fifo_, status::AccessDenied, "is a FIFO, not a regular file"},
            {"/dev/null", status::AccessDenied, "is a character device, not a regular file"},
            {"/dev/zero", status::AccessDenied, "is a character device, not a regular file"},
            {directory_, status::AccessDenied, "is a directory, not a regular file"},
            // A regular file that cannot be read at all.
            {"/proc/self/mem", status::AccessDenied, "cannot be read (Input/output error)"},
            {tooLarge_, status::InvalidData, "larger than 1 MiB"},
            {directory_ + "no-such-file", status::FileNotFound, "cannot be read (No such file or directory)"},
        };
    }

    const std::string directory_ = testing::TempDir();
    const std::string fifo_ = directory_ + "kalvex_fifo_" + std::to_string(::getpid());
    const std::string tooLarge_ = directory_ + "kalvex_large_" + std::to_string(::getpid());
};

} // namespace

TEST_F(Paths, AsACalibrationSourceEachGivesItsStatus) {
    const auto sim = std::make_shared<Simulator>(defaultConfig());
    for (const PathCase &c : cases()) {
        SCOPED_TRACE(c.path);
        const auto status = returnsInTime([sim, path = c.path] {
            std::uint32_t st = 0;
            return sim->find(0, st)->setCal(path.c_str());
        });
        ASSERT_TRUE(status) << "ADC_SetCal did not return";
        EXPECT_EQ(*status, c.calibrationStatus);
    }
}

TEST_F(Paths, AsKalvexSimEachGivesItsMessageAndNoDevice) {
    for (const PathCase &c : cases()) {
        SCOPED_TRACE(c.path);
        const auto errors = returnsInTime([path = c.path] {
            std::string errors;
            const std::uint32_t devices = Simulator(configFromEnvironment(path.c_str(), errors)).devices();
            return devices == 0 ? errors : "a device is presented";
        });
        ASSERT_TRUE(errors) << "reading KALVEX_SIM did not return";
        EXPECT_EQ(*errors, "kalvex (simulated device): KALVEX_SIM file '" + c.path + "': " + c.configMessage +
                               "; no device is presented\n");
    }
}

// Files under /proc say they are empty whatever they hold: the size is no bound, the read stops by itself.
TEST(TextFile, ReadsAtMostOneBytePastItsLimitWhateverTheFileSays) {
    const TextFile whole = readTextFile("/proc/self/maps", MaxCalibrationFileSize * 16);
    ASSERT_EQ(whole.outcome, TextFile::Outcome::Read);
    ASSERT_GT(whole.text.size(), 100u);
    EXPECT_EQ(readTextFile("/proc/self/maps", 100).outcome, TextFile::Outcome::TooLarge);
}

TEST(TextFile, AFileOfExactlyTheLimitIsRead) {
    const std::string path = testing::TempDir() + "kalvex_limit_" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << std::string(100, 'x');
    const TextFile atLimit = readTextFile(path.c_str(), 100);
    const TextFile overLimit = readTextFile(path.c_str(), 99);
    std::remove(path.c_str());
    EXPECT_EQ(atLimit.outcome, TextFile::Outcome::Read);
    EXPECT_EQ(atLimit.text, std::string(100, 'x'));
    EXPECT_EQ(overLimit.outcome, TextFile::Outcome::TooLarge);
    EXPECT_TRUE(overLimit.text.empty());
}
