#include "recorder/Recording.h"

#include "core/Numbers.h"
#include "recorder/IntervalStatistics.h"
#include "recorder/NumberText.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace voltview {

namespace {

// How often the writer looks for scans: often enough that the queue, sized for seconds, never fills.
constexpr auto PollPeriod = std::chrono::milliseconds(50);
constexpr auto FlushPeriod = std::chrono::seconds(1);
constexpr auto ClockPeriod = std::chrono::seconds(60);
constexpr auto DiskCheckPeriod = std::chrono::seconds(1);
// Written for this long, a recording's own rate replaces the estimate.
constexpr auto MeasuredAfter = std::chrono::seconds(5);

Format checkedFormat(const std::string &path) {
    if (const std::optional<Format> format = formatForPath(path))
        return *format;
    throw RecordingRefused(path + ": the file name must end in " + supportedExtensions());
}

std::string folderOf(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What a scan takes in each format, a little over rather than under: a time and each channel's volts as
// text, the counts or volts with a time, a 32-bit float a channel.
double estimatedBytesPerScan(Format format, const RecordingInfo &info) {
    const double channels = info.channels;
    const bool counts = info.kind == SampleKind::Counts;
    switch (format) {
    case Format::Csv:
        return 12.0 + channels * (counts ? 16.0 : 20.0);
    case Format::Hdf5:
        return 8.0 + channels * (counts ? 2.0 : 8.0);
    case Format::SigrokSession:
        return channels * 4.0;
    }
    return 0.0;
}

void checkPlace(const std::string &path, bool overwrite) {
    const std::string folder = folderOf(path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        throw WriteError(path + ": the folder " + folder + " cannot be used (" + std::strerror(errno) + ")");
    if (!S_ISDIR(info.st_mode))
        throw WriteError(path + ": " + folder + " is not a folder");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw WriteError(path + ": the folder " + folder + " cannot be written (" + std::strerror(errno) +
                         ")");
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            throw WriteError(path + ": a folder of that name is there");
        // A FIFO or a device would take the recording somewhere else, or hang its writer.
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            throw WriteError(path + ": that name is not a regular file");
        if (!overwrite)
            throw RecordingRefused(path + ": the file is there already, and is kept");
    }
}

} // namespace

Recording::Recording(std::string path, SampleKind kind, int channels, bool overwrite, std::size_t queueScans,
                     WriterFactory createWriterFor, Now now, RecordingPlan plan)
    : path_(std::move(path)), format_(checkedFormat(path_)), kind_(kind), replace_(overwrite),
      createWriterFor_(std::move(createWriterFor)), now_(std::move(now)), plan_(plan),
      folder_(folderOf(path_)) {
    if (!plan_.splits()) {
        checkPlace(path_, overwrite);
    } else {
        // A run in parts never writes at its own name: its parts are what must be free.
        checkPlace(partPath(path_, 1), overwrite);
        if (!overwrite && anyPartThere(path_))
            throw RecordingRefused(path_ +
                                   ": parts of a recording of that name are there already, and are kept");
    }
    if (kind_ == SampleKind::Counts)
        counts_ = std::make_shared<CountsQueue>(channels, queueScans);
    else
        volts_ = std::make_shared<VoltsQueue>(channels, queueScans);
}

Recording::~Recording() {
    if (thread_.joinable())
        finish("the recording was abandoned");
}

void Recording::begin(const RecordingInfo &info) {
    info_ = info;
    if (plan_.statistics()) {
        info_.statisticsSeconds = plan_.everySeconds;
        if (kind_ == SampleKind::Counts) {
            const std::optional<std::uint64_t> scans = intervalScans(plan_.everySeconds, info.scanRateHz);
            if (!scans)
                throw RecordingRefused(path_ + ": statistics every " + numberText(plan_.everySeconds) +
                                       " s would take less than one scan at " + numberText(info.scanRateHz) +
                                       " scans/s");
            // A whole number of scans: the interval the file states is the one its rows hold.
            info_.statisticsScans = *scans;
            info_.statisticsSeconds = static_cast<double>(*scans) / info.scanRateHz;
        }
    }
    if (const std::optional<std::string> refusal = formatRefusal(format_, info_))
        throw RecordingRefused(path_ + ": " + *refusal);
    estimatedBytesPerSecond_ = estimatedBytesPerScan(format_, info_) * std::max(info_.scanRateHz, 0.0);
    // A row of statistics holds about five numbers a channel, once an interval.
    if (plan_.statistics())
        estimatedBytesPerSecond_ = std::min(estimatedBytesPerSecond_,
                                            5.0 * estimatedBytesPerScan(format_, info_) / plan_.everySeconds);
    if (const std::string ending = checkDiskSpace(); !ending.empty())
        throw WriteError(ending);
    if (plan_.splits()) {
        auto parted = std::make_unique<PartedWriter>(
            path_, info_, plan_,
            [this](const std::string &path, const RecordingInfo &part) {
                return createWriterFor_(format_, path, part, replace_);
            },
            [this] {
                return PartedWriter::ClockPair{counts_ ? counts_->offeredEnd() : volts_->offeredEnd(),
                                               std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count()};
            },
            [this] {
                if (std::string ending = checkDiskSpace(); !ending.empty()) {
                    diskEnded_ = true;
                    throw WriteError(ending);
                }
            });
        parted_ = parted.get();
        writer_ = std::move(parted);
    } else {
        writer_ = createWriterFor_(format_, path_, info_, replace_);
    }
    // Rows of statistics are made before the parts, so that an interval is whole whatever part it goes to.
    if (info_.statistics())
        writer_ = std::make_unique<IntervalStatistics>(path_, info_, std::move(writer_));
    thread_ = std::thread(&Recording::writeLoop, this);
}

Recording::Progress Recording::progress() const {
    Progress p;
    p.scansWritten = written_.load(std::memory_order_relaxed);
    p.scansDropped = counts_ ? counts_->dropped() : volts_->dropped();
    p.bytesOnDisk = bytesOnDisk_.load(std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    p.error = error_;
    p.diskWarning = diskWarning_;
    return p;
}

double Recording::bytesPerSecond() const {
    if (writingSince_) {
        const std::chrono::duration<double> writing = now_() - *writingSince_;
        if (writing >= MeasuredAfter && bytesAdded_ > 0)
            return static_cast<double>(bytesAdded_) / writing.count();
    }
    return estimatedBytesPerSecond_;
}

// What the writer adds to the disk; a part that begins, or one dropped from the ring, takes nothing back.
void Recording::noteBytes(std::uint64_t bytes) {
    if (!writingSince_)
        writingSince_ = now_();
    else if (bytes > lastBytes_)
        bytesAdded_ += bytes - lastBytes_;
    lastBytes_ = bytes;
}

std::string Recording::checkDiskSpace() {
    struct statvfs disk {};
    if (::statvfs(folder_.c_str(), &disk) != 0)
        return {};
    const auto free = static_cast<std::uint64_t>(disk.f_bavail) * static_cast<std::uint64_t>(disk.f_frsize);
    const double perSecond = bytesPerSecond();
    const auto message = [&](const char *span) {
        return "disk space: " + folder_ + " has " + sizeText(free) + " left, less than " + span +
               " of recording";
    };
    if (static_cast<double>(free) < perSecond * 60.0)
        return message("a minute");
    if (static_cast<double>(free) < perSecond * 3600.0) {
        std::lock_guard lock(mutex_);
        if (diskWarning_.empty())
            diskWarning_ = message("an hour");
    }
    return {};
}

// The index after the newest scan the queue was offered, with the time now: it lags the device by at most a
// block of scans and their hand-over.
void Recording::writeClockPair() {
    const std::uint64_t scan = counts_ ? counts_->offeredEnd() : volts_->offeredEnd();
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    writer_->writeClock(scan, now.count());
}

void Recording::fail(const std::string &message) {
    std::lock_guard lock(mutex_);
    if (!error_)
        error_ = message;
}

// Hands waiting scans to the writer, a run of consecutive slots at a time and never so many in one call that
// a slow disk holds the flush up for long.
Recording::Pass Recording::writeWaiting(Clock::time_point due) {
    constexpr std::size_t MostInACall = 1024;
    try {
        if (counts_) {
            for (CountsQueue::Run run = counts_->oldest(); run.count > 0; run = counts_->oldest()) {
                if (now_() >= due)
                    return Pass::More;
                // Split where the indices jump, so that the writer sees each gap.
                std::size_t n = 1;
                while (n < std::min(run.count, MostInACall) && run.indices[n] == run.indices[0] + n)
                    ++n;
                writer_->writeCounts(run.indices[0], run.samples, n);
                handedEnd_ = run.indices[0] + n;
                written_.fetch_add(n, std::memory_order_relaxed);
                counts_->release(n);
            }
        } else {
            for (VoltsQueue::Run run = volts_->oldest(); run.count > 0; run = volts_->oldest()) {
                if (now_() >= due)
                    return Pass::More;
                writer_->writeVolts(run.indices[0], run.seconds[0], run.samples);
                handedEnd_ = run.indices[0] + 1;
                written_.fetch_add(1, std::memory_order_relaxed);
                volts_->release(1);
            }
        }
        return Pass::Done;
    } catch (const WriteError &e) {
        fail(e.what());
        return Pass::Failed;
    }
}

void Recording::writeLoop() {
    pthread_setname_np(pthread_self(), "recording"); // for a profile, and /proc
    auto lastFlush = now_();
    auto lastClock = lastFlush;
    auto lastDiskCheck = lastFlush;
    bool writing = true;
    try {
        writeClockPair();
    } catch (const WriteError &e) {
        fail(e.what());
        writing = false;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool last = finishing_;
        lock.unlock();
        Pass pass = Pass::Done;
        if (writing) {
            pass = writeWaiting(last ? Clock::time_point::max() : lastFlush + FlushPeriod);
            writing = pass != Pass::Failed;
            const std::uint64_t bytes = writer_->bytesOnDisk();
            bytesOnDisk_.store(bytes, std::memory_order_relaxed);
            noteBytes(bytes);
        }
        // Ended cleanly while the disk still takes the end of the file, not by the write that fails.
        if (writing && now_() - lastDiskCheck >= DiskCheckPeriod) {
            lastDiskCheck = now_();
            if (const std::string ending = checkDiskSpace(); !ending.empty()) {
                diskEnded_ = true;
                fail(ending);
                writing = false;
            }
        }
        if (writing && now_() - lastClock >= ClockPeriod) {
            try {
                writeClockPair();
            } catch (const WriteError &e) {
                fail(e.what());
                writing = false;
            }
            lastClock = now_();
        }
        if (writing && now_() - lastFlush >= FlushPeriod) {
            try {
                writer_->flush();
            } catch (const WriteError &e) {
                fail(e.what());
                writing = false;
            }
            lastFlush = now_();
        }
        if (!writing) {
            // The recording has ended: what still comes is not kept, and must not look like a writer behind.
            if (counts_)
                counts_->release(counts_->oldest().count);
            else
                volts_->release(volts_->oldest().count);
        }
        lock.lock();
        if (last)
            return;
        if (pass != Pass::More)
            wake_.wait_for(lock, PollPeriod, [this] { return finishing_; });
    }
}

RecordingSummary Recording::finish(const std::string &ending) {
    RecordingSummary summary;
    if (!thread_.joinable())
        return summary;
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    thread_.join();
    finished_ = true;
    const Progress p = progress();
    summary.scansWritten = p.scansWritten;
    // Scans the acquisition completed after the writer's last pass are lost with the recording's end.
    summary.scansDropped = p.scansDropped + (counts_ ? counts_->waiting() : volts_->waiting());
    // Scans that came after the disk ran short are not a gap in the file: the recording ended before them.
    summary.endScan = diskEnded_ ? handedEnd_ : counts_ ? counts_->offeredEnd() : volts_->offeredEnd();
    summary.ending = p.error ? (diskEnded_ ? *p.error : "write error: " + *p.error) : ending;
    summary.countsRestarts = countsRestarts_;
    summary.restarts = restarts_;
    try {
        writer_->finish(summary);
    } catch (const WriteError &e) {
        fail(e.what());
    }
    // A write error loses what the writer still buffered: only the file knows what it holds.
    summary.scansWritten = writer_->scansInFile();
    if (parted_) {
        summary.parts = parted_->parts();
        summary.partsKept = parted_->partsKept();
        summary.fileBytes = parted_->bytesOnDisk();
    }
    parted_ = nullptr;
    writer_.reset();
    struct stat file {};
    if (!plan_.splits() && ::stat(path_.c_str(), &file) == 0)
        summary.fileBytes = static_cast<std::uint64_t>(file.st_size);
    return summary;
}

} // namespace voltview
