/*
 * Splits one stream of scans over a series of files and presents them to the caller as a single
 * ScanWriter. Each write asks partFor() for a part, which consults roomInPart() and may go through
 * nextPart(), finishPart() and openPart(); the write then reports to wrote(), which sets the
 * part's boundaries from its first scan. Scans are expected in rising order, since boundaries and
 * drop counts come from subtracting indices. Totals of finished parts are kept apart from the
 * current one, so that sums and the final summary can be put together from both.
 */
#include "recorder/PartedWriter.h"

#include "recorder/RecordingMetadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace voltview {

namespace {

constexpr auto All = std::numeric_limits<std::uint64_t>::max();

// "run" and ".csv" of "/data/run.csv"; the extension is there, as the recording's format needs one.
std::pair<std::string, std::string> stemAndExtension(const std::string &path) {
    // Searching for the dot and the slash together keeps a dot in a folder's name from counting:
    // "/data.d/run" stops at the slash and has no extension.
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return {path, ""};
    return {path.substr(0, dot), path.substr(dot)};
}

} // namespace

std::string partPath(const std::string &path, std::uint64_t part) {
    const auto [stem, extension] = stemAndExtension(path);
    char number[32];
    std::snprintf(number, sizeof number, "-part%06llu", static_cast<unsigned long long>(part));
    return stem + number + extension;
}

bool anyPartThere(const std::string &path) {
    const auto [stem, extension] = stemAndExtension(path);
    const auto slash = stem.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : stem.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? stem : stem.substr(slash + 1)) + "-part";
    DIR *entries = ::opendir(folder.c_str());
    if (!entries)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(entries)) {
        const std::string_view name(entry->d_name);
        // The length test comes first, so that prefix and extension cannot overlap and at least
        // six characters remain between them: "run-part000001.csv" needs 8 + 6 + 4 = 18.
        if (name.size() < prefix.size() + 6 + extension.size() || name.substr(0, prefix.size()) != prefix ||
            name.substr(name.size() - extension.size()) != extension)
            continue;
        const std::string_view digits =
            name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            found = true;
            break;
        }
    }
    ::closedir(entries);
    return found;
}

PartedWriter::PartedWriter(std::string path, const RecordingInfo &info, const RecordingPlan &plan,
                           MakePart makePart, ClockNow clockNow, BeforePart beforePart)
    : path_(std::move(path)), info_(info), plan_(plan), makePart_(std::move(makePart)),
      clockNow_(std::move(clockNow)), beforePart_(std::move(beforePart)) {
    if (info_.kind == SampleKind::Counts && plan_.splitEverySeconds > 0.0) {
        // A part on time is a whole number of scans, so that its boundaries fall on the same scans always.
        const double scans = std::round(plan_.splitEverySeconds * info_.scanRateHz);
        // Negated so that a NaN also fails the test; it, and a count too large for the cast, mean
        // no split on time. An interval that rounds to no scan becomes one scan, which keeps the
        // divisions by partScans_ valid.
        partScans_ = !(scans < 0x1p63) ? 0 : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(scans));
    }
    openPart(false, 0, info_.startUtc);
}

PartedWriter::~PartedWriter() = default;

void PartedWriter::openPart(bool startKnown, std::uint64_t start, const std::string &startUtc) {
    RecordingInfo info = info_;
    info.part = parts_ + 1;
    info.firstScan = startKnown ? start : 0;
    info.startsAtFirstScan = startKnown;
    info.startUtc = startUtc;
    const std::string path = partPath(path_, info.part);
    current_ = makePart_(path, info);
    // Counted only once the file is made: if makePart_ throws, parts_ and made_ still describe the
    // part before.
    ++parts_;
    made_ = Done{path, 0, 0, 0};
    struct stat file {};
    // Device and inode identify the file just made, for dropOldParts() to compare before it
    // unlinks anything.
    if (::lstat(path.c_str(), &file) == 0) {
        made_.device = file.st_dev;
        made_.inode = file.st_ino;
    }
    startKnown_ = startKnown;
    partStart_ = start;
    partScansWritten_ = 0;
    partEnd_ = All;
}

std::uint64_t PartedWriter::roomInPart(std::uint64_t scan, double seconds) const {
    const bool paced = info_.kind == SampleKind::Counts;
    // Every part holds at least one scan; one on size tells what a scan takes.
    if (partScansWritten_ == 0)
        return !paced || plan_.splitBytes > 0 ? 1 : partScans_ > 0 ? partScans_ - scan % partScans_ : All;
    std::uint64_t room = All;
    if (paced && partScans_ > 0)
        room = scan >= partEnd_ ? 0 : partEnd_ - scan;
    else if (!paced && plan_.splitEverySeconds > 0.0 && seconds >= partEndSeconds_)
        room = 0;
    if (plan_.splitBytes > 0 && room > 0) {
        const std::uint64_t bytes = current_ ? current_->bytesOnDisk() : 0;
        if (bytes >= plan_.splitBytes)
            return 0;
        // The scans the part holds on average still fit, so that it ends close after its size.
        const std::uint64_t perScan = std::max<std::uint64_t>(1, bytes / partScansWritten_);
        // With a limit of 1000 bytes and 90 scans in 900 bytes, a scan takes 10 and 10 more fit.
        // While the part is below its limit at least one scan is let in.
        room = std::min(room, std::max<std::uint64_t>(1, (plan_.splitBytes - bytes) / perScan));
    }
    return paced ? room : std::min<std::uint64_t>(room, 1);
}

ScanWriter &PartedWriter::partFor(std::uint64_t firstScan, double seconds) {
    if (!current_)
        throw WriteError(path_, "the recording has ended");
    if (roomInPart(firstScan, seconds) == 0)
        nextPart(firstScan);
    return *current_;
}

