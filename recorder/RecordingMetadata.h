// What a recording says about its run: one table of keys and values, which every format writes under the
// same names with the same values (the CSV's # lines, the HDF5 file's attributes, the session's INI entry).
// The top README's Recording section documents each key.
#pragma once

#include "recorder/RecordingInfo.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace voltview {

// A text (UTF-8, one line) or a number of the type the HDF5 attribute has.
using MetadataValue = std::variant<std::string, std::int32_t, std::uint32_t, std::uint64_t, double>;

// Known when the recording begins, or only when it ends.
enum class MetadataSection { Recording, Ending };

struct MetadataEntry {
    const char *key;
    MetadataSection section;
    MetadataValue value;
};

using Metadata = std::vector<MetadataEntry>;

// The run `info` describes; with `summary`, how it ended too, after it.
Metadata recordingMetadata(const RecordingInfo &info, const RecordingSummary *summary = nullptr);

// The key of the first scan's index, which a writer learns only from the first scan.
inline constexpr char FirstScanKey[] = "first_scan";

// The key of a part's number, which only a run recorded in parts has.
inline constexpr char PartKey[] = "part";

// A time as the metadata writes it, in UTC: "2026-12-15T09:13:29.123Z".
std::string utcText(std::int64_t unixNanoseconds);

// A value as the text formats write it: the text, or the number's shortest text.
std::string metadataText(const MetadataValue &value);

} // namespace voltview
