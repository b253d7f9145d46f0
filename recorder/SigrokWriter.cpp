#include "recorder/SigrokWriter.h"

namespace voltview {

std::unique_ptr<ScanWriter> createSigrokWriter(const std::string &path, const RecordingInfo &) {
    throw WriteError(path + ": not written yet");
}

} // namespace voltview
