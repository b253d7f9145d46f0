#include "recorder/Repair.h"

#include "recorder/FileDescriptor.h"
#include "recorder/Recording.h"
#include "recorder/WriteFailure.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace voltview {

RepairReport repairRecording(const std::string &path) {
    const std::optional<Format> format = formatForPath(path);
    if (!format)
        throw RecordingRefused(path + ": the file name must end in " + supportedExtensions());
    switch (*format) {
    case Format::Csv:
        return repairCsv(path);
    case Format::Hdf5:
        return repairHdf5(path);
    case Format::SigrokSession:
        return repairSigrokSession(path);
    }
    return {};
}

// A CSV file is whole lines but for the one a crash cut, at its end: that line goes.
RepairReport repairCsv(const std::string &path) {
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        throw WriteError(path, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw WriteError(path, "not a regular file");
    off_t end = status.st_size;
    std::vector<char> block(64 * 1024);
    while (end > 0) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(end, static_cast<off_t>(block.size())));
        const off_t from = end - static_cast<off_t>(size);
        if (::pread(file.get(), block.data(), size, from) != static_cast<ssize_t>(size))
            throw WriteError(path, std::strerror(errno ? errno : EIO));
        std::size_t at = size;
        while (at > 0 && block[at - 1] != '\n')
            --at;
        if (at > 0) {
            end = from + static_cast<off_t>(at);
            break;
        }
        end = from;
    }
    if (end == status.st_size)
        return {false, "nothing to repair: every line is whole"};
    if (::ftruncate(file.get(), end) != 0 || ::fsync(file.get()) != 0)
        throw WriteError(path, std::strerror(errno));
    return {true, "the last line, which a crash had cut, was removed (" +
                      std::to_string(status.st_size - end) + " bytes)"};
}

} // namespace voltview
