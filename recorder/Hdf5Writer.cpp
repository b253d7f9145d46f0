#include "recorder/Hdf5Writer.h"

#include <hdf5.h>
#include <hdf5_hl.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voltview {
namespace {

// Owns one HDF5 identifier and closes it with the function of its kind.
template <herr_t (*Close)(hid_t)> class Handle {
public:
    Handle() = default;
    explicit Handle(hid_t id) : id_(id) {}
    Handle(Handle &&other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
    Handle &operator=(Handle &&other) noexcept {
        if (this != &other) {
            close();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { close(); }

    hid_t get() const { return id_; }
    explicit operator bool() const { return id_ >= 0; }
    // False when the library reported a failure; the identifier is given up either way.
    bool close() { return id_ < 0 || Close(std::exchange(id_, H5I_INVALID_HID)) >= 0; }

private:
    hid_t id_ = H5I_INVALID_HID;
};

using File = Handle<H5Fclose>;
using Dataset = Handle<H5Dclose>;
using Space = Handle<H5Sclose>;
using Type = Handle<H5Tclose>;
using PropertyList = Handle<H5Pclose>;
using Attribute = Handle<H5Aclose>;

// Owns a file descriptor.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// About this many bytes of rows per chunk: large enough for the chunk index to stay small over hours, small
// enough that the partly filled chunk a flush writes costs little.
constexpr hsize_t ChunkBytes = 128 * 1024;
constexpr hsize_t GapChunkRows = 64;
// Room for the library's index and attributes on top of the chunk a write adds.
constexpr hsize_t MetadataMargin = 64 * 1024;
// The filter mask of a chunk stored as it is: shuffle and deflate both skipped.
constexpr unsigned RawChunk = 0b11;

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

// The library's errors go to WriteError messages, not to stderr. The setting is per thread.
void silenceLibrary() {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// Why the last call failed, from this thread's error stack: the operating system's words where it gave some
// (the library quotes them as "error message = '...'"), else the library's innermost description.
std::string failureReason() {
    struct Found {
        std::string system;
        std::string innermost;
    } found;
    const auto visit = [](unsigned, const H5E_error2_t *error, void *data) -> herr_t {
        auto &found = *static_cast<Found *>(data);
        const std::string_view description = error->desc ? error->desc : "";
        if (found.innermost.empty())
            found.innermost = description;
        constexpr std::string_view marker = "error message = '";
        if (const auto at = description.find(marker); found.system.empty() && at != std::string_view::npos) {
            const auto begin = at + marker.size();
            found.system = description.substr(begin, description.find('\'', begin) - begin);
        }
        return 0;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, visit, &found);
    H5Eclear2(H5E_DEFAULT);
    if (!found.system.empty())
        return found.system;
    return found.innermost.empty() ? "the HDF5 library gave no reason" : found.innermost;
}

Type utf8Text() {
    Type type(H5Tcopy(H5T_C_S1));
    if (!type || H5Tset_size(type.get(), H5T_VARIABLE) < 0 || H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0)
        return Type();
    return type;
}

// An extendable dataset filled a chunk at a time in memory and written a whole chunk at a time. A chunk
// is compressed only when it is written once: complete, or at the finish. A chunk a flush writes before it
// is complete goes raw instead and stays raw, so that each later write of it keeps its size and its place,
// and the library never frees, and hands out again, space that the index last flushed points to.
struct Column {
    Dataset dataset;
    std::size_t elementSize = 0;
    hsize_t width = 0; // elements per row; 0 for a dataset of one dimension
    hsize_t chunkRows = 0;
    bool compressed = false;
    std::vector<unsigned char> chunk; // the rows of the chunk being filled, zeros after them
    hsize_t rows = 0;                 // rows appended, in the file or in `chunk`
    hsize_t filled = 0;               // rows in `chunk`
    hsize_t extent = 0;               // rows the dataset has in the file, once the library flushes
    hsize_t stored = 0;               // rows it had at the last flush that succeeded
    bool changed = false;             // rows in `chunk` that the file lacks
    bool wentRaw = false;             // the chunk being filled is in the file uncompressed

    std::size_t rowBytes() const { return elementSize * std::max<hsize_t>(width, 1); }
};

class Hdf5Writer final : public ScanWriter {
public:
    Hdf5Writer(std::string path, const RecordingInfo &info);
    ~Hdf5Writer() override;

    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override;
    void writeVolts(std::uint64_t scan, double seconds, const double *volts) override;
    void flush() override;
    void finish(const RecordingSummary &summary) override;
    // The rows both datasets held at the last flush that succeeded, the closing one too: a write that fails
    // after it leaves the file as that flush did.
    std::uint64_t scansInFile() const override { return std::min(samples_.stored, time_.stored); }
    // The file's size, the space reserved ahead of the library included.
    std::uint64_t bytesOnDisk() const override {
        struct stat status {};
        return fstat(descriptor_.get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    }

private:
    // Throws WriteError naming the file, what was being done and why, when `result` says the call failed.
    template <typename Result> Result check(Result result, std::string_view doing) {
        if (result < 0) {
            libraryFailed_ = true;
            fail(doing, failureReason());
        }
        return result;
    }
    [[noreturn]] void fail(std::string_view doing, const std::string &reason);
    // Runs `body` unless an earlier write failed: then the file takes no more and the failure is repeated.
    template <typename Body> void guarded(Body &&body);

    void open();
    void reserve(hsize_t ahead);
    void reserveChunks(std::initializer_list<std::pair<const Column *, hsize_t>> chunks);
    void flushFile(std::string_view doing);
    template <typename Value> void setAttribute(hid_t object, const char *name, Value value);
    void setText(hid_t object, const char *name, const std::string &text);
    Column createColumn(const char *name, hid_t type, std::size_t elementSize, hsize_t width,
                        hsize_t chunkRows, bool compressed);
    void writeMetadata(const RecordingInfo &info);
    void createLayout(const RecordingInfo &info);

    void takeScans(std::uint64_t first, hsize_t count, SampleKind kind);
    void append(Column &column, const void *rows, hsize_t count);
    void writeChunk(Column &column, bool last);
    void writeChanged(bool last);
    void writeSummary(const RecordingSummary &summary);
    void divertWrites();
    void close();

    std::string path_;
    SampleKind kind_;
    hsize_t channels_;
    double scanRateHz_;

    File file_;
    // A duplicate of the library's descriptor, to reserve space and trim the file with.
    Descriptor descriptor_;
    bool reserving_ = false;
    Column samples_;
    Column time_;
    Column gaps_;
    std::vector<double> times_;
    std::vector<unsigned char> shuffled_;
    std::vector<unsigned char> packed_;
    std::uint64_t nextScan_ = 0;

    std::string failure_;
    bool libraryFailed_ = false;
};

Hdf5Writer::Hdf5Writer(std::string path, const RecordingInfo &info)
    : path_(std::move(path)), kind_(info.kind), channels_(static_cast<hsize_t>(std::max(info.channels, 0))),
      scanRateHz_(info.scanRateHz) {
    if (info.channels < 1)
        throw std::invalid_argument(path_ + ": a recording needs at least one channel");
    if (kind_ == SampleKind::Counts && !(scanRateHz_ > 0.0))
        throw std::invalid_argument(path_ + ": a stream needs a scan rate above zero");
    silenceLibrary();
    try {
        open();
        reserve(MetadataMargin);
        writeMetadata(info);
        createLayout(info);
        // An empty recording is a complete file from the start.
        flushFile("cannot write the file");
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

void Hdf5Writer::fail(std::string_view doing, const std::string &reason) {
    const std::string message = path_ + ": " + std::string(doing) + ": " + reason;
    if (failure_.empty())
        failure_ = message;
    throw WriteError(message);
}

template <typename Body> void Hdf5Writer::guarded(Body &&body) {
    silenceLibrary();
    if (!failure_.empty())
        throw WriteError(failure_);
    body();
}

void Hdf5Writer::open() {
    constexpr std::string_view doing = "cannot create the file";
    const PropertyList access(check(H5Pcreate(H5P_FILE_ACCESS), doing));
    check(H5Pset_fapl_sec2(access.get()), doing);
    file_ = File(check(H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), doing));
    int *libraryDescriptor = nullptr;
    check(H5Fget_vfd_handle(file_.get(), H5P_DEFAULT, reinterpret_cast<void **>(&libraryDescriptor)), doing);
    descriptor_ = Descriptor(fcntl(*libraryDescriptor, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (descriptor_.get() < 0 || fstat(descriptor_.get(), &status) != 0)
        fail(doing, std::strerror(errno));
    reserving_ = S_ISREG(status.st_mode);
}

// Gives the file real blocks up to `ahead` bytes past the space the library has handed out, before the
// library writes there: a full disk or a size limit then stops the recording between two whole writes,
// instead of in the middle of the library writing its index, which would leave the file unreadable.
void Hdf5Writer::reserve(hsize_t ahead) {
    if (!reserving_)
        return;
    constexpr std::string_view doing = "cannot write the scans";
    haddr_t allocated = 0;
    check(H5Fget_eoa(file_.get(), &allocated), doing);
    struct stat status {};
    if (fstat(descriptor_.get(), &status) != 0)
        fail(doing, std::strerror(errno));
    const auto from = static_cast<hsize_t>(status.st_size);
    const hsize_t to = allocated + ahead;
    if (to <= from)
        return;
    int result = 0;
    do
        result = fallocate(descriptor_.get(), 0, static_cast<off_t>(from), static_cast<off_t>(to - from));
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return;
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV)
        reserving_ = false; // a file system that cannot reserve still gets the library's own errors
    else
        fail(doing, std::strerror(errno));
}

// Room for the chunks several columns are about to write (each column with its count of chunks), taken
// before any of them: a full disk then stops the recording before the samples of some scans are in the
// file without their times, or the other way round.
void Hdf5Writer::reserveChunks(std::initializer_list<std::pair<const Column *, hsize_t>> chunks) {
    hsize_t bytes = 0;
    for (const auto &[column, count] : chunks)
        bytes += count * (column->chunk.size() + MetadataMargin);
    if (bytes > 0)
        reserve(bytes);
}

void Hdf5Writer::flushFile(std::string_view doing) {
    check(H5Fflush(file_.get(), H5F_SCOPE_LOCAL), doing);
    for (Column *column : {&samples_, &time_, &gaps_})
        column->stored = column->extent;
}

template <typename Value> void Hdf5Writer::setAttribute(hid_t object, const char *name, Value value) {
    constexpr std::string_view doing = "cannot write the metadata";
    const Space space(check(H5Screate(H5S_SCALAR), doing));
    const Attribute attribute(
        check(H5Acreate2(object, name, fileType(value), space.get(), H5P_DEFAULT, H5P_DEFAULT), doing));
    check(H5Awrite(attribute.get(), memoryType(value), &value), doing);
}

void Hdf5Writer::setText(hid_t object, const char *name, const std::string &text) {
    constexpr std::string_view doing = "cannot write the metadata";
    const Type type = utf8Text();
    check(type.get(), doing);
    const Space space(check(H5Screate(H5S_SCALAR), doing));
    const Attribute attribute(
        check(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), doing));
    const char *value = text.c_str();
    check(H5Awrite(attribute.get(), type.get(), &value), doing);
}

void Hdf5Writer::writeMetadata(const RecordingInfo &info) {
    const hid_t root = file_.get();
    setText(root, "program", info.program);
    setText(root, "version", info.version);
    setAttribute(root, "device_index", info.deviceIndex);
    setAttribute(root, "product_id", info.productId);
    setText(root, "device_name", info.deviceName);
    setText(root, "range", info.rangeText);
    setAttribute(root, "low_volts", info.lowVolts);
    setAttribute(root, "high_volts", info.highVolts);
    setAttribute(root, "volts_per_count", info.voltsPerCount);
    setText(root, "wiring", info.differential ? "differential" : "single-ended");
    setAttribute(root, "channels", static_cast<std::int32_t>(info.channels));
    setText(root, "calibration", info.calibration);
    setAttribute(root, "sample_rate", info.scanRateHz);
    setText(root, "start_time", info.startUtc);
}

// The datasets hold the host's own types, since chunks reach the file as they are in memory.
Column Hdf5Writer::createColumn(const char *name, hid_t type, std::size_t elementSize, hsize_t width,
                                hsize_t chunkRows, bool compressed) {
    constexpr std::string_view doing = "cannot create the datasets";
    const int rank = width == 0 ? 1 : 2;
    const std::array<hsize_t, 2> dims{0, width};
    const std::array<hsize_t, 2> maxDims{H5S_UNLIMITED, width};
    const std::array<hsize_t, 2> chunk{chunkRows, width};
    const Space space(check(H5Screate_simple(rank, dims.data(), maxDims.data()), doing));
    const PropertyList creation(check(H5Pcreate(H5P_DATASET_CREATE), doing));
    check(H5Pset_chunk(creation.get(), rank, chunk.data()), doing);
    if (compressed) {
        check(H5Pset_shuffle(creation.get()), doing);
        check(H5Pset_deflate(creation.get(), 1), doing);
    }
    Column column;
    column.dataset = Dataset(check(
        H5Dcreate2(file_.get(), name, type, space.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT), doing));
    column.elementSize = elementSize;
    column.width = width;
    column.chunkRows = chunkRows;
    column.compressed = compressed;
    column.chunk.assign(chunkRows * column.rowBytes(), 0);
    return column;
}

void Hdf5Writer::createLayout(const RecordingInfo &info) {
    constexpr std::string_view doing = "cannot create the datasets";
    const bool counts = kind_ == SampleKind::Counts;
    const std::size_t sampleBytes = counts ? sizeof(std::uint16_t) : sizeof(double);
    const hsize_t chunkRows = std::max<hsize_t>(1, ChunkBytes / (channels_ * sampleBytes));
    samples_ = createColumn(counts ? "counts" : "volts", counts ? H5T_NATIVE_UINT16 : H5T_NATIVE_DOUBLE,
                            sampleBytes, channels_, chunkRows, true);
    if (counts) {
        setAttribute(samples_.dataset.get(), "scale_factor", info.voltsPerCount);
        setAttribute(samples_.dataset.get(), "add_offset", info.lowVolts);
    }
    setText(samples_.dataset.get(), "units", "V");
    time_ = createColumn("time", H5T_NATIVE_DOUBLE, sizeof(double), 0,
                         std::min<hsize_t>(chunkRows, ChunkBytes / sizeof(double)), true);
    setText(time_.dataset.get(), "units", "s");
    gaps_ = createColumn("gaps", H5T_NATIVE_UINT64, sizeof(std::uint64_t), 2, GapChunkRows, false);

    // Dimension scales give netCDF readers named dimensions: time and channel.
    std::vector<std::string> names;
    for (hsize_t channel = 0; channel < channels_; ++channel)
        names.push_back("ch" + std::to_string(channel));
    std::vector<const char *> pointers;
    for (const std::string &name : names)
        pointers.push_back(name.c_str());
    const Type nameType = utf8Text();
    check(nameType.get(), doing);
    const Space nameSpace(check(H5Screate_simple(1, &channels_, nullptr), doing));
    const Dataset channel(check(H5Dcreate2(file_.get(), "channel", nameType.get(), nameSpace.get(),
                                           H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                                doing));
    check(H5Dwrite(channel.get(), nameType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data()), doing);
    check(H5DSset_scale(time_.dataset.get(), "time"), doing);
    check(H5DSset_scale(channel.get(), "channel"), doing);
    check(H5DSattach_scale(samples_.dataset.get(), time_.dataset.get(), 0), doing);
    check(H5DSattach_scale(samples_.dataset.get(), channel.get(), 1), doing);
}

// Checks `count` scans from `first`, reserves room for the chunks they complete and notes a gap before them.
void Hdf5Writer::takeScans(std::uint64_t first, hsize_t count, SampleKind kind) {
    const auto word = [](SampleKind k) { return k == SampleKind::Counts ? "counts" : "volts"; };
    if (kind != kind_)
        throw std::logic_error(path_ + ": this recording holds " + word(kind_) + ", not " + word(kind));
    if (first < nextScan_)
        throw std::invalid_argument(path_ + ": scans come in order, and scan " + std::to_string(first) +
                                    " came after scan " + std::to_string(nextScan_ - 1));
    const bool gap = first > nextScan_;
    const auto completed = [](const Column &column, hsize_t rows) {
        return (column.filled + rows) / column.chunkRows;
    };
    reserveChunks({{&gaps_, gap ? completed(gaps_, 1) : 0},
                   {&samples_, completed(samples_, count)},
                   {&time_, completed(time_, count)}});
    if (gap) {
        const std::array<std::uint64_t, 2> row{nextScan_, first - nextScan_};
        append(gaps_, row.data(), 1);
    }
}

void Hdf5Writer::append(Column &column, const void *rows, hsize_t count) {
    const auto *bytes = static_cast<const unsigned char *>(rows);
    const std::size_t rowBytes = column.rowBytes();
    while (count > 0) {
        const hsize_t take = std::min(count, column.chunkRows - column.filled);
        std::memcpy(column.chunk.data() + column.filled * rowBytes, bytes, take * rowBytes);
        bytes += take * rowBytes;
        count -= take;
        column.filled += take;
        column.rows += take;
        column.changed = true;
        if (column.filled == column.chunkRows)
            writeChunk(column, false);
    }
}

void Hdf5Writer::writeChunk(Column &column, bool last) {
    constexpr std::string_view doing = "cannot write the scans";
    reserve(column.chunk.size() + MetadataMargin);
    if (column.extent != column.rows) {
        const std::array<hsize_t, 2> extent{column.rows, column.width};
        check(H5Dset_extent(column.dataset.get(), extent.data()), doing);
        column.extent = column.rows;
    }
    const bool complete = column.filled == column.chunkRows;
    const void *bytes = column.chunk.data();
    std::size_t size = column.chunk.size();
    unsigned filters = column.compressed ? RawChunk : 0;
    if (column.compressed && (complete || last) && !column.wentRaw) {
        // The shuffle and deflate filters' own formats: bytes gathered by their place in the element, then
        // a zlib stream.
        const std::size_t elements = size / column.elementSize;
        shuffled_.resize(size);
        for (std::size_t byte = 0; byte < column.elementSize; ++byte)
            for (std::size_t element = 0; element < elements; ++element)
                shuffled_[byte * elements + element] = column.chunk[element * column.elementSize + byte];
        uLongf packedSize = compressBound(static_cast<uLong>(size));
        packed_.resize(packedSize);
        if (compress2(packed_.data(), &packedSize, shuffled_.data(), static_cast<uLong>(size), 1) == Z_OK &&
            packedSize < size) {
            bytes = packed_.data();
            size = packedSize;
            filters = 0;
        }
    }
    const std::array<hsize_t, 2> offset{column.rows - column.filled, 0};
    check(H5Dwrite_chunk(column.dataset.get(), H5P_DEFAULT, filters, offset.data(), size, bytes), doing);
    column.changed = false;
    column.wentRaw = column.wentRaw || filters == RawChunk;
    if (complete) {
        std::fill(column.chunk.begin(), column.chunk.end(), 0);
        column.filled = 0;
        column.wentRaw = false;
    }
}

// Writes the partly filled chunks, so that the file holds every row appended; `last` at the finish.
void Hdf5Writer::writeChanged(bool last) {
    const auto changed = [](const Column &column) { return hsize_t{column.changed ? 1u : 0u}; };
    reserveChunks({{&samples_, changed(samples_)}, {&time_, changed(time_)}, {&gaps_, changed(gaps_)}});
    for (Column *column : {&samples_, &time_, &gaps_})
        if (column->changed)
            writeChunk(*column, last);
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
        append(samples_, counts, scanCount);
        append(time_, times_.data(), scanCount);
    });
}

void Hdf5Writer::writeVolts(std::uint64_t scan, double seconds, const double *volts) {
    guarded([&] {
        takeScans(scan, 1, SampleKind::Volts);
        nextScan_ = scan + 1;
        append(samples_, volts, 1);
        append(time_, &seconds, 1);
    });
}

void Hdf5Writer::flush() {
    guarded([&] {
        writeChanged(false);
        reserve(MetadataMargin);
        flushFile("cannot write the file");
        // Writing on to a file that was deleted would lose the whole recording without an error.
        struct stat status {};
        if (fstat(descriptor_.get(), &status) == 0 && status.st_nlink == 0)
            fail("cannot write the file", "it was deleted");
    });
}

void Hdf5Writer::writeSummary(const RecordingSummary &summary) {
    reserve(MetadataMargin);
    const hid_t root = file_.get();
    // What the closing flush leaves in the file: fewer scans than were handed over when a write failed.
    setAttribute(root, "scans_written", static_cast<std::uint64_t>(std::min(samples_.extent, time_.extent)));
    setAttribute(root, "scans_dropped", summary.scansDropped);
    setText(root, "ending", summary.ending);
}

void Hdf5Writer::finish(const RecordingSummary &summary) {
    silenceLibrary();
    if (!file_)
        return;
    const bool failedBefore = !failure_.empty();
    try {
        if (!failedBefore)
            writeChanged(true);
        // After a failed reservation the library is sound and the summary may still fit.
        if (!libraryFailed_)
            writeSummary(summary);
    } catch (const WriteError &) {
        // Kept in failure_; the file is closed all the same.
    }
    close();
    if (!failedBefore && !failure_.empty())
        throw WriteError(failure_);
}

// The library cannot close a file whose writes fail without leaving a dangling identifier behind, which
// crashes the program when the library shuts down at exit, and its last writes would replace the index the
// file last held whole with a half-written one. Once it has failed, its writes go to an anonymous memory
// file instead, and the file keeps what the last successful write left.
void Hdf5Writer::divertWrites() {
    int *libraryDescriptor = nullptr;
    if (H5Fget_vfd_handle(file_.get(), H5P_DEFAULT, reinterpret_cast<void **>(&libraryDescriptor)) < 0)
        return;
    const Descriptor sink(memfd_create("discarded-hdf5-writes", MFD_CLOEXEC));
    if (sink.get() >= 0)
        dup3(sink.get(), *libraryDescriptor, O_CLOEXEC);
}

void Hdf5Writer::close() {
    if (!file_)
        return;
    haddr_t allocated = 0;
    if (!libraryFailed_) {
        // Flushing first leaves the closing nothing to write that could fail.
        try {
            flushFile("cannot complete the file");
            check(H5Fget_eoa(file_.get(), &allocated), "cannot complete the file");
        } catch (const WriteError &) {
            // Kept in failure_ and libraryFailed_.
        }
    }
    if (libraryFailed_)
        divertWrites();
    for (Column *column : {&samples_, &time_, &gaps_})
        column->dataset.close();
    if (!file_.close() && failure_.empty())
        failure_ = path_ + ": cannot complete the file: " + failureReason();
    // Space reserved past what the library used is given back.
    struct stat status {};
    if (!libraryFailed_ && allocated > 0 && fstat(descriptor_.get(), &status) == 0 &&
        static_cast<haddr_t>(status.st_size) > allocated)
        static_cast<void>(ftruncate(descriptor_.get(), static_cast<off_t>(allocated)));
    descriptor_ = Descriptor();
}

} // namespace

std::unique_ptr<ScanWriter> createHdf5Writer(const std::string &path, const RecordingInfo &info) {
    return std::make_unique<Hdf5Writer>(path, info);
}

} // namespace voltview
