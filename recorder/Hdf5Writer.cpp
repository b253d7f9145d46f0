#include "recorder/Hdf5Writer.h"

#include "recorder/NewFile.h"

#include "recorder/FileDescriptor.h"
#include "recorder/Hdf5Column.h"
#include "recorder/Hdf5Handles.h"
#include "recorder/Hdf5Reservation.h"
#include "recorder/RecordingMetadata.h"
#include "recorder/Repair.h"

#include <hdf5_hl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace voltview {
namespace {

using namespace hdf5;

// About this many bytes of rows per chunk: large enough for the chunk index to stay small over hours, small
// enough that the partly filled chunk a flush writes costs little.
constexpr hsize_t ChunkBytes = 128 * 1024;
constexpr hsize_t GapChunkRows = 64;

// A file whose flush failed cannot be closed (the library's cache stays mid-flush), and the library's own
// shutdown at exit crashes on it: the process's end closes it instead. This runs before any call that
// starts the library, which only then reads the setting.
[[maybe_unused]] const bool LeftToTheProcessEnd = H5dont_atexit() >= 0;
// More than the metadata has entries.
constexpr unsigned MaxCompactAttributes = 64;

hid_t fileType(std::int32_t) {
    return H5T_STD_I32LE;
}
hid_t fileType(std::uint32_t) {
    return H5T_STD_U32LE;
}
hid_t fileType(std::uint64_t) {
    return H5T_STD_U64LE;
}
hid_t fileType(double) {
    return H5T_IEEE_F64LE;
}
hid_t memoryType(std::int32_t) {
    return H5T_NATIVE_INT32;
}
hid_t memoryType(std::uint32_t) {
    return H5T_NATIVE_UINT32;
}
hid_t memoryType(std::uint64_t) {
    return H5T_NATIVE_UINT64;
}
hid_t memoryType(double) {
    return H5T_NATIVE_DOUBLE;
}

class Hdf5Writer final : public ScanWriter {
public:
    Hdf5Writer(std::string path, const RecordingInfo &info, bool replace);
    ~Hdf5Writer() override;

    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override;
    void writeVolts(std::uint64_t scan, double seconds, const double *volts) override;
    void writeStatistics(const StatisticsRow &row) override;
    void flush() override;
    void finish(const RecordingSummary &summary) override;
    // The rows both datasets held at the last flush that succeeded, the closing one too: a write that fails
    // after it leaves the file as that flush did.
    std::uint64_t scansInFile() const override {
        return statistics_ ? scansInRows(storedRows()) : std::min(samples_.stored, time_.stored);
    }
    // The file's size, the space reserved ahead of the library included.
    std::uint64_t bytesOnDisk() const override { return reservation_.fileBytes(); }
    void writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) override;

private:
    // Runs `body` unless an earlier write failed: then the file takes no more and the failure is repeated.
    template <typename Body> void guarded(Body &&body);

    void open();
    void flushFile(std::string_view doing);
    template <typename Value> void setAttribute(hid_t object, const char *name, Value value);
    void setAttribute(hid_t object, const char *name, const std::string &text);
    void writeMetadata(MetadataSection section, const RecordingSummary *summary);
    void createLayout(const RecordingInfo &info);
    void createStatisticsLayout();
    Dataset createChannelNames(hid_t location);
    // Every column of the file, those of statistics included.
    std::vector<Column *> columns();
    // Rows of statistics in every column of them at the last flush that succeeded, or appended.
    hsize_t storedRows() const;
    hsize_t rowsInFile() const;
    // The scans the first `rows` rows of statistics summarise, among the rows since the last flush.
    std::uint64_t scansInRows(hsize_t rows) const;

    void takeScans(std::uint64_t first, hsize_t count, SampleKind kind);
    void startScans(std::uint64_t first);
    void markGap(std::uint64_t from, std::uint64_t to);
    void writeChanged(bool last);
    void divertWrites();
    void close();

    std::string path_;
    NewFile placing_;
    RecordingInfo info_;
    SampleKind kind_;
    bool statistics_; // rows of statistics in /statistics, not scans
    hsize_t channels_;
    double scanRateHz_;

