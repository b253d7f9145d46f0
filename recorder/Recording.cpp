#include "recorder/Recording.h"

#include "recorder/IntervalStatistics.h"
#include "recorder/NumberText.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace voltview {

namespace {

// How often the writer looks for scans: often enough that the queue, sized for seconds, never fills.
constexpr auto PollPeriod = std::chrono::milliseconds(50);
constexpr auto FlushPeriod = std::chrono::seconds(1);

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
      createWriterFor_(std::move(createWriterFor)), now_(std::move(now)), plan_(plan) {
    checkPlace(path_, overwrite);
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
    writer_ = createWriterFor_(format_, path_, info_, replace_);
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
    return p;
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
                written_.fetch_add(n, std::memory_order_relaxed);
                counts_->release(n);
            }
        } else {
            for (VoltsQueue::Run run = volts_->oldest(); run.count > 0; run = volts_->oldest()) {
                if (now_() >= due)
                    return Pass::More;
                writer_->writeVolts(run.indices[0], run.seconds[0], run.samples);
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
    auto lastFlush = now_();
    bool writing = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool last = finishing_;
        lock.unlock();
        Pass pass = Pass::Done;
        if (writing) {
            pass = writeWaiting(last ? Clock::time_point::max() : lastFlush + FlushPeriod);
            writing = pass != Pass::Failed;
            bytesOnDisk_.store(writer_->bytesOnDisk(), std::memory_order_relaxed);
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
    summary.endScan = counts_ ? counts_->offeredEnd() : volts_->offeredEnd();
    summary.ending = p.error ? "write error: " + *p.error : ending;
    try {
        writer_->finish(summary);
    } catch (const WriteError &e) {
        fail(e.what());
    }
    // A write error loses what the writer still buffered: only the file knows what it holds.
    summary.scansWritten = writer_->scansInFile();
    writer_.reset();
    struct stat file {};
    if (::stat(path_.c_str(), &file) == 0)
        summary.fileBytes = static_cast<std::uint64_t>(file.st_size);
    return summary;
}

} // namespace voltview
