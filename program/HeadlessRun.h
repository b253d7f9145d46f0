// One acquisition without a window, as a script or a service at boot runs it: the same device session,
// acquisition and recording as the windows, with a progress line and a summary on standard error.
#pragma once

#include "program/CommandLine.h"

namespace voltview {

// Runs to the end (--duration, --scans, the device's end of the stream, a signal, a failure) and returns
// the exit status. Needs a QCoreApplication.
int runHeadless(ProgramKind kind, const CommandLine &options);

// Repairs the recording at `path` and says what was done; returns the exit status.
int repairRecordingFile(const QString &path);

} // namespace voltview