    Failures failures_;
    File file_;
    Reservation reservation_;
    ChunkWriter chunks_;
    Column samples_;
    Column time_;
    Column gaps_;
    Column clock_;
    // /statistics: time, first_scan, scans, then min, max, mean and rms of each channel.
    std::vector<Column> statisticsColumns_;
    Group statisticsGroup_;
    std::vector<double> rowValues_;
    // (rows, scans they summarise) after each row appended since the last flush; the scans up to it.
    std::deque<std::pair<hsize_t, std::uint64_t>> rowScans_;
    std::uint64_t scansStored_ = 0;
    std::uint64_t scansAppended_ = 0;
    std::vector<double> times_;
    std::uint64_t nextScan_ = 0;
    bool started_ = false; // the first scan came, and with it first_scan
};

Hdf5Writer::Hdf5Writer(std::string path, const RecordingInfo &info, bool replace)
    : path_(std::move(path)), placing_(path_, replace, true), info_(info), kind_(info.kind),
      statistics_(info.statistics()), channels_(static_cast<hsize_t>(std::max(info.channels, 0))),
      scanRateHz_(info.scanRateHz), failures_(path_), reservation_(failures_),
      chunks_(failures_, reservation_), nextScan_(info.startsAtFirstScan ? info.firstScan : 0) {
    silenceLibrary();
    try {
        open();
        reservation_.reserve(MetadataMargin);
        writeMetadata(MetadataSection::Recording, nullptr);
        if (statistics_)
            createStatisticsLayout();
        else
            createLayout(info);
        // Made now, in either layout: the mode the file is written in allows no new dataset later.
        clock_ = chunks_.create(file_.get(), "clock", H5T_NATIVE_INT64, sizeof(std::int64_t), 2, GapChunkRows,
                                false);
        setAttribute(
            clock_.dataset.get(), "columns",
            std::string("scan index, then UTC in nanoseconds since 1970-01-01 when it had been offered"));
        // From here on the library orders its writes so that a reader, or what a crash leaves, finds each
        // index whole and pointing only at data already written.
        failures_.check(H5Fstart_swmr_write(file_.get()), "cannot write the file");
        // An empty recording is a complete file from the start, and only then takes its name.
        flushFile("cannot write the file");
        placing_.place();
    } catch (...) {
        close();
        throw;
    }
}

Hdf5Writer::~Hdf5Writer() {
    if (file_) {
        silenceLibrary();
        close();
    }
}

template <typename Body> void Hdf5Writer::guarded(Body &&body) {
    silenceLibrary();
    failures_.latch().throwIfFailed();
    body();
}

