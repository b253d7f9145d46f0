// a sigrok session: a zip of float32 volts per channel in chunks, with the rate and channel names, which is a
// whole archive after each flush (rows of statistics: after the first flush once they make a minute).
#pragma once

#include "recorder/ScanWriter.h"

namespace voltview {

// The most samples of a channel in one chunk entry (64 KiB of them); each flush ends a chunk early, and for
// rows of statistics the first flush after they make a minute.
inline constexpr std::size_t SigrokChunkSamples = std::size_t{1} << 14;

// `replace`: a file at `path` is replaced (see NewFile); otherwise the name must be free.
std::unique_ptr<ScanWriter> createSigrokWriter(const std::string &path, const RecordingInfo &info,
                                               bool replace = true);
// The same with `chunkSamples` samples of a channel in each chunk entry, so that tests can cross chunks.
std::unique_ptr<ScanWriter> createChunkedSigrokWriter(const std::string &path, const RecordingInfo &info,
                                                      std::size_t chunkSamples, bool replace = true);

} // namespace voltview
