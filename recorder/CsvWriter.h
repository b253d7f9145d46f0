// comma-separated values: metadata in # lines, a header row, one line per scan.
#pragma once

#include "recorder/ScanWriter.h"

#include <memory>
#include <string>

namespace voltview {

// `replace`: a file at `path` is replaced (see NewFile); otherwise the name must be free.
std::unique_ptr<ScanWriter> createCsvWriter(const std::string &path, const RecordingInfo &info,
                                            bool replace = true);

} // namespace voltview
