#include "recorder/SigrokWriter.h"

#include "recorder/FileDescriptor.h"
#include "recorder/NewFile.h"
#include "recorder/NumberText.h"
#include "recorder/RecordingMetadata.h"
#include "recorder/ZipFormat.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace voltview {

namespace {

static_assert(std::endian::native == std::endian::little, "chunks hold little-endian float32 as stored here");

// Room left for entries before the directory, when it has to move: enough that moving it is rare and its
// cost, a copy of the directory, small beside the data written in between.
constexpr std::uint64_t SmallestGap = std::uint64_t{8} << 20;
constexpr std::uint64_t GapPerDirectoryByte = 16;
// Rows of statistics a flush leaves staged until they make this many seconds: each flush writes an entry of
// every channel, some 120 bytes of headers and records each, which a row a second would pay 30 times over.
constexpr double StatisticsSecondsPerEntry = 60.0;
// The directory is copied through a buffer of this size when it moves.
constexpr std::size_t CopyPiece = std::size_t{4} << 20;
// The largest directory the finish moves right after the data: about four hours of 64 channels.
constexpr std::uint64_t MostCopiedAtFinish = std::uint64_t{64} << 20;

// The form sigrok writes a rate in: "10 kHz", "12345 Hz".
std::string rateText(std::uint64_t hertz) {
    static constexpr std::pair<std::uint64_t, const char *> units[] = {
        {1'000'000'000, " GHz"}, {1'000'000, " MHz"}, {1'000, " kHz"}};
    for (const auto &[factor, unit] : units)
        if (hertz % factor == 0)
            return std::to_string(hertz / factor) + unit;
    return std::to_string(hertz) + " Hz";
}

// The index a part after the first starts at, where the part before it ended: a scan's, or for statistics the
// interval's.
std::uint64_t startIndex(const RecordingInfo &info) {
    if (!info.startsAtFirstScan)
        return 0;
    return info.statistics() ? info.firstScan / info.statisticsScans : info.firstScan;
}

std::string chunkName(std::size_t channel, std::uint64_t chunk) {
    return "analog-1-" + std::to_string(channel + 1) + '-' + std::to_string(chunk);
}

// The session grows as [entries][gap][directory][end records]: each flush puts its entries into the gap while
// the directory and end records stay valid, makes them durable, and only then appends their records to the
// directory with new end records where the old ones were. A reader finds a whole archive after every flush.
class SigrokWriter final : public ScanWriter {
public:
    SigrokWriter(NewFile &file, const RecordingInfo &info, std::size_t chunkSamples);
    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override;
    void writeVolts(std::uint64_t scan, double seconds, const double *volts) override;
    void writeStatistics(const StatisticsRow &row) override;
    void flush() override;
    void finish(const RecordingSummary &summary) override;
    std::uint64_t scansInFile() const override { return scansInFile_; }
    std::uint64_t bytesOnDisk() const override {
        // The staged samples too, on their way to the file.
        return dataEnd_ + directorySize_ + pending_.size() + zip::EndSize +
               staged_ * channels_ * sizeof(float);
    }
    void writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) override;

private:
    void startScans(std::uint64_t first);
    std::size_t room() const { return chunkSamples_ - staged_; }
    void staged(std::size_t scans);
    void drain();
    void writeEntries(std::vector<zip::Entry> entries, const std::vector<iovec> &data);
    void makeRoom(std::uint64_t bytes);
    void writeDirectory(std::uint64_t at);
    void writeDirectoryTail();
    void sync();
    [[noreturn]] void fail(int error);
    std::string description(const RecordingSummary *summary) const;
    zip::Entry entry(std::string name, const void *data, std::size_t bytes) const;

    std::string path_;
    RecordingInfo info_;
    FileDescriptor file_;
    std::size_t channels_;
    // The session's analog channels: the scans' channels, or for statistics four of each channel and the
    // scans of each row.
    std::size_t sessionChannels_;
    std::size_t chunkSamples_;
    std::size_t drainAt_ = 0; // the staged samples a flush writes out at the least
    zip::DosTime time_;
    std::vector<float> countVolts_;
    // Channel after channel, chunkSamples_ samples each.
    std::vector<float> staging_;
    std::size_t staged_ = 0;
    std::uint64_t scansStaged_ = 0;  // the staged scans but for the NaN that fills a gap
    std::uint64_t scansPending_ = 0; // in entries the directory does not name yet
    std::uint64_t scansInFile_ = 0;
    std::uint64_t nextScan_ = 0; // for statistics, the next row's interval
    std::uint64_t nextRowScan_ = 0;
    bool started_ = false;
    std::uint64_t chunks_ = 0;
    std::uint64_t clocks_ = 0;

