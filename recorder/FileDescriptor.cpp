/*
 * Loops around the system's write and read calls, which may move fewer bytes than asked. Each loop
 * counts the bytes moved so far, derives the next address and offset from that count, and repeats
 * a call that a signal interrupted. Errors come back in the result beside the bytes already moved,
 * never as an exception.
 */
#include "recorder/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>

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

// `parts` is taken by value because the loop uses it up. With parts of 10 and 20 bytes and a call
// that takes 15, the first part is passed over, the second keeps its last 15 bytes, and the next
// call writes at offset + 15.
FileDescriptor::Written FileDescriptor::writeAllAt(std::vector<iovec> parts, std::uint64_t offset) const {
    Written written;
    std::size_t next = 0;
    while (next < parts.size()) {
        // The system refuses a call with more than IOV_MAX parts.
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - next, IOV_MAX));
        const ssize_t n =
            ::pwritev(fd_, parts.data() + next, count, static_cast<off_t>(offset + written.bytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written.error = n == 0 ? EIO : errno;
            break;
        }
        written.bytes += static_cast<std::size_t>(n);
        for (auto left = static_cast<std::size_t>(n); left > 0;) {
            iovec &part = parts[next];
            const std::size_t taken = std::min(left, part.iov_len);
            part.iov_base = static_cast<char *>(part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;
            if (part.iov_len == 0)
                ++next;
        }
        // Steps over empty parts: a call given nothing else would take 0 bytes, which counts as
        // EIO.
        while (next < parts.size() && parts[next].iov_len == 0)
            ++next;
    }
    return written;
}

FileDescriptor::Written FileDescriptor::writeAllAt(const void *data, std::size_t bytes,
                                                   std::uint64_t offset) const {
    return writeAllAt({iovec{const_cast<void *>(data), bytes}}, offset);
}

FileDescriptor::Written FileDescriptor::readAt(void *data, std::size_t bytes,
                                               std::uint64_t offset) const noexcept {
    auto *into = static_cast<char *>(data);
    Written read;
    while (read.bytes < bytes) {
        const ssize_t n =
            ::pread(fd_, into + read.bytes, bytes - read.bytes, static_cast<off_t>(offset + read.bytes));
        if (n > 0)
            read.bytes += static_cast<std::size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR) {
            read.error = errno;
            break;
        }
    }
    return read;
}

} // namespace voltview
