/*
 * Picks a repair by the file's extension, opens the file for it, and holds the CSV repair itself.
 * That one searches backwards for the last newline, cuts off what follows it and syncs the file.
 * Failures are thrown; the report only says whether anything changed.
 */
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

RepairedFile openForRepair(const std::string &path) {
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // The checks ask the open descriptor, not the path, so they describe the very file that will
    // be changed.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        throw WriteError(path, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw WriteError(path, "not a regular file");
    return {std::move(file), static_cast<std::uint64_t>(status.st_size)};
}

// A CSV file is whole lines but for the one a crash cut, at its end: that line goes.
RepairReport repairCsv(const std::string &path) {
    const RepairedFile opened = openForRepair(path);
    const FileDescriptor &file = opened.descriptor;
    const auto fileSize = static_cast<off_t>(opened.size);
    off_t end = fileSize;
    std::vector<char> block(64 * 1024);
    // `end` is where the unsearched part stops, and finally the size to keep. With 100000 bytes
    // and the last newline at offset 30000, the first block starts at 34464 and has none; the
    // second sets `end` to 30001. Without any newline it reaches 0; an empty file skips the loop.
    while (end > 0) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(end, static_cast<off_t>(block.size())));
        const off_t from = end - static_cast<off_t>(size);
        // A short read counts as a failure too, reported as EIO when the system gave no error.
        if (const FileDescriptor::Written read =
                file.readAt(block.data(), size, static_cast<std::uint64_t>(from));
            read.bytes != size)
            throw WriteError(path, std::strerror(read.error != 0 ? read.error : EIO));
        std::size_t at = size;
        while (at > 0 && block[at - 1] != '\n')
            --at;
        if (at > 0) {
            end = from + static_cast<off_t>(at);
            break;
        }
        end = from;
    }
    if (end == fileSize)
        return {false, "nothing to repair: every line is whole"};
    // The sync comes before the report, so a cut that did not reach the disk is not announced as
    // done.
    if (::ftruncate(file.get(), end) != 0 || ::fsync(file.get()) != 0)
        throw WriteError(path, std::strerror(errno));
    return {true, "the last line, which a crash had cut, was removed (" + std::to_string(fileSize - end) +
                      " bytes)"};
}

} // namespace voltview