    std::uint64_t dataEnd_ = 0; // where the next entry goes
    std::uint64_t directoryStart_ = 0;
    std::uint64_t directorySize_ = 0; // the records the end records count
    std::uint64_t directoryEntries_ = 0;
    std::uint64_t fileEnd_ = 0;
    // Records of entries written since the last flush, which it appends to the directory.
    std::string pending_;
    std::uint64_t pendingEntries_ = 0;
    // Where the description's record is in the directory followed by the pending records: the finish puts
    // the one with the ending in its place.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> descriptionRecord_;
    FailureLatch failure_;
};

SigrokWriter::SigrokWriter(NewFile &file, const RecordingInfo &info, std::size_t chunkSamples)
    : path_(file.path()), info_(info), file_(file.create(O_RDWR)),
      channels_(static_cast<std::size_t>(info.channels)),
      sessionChannels_(info.statistics() ? 4 * channels_ + 1 : channels_), chunkSamples_(chunkSamples),
      time_(zip::dosTime(std::time(nullptr))), countVolts_(65536), staging_(sessionChannels_ * chunkSamples_),
      nextScan_(startIndex(info)), failure_(path_) {
    for (std::size_t count = 0; count < countVolts_.size(); ++count)
        countVolts_[count] =
            static_cast<float>(static_cast<double>(count) * info.voltsPerCount + info.lowVolts);

    // What sigrok 0.5 writes and needs: the rate, and the number and names of the analog channels. The
    // session opens with them from its first write on.
    const double rate =
        info_.statistics() ? info_.scanRateHz / static_cast<double>(info_.statisticsScans) : info_.scanRateHz;
    std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\nsamplerate=" +
                           rateText(static_cast<std::uint64_t>(rate)) +
                           "\ntotal analog=" + std::to_string(sessionChannels_) + '\n';
    for (std::size_t channel = 0, analog = 1; channel < channels_; ++channel) {
        const std::string name = "=ch" + std::to_string(channel);
        if (!info_.statistics()) {
            metadata += "analog" + std::to_string(analog++) + name + '\n';
            continue;
        }
        for (const char *statistic : {"_min", "_max", "_mean", "_rms"})
            metadata += "analog" + std::to_string(analog++) + name + statistic + '\n';
    }
    if (info_.statistics()) {
        metadata += "analog" + std::to_string(sessionChannels_) + "=scans\n";
        drainAt_ = std::clamp<std::size_t>(static_cast<std::size_t>(rate * StatisticsSecondsPerEntry), 1,
                                           chunkSamples_);
    }
    static constexpr char version[] = "2";
    std::string image;
    std::string directory;
    for (const auto &[name, text] : {std::pair<const char *, std::string_view>{"version", version},
                                     std::pair<const char *, std::string_view>{"metadata", metadata}}) {
        zip::Entry e = entry(name, text.data(), text.size());
        e.offset = image.size();
        zip::appendLocalHeader(image, e);
        image += text;
        zip::appendCentralRecord(directory, e);
    }
    dataEnd_ = directoryStart_ = image.size();
    directorySize_ = directory.size();
    directoryEntries_ = 2;
    image += directory + zip::endRecords(directoryEntries_, directoryStart_, directorySize_);
    fileEnd_ = image.size();
    if (const int error = file_.writeAllAt(image.data(), image.size(), 0).error)
        throw WriteError(path_, std::strerror(error));
}

zip::Entry SigrokWriter::entry(std::string name, const void *data, std::size_t bytes) const {
    zip::Entry e;
    e.name = std::move(name);
    e.crc = zip::crc(data, bytes);
    e.size = static_cast<std::uint32_t>(bytes);
    e.time = time_;
    return e;
}

void SigrokWriter::writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) {
    failure_.throwIfFailed();
    if (info_.statistics())
        throw WriteError(path_, "this recording holds rows of statistics, not scans");
    startScans(firstScan);
    for (std::size_t left = scanCount; left > 0;) {
        const std::size_t scans = std::min(room(), left);
        for (std::size_t scan = 0; scan < scans; ++scan, counts += channels_)
            for (std::size_t channel = 0; channel < channels_; ++channel)
                staging_[channel * chunkSamples_ + staged_ + scan] = countVolts_[counts[channel]];
        left -= scans;
        scansStaged_ += scans;
        staged(scans);
    }
    nextScan_ = firstScan + scanCount;
}

