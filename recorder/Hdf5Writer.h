// HDF5: raw counts with their scale to volts (or polled volts), times, gaps and the metadata as attributes.
#pragma once

#include "recorder/ScanWriter.h"

namespace voltview {

// `replace`: a file at `path` is replaced (see NewFile); otherwise the name must be free.
std::unique_ptr<ScanWriter> createHdf5Writer(const std::string &path, const RecordingInfo &info,
                                             bool replace = true);

} // namespace voltview
