#include "recorder/CsvWriter.h"

#include "recorder/FileDescriptor.h"
#include "recorder/NewFile.h"
#include "recorder/NumberText.h"
#include "recorder/RecordingMetadata.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace voltview {

namespace {

// A count's volts as ",text" in a slot of fixed size, so that putting one in a line is a fixed-size copy.
struct CountText {
    char text[31];
    std::uint8_t size;
};
static_assert(sizeof(CountText) == 32 && sizeof(CountText::text) > MaxNumberText);

// The scans a whole line of statistics summarises: its third field.
std::uint64_t scansOfRow(const char *line, const char *end) {
    const char *field = line;
    for (int comma = 0; comma < 2; ++comma) {
        field = std::find(field, end, ',');
        if (field == end)
            return 0;
        ++field;
    }
    std::uint64_t scans = 0;
    std::from_chars(field, end, scans);
    return scans;
}

class CsvWriter final : public ScanWriter {
public:
    CsvWriter(NewFile &file, const RecordingInfo &info);
    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override;
    void writeVolts(std::uint64_t scan, double seconds, const double *volts) override;
    void writeStatistics(const StatisticsRow &row) override;
    void flush() override;
    void finish(const RecordingSummary &summary) override;
    std::uint64_t scansInFile() const override { return scansInFile_; }
    // The lines buffered too, on their way to the file.
    std::uint64_t bytesOnDisk() const override { return static_cast<std::uint64_t>(fileSize_) + used_; }
    void writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) override;

private:
    void startScans(std::uint64_t first);
    void append(std::string_view text);
    void makeRoom(std::size_t bytes);
    void drain();
    [[noreturn]] void fail(std::size_t written, int error);
    void writeMetadata(const RecordingSummary *summary);
    void markGap(std::uint64_t from, std::uint64_t to);

    std::string path_;
    RecordingInfo info_;
    FileDescriptor file_;
    std::size_t channels_;
    bool statistics_; // rows of statistics, not scans
    double scanRateHz_;
    std::size_t lineRoom_; // the most one scan's line takes while it is being put together
    std::vector<CountText> countTexts_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::uint64_t scansBuffered_ = 0; // the scans' lines among the buffer's
    off_t fileSize_ = 0;
    std::uint64_t scansInFile_ = 0;
    std::uint64_t nextScan_ = 0;
    bool started_ = false; // the first scan came, and with it first_scan
    FailureLatch failure_;
};

CsvWriter::CsvWriter(NewFile &file, const RecordingInfo &info)
    : path_(file.path()), info_(info), file_(file.create(O_APPEND)),
      channels_(static_cast<std::size_t>(info.channels)), statistics_(info.statistics()),
      scanRateHz_(info.scanRateHz), lineRoom_(statistics_ ? (4 * channels_ + 3) * (MaxNumberText + 1) + 1
                                                          : (channels_ + 1) * sizeof(CountText) + 1),
      nextScan_(info.startsAtFirstScan ? info.firstScan : 0), failure_(path_) {
    buffer_.resize(std::max<std::size_t>(std::size_t{1} << 20, 4 * lineRoom_));
    if (info.kind == SampleKind::Counts && !statistics_) {
        countTexts_.resize(65536);
        for (std::size_t count = 0; count < countTexts_.size(); ++count) {
            CountText &slot = countTexts_[count];
            slot.text[0] = ',';
            const double volts = static_cast<double>(count) * info.voltsPerCount + info.lowVolts;
            slot.size = static_cast<std::uint8_t>(putNumber(slot.text + 1, volts) - slot.text);
        }
    }

    writeMetadata(nullptr);
    std::string header = statistics_ ? "time_s,first_scan,scans" : "time_s";
    for (std::size_t channel = 0; channel < channels_; ++channel) {
        const std::string name = ",ch" + std::to_string(channel);
        if (statistics_)
            header += name + "_min_V" + name + "_max_V" + name + "_mean_V" + name + "_rms_V";
        else
            header += name + "_V";
    }
    header += '\n';
    append(header);
    drain();
}

