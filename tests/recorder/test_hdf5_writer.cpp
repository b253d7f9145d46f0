// The HDF5 writer's failures: a file it cannot create or go on writing ends in a WriteError that names the
// file and the reason, with nothing printed; misuse is refused and loses nothing. h5_read_check.py reads
// the files the writer completes, including one whose size limit stopped it.
#include "recorder/Hdf5Writer.h"
#include "recorder/Repair.h"

#include <hdf5.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace voltview;

namespace {

RecordingInfo streamInfo() {
    RecordingInfo info;
    info.program = "voltstream";
    info.channels = 4;
    info.scanRateHz = 1000.0;
    info.voltsPerCount = 20.0 / 65536.0;
    info.lowVolts = -10.0;
    return info;
}

std::vector<std::uint16_t> scans(std::size_t count) {
    return std::vector<std::uint16_t>(count * 4, 0x1234);
}

// The rows of a dataset of one or two dimensions, read back with the library itself; empty if unreadable.
template <typename Value>
std::vector<Value> readAll(const std::string &path, const char *dataset, hid_t type) {
    std::vector<Value> values;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t data = file < 0 ? -1 : H5Dopen2(file, dataset, H5P_DEFAULT);
    const hid_t space = data < 0 ? -1 : H5Dget_space(data);
    if (space >= 0) {
        values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
        if (H5Dread(data, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
            values.clear();
    }
    H5Sclose(space);
    H5Dclose(data);
    H5Fclose(file);
    return values;
}

std::size_t rowsOf(const std::string &path, const char *dataset, std::size_t width) {
    return readAll<std::uint64_t>(path, dataset, H5T_NATIVE_UINT64).size() / width;
}

// In a child process: records, flushes, then makes the library's own descriptor read-only, as an I/O error
// would strike, and goes on until a write fails. Exits with 0 when the failure was reported as it should,
// and through exit() so that the library's shutdown runs too.
[[noreturn]] void recordUntilTheLibraryFails(const std::string &path) {
    auto writer = createHdf5Writer(path, streamInfo());
    const auto counts = scans(2000);
    writer->writeCounts(0, counts.data(), 2000);
    writer->flush();
    // The library opened the file first, so its descriptor is the lowest one on it.
    for (int fd = 0; fd < 1024; ++fd) {
        std::error_code notOpen;
        if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), notOpen) != path)
            continue;
        const int readOnly = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        dup2(readOnly, fd);
        close(readOnly);
        break;
    }
    try {
        for (std::uint64_t scan = 2000; scan < 40000; scan += 2000)
            writer->writeCounts(scan, counts.data(), 2000);
        writer->flush();
        std::exit(1);
    } catch (const WriteError &error) {
        if (std::string(error.what()) != path + ": cannot write the scans: Bad file descriptor")
            std::exit(2);
    }
    writer->finish({40000, 0, "write error"});
    std::exit(0);
}

