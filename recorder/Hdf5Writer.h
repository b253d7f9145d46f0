// HDF5: raw counts with their scale to volts (or polled volts), times, gaps and the metadata as attributes.
#pragma once

#include "recorder/ScanWriter.h"

namespace voltview {

std::unique_ptr<ScanWriter> createHdf5Writer(const std::string &path, const RecordingInfo &info);

} // namespace voltview
