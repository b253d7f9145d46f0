/*
 * Turns a run's status codes and stop reason into texts and an exit status, keeping no state.
 * commandLineFailureText and endingText both build on failureText, so a change to its wording also
 * reaches the command line and the words a recording keeps. Where the way a stream ended is told,
 * a nonzero status comes before an I/O status, and only one of the two appears.
 */
#include "run/Outcomes.h"

#include <csignal>

namespace voltview {

std::string failureText(ProgramKind kind, const DeviceFailure &failure) {
    const std::string status = std::to_string(failure.status);
    // Tested before the program kind, so a calibration failure reads the same for polled scans and
    // streams.
    if (failure.operation == Operation::ADC_SetCal)
        return "Calibration Error " + status;
    if (kind == ProgramKind::Stream && failure.operation == Operation::ADC_BulkContinuousCallbackStart)
        return "Error " + status + " starting acquisition.";
    return "Error " + status + " from " + operationName(failure.operation) + ".";
}

std::string failureCaption(const DeviceFailure &failure) {
    if (failure.operation == Operation::ADC_SetCal)
        return "Cal Error";
    return std::string(operationName(failure.operation)) + " Error";
}

std::string commandLineFailureText(ProgramKind kind, const DeviceFailure &failure,
                                   const std::string &calibration) {
    const char *meaning = statusMeaning(failure.status);
    std::string text = failureText(kind, failure);
    if (failure.operation == Operation::ADC_SetCal)
        text += ": the calibration '" + calibration + "' could not be loaded";
    // A status without a known meaning gets no parentheses.
    return meaning ? text + " (" + meaning + ")" : text;
}

std::string stopText(const StreamEndResult &end) {
    if (end.status != 0)
        return "Error " + std::to_string(end.status) + " ending acquisition.";
    if (end.ioStatus != 0)
        return "Acquisition ended with I/O error " + std::to_string(end.ioStatus) + ".";
    return "Acquisition complete.";
}

std::string endingText(const RunEnd &run) {
    const StopReason &why = run.reason;
    // Returns early because the I/O status is already part of this sentence; the suffix below
    // would repeat it. The empty case in the switch just names the remaining enumerator.
    if (why.ending == Ending::DeviceEnded)
        return "the device ended the stream, I/O status " + std::to_string(run.end.ioStatus);
    std::string text;
    switch (why.ending) {
    case Ending::Stop:
    case Ending::ScanLimit:
        text = "stop";
        break;
    case Ending::DeviceFailure:
        text = why.failure ? failureText(run.kind, *why.failure) : "a device failure";
        break;
    case Ending::Signal:
        text = std::string("signal ") + signalName(why.signal);
        break;
    case Ending::WriteError:
        text = "write error";
        break;
    case Ending::WindowClosed:
        text = "the window was closed";
        break;
    case Ending::DeviceEnded:
        break;
    }
    // Appended to whatever reason was chosen: a stop with status 3 reads "stop; Error 3 ending
    // acquisition."
    if (run.end.status != 0)
        text += "; Error " + std::to_string(run.end.status) + " ending acquisition.";
    else if (run.end.ioStatus != 0)
        text += "; I/O status " + std::to_string(run.end.ioStatus);
    return text;
}

int exitStatus(const RunEnd &run) {
    // The order sets the precedence: a failed recording gives 4 even when the device failed too,
    // or the stream ended with an I/O status.
    if (run.reason.ending == Ending::WriteError || run.recordingFailed)
        return ExitWrite;
    if (run.reason.ending == Ending::DeviceFailure || run.end.status != 0 || run.end.ioStatus != 0)
        return ExitDevice;
    return ExitSuccess;
}

// Returns string literals, so the pointer stays valid and must not be freed.
const char *signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    }
    return "a signal";
}

} // namespace voltview
