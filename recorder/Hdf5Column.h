// An extendable HDF5 dataset filled a chunk at a time in memory and written a whole chunk at a time. A chunk
// is compressed only when it is written once: complete, or at the finish. A chunk a flush writes before it
// is complete goes raw instead and stays raw, so that each later write of it keeps its size and its place,
// and the library never frees, and hands out again, space that the index last flushed points to.
#pragma once

#include "recorder/Hdf5Handles.h"
#include "recorder/Hdf5Reservation.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace voltview::hdf5 {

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
    // The chunks that `more` rows complete.
    hsize_t chunksCompletedBy(hsize_t more) const { return (filled + more) / chunkRows; }
};

// Makes the columns of a file and writes their chunks, each after reserving room for it.
class ChunkWriter {
public:
    ChunkWriter(Failures &failures, Reservation &reservation)
        : failures_(failures), reservation_(reservation) {}

    // A column of the host's own `type`, since chunks reach the file as they are in memory.
    Column create(hid_t file, const char *name, hid_t type, std::size_t elementSize, hsize_t width,
                  hsize_t chunkRows, bool compressed);
    // Room for the chunks several columns are about to write (each column with its count of chunks), taken
    // before any of them: a full disk then stops the recording before the samples of some scans are in the
    // file without their times, or the other way round.
    void reserve(std::initializer_list<std::pair<const Column *, hsize_t>> chunks);
    // The same for columns that are only known at run time.
    void reserve(const std::vector<std::pair<const Column *, hsize_t>> &chunks);
    // Appends `count` rows, writing each chunk they complete.
    void append(Column &column, const void *rows, hsize_t count);
    // Writes the chunk being filled; `last` at the finish, when it may be compressed though not complete.
    void write(Column &column, bool last);

private:
    Failures &failures_;
    Reservation &reservation_;
    std::vector<unsigned char> shuffled_;
    std::vector<unsigned char> packed_;
};

} // namespace voltview::hdf5