void PartedWriter::writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) {
    const auto channels = static_cast<std::size_t>(info_.channels);
    while (scanCount > 0) {
        ScanWriter &part = partFor(firstScan, 0.0);
        // Asked again because partFor() may have begun a new part. The room is at least one scan
        // here, so the loop moves on.
        const auto scans =
            static_cast<std::size_t>(std::min<std::uint64_t>(roomInPart(firstScan, 0.0), scanCount));
        part.writeCounts(firstScan, counts, scans);
        wrote(firstScan, scans, 0.0);
        firstScan += scans;
        counts += scans * channels;
        scanCount -= scans;
    }
}

void PartedWriter::writeVolts(std::uint64_t scan, double seconds, const double *volts) {
    partFor(scan, seconds).writeVolts(scan, seconds, volts);
    wrote(scan, 1, seconds);
}

void PartedWriter::writeStatistics(const StatisticsRow &row) {
    partFor(row.firstScan, row.seconds).writeStatistics(row);
    wrote(row.firstScan, row.scans, row.seconds);
}

void PartedWriter::wrote(std::uint64_t scan, std::uint64_t count, double seconds) {
    if (partScansWritten_ == 0) {
        // The run's first part starts where its first scan falls, so indices before that do not
        // count as dropped.
        if (!startKnown_)
            partStart_ = scan;
        if (partScans_ > 0)
            partEnd_ = (scan / partScans_ + 1) * partScans_;
        // With parts of 5 s, a first scan at 12.5 s gives an end at 15 s.
        if (plan_.splitEverySeconds > 0.0)
            partEndSeconds_ = (std::floor(seconds / plan_.splitEverySeconds) + 1.0) * plan_.splitEverySeconds;
    }
    partScansWritten_ += count;
}

// The part being written ends before `scan`: a paced one on its boundary, so that a gap across the boundary
// is marked in both parts, each its share; any other where the scan comes.
void PartedWriter::nextPart(std::uint64_t scan) {
    // Runs before anything is closed: if it throws, the current part can still be completed by
    // finish().
    if (beforePart_)
        beforePart_();
    // With parts of 10000 scans, a jump from 9000 to 25000 ends this part at 10000 with 1000
    // dropped; the next starts at 10000 and runs to 30000, so no empty part is made between.
    const std::uint64_t end = std::min(scan, partEnd_);
    RecordingSummary summary;
    summary.scansWritten = partScansWritten_;
    // A row of statistics may reach past the part's end, so more scans can be written than the
    // part spans; the minimum keeps the result at 0 instead of wrapping.
    summary.scansDropped = end - partStart_ - std::min(partScansWritten_, end - partStart_);
    summary.ending = "continued in the next part";
    summary.endScan = end;
    finishPart(summary);
    const ClockPair pair = clockNow_ ? clockNow_() : ClockPair{};
    openPart(true, end, utcText(pair.unixNanoseconds));
    current_->writeClock(pair.scan, pair.unixNanoseconds);
}

void PartedWriter::finishPart(const RecordingSummary &summary) {
    // Taken out of current_ first, so that a part whose finish() fails is not written to or
    // finished a second time.
    std::unique_ptr<ScanWriter> part = std::move(current_);
    Done done = made_;
    struct stat file {};
    // Runs after success and after a write error alike: a part cut short still counts with what
    // its file holds. The size is read after finish(), which may add to the file.
    const auto keep = [&] {
        scansInDoneParts_ += part->scansInFile();
        droppedInDoneParts_ += summary.scansDropped;
        if (::lstat(done.path.c_str(), &file) == 0)
            done.bytes = static_cast<std::uint64_t>(file.st_size);
        done_.push_back(done);
        dropOldParts();
    };
    try {
        part->finish(summary);
    } catch (const WriteError &) {
        keep();
        throw;
    }
    keep();
}

// Only parts this run made go, and only while the file at a part's name is still the one it made.
void PartedWriter::dropOldParts() {
    if (plan_.keepParts == 0)
        return;
    // The part being written is not in done_, so keepParts of 3 means up to four files during the
    // run.
    while (done_.size() > plan_.keepParts) {
        const Done &oldest = done_.front();
        struct stat file {};
        if (::lstat(oldest.path.c_str(), &file) == 0 && file.st_dev == oldest.device &&
            file.st_ino == oldest.inode)
            ::unlink(oldest.path.c_str());
        // Forgotten even if the file was not removed, so partsKept() and bytesOnDisk() no longer
        // count it.
        done_.pop_front();
    }
}

void PartedWriter::flush() {
    if (current_)
        current_->flush();
}

void PartedWriter::finish(const RecordingSummary &summary) {
    if (!current_)
        return;
    RecordingSummary last = summary;
    // The caller's count covers the whole run: of 50 dropped, 40 already noted in earlier parts
    // leave 10 for this one.
    last.scansDropped = summary.scansDropped - std::min(summary.scansDropped, droppedInDoneParts_);
    last.scansWritten = partScansWritten_;
    finishPart(last);
}

std::uint64_t PartedWriter::scansInFile() const {
    // Includes the scans of parts since dropped, unlike bytesOnDisk(), which adds up the parts
    // still in done_.
    return scansInDoneParts_ + (current_ ? current_->scansInFile() : 0);
}

std::uint64_t PartedWriter::bytesOnDisk() const {
    std::uint64_t bytes = current_ ? current_->bytesOnDisk() : 0;
    for (const Done &done : done_)
        bytes += done.bytes;
    return bytes;
}

void PartedWriter::writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) {
    if (current_)
        current_->writeClock(scan, unixNanoseconds);
}

std::uint32_t PartedWriter::partsKept() const {
    return static_cast<std::uint32_t>(done_.size()) + (current_ ? 1 : 0);
}

} // namespace voltview