class Hdf5Writer : public testing::Test {
protected:
    void SetUp() override {
        std::string folder = testing::TempDir() + "hdf5_writer_XXXXXX";
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        folder_ = folder;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

TEST_F(Hdf5Writer, FilesItCannotCreateNameTheFileAndTheReason) {
    struct Case {
        const char *what;
        std::function<std::string(const std::filesystem::path &)> prepare; // returns the path to create
        const char *reason;
        bool replace = true;
    };
    const Case cases[] = {
        {"a missing folder", [](const auto &folder) { return (folder / "missing" / "x.h5").string(); },
         "No such file or directory"},
        {"a folder in the way",
         [](const auto &folder) {
             std::filesystem::create_directory(folder / "x.h5");
             return (folder / "x.h5").string();
         },
         "Is a directory"},
        {"a name that is taken, without leave to replace it",
         [](const auto &folder) {
             std::filesystem::create_symlink("/dev/full", folder / "taken.h5");
             return (folder / "taken.h5").string();
         },
         "the file is there already, and is kept", false},
    };
    for (const Case &c : cases) {
        const std::string path = c.prepare(folder_);
        testing::internal::CaptureStderr();
        try {
            createHdf5Writer(path, streamInfo(), c.replace);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const WriteError &error) {
            EXPECT_NE(std::string(error.what()).find(path + ": "), std::string::npos)
                << c.what << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.what << ": " << error.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    }
}

TEST_F(Hdf5Writer, AFileDeletedWhileRecordingEndsItAtTheNextFlush) {
    const std::string path = (folder_ / "deleted.h5").string();
    auto writer = createHdf5Writer(path, streamInfo());
    const auto counts = scans(10);
    writer->writeCounts(0, counts.data(), 10);
    writer->flush();
    std::filesystem::remove(path);
    writer->writeCounts(10, counts.data(), 10);
    std::string message;
    try {
        writer->flush();
    } catch (const WriteError &error) {
        message = error.what();
    }
    EXPECT_EQ(message, path + ": cannot write the file: it was deleted");
    // The recording is over: more scans are refused with the same message, and the finish closes quietly.
    EXPECT_THROW(writer->writeCounts(20, counts.data(), 10), WriteError);
    EXPECT_NO_THROW(writer->finish({20, 0, "write error"}));
}

TEST_F(Hdf5Writer, MisuseIsRefusedAndLosesNothing) {
    RecordingInfo noChannels = streamInfo();
    noChannels.channels = 0;
    EXPECT_THROW(createHdf5Writer((folder_ / "none.h5").string(), noChannels), WriteError);
    RecordingInfo noRate = streamInfo();
    noRate.scanRateHz = 0.0;
    EXPECT_THROW(createHdf5Writer((folder_ / "none.h5").string(), noRate), WriteError);

    const std::string path = (folder_ / "misused.h5").string();
    auto writer = createHdf5Writer(path, streamInfo());
    const auto counts = scans(100);
    writer->writeCounts(0, counts.data(), 100);
    EXPECT_THROW(writer->writeCounts(99, counts.data(), 1), WriteError) << "scans going back";
    const std::array<double, 4> volts{};
    try {
        writer->writeVolts(100, 0.1, volts.data());
        ADD_FAILURE() << "volts in a stream of counts were taken";
    } catch (const WriteError &error) {
        EXPECT_EQ(std::string(error.what()), path + ": this recording holds counts, not volts");
    }
    writer->writeCounts(100, counts.data(), 100);
    writer->finish({200, 0, "stop"});
    EXPECT_EQ(rowsOf(path, "counts", 4), 200u);
    EXPECT_EQ(rowsOf(path, "time", 1), 200u);
    EXPECT_EQ(rowsOf(path, "gaps", 2), 0u);
}

// A recording armed in the middle of a run: its first scan is its first row, with no gap before it and no
// room taken for the scans before it, and scans dropped after its last one are marked at the finish.
TEST_F(Hdf5Writer, ARecordingArmedMidRunStartsAtItsFirstScanAndMarksDropsAtItsEnd) {
    const std::string path = (folder_ / "armed.h5").string();
    auto writer = createHdf5Writer(path, streamInfo());
    const auto counts = scans(10);
    writer->writeCounts(1'000'000, counts.data(), 10);
    writer->flush();
    EXPECT_LT(writer->bytesOnDisk(), 1'000'000u);
    RecordingSummary summary{10, 5, "stop"};
    summary.endScan = 1'000'015;
    writer->finish(summary);
    EXPECT_EQ(readAll<std::uint64_t>(path, "gaps", H5T_NATIVE_UINT64),
              (std::vector<std::uint64_t>{1'000'010, 5}));
    EXPECT_EQ(readAll<double>(path, "time", H5T_NATIVE_DOUBLE).front(), 1000.0);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t attribute = H5Aopen(file, "first_scan", H5P_DEFAULT);
    std::uint64_t first = 0;
    EXPECT_GE(H5Aread(attribute, H5T_NATIVE_UINT64, &first), 0);
    EXPECT_EQ(first, 1'000'000u);
    H5Aclose(attribute);
    H5Fclose(file);
}

// The library lets go of its lock while it writes in single-writer mode: a repair, which rewrites the file's
// first block, must still keep off a file being recorded.
TEST_F(Hdf5Writer, ARepairKeepsOffAFileBeingRecordedAndLeavesAFinishedOneAlone) {
    const std::string path = (folder_ / "live.h5").string();
    auto writer = createHdf5Writer(path, streamInfo());
    const auto counts = scans(10);
    writer->writeCounts(0, counts.data(), 10);
    writer->flush();
    try {
        repairRecording(path);
        ADD_FAILURE() << "a file being recorded was repaired";
    } catch (const WriteError &error) {
        EXPECT_EQ(std::string(error.what()),
                  path + ": is being recorded to: repair it once the recording has ended");
    }
    writer->finish({10, 0, "stop"});
    const RepairReport report = repairRecording(path);
    EXPECT_FALSE(report.changed) << report.message;
    EXPECT_EQ(rowsOf(path, "counts", 4), 10u);
}

TEST_F(Hdf5Writer, AWriteFailingInTheLibraryKeepsWhatWasFlushed) {
    const std::string path = (folder_ / "failing.h5").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        recordUntilTheLibraryFails(path);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended with signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "1: no error; 2: not the error expected";
    const auto counts = readAll<std::uint16_t>(path, "counts", H5T_NATIVE_UINT16);
    EXPECT_EQ(counts, scans(2000));
    EXPECT_EQ(rowsOf(path, "time", 1), 2000u);
}

} // namespace
