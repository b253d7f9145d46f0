/*
 * Maps a file name to a format, tells whether that format can hold a run, and creates the matching
 * writer. formatRefusal returns its reason as text, for a caller to ask before createWriter, which
 * does not ask it itself. The two check functions instead throw WriteError with the path.
 */
#include "recorder/ScanWriter.h"

#include "recorder/CsvWriter.h"
#include "recorder/Hdf5Writer.h"
#include "recorder/NumberText.h"
#include "recorder/SigrokWriter.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace voltview {

std::optional<Format> formatForPath(std::string_view path) {
    // Looking for a dot or a slash finds whichever comes last, so a dot in a directory name is not
    // taken for an extension: "runs.csv/data" stops at the slash and has no format.
    const auto dot = path.find_last_of("./");
    if (dot == std::string_view::npos || path[dot] != '.')
        return std::nullopt;
    std::string extension(path.substr(dot + 1));
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes of UTF-8 can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "csv")
        return Format::Csv;
    if (extension == "h5")
        return Format::Hdf5;
    if (extension == "sr")
        return Format::SigrokSession;
    return std::nullopt;
}

std::string supportedExtensions() {
    return ".csv, .h5 or .sr";
}

bool formatHolds(Format format, SampleKind kind) {
    return format != Format::SigrokSession || kind == SampleKind::Counts;
}

std::optional<std::string> formatRefusal(Format format, const RecordingInfo &info) {
    if (format != Format::SigrokSession)
        return std::nullopt;
    if (!formatHolds(format, info.kind))
        return "a sigrok session holds samples at a fixed rate, and polled scans come when the timer fires: "
               "record them to .csv or .h5";
    // Here the rows must come at a whole rate, not the scans: at 1000 Hz, 500 scans a row give 2
    // rows a second and pass, while 300 give 3.33 and 2000 give 0.5, both refused.
    if (info.statistics()) {
        const double rowsPerSecond = info.scanRateHz / static_cast<double>(info.statisticsScans);
        if (!(rowsPerSecond >= 1.0) || rowsPerSecond != std::floor(rowsPerSecond))
            return "a sigrok session holds only a whole number of rows a second, and one every " +
                   numberText(info.statisticsSeconds) + " s is not: record the statistics to .csv or .h5";
        return std::nullopt;
    }
    // Written as a negated comparison so that NaN is refused along with rates below 1.
    if (!(info.scanRateHz >= 1.0) || info.scanRateHz != std::floor(info.scanRateHz))
        return "a sigrok session holds only a whole number of hertz, and the device paces this stream at " +
               std::to_string(info.scanRateHz) + " Hz: record it to .csv or .h5";
    return std::nullopt;
}

// The default for writers of scans; one that takes rows of statistics has to override it.
void ScanWriter::writeStatistics(const StatisticsRow &) {
    throw WriteError("this recording holds scans, not rows of statistics");
}

void checkWritable(const std::string &path, const RecordingInfo &info) {
    if (info.channels < 1)
        throw WriteError(path, "a recording needs at least one channel");
    // Only paced scans get their time from the rate; a polled scan brings its own, so its rate is
    // not checked.
    if (info.kind == SampleKind::Counts && !(info.scanRateHz > 0.0))
        throw WriteError(path, "a stream needs a scan rate above zero");
    if (info.statistics() && info.kind == SampleKind::Counts && info.statisticsScans == 0)
        throw WriteError(path, "an interval of statistics needs at least one scan");
}

void checkScanOrder(const std::string &path, std::uint64_t first, std::uint64_t next) {
    // An equal index follows on directly and a larger one is a gap; both pass. `next` is at least
    // 1 inside the branch, so `next - 1` cannot wrap: 480 when 500 is due reads "scan 480 came
    // after scan 499".
    if (first < next)
        throw WriteError(path,
                         "scan " + std::to_string(first) + " came after scan " + std::to_string(next - 1));
}

std::unique_ptr<ScanWriter> createWriter(Format format, const std::string &path, const RecordingInfo &info,
                                         bool replace) {
    switch (format) {
    case Format::Csv:
        return createCsvWriter(path, info, replace);
    case Format::Hdf5:
        return createHdf5Writer(path, info, replace);
    case Format::SigrokSession:
        return createSigrokWriter(path, info, replace);
    }
    throw WriteError(path, "unknown format");
}

} // namespace voltview