void Hdf5Writer::open() {
    constexpr std::string_view doing = "cannot create the file";
    const PropertyList access(failures_.check(H5Pcreate(H5P_FILE_ACCESS), doing));
    failures_.check(H5Pset_fapl_sec2(access.get()), doing);
    // Single-writer/multiple-reader mode needs the latest file format.
    failures_.check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), doing);
    // The root group's attributes stay in its object header: in the heap that holds more of them, a crash
    // in the middle of a run left them unreadable.
    const PropertyList creation(failures_.check(H5Pcreate(H5P_FILE_CREATE), doing));
    failures_.check(H5Pset_attr_phase_change(creation.get(), MaxCompactAttributes, MaxCompactAttributes - 1),
                    doing);
    file_ = File(failures_.check(
        H5Fcreate(placing_.creationPath().c_str(), H5F_ACC_EXCL, creation.get(), access.get()), doing));
    // The library opens its file without close-on-exec: a program started meanwhile would keep it open.
    int *libraryDescriptor = nullptr;
    failures_.check(
        H5Fget_vfd_handle(file_.get(), H5P_DEFAULT, reinterpret_cast<void **>(&libraryDescriptor)), doing);
    if (::fcntl(*libraryDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        failures_.fail(doing, std::strerror(errno));
    reservation_.open(file_.get());
}

void Hdf5Writer::flushFile(std::string_view doing) {
    failures_.check(H5Fflush(file_.get(), H5F_SCOPE_LOCAL), doing);
    reservation_.sync(doing);
    for (Column *column : columns())
        column->stored = column->extent;
    for (const hsize_t rows = storedRows(); !rowScans_.empty() && rowScans_.front().first <= rows;
         rowScans_.pop_front())
        scansStored_ = rowScans_.front().second;
}

std::vector<Column *> Hdf5Writer::columns() {
    std::vector<Column *> all{&samples_, &time_, &gaps_, &clock_};
    for (Column &column : statisticsColumns_)
        all.push_back(&column);
    return all;
}

hsize_t Hdf5Writer::storedRows() const {
    hsize_t rows = statisticsColumns_.empty() ? 0 : statisticsColumns_.front().stored;
    for (const Column &column : statisticsColumns_)
        rows = std::min(rows, column.stored);
    return rows;
}

hsize_t Hdf5Writer::rowsInFile() const {
    hsize_t rows = statisticsColumns_.empty() ? 0 : statisticsColumns_.front().extent;
    for (const Column &column : statisticsColumns_)
        rows = std::min(rows, column.extent);
    return rows;
}

std::uint64_t Hdf5Writer::scansInRows(hsize_t rows) const {
    std::uint64_t scans = scansStored_;
    for (const auto &[end, scansThen] : rowScans_) {
        if (end > rows)
            break;
        scans = scansThen;
    }
    return scans;
}

template <typename Value> void Hdf5Writer::setAttribute(hid_t object, const char *name, Value value) {
    constexpr std::string_view doing = "cannot write the metadata";
    const Space space(failures_.check(H5Screate(H5S_SCALAR), doing));
    const Attribute attribute(failures_.check(
        H5Acreate2(object, name, fileType(value), space.get(), H5P_DEFAULT, H5P_DEFAULT), doing));
    failures_.check(H5Awrite(attribute.get(), memoryType(value), &value), doing);
}

void Hdf5Writer::setAttribute(hid_t object, const char *name, const std::string &text) {
    constexpr std::string_view doing = "cannot write the metadata";
    const Type type = utf8Text();
    failures_.check(type.get(), doing);
    const Space space(failures_.check(H5Screate(H5S_SCALAR), doing));
    const Attribute attribute(
        failures_.check(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), doing));
    const char *value = text.c_str();
    failures_.check(H5Awrite(attribute.get(), type.get(), &value), doing);
}

// The metadata's entries of `section` as attributes of the root group.
void Hdf5Writer::writeMetadata(MetadataSection section, const RecordingSummary *summary) {
    for (const MetadataEntry &entry : recordingMetadata(info_, summary))
        if (entry.section == section)
            std::visit([&](const auto &value) { setAttribute(file_.get(), entry.key, value); }, entry.value);
}

void Hdf5Writer::createLayout(const RecordingInfo &info) {
    constexpr std::string_view doing = "cannot create the datasets";
    const bool counts = kind_ == SampleKind::Counts;
    const std::size_t sampleBytes = counts ? sizeof(std::uint16_t) : sizeof(double);
    const hsize_t chunkRows = std::max<hsize_t>(1, ChunkBytes / (channels_ * sampleBytes));
    samples_ = chunks_.create(file_.get(), counts ? "counts" : "volts",
                              counts ? H5T_NATIVE_UINT16 : H5T_NATIVE_DOUBLE, sampleBytes, channels_,
                              chunkRows, true);
    if (counts) {
        setAttribute(samples_.dataset.get(), "scale_factor", info.voltsPerCount);
        setAttribute(samples_.dataset.get(), "add_offset", info.lowVolts);
    }
    setAttribute(samples_.dataset.get(), "units", std::string("V"));
    time_ = chunks_.create(file_.get(), "time", H5T_NATIVE_DOUBLE, sizeof(double), 0,
                           std::min<hsize_t>(chunkRows, ChunkBytes / sizeof(double)), true);
    setAttribute(time_.dataset.get(), "units", std::string("s"));
    gaps_ =
        chunks_.create(file_.get(), "gaps", H5T_NATIVE_UINT64, sizeof(std::uint64_t), 2, GapChunkRows, false);

    // Dimension scales give netCDF readers named dimensions: time and channel.
    const Dataset channel = createChannelNames(file_.get());
    failures_.check(H5DSset_scale(time_.dataset.get(), "time"), doing);
    failures_.check(H5DSattach_scale(samples_.dataset.get(), time_.dataset.get(), 0), doing);
    failures_.check(H5DSattach_scale(samples_.dataset.get(), channel.get(), 1), doing);
}

