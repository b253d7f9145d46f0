/*
 * Collects rows in a column's memory chunk and hands finished chunks straight to the HDF5 file,
 * doing the work of the library's filters itself. `append` copies rows and calls `write` for each
 * chunk that fills; a caller can also write a partly filled one, which keeps filling afterwards.
 * Calling `reserve` first for several columns takes their room together, and `write` still
 * reserves for its own chunk. Failures of the library leave as exceptions through the shared
 * `Failures`.
 */
#include "recorder/Hdf5Column.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <string_view>

namespace voltview::hdf5 {

namespace {

// The filter mask of a chunk stored as it is: shuffle and deflate both skipped.
constexpr unsigned RawChunk = 0b11;

} // namespace

Column ChunkWriter::create(hid_t file, const char *name, hid_t type, std::size_t elementSize, hsize_t width,
                           hsize_t chunkRows, bool compressed) {
    constexpr std::string_view doing = "cannot create the datasets";
    // With one dimension the library reads only the first entry of each array, so a width of 0
    // there does no harm.
    const int rank = width == 0 ? 1 : 2;
    const std::array<hsize_t, 2> dims{0, width};
    const std::array<hsize_t, 2> maxDims{H5S_UNLIMITED, width};
    const std::array<hsize_t, 2> chunk{chunkRows, width};
    const Space space(failures_.check(H5Screate_simple(rank, dims.data(), maxDims.data()), doing));
    const PropertyList creation(failures_.check(H5Pcreate(H5P_DATASET_CREATE), doing));
    failures_.check(H5Pset_chunk(creation.get(), rank, chunk.data()), doing);
    if (compressed) {
        failures_.check(H5Pset_shuffle(creation.get()), doing);
        failures_.check(H5Pset_deflate(creation.get(), 1), doing);
    }
    Column column;
    column.dataset = Dataset(failures_.check(
        H5Dcreate2(file, name, type, space.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT), doing));
    column.elementSize = elementSize;
    column.width = width;
    column.chunkRows = chunkRows;
    column.compressed = compressed;
    // The buffer keeps this full size, since a chunk is written whole even when partly filled.
    // Four channels of 2 bytes in 16384 rows take 128 KiB.
    column.chunk.assign(chunkRows * column.rowBytes(), 0);
    return column;
}

void ChunkWriter::reserve(std::initializer_list<std::pair<const Column *, hsize_t>> chunks) {
    hsize_t bytes = 0;
    // Counts the uncompressed size, the most a chunk can take in the file, as how well it will
    // pack is not yet known.
    for (const auto &[column, count] : chunks)
        bytes += count * (column->chunk.size() + MetadataMargin);
    if (bytes > 0)
        reservation_.reserve(bytes);
}

void ChunkWriter::reserve(const std::vector<std::pair<const Column *, hsize_t>> &chunks) {
    hsize_t bytes = 0;
    for (const auto &[column, count] : chunks)
        bytes += count * (column->chunk.size() + MetadataMargin);
    if (bytes > 0)
        reservation_.reserve(bytes);
}

// With 100 rows per chunk and 90 filled, 130 more rows go in as 10, 100 and 20: two chunks are
// written and 20 rows wait, marked as changed.
void ChunkWriter::append(Column &column, const void *rows, hsize_t count) {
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
            write(column, false);
    }
}

void ChunkWriter::write(Column &column, bool last) {
    constexpr std::string_view doing = "cannot write the scans";
    reservation_.reserve(column.chunk.size() + MetadataMargin);
    // The dataset must be extended first: the library refuses a chunk that lies outside its
    // extent.
    if (column.extent != column.rows) {
        const std::array<hsize_t, 2> extent{column.rows, column.width};
        failures_.check(H5Dset_extent(column.dataset.get(), extent.data()), doing);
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
        // Two elements of two bytes, a0 a1 b0 b1, become a0 b0 a1 b1.
        for (std::size_t byte = 0; byte < column.elementSize; ++byte)
            for (std::size_t element = 0; element < elements; ++element)
                shuffled_[byte * elements + element] = column.chunk[element * column.elementSize + byte];
        uLongf packedSize = compressBound(static_cast<uLong>(size));
        packed_.resize(packedSize);
        // If packing fails or saves nothing, the chunk goes raw, with the mask telling readers to
        // skip both filters.
        if (compress2(packed_.data(), &packedSize, shuffled_.data(), static_cast<uLong>(size), 1) == Z_OK &&
            packedSize < size) {
            bytes = packed_.data();
            size = packedSize;
            filters = 0;
        }
    }
    // The chunk's first row, the same at each rewrite: with 100 rows per chunk, 250 rows and 50
    // filled give 200, and so do 300 and 100.
    const std::array<hsize_t, 2> offset{column.rows - column.filled, 0};
    failures_.check(H5Dwrite_chunk(column.dataset.get(), H5P_DEFAULT, filters, offset.data(), size, bytes),
                    doing);
    column.changed = false;
    column.wentRaw = column.wentRaw || filters == RawChunk;
    if (complete) {
        // Without the zeros, a partial write of the next chunk would carry old rows after its own.
        std::fill(column.chunk.begin(), column.chunk.end(), 0);
        column.filled = 0;
        column.wentRaw = false;
    }
}

} // namespace voltview::hdf5
