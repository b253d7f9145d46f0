// An open file descriptor, closed with its owner, and the loops that write to and read from one.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace voltview {

class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    // Closes now, for the result: a write the system deferred can fail here.
    int close() noexcept { return ::close(std::exchange(fd_, -1)); }

    struct Written {
        std::size_t bytes = 0; // taken by the system, all of them unless `error`
        int error = 0;         // 0, or the errno that stopped the writing (EIO for a write that took nothing)
    };
    // Writes all `bytes`, going on where a signal cut a write short.
    Written writeAll(const void *data, std::size_t bytes) const noexcept;
    // The same at `offset`, leaving the file position alone; `parts` in one call where the system takes them.
    Written writeAllAt(std::vector<iovec> parts, std::uint64_t offset) const;
    Written writeAllAt(const void *data, std::size_t bytes, std::uint64_t offset) const;
    // Reads `bytes` at `offset`, fewer only at the end of the file; `error` as for a write.
    Written readAt(void *data, std::size_t bytes, std::uint64_t offset) const noexcept;

private:
    void reset() noexcept {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

    int fd_ = -1;
};

} // namespace voltview
