// How a run's recording is laid out beyond one file of every scan: parts split on time or size, a ring of
// the newest parts, and rows of statistics per interval instead of every scan. All zero: one file of every
// scan, as a recording always was.
#pragma once

#include <cstdint>

namespace voltview {

struct RecordingPlan {
    double splitEverySeconds = 0.0; // a new part every so many seconds of the run; 0: none
    std::uint64_t splitBytes = 0;   // a new part once a part holds this many bytes; 0: none
    unsigned keepParts = 0;         // only the newest so many parts are kept; 0: all
    double everySeconds = 0.0;      // one row of statistics per interval this long; 0: every scan

    bool splits() const { return splitEverySeconds > 0.0 || splitBytes > 0; }
    bool statistics() const { return everySeconds > 0.0; }
    bool operator==(const RecordingPlan &) const = default;
};

} // namespace voltview
