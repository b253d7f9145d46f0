#include "recorder/RecordingMetadata.h"

#include "recorder/NumberText.h"

#include <algorithm>
#include <utility>

namespace voltview {

namespace {

// Every format holds a value on one line: a key per line in the text formats.
std::string oneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

Metadata recordingMetadata(const RecordingInfo &info, const RecordingSummary *summary) {
    constexpr auto recording = MetadataSection::Recording;
    Metadata metadata{
        {"program", recording, oneLine(info.program)},
        {"version", recording, oneLine(info.version)},
        {"device_slot", recording, info.deviceIndex},
        {"product_id", recording, info.productId},
        {"device_name", recording, oneLine(info.deviceName)},
        {"range", recording, oneLine(info.rangeText)},
        {"low_volts", recording, info.lowVolts},
        {"high_volts", recording, info.highVolts},
        {"volts_per_count", recording, info.voltsPerCount},
        {"wiring", recording, std::string(info.differential ? "differential" : "single-ended")},
        {"channels", recording, std::int32_t{info.channels}},
        {"calibration", recording,
         info.calibration.empty() ? std::string("none") : oneLine(info.calibration)},
        {"timing", recording,
         std::string(info.kind == SampleKind::Counts ? "paced by the device: scan i at i / scan_rate_hz"
                                                     : "polled: each scan at the time it was taken")},
        {"scan_rate_hz", recording, info.scanRateHz},
        {"start_utc", recording, oneLine(info.startUtc)},
    };
    if (summary) {
        constexpr auto ending = MetadataSection::Ending;
        metadata.push_back({"scans_written", ending, summary->scansWritten});
        metadata.push_back({"scans_dropped", ending, summary->scansDropped});
        metadata.push_back({"ending", ending, oneLine(summary->ending)});
    }
    return metadata;
}

std::string metadataText(const MetadataValue &value) {
    return std::visit(
        [](const auto &v) -> std::string {
            using Value = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<Value, std::string>)
                return v;
            else if constexpr (std::is_same_v<Value, double>)
                return numberText(v);
            else
                return std::to_string(v);
        },
        value);
}

} // namespace voltview