// The channels' names, "ch0" up, as a dimension scale in `location`.
Dataset Hdf5Writer::createChannelNames(hid_t location) {
    constexpr std::string_view doing = "cannot create the datasets";
    std::vector<std::string> names;
    for (hsize_t channel = 0; channel < channels_; ++channel)
        names.push_back("ch" + std::to_string(channel));
    std::vector<const char *> pointers;
    for (const std::string &name : names)
        pointers.push_back(name.c_str());
    const Type nameType = utf8Text();
    failures_.check(nameType.get(), doing);
    const Space nameSpace(failures_.check(H5Screate_simple(1, &channels_, nullptr), doing));
    Dataset channel(failures_.check(H5Dcreate2(location, "channel", nameType.get(), nameSpace.get(),
                                               H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                                    doing));
    failures_.check(H5Dwrite(channel.get(), nameType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data()),
                    doing);
    failures_.check(H5DSset_scale(channel.get(), "channel"), doing);
    return channel;
}

// Datasets a reader finds by name, each a row per interval; the statistics in volts.
void Hdf5Writer::createStatisticsLayout() {
    constexpr std::string_view doing = "cannot create the datasets";
    statisticsGroup_ = Group(
        failures_.check(H5Gcreate2(file_.get(), "statistics", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), doing));
    const hsize_t chunkRows = std::max<hsize_t>(1, ChunkBytes / (channels_ * sizeof(double)));
    const hid_t group = statisticsGroup_.get();
    statisticsColumns_.push_back(
        chunks_.create(group, "time", H5T_NATIVE_DOUBLE, sizeof(double), 0, chunkRows, true));
    setAttribute(statisticsColumns_.back().dataset.get(), "units", std::string("s"));
    for (const char *name : {"first_scan", "scans"})
        statisticsColumns_.push_back(
            chunks_.create(group, name, H5T_NATIVE_UINT64, sizeof(std::uint64_t), 0, chunkRows, true));
    for (const char *name : {"min", "max", "mean", "rms"}) {
        statisticsColumns_.push_back(
            chunks_.create(group, name, H5T_NATIVE_DOUBLE, sizeof(double), channels_, chunkRows, true));
        setAttribute(statisticsColumns_.back().dataset.get(), "units", std::string("V"));
    }
    rowValues_.resize(channels_);
    // Named dimensions for netCDF readers, as in a recording of scans.
    const Dataset channel = createChannelNames(group);
    const hid_t time = statisticsColumns_[0].dataset.get();
    failures_.check(H5DSset_scale(time, "time"), doing);
    for (std::size_t column = 1; column < statisticsColumns_.size(); ++column) {
        failures_.check(H5DSattach_scale(statisticsColumns_[column].dataset.get(), time, 0), doing);
        if (column >= 3)
            failures_.check(H5DSattach_scale(statisticsColumns_[column].dataset.get(), channel.get(), 1),
                            doing);
    }
}

void Hdf5Writer::writeStatistics(const StatisticsRow &row) {
    guarded([&] {
        if (!statistics_)
            throw WriteError(path_, "this recording holds scans, not rows of statistics");
        if (row.channels.size() != channels_)
            throw WriteError(path_, "a row of statistics of " + std::to_string(row.channels.size()) +
                                        " channels in a recording of " + std::to_string(channels_));
        startScans(row.firstScan);
        checkScanOrder(path_, row.firstScan, nextScan_);
        std::vector<std::pair<const Column *, hsize_t>> completed;
        for (const Column &column : statisticsColumns_)
            completed.emplace_back(&column, column.chunksCompletedBy(1));
        chunks_.reserve(completed);
        chunks_.append(statisticsColumns_[0], &row.seconds, 1);
        chunks_.append(statisticsColumns_[1], &row.firstScan, 1);
        chunks_.append(statisticsColumns_[2], &row.scans, 1);
        for (std::size_t statistic = 0; statistic < 4; ++statistic) {
            for (std::size_t channel = 0; channel < channels_; ++channel) {
                const ChannelStatistics &c = row.channels[channel];
                rowValues_[channel] = std::array{c.minimum, c.maximum, c.mean, c.rms}[statistic];
            }
            chunks_.append(statisticsColumns_[3 + statistic], rowValues_.data(), 1);
        }
        nextScan_ = row.firstScan + row.scans;
        scansAppended_ += row.scans;
        rowScans_.emplace_back(statisticsColumns_[0].rows, scansAppended_);
    });
}

// Checks `count` scans from `first`, reserves room for the chunks they complete and notes a gap before them.
void Hdf5Writer::takeScans(std::uint64_t first, hsize_t count, SampleKind kind) {
    const auto word = [](SampleKind k) { return k == SampleKind::Counts ? "counts" : "volts"; };
    if (kind != kind_)
        throw WriteError(path_, std::string("this recording holds ") + word(kind_) + ", not " + word(kind));
    startScans(first);
    checkScanOrder(path_, first, nextScan_);
    const bool gap = first > nextScan_;
    chunks_.reserve({{&gaps_, gap ? gaps_.chunksCompletedBy(1) : 0},
                     {&samples_, samples_.chunksCompletedBy(count)},
                     {&time_, time_.chunksCompletedBy(count)}});
    if (gap)
        markGap(nextScan_, first);
}

// The first scan the recording gets is its first row: a recording armed in the middle of a run starts
// there, with no gap before it. first_scan was made at the start, as the mode allows no new attribute later.
void Hdf5Writer::startScans(std::uint64_t first) {
    if (started_)
        return;
    constexpr std::string_view doing = "cannot write the metadata";
    // A later part of a run starts where the part before it ended.
    const std::uint64_t start = info_.startsAtFirstScan ? info_.firstScan : first;
    const Attribute attribute(failures_.check(H5Aopen(file_.get(), FirstScanKey, H5P_DEFAULT), doing));
    failures_.check(H5Awrite(attribute.get(), H5T_NATIVE_UINT64, &start), doing);
    started_ = true;
    nextScan_ = info_.firstScan = start;
}

void Hdf5Writer::writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) {
    guarded([&] {
        chunks_.reserve({{&clock_, clock_.chunksCompletedBy(1)}});
        const std::array<std::int64_t, 2> row{static_cast<std::int64_t>(scan), unixNanoseconds};
        chunks_.append(clock_, row.data(), 1);
    });
}

