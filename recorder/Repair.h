// A recording that a kill or a power loss cut off, made whole again as far as its file allows: what a reader
// needs to open it, and nothing that was not recorded.
#pragma once

#include <string>

namespace voltview {

struct RepairReport {
    bool changed = false;
    std::string message; // what was found and done, in words: "nothing to repair", "a cut line removed"
};

// By the file's extension. Throws RecordingRefused for a name of no format, WriteError (naming the file)
// when the file cannot be read or repaired.
RepairReport repairRecording(const std::string &path);

// Each format's repair, as repairRecording calls it.
RepairReport repairCsv(const std::string &path);
RepairReport repairHdf5(const std::string &path);
RepairReport repairSigrokSession(const std::string &path);

} // namespace voltview
