// Where a recording's file is made. Without leave to replace, at its name, exclusively: a name that is
// taken (a file, a link, a FIFO) is never opened, let alone truncated. With leave, under a temporary name
// beside it, then renamed over the name at once: a link at the name is replaced, never followed, and no
// half-replaced file ever stands at the name.
#pragma once

#include "recorder/FileDescriptor.h"

#include <string>

namespace voltview {

class NewFile {
public:
    // Throws WriteError when the folder cannot take a file. `besideFirst`: the file is made beside the name
    // even without leave to replace, and takes the name at place(), exclusively then unless `replace`, so
    // that a file a crash cuts off before its first whole state never stands at the name.
    NewFile(std::string path, bool replace, bool besideFirst = false);
    // A temporary file that was made but never placed goes.
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // The name the recording ends up under.
    const std::string &path() const { return path_; }
    // The name to create the file at, exclusively and without following a link.
    const std::string &creationPath() const { return creationPath_; }
    // The file has been created at creationPath(): it takes the name now. Throws WriteError.
    void place();
    bool placed() const { return placed_; }

    // Creates the file at creationPath() for writing (exclusive, close-on-exec, never through a link) and
    // places it. `flags` adds to the open's (O_APPEND, say; O_RDWR to read it back too). Throws WriteError.
    FileDescriptor create(int flags = 0);

private:
    bool renameExclusively();

    std::string path_;
    std::string creationPath_;
    bool replace_;
    bool placed_ = false;
};

} // namespace voltview
