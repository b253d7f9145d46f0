// What a run can come to, and how each outcome is told: the windows' texts, the command line's, the words a
// recording keeps, and the exit status of a run without a window. The drivers show these; they make none.
#pragma once

#include "device/DeviceSession.h"
#include "recorder/RecordingInfo.h"

#include <cstdint>
#include <optional>
#include <string>

namespace voltview {

enum class ProgramKind { PolledScan, Stream };

// Exit statuses of a run without a window, documented in --help and the README.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitUsage = 2,  // the command line asked for something that cannot be done
    ExitDevice = 3, // the device refused or failed
    ExitWrite = 4,  // the recording could not be written
};

// Why a run stopped.
enum class Ending {
    Stop,          // Stop, or the time asked for has passed
    ScanLimit,     // as many scans as asked for
    DeviceEnded,   // the device ended the stream by itself
    DeviceFailure, // a scan failed
    Signal,        // SIGINT, SIGTERM or SIGHUP
    WriteError,    // the recording could not be written, and a run without a window ends with it
    WindowClosed,  // the window was closed while running
};

struct StopReason {
    StopReason(Ending why = Ending::Stop, int signalNumber = 0, std::optional<DeviceFailure> failed = {})
        : ending(why), signal(signalNumber), failure(failed) {}

    Ending ending;
    int signal;                           // Ending::Signal
    std::optional<DeviceFailure> failure; // Ending::DeviceFailure
};

// How a run ended: why, what ending the stream returned, and how its recording went.
struct RunEnd {
    ProgramKind kind = ProgramKind::Stream;
    StopReason reason;
    StreamEndResult end;                       // a stream's; all 0 for polled scans
    std::optional<RecordingSummary> recording; // the run's recording, completed
    bool recordingFailed = false;              // a write error ended the recording
};

// A device failure as the windows say it: "Calibration Error 2", "Error 7 starting acquisition." (a
// stream's start), "Error 13 from ADC_SetConfig.".
std::string failureText(ProgramKind kind, const DeviceFailure &failure);
// The caption of its message box: "Cal Error", "ADC_SetConfig Error".
std::string failureCaption(const DeviceFailure &failure);
// As the command line says it: the windows' words with what the status means, and the calibration file
// named: "Calibration Error 2: the calibration 'lab.cal' could not be loaded (no such file)".
std::string commandLineFailureText(ProgramKind kind, const DeviceFailure &failure,
                                   const std::string &calibration);

// voltstream's status after Stop: "Acquisition complete.", "Acquisition ended with I/O error 5.", "Error 3
// ending acquisition.".
std::string stopText(const StreamEndResult &end);

// The words a recording keeps: "stop", "the device ended the stream, I/O status 23", "signal SIGINT", "Error
// 31 from ADC_GetScanV.", with how ending the stream went when that was not clean: "stop; I/O status 5".
std::string endingText(const RunEnd &end);

// The exit status of a run without a window that ended so.
int exitStatus(const RunEnd &end);

// The name of a signal the programs watch: "SIGINT", "SIGTERM" or "SIGHUP".
const char *signalName(int signal);

} // namespace voltview
