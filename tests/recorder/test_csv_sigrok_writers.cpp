// The CSV and sigrok-session writers' failures: each names the file and the reason and leaves no litter.
// What the files hold is read back by other readers in test_csv_roundtrip.py and test_sigrok_roundtrip.py.
#include "recorder/CsvWriter.h"
#include "recorder/SigrokWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdlib.h>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>

using namespace voltview;
namespace fs = std::filesystem;

namespace {

// A valid description that both writers accept: two channels of counts at a whole rate. The
// failure cases each spoil one field of it.
RecordingInfo streamInfo() {
    RecordingInfo info;
    info.program = "voltstream";
    info.lowVolts = -10.0;
    info.highVolts = 10.0 - 20.0 / 65536;
    info.voltsPerCount = 20.0 / 65536;
    info.channels = 2;
    info.scanRateHz = 1000.0;
    return info;
}

// Returns fixed text when nothing was thrown, so a missing error shows up as a readable mismatch.
// Exceptions of other types pass through and fail the test.
std::string errorOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const WriteError &error) {
        return error.what();
    }
    return "no WriteError";
}

// Gives each test a new folder of its own, so names() lists exactly what the test and the writers
// put there, and removes it with its contents afterwards.
class CsvSigrokWriters : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "csv_sigrok_writers.XXXXXX").string();
        // mkdtemp() replaces the X's in place, so it needs a writable string, and the folder's
        // real name is in it only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string &name) const { return (folder_ / name).string(); }
    // A set, because a directory is listed in no particular order.
    std::set<std::string> names() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path folder_;
};

TEST_F(CsvSigrokWriters, CreationFailuresNameThePathAndTheReason) {
    // Folders that occupy the target names. They exist before the first listing is taken, so they
    // do not count as leftovers.
    fs::create_directory(folder_ / "folder.sr");
    fs::create_directory(folder_ / "folder.csv");
    RecordingInfo polled = streamInfo();
    polled.kind = SampleKind::Volts;
    RecordingInfo fractionalRate = streamInfo();
    fractionalRate.scanRateHz = 1000.5;
    RecordingInfo noChannels = streamInfo();
    noChannels.channels = 0;
    const struct {
        Format format;
        std::string name;
        RecordingInfo info;
        std::string reason;
    } cases[] = {
        {Format::Csv, "missing/run.csv", streamInfo(), "No such file or directory"},
        {Format::SigrokSession, "missing/run.sr", streamInfo(), "No such file or directory"},
        {Format::Csv, "folder.csv", streamInfo(), "Is a directory"},
        {Format::SigrokSession, "folder.sr", streamInfo(), "Is a directory"},
        {Format::SigrokSession, "polled.sr", polled, "polled scans"},
        {Format::SigrokSession, "fraction.sr", fractionalRate, "whole number of hertz"},
        {Format::Csv, "none.csv", noChannels, "at least one channel"},
        {Format::SigrokSession, "none.sr", noChannels, "at least one channel"},
    };
    for (const auto &c : cases) {
        // Taken anew for each case, so the comparison at the end catches a partial or temporary
        // file left by that one failed creation.
        const auto before = names();
        const std::string message = errorOf([&] { createWriter(c.format, path(c.name), c.info, true); });
        // rfind() with position 0 matches only at the very start, so the message has to begin with
        // the path.
        EXPECT_EQ(message.rfind(path(c.name) + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(names(), before) << c.name;
    }
}

// A file size limit below the header's size: the first write fails, and says where and why.
TEST_F(CsvSigrokWriters, AFailedWriteNamesTheFileAndTheReason) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers only the soft limit, so that the saved value can be set again afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = errorOf([&] { createCsvWriter(path("run.csv"), streamInfo()); });
    // Limit and signal handling apply to the whole process, so both are put back before the check;
    // a later test that writes files would otherwise fail as well.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, path("run.csv") + ": File too large");
}

TEST_F(CsvSigrokWriters, AScanOutOfOrderIsRefusedAndTheRecordingStillFinishes) {
    // Ten scans of two channels.
    const std::uint16_t counts[20] = {};
    for (const auto format : {Format::Csv, Format::SigrokSession}) {
        const std::string name = format == Format::Csv ? "run.csv" : "run.sr";
        const auto writer = createWriter(format, path(name), streamInfo(), true);
        writer->writeCounts(0, counts, 10);
        // Scans 0 to 9 are in, so scan 5 is refused. Unlike a failed write this must not stop the
        // recording: scan 10 is still accepted, and finish() reports 11 scans without throwing.
        EXPECT_EQ(errorOf([&] { writer->writeCounts(5, counts, 1); }),
                  path(name) + ": scan 5 came after scan 9");
        writer->writeCounts(10, counts, 1);
        EXPECT_NO_THROW(writer->finish({11, 0, "stop"}));
    }
    EXPECT_EQ(names(), (std::set<std::string>{"run.csv", "run.sr"}));
}

// A session is a whole archive after each flush, and nothing is left beside it: a writer that is never
// finished leaves a file that ends with its end record (what the archive's readers look for first).
TEST_F(CsvSigrokWriters, ASessionLeftUnfinishedEndsWithItsEndRecordAfterEachFlush) {
    const std::uint16_t counts[4] = {};
    auto writer = createChunkedSigrokWriter(path("run.sr"), streamInfo(), 1);
    const auto endsWithEndRecord = [&] {
        std::ifstream in(path("run.sr"), std::ios::binary);
        // A ZIP archive's end record is 22 bytes long when it has no comment, so its signature
        // stands exactly that far from the end.
        in.seekg(-22, std::ios::end);
        char signature[4] = {};
        in.read(signature, 4);
        // The length is given because the array has no terminating zero.
        return std::string(signature, 4) == std::string("PK\x05\x06", 4);
    };
    EXPECT_TRUE(endsWithEndRecord()) << "from its creation on";
    writer->writeCounts(0, counts, 2);
    writer->flush();
    EXPECT_EQ(writer->scansInFile(), 2u);
    EXPECT_TRUE(endsWithEndRecord());
    // Destroys the writer without finish(); the session must stay and no working file may be left
    // beside it.
    writer.reset();
    EXPECT_EQ(names(), std::set<std::string>{"run.sr"});
}

} // namespace

