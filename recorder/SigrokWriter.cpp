#include "recorder/SigrokWriter.h"

#include "recorder/FileDescriptor.h"
#include "recorder/NewFile.h"
#include "recorder/NumberText.h"
#include "recorder/RecordingMetadata.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zip.h>

namespace voltview {

namespace {

static_assert(std::endian::native == std::endian::little, "chunks hold little-endian float32 as stored here");

// Scans held in memory before they go to the chunk files: 4 MiB for 64 channels.
constexpr std::size_t StagingScans = 16384;

// A private folder beside the session, on its filesystem, that holds the chunks until the zip is made.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string &target) {
        const auto slash = target.rfind('/');
        const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
        std::string pattern = target.substr(0, nameStart) + '.' + target.substr(nameStart) + ".XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw WriteError(target, std::strerror(errno));
        path_ = std::move(pattern);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    ~TemporaryFolder() { remove(); }

    std::string pathOf(const std::string &name) const { return path_ + '/' + name; }
    // A new file in the folder, removed with it. Returns -1 with errno set on failure.
    int create(const std::string &name) {
        names_.push_back(name);
        return ::open(pathOf(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    // Removes the files and the folder; returns 0 or the errno of the first failure.
    int remove() noexcept {
        if (path_.empty())
            return 0;
        int error = 0;
        for (const auto &name : names_)
            if (::unlink(pathOf(name).c_str()) != 0 && errno != ENOENT && error == 0)
                error = errno;
        if (::rmdir(path_.c_str()) != 0 && error == 0)
            error = errno;
        if (error == 0)
            path_.clear();
        return error;
    }
    const std::string &path() const { return path_; }
    // Leaves the folder and its files where they are.
    void keep() noexcept {
        path_.clear();
        names_.clear();
    }

private:
    std::string path_;
    std::vector<std::string> names_;
};

struct ZipDiscard {
    void operator()(zip_t *zip) const noexcept { zip_discard(zip); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

// The form sigrok writes a rate in: "10 kHz", "12345 Hz".
std::string rateText(std::uint64_t hertz) {
    static constexpr std::pair<std::uint64_t, const char *> units[] = {
        {1'000'000'000, " GHz"}, {1'000'000, " MHz"}, {1'000, " kHz"}};
    for (const auto &[factor, unit] : units)
        if (hertz % factor == 0)
            return std::to_string(hertz / factor) + unit;
    return std::to_string(hertz) + " Hz";
}

std::string chunkName(std::size_t channel, std::size_t chunk) {
    return "analog-1-" + std::to_string(channel + 1) + '-' + std::to_string(chunk);
}

class SigrokWriter final : public ScanWriter {
public:
    SigrokWriter(const std::string &path, const RecordingInfo &info, std::size_t chunkSamples);
    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override;
    void writeVolts(std::uint64_t scan, double seconds, const double *volts) override;
    void flush() override;
    void finish(const RecordingSummary &summary) override;
    // Until finish() makes the session, the scans its chunk files hold for it.
    std::uint64_t scansInFile() const override { return scansInFile_; }
    // The chunk files made so far.
    std::uint64_t bytesOnDisk() const override {
        return ((chunk_ - 1) * chunkSamples_ + chunkFill_) * channels_ * sizeof(float);
    }

private:
    void startScans(std::uint64_t first);
    // Scans that fit in the staging block before it is full or reaches the end of the chunk.
    std::size_t room() const { return std::min(stagingScans_, chunkSamples_ - chunkFill_) - staged_; }
    void staged(std::size_t scans);
    void drain();
    void closeChunk();
    [[noreturn]] void fail(int error);
    void writeSession(const RecordingSummary &summary);
    void add(zip_t *zip, const std::string &name, zip_source_t *source, zip_int32_t method);
    [[noreturn]] void throwZipError(zip_t *zip);

    std::string path_;
    RecordingInfo info_;
    std::size_t channels_;
    std::size_t chunkSamples_;
    std::size_t stagingScans_;
    std::vector<float> countVolts_;
    // Channel after channel, stagingScans_ samples each.
    std::vector<float> staging_;
    std::size_t staged_ = 0;
    std::uint64_t scansStaged_ = 0; // the staged scans but for the NaN that fills a gap
    std::uint64_t scansInFile_ = 0;
    std::uint64_t nextScan_ = 0;
    TemporaryFolder folder_;
    // Open while the current chunk fills, one for each channel.
    std::vector<FileDescriptor> chunkFiles_;
    std::size_t chunk_ = 1;
    // Samples of each channel in the chunk files of the current chunk.
    std::size_t chunkFill_ = 0;
    FailureLatch failure_;
};

SigrokWriter::SigrokWriter(const std::string &path, const RecordingInfo &info, std::size_t chunkSamples)
    : path_(path), info_(info), channels_(static_cast<std::size_t>(info.channels)),
      chunkSamples_(chunkSamples), stagingScans_(std::min(StagingScans, chunkSamples)), countVolts_(65536),
      staging_(channels_ * stagingScans_), folder_(path), failure_(path) {
    for (std::size_t count = 0; count < countVolts_.size(); ++count)
        countVolts_[count] =
            static_cast<float>(static_cast<double>(count) * info.voltsPerCount + info.lowVolts);
}

void SigrokWriter::writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) {
    failure_.throwIfFailed();
    startScans(firstScan);
    for (std::size_t left = scanCount; left > 0;) {
        const std::size_t scans = std::min(room(), left);
        for (std::size_t scan = 0; scan < scans; ++scan, counts += channels_)
            for (std::size_t channel = 0; channel < channels_; ++channel)
                staging_[channel * stagingScans_ + staged_ + scan] = countVolts_[counts[channel]];
        left -= scans;
        scansStaged_ += scans;
        staged(scans);
    }
    nextScan_ = firstScan + scanCount;
}

void SigrokWriter::writeVolts(std::uint64_t, double, const double *) {
    throw WriteError(path_, "a sigrok session holds a paced stream's counts, not polled volts");
}

void SigrokWriter::flush() {
    failure_.throwIfFailed();
    drain();
}

void SigrokWriter::finish(const RecordingSummary &summary) {
    std::optional<WriteError> error;
    if (!failure_.failed()) {
        try {
            drain();
        } catch (const WriteError &e) {
            error = e;
        }
    }
    for (auto &file : chunkFiles_)
        if (file.close() != 0 && !error)
            error = WriteError(path_, std::strerror(errno));
    chunkFiles_.clear();
    RecordingSummary held = summary;
    held.scansWritten = scansInFile_;
    try {
        writeSession(held);
    } catch (const WriteError &e) {
        // No session could be made (a full disk, most likely): the samples stay, rather than nothing.
        scansInFile_ = 0;
        const std::string kept = folder_.path();
        folder_.keep();
        throw WriteError(std::string(e.what()) + "; what was recorded is kept in " + kept +
                         " as little-endian float32 files, one per channel and chunk");
    }
    if (const int removeError = folder_.remove())
        throw WriteError(path_, "the session is complete, but its temporary folder " + folder_.path() +
                                    " could not be removed: " + std::strerror(removeError));
    if (error)
        throw *error;
}

// A gap cannot be left out of a session without moving every later sample to a wrong time: NaN fills it.
void SigrokWriter::startScans(std::uint64_t first) {
    checkScanOrder(path_, first, nextScan_);
    for (std::uint64_t missing = first - nextScan_; missing > 0;) {
        const std::size_t scans = static_cast<std::size_t>(std::min<std::uint64_t>(room(), missing));
        for (std::size_t channel = 0; channel < channels_; ++channel)
            std::fill_n(staging_.data() + channel * stagingScans_ + staged_, scans,
                        std::numeric_limits<float>::quiet_NaN());
        missing -= scans;
        staged(scans);
    }
    nextScan_ = first;
}

void SigrokWriter::staged(std::size_t scans) {
    staged_ += scans;
    if (room() == 0)
        drain();
}

void SigrokWriter::drain() {
    if (staged_ == 0)
        return;
    for (std::size_t channel = chunkFiles_.size(); channel < channels_; ++channel) {
        const int fd = folder_.create(chunkName(channel, chunk_));
        if (fd < 0)
            fail(errno);
        chunkFiles_.emplace_back(fd);
    }
    for (std::size_t channel = 0; channel < channels_; ++channel)
        if (const auto written = chunkFiles_[channel].writeAll(staging_.data() + channel * stagingScans_,
                                                               staged_ * sizeof(float));
            written.error != 0)
            fail(written.error);
    chunkFill_ += staged_;
    staged_ = 0;
    scansInFile_ += std::exchange(scansStaged_, 0);
    if (chunkFill_ == chunkSamples_)
        closeChunk();
}

void SigrokWriter::closeChunk() {
    for (auto &file : chunkFiles_)
        if (file.close() != 0)
            fail(errno);
    chunkFiles_.clear();
    ++chunk_;
    chunkFill_ = 0;
}

// What is in the chunk files up to chunkFill_ stays, whole scans of every channel; the staged scans are lost.
void SigrokWriter::fail(int error) {
    staged_ = 0;
    scansStaged_ = 0;
    failure_.fail(std::strerror(error));
}

void SigrokWriter::writeSession(const RecordingSummary &summary) {
    // What sigrok 0.5 writes and needs: the rate, and the number and names of the analog channels.
    std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\nsamplerate=" +
                           rateText(static_cast<std::uint64_t>(info_.scanRateHz)) +
                           "\ntotal analog=" + std::to_string(channels_) + '\n';
    for (std::size_t channel = 0; channel < channels_; ++channel)
        metadata += "analog" + std::to_string(channel + 1) + "=ch" + std::to_string(channel) + '\n';
    static constexpr std::pair<MetadataSection, const char *> sections[] = {
        {MetadataSection::Recording, "[recording]\n"}, {MetadataSection::Ending, "\n[ending]\n"}};
    const Metadata entries = recordingMetadata(info_, &summary);
    std::string description;
    for (const auto &[section, heading] : sections) {
        description += heading;
        for (const MetadataEntry &entry : entries)
            if (entry.section == section)
                description += std::string(entry.key) + '=' + metadataText(entry.value) + '\n';
    }
    static constexpr char version[] = "2";

    int code = 0;
    Zip zip(zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const WriteError failure(path_, zip_error_strerror(&error));
        zip_error_fini(&error);
        throw failure;
    }
    add(zip.get(), "version", zip_source_buffer(zip.get(), version, sizeof version - 1, 0), ZIP_CM_DEFLATE);
    add(zip.get(), "metadata", zip_source_buffer(zip.get(), metadata.data(), metadata.size(), 0),
        ZIP_CM_DEFLATE);
    // Float noise does not compress: the chunks are stored.
    const std::size_t chunks = chunkFill_ > 0 ? chunk_ : chunk_ - 1;
    for (std::size_t channel = 0; channel < channels_; ++channel)
        for (std::size_t chunk = 1; chunk <= chunks; ++chunk) {
            const std::size_t samples = chunk < chunk_ ? chunkSamples_ : chunkFill_;
            const std::string name = chunkName(channel, chunk);
            add(zip.get(), name,
                zip_source_file(zip.get(), folder_.pathOf(name).c_str(), 0,
                                static_cast<zip_int64_t>(samples * sizeof(float))),
                ZIP_CM_STORE);
        }
    add(zip.get(), "voltview-metadata",
        zip_source_buffer(zip.get(), description.data(), description.size(), 0), ZIP_CM_DEFLATE);
    if (zip_close(zip.get()) != 0)
        throwZipError(zip.get());
    zip.release();
}

void SigrokWriter::add(zip_t *zip, const std::string &name, zip_source_t *source, zip_int32_t method) {
    if (!source)
        throwZipError(zip);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, 0);
    if (index < 0) {
        zip_source_free(source);
        throwZipError(zip);
    }
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), method, 0) != 0)
        throwZipError(zip);
}

void SigrokWriter::throwZipError(zip_t *zip) {
    throw WriteError(path_, zip_strerror(zip));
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
    if (chunkSamples == 0)
        throw WriteError(path, "a chunk needs at least one sample");
    // The session is made at finish(), over this file of its own: a name that cannot take it fails here, not
    // after the recording.
    NewFile target(path, replace);
    if (target.create().close() != 0)
        throw WriteError(path, std::strerror(errno));
    return std::make_unique<SigrokWriter>(path, info, chunkSamples);
}

} // namespace voltview
