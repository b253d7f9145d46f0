#include "recorder/Hdf5Reservation.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voltview::hdf5 {

void Reservation::open(hid_t file) {
    constexpr std::string_view doing = "cannot create the file";
    file_ = file;
    int *libraryDescriptor = nullptr;
    failures_.check(H5Fget_vfd_handle(file_, H5P_DEFAULT, reinterpret_cast<void **>(&libraryDescriptor)),
                    doing);
    descriptor_ = FileDescriptor(fcntl(*libraryDescriptor, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (descriptor_.get() < 0 || fstat(descriptor_.get(), &status) != 0)
        failures_.fail(doing, std::strerror(errno));
    reserving_ = S_ISREG(status.st_mode);
    // The library lets go of its own lock in single-writer mode: this one tells a repair that the file is
    // still being written. It goes with the descriptor.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    static_cast<void>(fcntl(descriptor_.get(), F_OFD_SETLK, &lock));
}

void Reservation::reserve(hsize_t ahead) {
    if (!reserving_)
        return;
    constexpr std::string_view doing = "cannot write the scans";
    haddr_t allocated = 0;
    failures_.check(H5Fget_eoa(file_, &allocated), doing);
    struct stat status {};
    if (fstat(descriptor_.get(), &status) != 0)
        failures_.fail(doing, std::strerror(errno));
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
        failures_.fail(doing, std::strerror(errno));
}

std::uint64_t Reservation::fileBytes() const {
    struct stat status {};
    return fstat(descriptor_.get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Writing on to a file that was deleted would lose the whole recording without an error.
bool Reservation::fileDeleted() const {
    struct stat status {};
    return fstat(descriptor_.get(), &status) == 0 && status.st_nlink == 0;
}

void Reservation::sync(std::string_view doing) {
    if (::fdatasync(descriptor_.get()) != 0)
        failures_.fail(doing, std::strerror(errno));
}

void Reservation::close(haddr_t used) {
    struct stat status {};
    if (used > 0 && fstat(descriptor_.get(), &status) == 0 && static_cast<haddr_t>(status.st_size) > used)
        static_cast<void>(ftruncate(descriptor_.get(), static_cast<off_t>(used)));
    descriptor_ = FileDescriptor();
    file_ = H5I_INVALID_HID;
}

} // namespace voltview::hdf5
