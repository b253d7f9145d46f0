// a sigrok session: a zip of float32 volts per channel in chunks, with the rate and channel names.
#pragma once

#include "recorder/ScanWriter.h"

namespace voltview {

std::unique_ptr<ScanWriter> createSigrokWriter(const std::string &path, const RecordingInfo &info);

} // namespace voltview
