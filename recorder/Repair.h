// A recording that a kill or a power loss cut off, made whole again as far as its file allows: what a reader
// needs to open it, and nothing that was not recorded.
#pragma once

#include "recorder/FileDescriptor.h"

#include <cstdint>
#include <string>

namespace voltview {

struct RepairReport {
    bool changed = false;
    std::string message; // what was found and done, in words: "nothing to repair", "a cut line removed"
};

// By the file's extension. Throws RecordingRefused for a name of no format, WriteError (naming the file)
// when the file cannot be read or repaired.
RepairReport repairRecording(const std::string &path);

// The file a repair works on, opened to read and write, and its size: a regular file, never through a link.
// Throws WriteError naming it.
struct RepairedFile {
    FileDescriptor descriptor;
    std::uint64_t size = 0;
};
RepairedFile openForRepair(const std::string &path);

// Each format's repair, as repairRecording calls it.
RepairReport repairCsv(const std::string &path);
RepairReport repairHdf5(const std::string &path);
RepairReport repairSigrokSession(const std::string &path);

} // namespace voltview