void CsvWriter::writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) {
    failure_.throwIfFailed();
    if (statistics_)
        throw WriteError(path_, "this recording holds rows of statistics, not scans");
    if (countTexts_.empty())
        throw WriteError(path_, "a recording of polled scans takes volts, not counts");
    startScans(firstScan);
    for (std::size_t i = 0; i < scanCount; ++i) {
        makeRoom(lineRoom_);
        char *out = buffer_.data() + used_;
        out = putNumber(out, static_cast<double>(firstScan + i) / scanRateHz_);
        for (const std::uint16_t *count = counts + i * channels_, *end = count + channels_; count != end;
             ++count) {
            const CountText &slot = countTexts_[*count];
            std::memcpy(out, &slot, sizeof slot);
            out += slot.size;
        }
        *out++ = '\n';
        used_ = static_cast<std::size_t>(out - buffer_.data());
        ++scansBuffered_;
    }
    nextScan_ = firstScan + scanCount;
}

void CsvWriter::writeVolts(std::uint64_t scan, double seconds, const double *volts) {
    failure_.throwIfFailed();
    if (statistics_)
        throw WriteError(path_, "this recording holds rows of statistics, not scans");
    startScans(scan);
    makeRoom(lineRoom_);
    char *out = putNumber(buffer_.data() + used_, seconds);
    for (std::size_t channel = 0; channel < channels_; ++channel) {
        *out++ = ',';
        out = putNumber(out, volts[channel]);
    }
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - buffer_.data());
    ++scansBuffered_;
    nextScan_ = scan + 1;
}

// A short count is the row's mark of a gap: no # gap line.
void CsvWriter::writeStatistics(const StatisticsRow &row) {
    failure_.throwIfFailed();
    if (!statistics_)
        throw WriteError(path_, "this recording holds scans, not rows of statistics");
    if (row.channels.size() != channels_)
        throw WriteError(path_, "a row of statistics of " + std::to_string(row.channels.size()) +
                                    " channels in a recording of " + std::to_string(channels_));
    if (!started_) {
        started_ = true;
        // A later part of a run starts where the part before it ended.
        info_.firstScan = info_.startsAtFirstScan ? info_.firstScan : row.firstScan;
        append(std::string("# ") + FirstScanKey + ": " + std::to_string(info_.firstScan) + '\n');
    } else {
        checkScanOrder(path_, row.firstScan, nextScan_);
    }
    makeRoom(lineRoom_);
    char *out = putNumber(buffer_.data() + used_, row.seconds);
    for (const std::uint64_t number : {row.firstScan, row.scans}) {
        *out++ = ',';
        out = std::to_chars(out, out + MaxNumberText, number).ptr;
    }
    for (const ChannelStatistics &channel : row.channels)
        for (const double value : {channel.minimum, channel.maximum, channel.mean, channel.rms}) {
            *out++ = ',';
            out = putNumber(out, value);
        }
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - buffer_.data());
    scansBuffered_ += row.scans;
    nextScan_ = row.firstScan + row.scans;
}

// Whole lines, on the disk: a crash later loses nothing of them.
void CsvWriter::flush() {
    failure_.throwIfFailed();
    drain();
    if (::fdatasync(file_.get()) != 0)
        failure_.fail(std::strerror(errno));
}

void CsvWriter::finish(const RecordingSummary &summary) {
    // The scans go out before the end lines, which count those the file holds then. The end lines are
    // tried after a failure too: cutting the file back may have left room for them.
    std::optional<WriteError> error;
    try {
        drain();
    } catch (const WriteError &e) {
        error = e;
    }
    RecordingSummary held = summary;
    held.scansWritten = scansInFile_;
    try {
        if (!failure_.failed()) {
            if (!started_)
                startScans(nextScan_);
            // Scans dropped at the very end: no later scan shows their gap.
            if (summary.endScan > nextScan_ && !statistics_)
                markGap(nextScan_, summary.endScan);
        }
        writeMetadata(&held);
        drain();
        if (::fdatasync(file_.get()) != 0)
            throw WriteError(path_, std::strerror(errno));
    } catch (const WriteError &e) {
        if (!error)
            error = e;
    }
    if (file_.close() != 0 && !error)
        error = WriteError(path_, std::strerror(errno));
    if (error)
        throw *error;
}