// A row is a sample of each statistic's channel at the rate of the intervals; an interval without a row is
// NaN, as a gap of scans is.
void SigrokWriter::writeStatistics(const StatisticsRow &row) {
    failure_.throwIfFailed();
    if (!info_.statistics())
        throw WriteError(path_, "this recording holds scans, not rows of statistics");
    if (row.channels.size() != channels_)
        throw WriteError(path_, "a row of statistics of " + std::to_string(row.channels.size()) +
                                    " channels in a recording of " + std::to_string(channels_));
    if (started_)
        checkScanOrder(path_, row.firstScan, nextRowScan_);
    const bool first = !started_;
    startScans(row.firstScan / info_.statisticsScans);
    if (first && !info_.startsAtFirstScan)
        info_.firstScan = row.firstScan;
    float *sample = staging_.data() + staged_;
    for (const ChannelStatistics &channel : row.channels)
        for (const double value : {channel.minimum, channel.maximum, channel.mean, channel.rms}) {
            *sample = static_cast<float>(value);
            sample += chunkSamples_;
        }
    *sample = static_cast<float>(row.scans);
    scansStaged_ += row.scans;
    nextScan_ = row.firstScan / info_.statisticsScans + 1;
    nextRowScan_ = row.firstScan + row.scans;
    staged(1);
}

void SigrokWriter::writeVolts(std::uint64_t, double, const double *) {
    throw WriteError(path_, "a sigrok session holds a paced stream's counts, not polled volts");
}

void SigrokWriter::flush() {
    failure_.throwIfFailed();
    if (staged_ >= drainAt_)
        drain();
    if (pendingEntries_ == 0)
        return;
    sync(); // the entries are on the disk before the directory names them
    writeDirectoryTail();
    sync();
    scansInFile_ += std::exchange(scansPending_, 0);
}

void SigrokWriter::finish(const RecordingSummary &summary) {
    std::optional<WriteError> error;
    try {
        if (!failure_.failed()) {
            // Scans dropped at the very end: no later scan shows their gap. A recording that got no scan has
            // no time to put them at.
            const bool any = started_;
            if (!started_)
                startScans(nextScan_);
            if (any && summary.endScan > nextScan_ && !info_.statistics())
                startScans(summary.endScan);
            drain();
        }
    } catch (const WriteError &e) {
        error = e;
    }
    // Every entry written whole goes into the directory, after a failure too, and the description's record
    // is made the final description's, in place. The directory then moves right after the data when that
    // is a short copy, and the file is cut there; a large one stays where it is, gap and all.
    try {
        RecordingSummary held = summary;
        held.scansWritten = scansInFile_ + scansPending_;
        const std::string text = description(&held);
        zip::Entry described = entry("voltview-metadata", text.data(), text.size());
        makeRoom(zip::localHeaderSize(described) + text.size());
        std::string header;
        zip::appendLocalHeader(header, described);
        described.offset = dataEnd_;
        if (const int e = file_
                              .writeAllAt({iovec{header.data(), header.size()},
                                           iovec{const_cast<char *>(text.data()), text.size()}},
                                          dataEnd_)
                              .error)
            fail(e);
        dataEnd_ += header.size() + text.size();
        sync();
        std::string record;
        zip::appendCentralRecord(record, described, true);
        if (!descriptionRecord_) {
            pending_ += record;
            ++pendingEntries_;
        } else if (const std::uint64_t at = descriptionRecord_->first; at >= directorySize_) {
            pending_.replace(static_cast<std::size_t>(at - directorySize_), record.size(), record);
        } else if (const int e = file_.writeAllAt(record.data(), record.size(), directoryStart_ + at).error) {
            fail(e);
        }
        writeDirectoryTail();
        sync();
        scansInFile_ += std::exchange(scansPending_, 0);
    } catch (const WriteError &e) {
        if (!error)
            error = e;
    }
    if (!error && directorySize_ <= MostCopiedAtFinish &&
        dataEnd_ + directorySize_ + zip::endRecordsSize(directoryEntries_, dataEnd_, directorySize_) <=
            directoryStart_) {
        try {
            writeDirectory(dataEnd_);
        } catch (const WriteError &) {
            // The session is complete where its directory stands, only larger.
        }
    }
    if (file_.close() != 0 && !error)
        error = WriteError(path_, std::strerror(errno));
    if (error)
        throw *error;
}