void Hdf5Writer::markGap(std::uint64_t from, std::uint64_t to) {
    const std::array<std::uint64_t, 2> row{from, to - from};
    chunks_.append(gaps_, row.data(), 1);
}

// Writes the partly filled chunks, so that the file holds every row appended; `last` at the finish.
void Hdf5Writer::writeChanged(bool last) {
    std::vector<std::pair<const Column *, hsize_t>> changed;
    for (const Column *column : columns())
        changed.emplace_back(column, hsize_t{column->changed ? 1u : 0u});
    chunks_.reserve(changed);
    for (Column *column : columns())
        if (column->changed)
            chunks_.write(*column, last);
}

void Hdf5Writer::writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) {
    guarded([&] {
        if (scanCount == 0)
            return;
        takeScans(firstScan, scanCount, SampleKind::Counts);
        nextScan_ = firstScan + scanCount;
        times_.resize(scanCount);
        for (std::size_t i = 0; i < scanCount; ++i)
            times_[i] = static_cast<double>(firstScan + i) / scanRateHz_;
        chunks_.append(samples_, counts, scanCount);
        chunks_.append(time_, times_.data(), scanCount);
    });
}

void Hdf5Writer::writeVolts(std::uint64_t scan, double seconds, const double *volts) {
    guarded([&] {
        takeScans(scan, 1, SampleKind::Volts);
        nextScan_ = scan + 1;
        chunks_.append(samples_, volts, 1);
        chunks_.append(time_, &seconds, 1);
    });
}

