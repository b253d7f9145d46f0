// One recording: a file that takes every scan a run hands over through a scan queue, or with a plan of
// statistics a row per interval of them (IntervalStatistics, in front of the format's writer). A thread of
// its own writes what the queue holds, flushes it at least once a second and, at the end, completes the file
// with a summary of the run. The thread that acquires only fills the queue.
#pragma once

#include "core/ScanQueue.h"
#include "recorder/PartedWriter.h"
#include "recorder/RecordingInfo.h"
#include "recorder/RecordingPlan.h"
#include "recorder/ScanWriter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace voltview {

// The recording cannot be made as asked (a file name with no known extension, a file that is there and
// may not be replaced, a format that cannot hold the run); what() says why in a sentence.
class RecordingRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Recording {
public:
    using WriterFactory = std::function<std::unique_ptr<ScanWriter>(Format, const std::string &path,
                                                                    const RecordingInfo &, bool replace)>;
    using Clock = std::chrono::steady_clock;
    // The writer thread's time, which decides when it flushes (a test's own, to run on simulated time).
    using Now = std::function<Clock::time_point()>;

    struct Progress {
        // Handed to the writer so far, which buffers some of them: finish() returns what the file holds.
        std::uint64_t scansWritten = 0;
        std::uint64_t scansDropped = 0;
        std::uint64_t bytesOnDisk = 0;    // what the recording takes on the disk, as its writer last said
        std::optional<std::string> error; // the write error that ended the recording
        // Set once the folder has less free space than an hour of the recording needs: says so in a sentence.
        std::string diskWarning;
    };

    // Checks all that can be checked before a run starts: the extension, the folder (there and writable),
    // and a file already at `path` (refused unless `overwrite`). Throws RecordingRefused or WriteError.
    // The queue holds `queueScans` scans; `plan` lays the recording out in parts or rows of statistics.
    Recording(std::string path, SampleKind kind, int channels, bool overwrite, std::size_t queueScans,
              WriterFactory createWriterFor = createWriter, Now now = Clock::now, RecordingPlan plan = {});
    // Completes a begun recording that was not finished.
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

    const std::string &path() const { return path_; }
    Format format() const { return format_; }
    const RecordingPlan &plan() const { return plan_; }
    // What the acquiring thread fills: the counts queue for a stream, the volts queue for polled scans.
    const std::shared_ptr<CountsQueue> &countsQueue() const { return counts_; }
    const std::shared_ptr<VoltsQueue> &voltsQueue() const { return volts_; }

    // The run has started and `info` is complete. Creates the file and starts writing what the queue holds.
    // Throws RecordingRefused (the format cannot hold this run) or WriteError; nothing is written then.
    void begin(const RecordingInfo &info);
    bool begun() const { return thread_.joinable() || finished_; }

    // From any thread.
    Progress progress() const;

    // Once the acquiring thread has stopped filling the queue: writes every scan it holds and the summary,
    // completes the file, and returns the summary, whose scansWritten are the scans the file holds. A write
    // error is in progress().error afterwards.
    RecordingSummary finish(const std::string &ending);
    // Before finish(): the summary counts the run's restarts of its stream.
    void countRestarts(std::uint64_t restarts) {
        countsRestarts_ = true;
        restarts_ = restarts;
    }

private:
    enum class Pass { Done, More, Failed };
    void writeLoop();
    // Hands waiting scans to the writer until none waits, or `due` has come: what waits then is written
    // after the flush, so that a writer behind still flushes on time.
    Pass writeWaiting(Clock::time_point due);
    void fail(const std::string &message);
    // What the recording takes on the disk a second: measured once it has written for a while, estimated
    // from the format and the rate before that.
    double bytesPerSecond() const;
    void noteBytes(std::uint64_t bytes);
    // Checks the folder's free space: below an hour's worth it warns once; below a minute's worth it returns
    // the sentence that ends the recording, and otherwise an empty one.
    std::string checkDiskSpace();
    void writeClockPair();

    const std::string path_;
    const Format format_;
    const SampleKind kind_;
    const bool replace_;
    const WriterFactory createWriterFor_;
    const Now now_;
    const RecordingPlan plan_;
    std::shared_ptr<CountsQueue> counts_;
    std::shared_ptr<VoltsQueue> volts_;
    RecordingInfo info_;
    std::unique_ptr<ScanWriter> writer_;
    PartedWriter *parted_ = nullptr; // writer_, when the recording is made in parts
    const std::string folder_;
    double estimatedBytesPerSecond_ = 0.0;
    // The writer thread's, and finish()'s after it: the bytes the writer added, and since when.
    std::optional<Clock::time_point> writingSince_;
    std::uint64_t bytesAdded_ = 0;
    std::uint64_t lastBytes_ = 0;
    std::uint64_t handedEnd_ = 0; // the index after the last scan handed to the writer
    bool diskEnded_ = false;      // too little space was left to go on

    std::thread thread_;
    mutable std::mutex mutex_; // guards finishing_, error_ and diskWarning_
    std::condition_variable wake_;
    bool finishing_ = false;
    bool finished_ = false;
    std::optional<std::string> error_;
    std::string diskWarning_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> bytesOnDisk_{0};
    bool countsRestarts_ = false;
    std::uint64_t restarts_ = 0;
};

} // namespace voltview