// The first scan the recording gets starts it: one armed in the middle of a run has no gap before it. A gap
// later cannot be left out of a session without moving every later sample to a wrong time: NaN fills it.
void SigrokWriter::startScans(std::uint64_t first) {
    if (!started_) {
        started_ = true;
        // A later part of a run starts where the part before it ended, and fills a gap there too. A session
        // of statistics counts its samples in intervals, and first_scan stays a scan's index.
        nextScan_ = info_.startsAtFirstScan ? startIndex(info_) : first;
        if (!info_.statistics())
            info_.firstScan = nextScan_;
    }
    checkScanOrder(path_, first, nextScan_);
    for (std::uint64_t missing = first - nextScan_; missing > 0;) {
        const std::size_t scans = static_cast<std::size_t>(std::min<std::uint64_t>(room(), missing));
        for (std::size_t channel = 0; channel < sessionChannels_; ++channel)
            std::fill_n(staging_.data() + channel * chunkSamples_ + staged_, scans,
                        std::numeric_limits<float>::quiet_NaN());
        missing -= scans;
        staged(scans);
    }
    nextScan_ = first;
}

// An entry of its own for each pair, which sigrok passes over: "voltview-clock-1", "voltview-clock-2"...
void SigrokWriter::writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) {
    failure_.throwIfFailed();
    const std::string text = "scan=" + std::to_string(scan) + "\nutc=" + utcText(unixNanoseconds) +
                             "\nunix_ns=" + std::to_string(unixNanoseconds) + '\n';
    writeEntries({entry("voltview-clock-" + std::to_string(++clocks_), text.data(), text.size())},
                 {iovec{const_cast<char *>(text.data()), text.size()}});
}

void SigrokWriter::staged(std::size_t scans) {
    staged_ += scans;
    if (room() == 0)
        drain();
}

// The staged scans as a chunk entry for each channel; the first also brings the description of the run,
// which its first scan completes.
void SigrokWriter::drain() {
    if (staged_ == 0)
        return;
    std::vector<zip::Entry> entries;
    std::vector<iovec> data;
    std::string text;
    if (!descriptionRecord_ && chunks_ == 0) {
        text = description(nullptr);
        entries.push_back(entry("voltview-metadata", text.data(), text.size()));
        data.push_back({text.data(), text.size()});
    }
    ++chunks_;
    const std::size_t bytes = staged_ * sizeof(float);
    for (std::size_t channel = 0; channel < sessionChannels_; ++channel) {
        float *samples = staging_.data() + channel * chunkSamples_;
        entries.push_back(entry(chunkName(channel, chunks_), samples, bytes));
        data.push_back({samples, bytes});
    }
    writeEntries(std::move(entries), data);
    staged_ = 0;
    scansPending_ += std::exchange(scansStaged_, 0);
}

// Into the gap, after the entries before them; their records wait for the next flush.
void SigrokWriter::writeEntries(std::vector<zip::Entry> entries, const std::vector<iovec> &data) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        bytes += zip::localHeaderSize(entries[i]) + data[i].iov_len;
    makeRoom(bytes);
    std::string headers;
    std::vector<iovec> parts;
    std::vector<std::size_t> headerEnds;
    std::uint64_t offset = dataEnd_;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].offset = offset;
        zip::appendLocalHeader(headers, entries[i]);
        headerEnds.push_back(headers.size());
        offset += zip::localHeaderSize(entries[i]) + data[i].iov_len;
    }
    for (std::size_t i = 0, start = 0; i < entries.size(); start = headerEnds[i++]) {
        parts.push_back({headers.data() + start, headerEnds[i] - start});
        parts.push_back(data[i]);
    }
    if (const int error = file_.writeAllAt(std::move(parts), dataEnd_).error)
        fail(error);
    dataEnd_ = offset;
    for (const zip::Entry &e : entries) {
        if (e.name == "voltview-metadata")
            descriptionRecord_.emplace(directorySize_ + pending_.size(), zip::centralRecordSize(e, true));
        // The description's record has room for an offset of any size, so that the finish can point it at
        // the final description wherever that goes.
        zip::appendCentralRecord(pending_, e, e.name == "voltview-metadata");
        ++pendingEntries_;
    }
}

// Moves the directory further out when the gap is short of `bytes`, leaving a gap proportional to its size.
void SigrokWriter::makeRoom(std::uint64_t bytes) {
    if (directoryStart_ - dataEnd_ >= bytes)
        return;
    const std::uint64_t gap = std::max(SmallestGap, GapPerDirectoryByte * directorySize_);
    writeDirectory(std::max(fileEnd_, dataEnd_ + bytes + gap));
}

