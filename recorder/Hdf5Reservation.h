// Space on the disk given to an HDF5 file ahead of the library, so that a full disk or a size limit stops a
// recording between two whole writes instead of in the middle of the library writing its index, which would
// leave the file unreadable.
#pragma once

#include "recorder/FileDescriptor.h"
#include "recorder/Hdf5Handles.h"

#include <cstdint>
#include <string_view>

namespace voltview::hdf5 {

// Room for the library's index and attributes on top of the chunk a write adds.
inline constexpr hsize_t MetadataMargin = 64 * 1024;

class Reservation {
public:
    explicit Reservation(Failures &failures) : failures_(failures) {}

    // Takes a duplicate of the library's descriptor of `file` to reserve space and trim the file with.
    void open(hid_t file);
    // Gives the file real blocks up to `ahead` bytes past the space the library has handed out, before the
    // library writes there.
    void reserve(hsize_t ahead);
    // The file's size, the space reserved ahead of the library included; 0 once closed.
    std::uint64_t fileBytes() const;
    bool fileDeleted() const;
    // Takes what was written to the disk: fdatasync, failing as `doing`.
    void sync(std::string_view doing);
    // Gives back the space reserved past `used` bytes (none for 0), and lets go of the file.
    void close(haddr_t used);

private:
    Failures &failures_;
    hid_t file_ = H5I_INVALID_HID;
    FileDescriptor descriptor_;
    bool reserving_ = false;
};

} // namespace voltview::hdf5
