#include "recorder/Hdf5Writer.h"

namespace voltview {

std::unique_ptr<ScanWriter> createHdf5Writer(const std::string &path, const RecordingInfo &) {
    throw WriteError(path + ": not written yet");
}

} // namespace voltview
