// comma-separated values: metadata in # lines, a header row, one line per scan.
#pragma once

#include "recorder/ScanWriter.h"

#include <string>
#include <utility>
#include <vector>

namespace voltview {

std::unique_ptr<ScanWriter> createCsvWriter(const std::string &path, const RecordingInfo &info);

// A recording described in words, as the text formats show it (the CSV's # lines, the session's metadata
// entry): keys and values in order, each value on one line.
using TextFields = std::vector<std::pair<std::string, std::string>>;
TextFields describeRecording(const RecordingInfo &info);
TextFields describeEnding(const RecordingSummary &summary);

// The shortest text that reads back as the same double, whatever the locale; "nan", "inf" or "-inf".
std::string numberText(double value);

} // namespace voltview
