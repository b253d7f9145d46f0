#include "simulator/TextFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kalvex_sim {

namespace {

const char *kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "an unknown kind of file";
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

TextFile readTextFile(const char *path, std::size_t limit) {
    TextFile file;
    // O_NONBLOCK: opening a FIFO waits for a writer otherwise. It stays set, so that even a regular file of
    // the kind some kernels offer (/proc) fails a read that would wait instead of waiting.
    const Descriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        file.outcome = TextFile::Outcome::OpenFailed;
        file.error = errno;
        return file;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        file.outcome = TextFile::Outcome::ReadFailed;
        file.error = errno;
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.outcome = TextFile::Outcome::NotRegular;
        file.kind = kindOf(st.st_mode);
        return file;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        file.outcome = TextFile::Outcome::TooLarge;
        return file;
    }
    // The size is only a hint (files under /proc say 0): the read itself stops one byte past the limit.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.outcome = TextFile::Outcome::ReadFailed;
            file.error = errno;
            return file;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) {
        file.outcome = TextFile::Outcome::TooLarge;
        return file;
    }
    text.resize(got);
    file.text = std::move(text);
    return file;
}

std::string whyUnread(const TextFile &file, const char *limitText) {
    switch (file.outcome) {
    case TextFile::Outcome::Read:
        return "was read";
    case TextFile::Outcome::OpenFailed:
    case TextFile::Outcome::ReadFailed:
        return "cannot be read (" + std::generic_category().message(file.error) + ")";
    case TextFile::Outcome::NotRegular:
        return std::string("is ") + file.kind + ", not a regular file";
    case TextFile::Outcome::TooLarge:
        return std::string("larger than ") + limitText;
    }
    return {};
}

} // namespace kalvex_sim