// The metadata's lines of `summary`'s section: the run's at the start, its ending at the finish. The first
// scan is not known at the start: its line comes with the first scan (startScans).
void CsvWriter::writeMetadata(const RecordingSummary *summary) {
    const auto section = summary ? MetadataSection::Ending : MetadataSection::Recording;
    std::string lines;
    for (const MetadataEntry &entry : recordingMetadata(info_, summary))
        if (entry.section == section && (summary || std::string_view(entry.key) != FirstScanKey))
            lines += std::string("# ") + entry.key + ": " + metadataText(entry.value) + '\n';
    append(lines);
}

// The first scan the recording gets is its first line: a recording armed in the middle of a run starts
// there, with no gap before it; a later part of a run starts where the part before it ended.
void CsvWriter::startScans(std::uint64_t first) {
    if (!started_) {
        started_ = true;
        nextScan_ = info_.firstScan = info_.startsAtFirstScan ? info_.firstScan : first;
        append(std::string("# ") + FirstScanKey + ": " + std::to_string(nextScan_) + '\n');
    }
    checkScanOrder(path_, first, nextScan_);
    if (first > nextScan_)
        markGap(nextScan_, first);
}

void CsvWriter::writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) {
    failure_.throwIfFailed();
    append("# clock: scan " + std::to_string(scan) + " at " + utcText(unixNanoseconds) + '\n');
}

void CsvWriter::markGap(std::uint64_t from, std::uint64_t to) {
    if (to == from + 1)
        append("# gap: 1 scan dropped (scan " + std::to_string(from) + ")\n");
    else
        append("# gap: " + std::to_string(to - from) + " scans dropped (scans " + std::to_string(from) +
               " to " + std::to_string(to - 1) + ")\n");
}

void CsvWriter::append(std::string_view text) {
    makeRoom(text.size());
    if (text.size() > buffer_.size())
        buffer_.resize(text.size());
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
}

void CsvWriter::makeRoom(std::size_t bytes) {
    if (buffer_.size() - used_ < bytes)
        drain();
}

// The buffer holds whole lines only, so that a reader of the file sees whole lines after each drain.
void CsvWriter::drain() {
    if (const auto written = file_.writeAll(buffer_.data(), used_); written.error != 0)
        fail(written.bytes, written.error);
    fileSize_ += static_cast<off_t>(used_);
    used_ = 0;
    scansInFile_ += std::exchange(scansBuffered_, 0);
}

void CsvWriter::fail(std::size_t written, int error) {
    // A write cut short leaves part of a line: cut the file back to its last whole line so that it stays
    // readable. A file that cannot be cut (a device) keeps what it took; the error to report is the first.
    const auto *begin = buffer_.data();
    const auto *lastLineEnd =
        std::find(std::make_reverse_iterator(begin + written), std::make_reverse_iterator(begin), '\n')
            .base();
    const off_t whole = fileSize_ + (lastLineEnd - begin);
    if (::ftruncate(file_.get(), whole) == 0)
        fileSize_ = whole;
    else
        fileSize_ += static_cast<off_t>(written);
    // The whole lines that stayed are the scans' but for the # lines; the header went out alone, before
    // any scan was buffered.
    if (scansBuffered_ > 0)
        for (const char *line = begin; line != lastLineEnd; line = std::find(line, lastLineEnd, '\n') + 1)
            if (*line != '#')
                scansInFile_ += statistics_ ? scansOfRow(line, lastLineEnd) : 1;
    scansBuffered_ = 0;
    used_ = 0;
    failure_.fail(std::strerror(error));
}

} // namespace

std::unique_ptr<ScanWriter> createCsvWriter(const std::string &path, const RecordingInfo &info,
                                            bool replace) {
    checkWritable(path, info);
    NewFile file(path, replace);
    return std::make_unique<CsvWriter>(file, info);
}

} // namespace voltview
