/*
 * Builds the ordered table of keys and typed values that describes a run, and turns times and
 * values into text. Entries about the run come first; those about its ending follow in their own
 * section, and only when a summary is passed. Text taken from the caller has its line breaks
 * replaced on the way in. No state is kept between calls.
 */
#include "recorder/RecordingMetadata.h"

#include "recorder/NumberText.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

namespace voltview {

namespace {

// Every format holds a value on one line: a key per line in the text formats.
std::string oneLine(std::string text) {
    // Each break becomes one space, so the length stays the same: CR LF turns into two spaces.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

Metadata recordingMetadata(const RecordingInfo &info, const RecordingSummary *summary) {
    Metadata metadata;
    metadata.reserve(22);
    MetadataSection section = MetadataSection::Recording;
    // `section` is captured by reference: entries added after it is switched to Ending below carry
    // the new section, so the order of the calls matters.
    const auto add = [&](const char *key, MetadataValue value) {
        metadata.push_back(MetadataEntry{key, section, std::move(value)});
    };
    add("program", oneLine(info.program));
    add("version", oneLine(info.version));
    add("device_slot", info.deviceIndex);
    add("product_id", info.productId);
    add("device_name", oneLine(info.deviceName));
    add("range", oneLine(info.rangeText));
    add("low_volts", info.lowVolts);
    add("high_volts", info.highVolts);
    add("volts_per_count", info.voltsPerCount);
    add("wiring", std::string(info.differential ? "differential" : "single-ended"));
    add("channels", std::int32_t{info.channels});
    add("calibration", info.calibration.empty() ? std::string("none") : oneLine(info.calibration));
    add("timing",
        std::string(info.kind == SampleKind::Counts ? "paced by the device: scan i at i / scan_rate_hz"
                                                    : "polled: each scan at the time it was taken"));
    add("scan_rate_hz", info.scanRateHz);
    add("start_utc", oneLine(info.startUtc));
    add(FirstScanKey, info.firstScan);
    if (info.part > 0)
        add(PartKey, info.part);
    if (info.statistics()) {
        add("statistics_every_s", info.statisticsSeconds);
        // Polled scans fall into intervals by their time, so no fixed number of scans could be
        // given for them.
        if (info.kind == SampleKind::Counts)
            add("statistics_scans", info.statisticsScans);
    }
    if (summary) {
        section = MetadataSection::Ending;
        add("scans_written", summary->scansWritten);
        add("scans_dropped", summary->scansDropped);
        add("ending", oneLine(summary->ending));
        if (summary->countsRestarts)
            add("restarts", summary->restarts);
    }
    return metadata;
}

std::string utcText(std::int64_t unixNanoseconds) {
    // Integer division rounds toward zero, so a negative remainder takes one more off to round
    // down. For -1 ns this gives -1 ms, then -1 s, and the text ends in 23:59:59.999Z.
    const std::int64_t milliseconds = unixNanoseconds / 1'000'000 - (unixNanoseconds % 1'000'000 < 0 ? 1 : 0);
    const std::int64_t seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!gmtime_r(&time, &parts))
        return "?";
    char text[48];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // Written over the terminator strftime left at `n`. Rounding down above keeps the milliseconds
    // within 0 to 999, also before 1970.
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(milliseconds - seconds * 1000));
    return text;
}

std::string metadataText(const MetadataValue &value) {
    return std::visit(
        [](const auto &v) -> std::string {
            using Value = std::decay_t<decltype(v)>;
            // The branches must be chosen at compile time, as std::to_string takes no std::string.
            // Doubles avoid it because its six decimals would cut 0.00030517578125 to 0.000305.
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
