// comma-separated values: metadata in # lines, a header row, one line per scan.
#pragma once

#include "recorder/ScanWriter.h"

#include <memory>
#include <string>

namespace voltview {

std::unique_ptr<ScanWriter> createCsvWriter(const std::string &path, const RecordingInfo &info);

} // namespace voltview