// A recording armed in the middle of a run starts at its first scan: no gap before it, its index said, and a
// file no larger for a late start; scans dropped at its very end are marked as any gap.
TEST_F(CsvSigrokWriters, ACsvRecordingStartsAtItsFirstScanAndMarksDropsAtItsEnd) {
    const std::uint16_t counts[4 * 10] = {};
    std::uintmax_t fromGo = 0;
    // Scan 0 has to come first, because its file size is the measure for the later starts.
    for (const std::uint64_t first : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1'000'000}}) {
        SCOPED_TRACE(first);
        const std::string name = "armed-" + std::to_string(first) + ".csv";
        const auto writer = createCsvWriter(path(name), streamInfo());
        writer->writeCounts(first, counts, 10);
        // Ten scans written and an end three scans after them: for a start at 1,000,000 the last
        // scan is 1,000,009 and the gap runs from 1,000,010 to 1,000,012. Only the end scan tells
        // the writer of this gap, as no later scan arrives to reveal it.
        writer->finish({10, 3, "stop", 0, first + 13});
        std::ifstream in(path(name));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "# first_scan: " + std::to_string(first)),
                  lines.end());
        const auto gap =
            std::find_if(lines.begin(), lines.end(), [](const auto &l) { return l.rfind("# gap", 0) == 0; });
        // Stops the test here if there is no gap line, since the next check reads through the
        // iterator.
        ASSERT_NE(gap, lines.end());
        EXPECT_EQ(*gap, "# gap: 3 scans dropped (scans " + std::to_string(first + 10) + " to " +
                            std::to_string(first + 12) + ")");
        // Exactly one, so the scans before a late start have not been marked as a gap too.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(), [](const auto &l) { return l.rfind("# gap", 0) == 0; }),
            1);
        const std::uintmax_t size = fs::file_size(path(name));
        if (first == 0)
            fromGo = size;
        EXPECT_LT(size, fromGo + 200) << "the start costs no more than its numbers' digits";
    }
}
