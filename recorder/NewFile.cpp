#include "recorder/NewFile.h"

#include "recorder/WriteFailure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace voltview {

namespace {

// ".run.csv.new-1a2b3c" beside "run.csv": hidden, and never a name a recording asks for.
std::string temporaryBeside(const std::string &path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const auto slash = path.rfind('/');
    const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".new-%06llx", static_cast<unsigned long long>(random() & 0xFFFFFF));
    return path.substr(0, nameStart) + '.' + path.substr(nameStart) + suffix;
}

} // namespace

NewFile::NewFile(std::string path, bool replace, bool besideFirst)
    : path_(std::move(path)), creationPath_(replace || besideFirst ? temporaryBeside(path_) : path_),
      replace_(replace) {}

NewFile::~NewFile() {
    if (!placed_ && creationPath_ != path_)
        ::unlink(creationPath_.c_str());
}

void NewFile::place() {
    if (placed_)
        return;
    if (creationPath_ != path_) {
        if (replace_ ? ::rename(creationPath_.c_str(), path_.c_str()) != 0 : !renameExclusively())
            throw WriteError(path_, errno == EEXIST ? "the file is there already, and is kept"
                                                    : std::strerror(errno));
    }
    placed_ = true;
    // The name, too, must outlast a power loss that the file's own syncs would have survived.
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const FileDescriptor entries(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entries.get() >= 0)
        static_cast<void>(::fsync(entries.get()));
}

// Without leave to replace, a name taken since the recording was checked is still kept.
bool NewFile::renameExclusively() {
    if (::renameat2(AT_FDCWD, creationPath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename so links the name instead, which is as exclusive.
    if (::link(creationPath_.c_str(), path_.c_str()) != 0)
        return false;
    ::unlink(creationPath_.c_str());
    return true;
}

FileDescriptor NewFile::create(int flags) {
    const int access = (flags & O_ACCMODE) == O_RDWR ? O_RDWR : O_WRONLY;
    FileDescriptor file(::open(creationPath_.c_str(),
                               access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (flags & ~O_ACCMODE),
                               0666));
    if (file.get() < 0)
        throw WriteError(path_,
                         errno == EEXIST ? "the file is there already, and is kept" : std::strerror(errno));
    place();
    return file;
}

} // namespace voltview
