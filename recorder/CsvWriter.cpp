#include "recorder/CsvWriter.h"

namespace voltview {

std::unique_ptr<ScanWriter> createCsvWriter(const std::string &path, const RecordingInfo &) {
    throw WriteError(path + ": not written yet");
}

} // namespace voltview
