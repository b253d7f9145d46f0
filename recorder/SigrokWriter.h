// a sigrok session: a zip of float32 volts per channel in chunks, with the rate and channel names.
#pragma once

#include "recorder/ScanWriter.h"

namespace voltview {

// Samples of a channel in each chunk entry: 4 MiB, as sigrok writes them.
inline constexpr std::size_t SigrokChunkSamples = std::size_t{1} << 20;

// `replace`: a file at `path` is replaced (see NewFile); otherwise the name must be free.
std::unique_ptr<ScanWriter> createSigrokWriter(const std::string &path, const RecordingInfo &info,
                                               bool replace = true);
// The same with `chunkSamples` samples of a channel in each chunk entry, so that tests can cross chunks.
std::unique_ptr<ScanWriter> createChunkedSigrokWriter(const std::string &path, const RecordingInfo &info,
                                                      std::size_t chunkSamples, bool replace = true);

} // namespace voltview
