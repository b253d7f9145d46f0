// Reading the simulator's small text files, whatever a path names, without blocking or unbounded memory.
#pragma once

#include <cstddef>
#include <string>

namespace kalvex_sim {

struct TextFile {
    enum class Outcome { Read, OpenFailed, NotRegular, TooLarge, ReadFailed };

    Outcome outcome = Outcome::Read;
    int error = 0;         // errno, for OpenFailed and ReadFailed
    const char *kind = ""; // what the path names instead, for NotRegular: "a directory", "a FIFO", ...
    std::string text;      // for Read
};

// The text of the regular file at `path`, if it holds at most `limit` bytes. Anything else a path may name
// (a FIFO, a device, a directory) is refused before a byte is read, and at most limit + 1 bytes are read, so
// neither a FIFO with no writer nor an endless file can hold the caller or fill its memory.
TextFile readTextFile(const char *path, std::size_t limit);

// Why `file` was not read, for a message: "cannot be read (No such file or directory)", "is a FIFO, not a
// regular file", ...; `limitText` names the limit ("1 MiB").
std::string whyUnread(const TextFile &file, const char *limitText);

} // namespace kalvex_sim
