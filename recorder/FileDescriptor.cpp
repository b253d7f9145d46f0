#include "recorder/FileDescriptor.h"

#include <cerrno>

namespace voltview {

FileDescriptor::Written FileDescriptor::writeAll(const void *data, std::size_t bytes) const noexcept {
    const auto *from = static_cast<const char *>(data);
    Written written;
    while (written.bytes < bytes) {
        const ssize_t n = ::write(fd_, from + written.bytes, bytes - written.bytes);
        if (n > 0) {
            written.bytes += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            written.error = n == 0 ? EIO : errno;
            break;
        }
    }
    return written;
}

} // namespace voltview