// Copies the directory to `at` with new end records after it: beyond the file's end, for a new gap, or right
// after the data, where the file then ends. Until the new end records are written the old directory stays
// valid: at the file's end, or, when a large directory moves piece by piece beyond it, to a repair.
void SigrokWriter::writeDirectory(std::uint64_t at) {
    const std::string end = zip::endRecords(directoryEntries_, at, directorySize_);
    std::string piece;
    int error = 0;
    for (std::uint64_t from = 0; error == 0 && from < directorySize_;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(directorySize_ - from, CopyPiece));
        piece.resize(n);
        const FileDescriptor::Written got = file_.readAt(piece.data(), n, directoryStart_ + from);
        if (got.bytes != n) {
            error = got.error != 0 ? got.error : EIO;
            break;
        }
        if (from + n == directorySize_)
            piece += end;
        error = file_.writeAllAt(piece.data(), piece.size(), at + from).error;
        from += n;
    }
    const std::uint64_t newEnd = at + directorySize_ + end.size();
    if (error == 0 && ::fdatasync(file_.get()) != 0)
        error = errno;
    // The file ends with the new end records: what followed them goes.
    if (error == 0 && newEnd < fileEnd_ &&
        (::ftruncate(file_.get(), static_cast<off_t>(newEnd)) != 0 || ::fdatasync(file_.get()) != 0))
        error = errno;
    if (error != 0) {
        // Beyond the old end, a part of the new directory would hide the old end records from readers.
        if (at >= fileEnd_)
            static_cast<void>(::ftruncate(file_.get(), static_cast<off_t>(fileEnd_)));
        fail(error);
    }
    directoryStart_ = at;
    fileEnd_ = newEnd;
}

// The pending records and new end records, over the old end records.
void SigrokWriter::writeDirectoryTail() {
    const std::uint64_t size = directorySize_ + pending_.size();
    const std::uint64_t entries = directoryEntries_ + pendingEntries_;
    const std::string end = zip::endRecords(entries, directoryStart_, size);
    const std::uint64_t tailAt = directoryStart_ + directorySize_;
    if (const int error = file_
                              .writeAllAt({iovec{pending_.data(), pending_.size()},
                                           iovec{const_cast<char *>(end.data()), end.size()}},
                                          tailAt)
                              .error) {
        // Put the old end records back, so that the file stays what the last flush made it.
        const std::string old = zip::endRecords(directoryEntries_, directoryStart_, directorySize_);
        static_cast<void>(file_.writeAllAt(old.data(), old.size(), tailAt));
        static_cast<void>(::ftruncate(file_.get(), static_cast<off_t>(fileEnd_)));
        fail(error);
    }
    directorySize_ = size;
    directoryEntries_ = entries;
    fileEnd_ = tailAt + pending_.size() + end.size();
    pending_.clear();
    pendingEntries_ = 0;
}

void SigrokWriter::sync() {
    if (::fdatasync(file_.get()) != 0)
        fail(errno);
}

// The staged scans are lost; what the directory names stays readable.
void SigrokWriter::fail(int error) {
    staged_ = 0;
    scansStaged_ = 0;
    failure_.fail(std::strerror(error));
}

// Our own keys, in an entry sigrok passes over: the run at the start, and with `summary` its ending too.
std::string SigrokWriter::description(const RecordingSummary *summary) const {
    static constexpr std::pair<MetadataSection, const char *> sections[] = {
        {MetadataSection::Recording, "[recording]\n"}, {MetadataSection::Ending, "\n[ending]\n"}};
    const Metadata entries = recordingMetadata(info_, summary);
    std::string text;
    for (const auto &[section, heading] : sections) {
        if (section == MetadataSection::Ending && !summary)
            break;
        text += heading;
        for (const MetadataEntry &entry : entries)
            if (entry.section == section)
                text += std::string(entry.key) + '=' + metadataText(entry.value) + '\n';
    }
    return text;
}

} // namespace

std::unique_ptr<ScanWriter> createSigrokWriter(const std::string &path, const RecordingInfo &info,
                                               bool replace) {
    return createChunkedSigrokWriter(path, info, SigrokChunkSamples, replace);
}

std::unique_ptr<ScanWriter> createChunkedSigrokWriter(const std::string &path, const RecordingInfo &info,
                                                      std::size_t chunkSamples, bool replace) {
    checkWritable(path, info);
    if (const auto refusal = formatRefusal(Format::SigrokSession, info))
        throw WriteError(path, *refusal);
    if (!(info.scanRateHz < 0x1p63))
        throw WriteError(path, "a scan rate of " + numberText(info.scanRateHz) +
                                   " Hz is more than a sigrok session holds");
    if (chunkSamples == 0 || chunkSamples > SigrokChunkSamples)
        throw WriteError(path, "a chunk holds 1 to " + std::to_string(SigrokChunkSamples) + " samples");
    NewFile file(path, replace);
    return std::make_unique<SigrokWriter>(file, info, chunkSamples);
}

} // namespace voltview