void Hdf5Writer::flush() {
    guarded([&] {
        writeChanged(false);
        reservation_.reserve(MetadataMargin);
        flushFile("cannot write the file");
        if (reservation_.fileDeleted())
            failures_.fail("cannot write the file", "it was deleted");
    });
}

void Hdf5Writer::finish(const RecordingSummary &summary) {
    silenceLibrary();
    if (!file_)
        return;
    const bool failedBefore = failures_.latch().failed();
    try {
        if (!failedBefore) {
            if (!started_)
                startScans(nextScan_);
            // Scans dropped at the very end: no later scan shows their gap.
            if (summary.endScan > nextScan_ && !statistics_) {
                chunks_.reserve({{&gaps_, gaps_.chunksCompletedBy(1)}});
                markGap(nextScan_, summary.endScan);
            }
            writeChanged(true);
        }
        // After a failed reservation the library is sound and the summary may still fit.
        if (!failures_.libraryFailed()) {
            reservation_.reserve(MetadataMargin);
            // What the closing flush leaves in the file: fewer scans than were handed over when a write
            // failed.
            RecordingSummary held = summary;
            held.scansWritten =
                statistics_ ? scansInRows(rowsInFile()) : std::min(samples_.extent, time_.extent);
            writeMetadata(MetadataSection::Ending, &held);
        }
    } catch (const WriteError &) {
        // Kept by the latch; the file is closed all the same.
    }
    close();
    if (!failedBefore)
        failures_.latch().throwIfFailed();
}

// The library cannot close a file whose writes fail without leaving a dangling identifier behind, which
// crashes the program when the library shuts down at exit, and its last writes would replace the index the
// file last held whole with a half-written one. Once it has failed, its writes go to an anonymous memory
// file instead, and the file keeps what the last successful write left.
void Hdf5Writer::divertWrites() {
    int *libraryDescriptor = nullptr;
    if (H5Fget_vfd_handle(file_.get(), H5P_DEFAULT, reinterpret_cast<void **>(&libraryDescriptor)) < 0)
        return;
    const FileDescriptor sink(memfd_create("discarded-hdf5-writes", MFD_CLOEXEC));
    if (sink.get() >= 0)
        dup3(sink.get(), *libraryDescriptor, O_CLOEXEC);
}

void Hdf5Writer::close() {
    if (!file_)
        return;
    haddr_t allocated = 0;
    if (!failures_.libraryFailed()) {
        // Flushing first leaves the closing nothing to write that could fail.
        try {
            flushFile("cannot complete the file");
            failures_.check(H5Fget_eoa(file_.get(), &allocated), "cannot complete the file");
        } catch (const WriteError &) {
            // Kept by the latch, the library's failure noted.
        }
    }
    if (failures_.libraryFailed())
        divertWrites();
    for (Column *column : columns())
        column->dataset.close();
    statisticsGroup_.close();
    if (!file_.close())
        failures_.latch().keep("cannot complete the file: " + failureReason());
    // Space reserved past what the library used is given back.
    reservation_.close(failures_.libraryFailed() ? 0 : allocated);
    // The diverted close left the file as a kill would, marked as being written: it is made readable as
    // it stands when the disk takes that.
    if (failures_.libraryFailed() && placing_.placed()) {
        try {
            repairHdf5(path_);
        } catch (const WriteError &) {
            // The first failure is the one to report; --repair can be run later.
        }
    }
}

} // namespace

std::unique_ptr<ScanWriter> createHdf5Writer(const std::string &path, const RecordingInfo &info,
                                             bool replace) {
    checkWritable(path, info);
    return std::make_unique<Hdf5Writer>(path, info, replace);
}

} // namespace voltview
