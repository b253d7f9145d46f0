/*
 * Turns calibration text into a table of gains and offsets, and supplies the fixed error an input
 * has before correction. The loader reads a file under a size cap, maps each way the read can end
 * to a status and passes the text on to the parser. The parser starts from an identity table, so a
 * channel without a line keeps gain 1 and offset 0, and one bad line rejects the whole text.
 */
#include "simulator/Calibration.h"

#include "simulator/Signals.h"
#include "simulator/Status.h"
#include "simulator/Text.h"
#include "simulator/TextFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>

namespace kalvex_sim {

namespace {

constexpr std::string_view Header = "kalvex-calibration 1";

// Splits off the next blank-separated field.
std::string_view nextField(std::string_view &s) {
    s = trim(s);
    const auto end = s.find_first_of(" \t");
    const std::string_view field = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
    return field;
}

// The whole field must be used up, so "1.5x" is refused, and so is "1.5" for an integer.
template <typename T> bool parseNumber(std::string_view s, T &out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

} // namespace

std::optional<CorrectionTable> parseCalibration(std::string_view text) {
    if (text.size() > MaxCalibrationFileSize || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    text = withoutByteOrderMark(text);
    CorrectionTable table{};
    std::array<bool, 64> seen{};
    bool headerSeen = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = trim(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (!headerSeen) {
            if (line != Header)
                return std::nullopt;
            headerSeen = true;
            continue;
        }
        int channel = -1;
        ChannelCorrection c;
        // || runs left to right, so the calls take channel, gain and offset off the line in that
        // order; a fourth field is refused.
        if (!parseNumber(nextField(line), channel) || !parseNumber(nextField(line), c.gain) ||
            !parseNumber(nextField(line), c.offset) || !trim(line).empty())
            return std::nullopt;
        // The range is tested first, as it guards the index into seen.
        if (channel < 0 || channel >= InputCount || seen[channel])
            return std::nullopt;
        // from_chars also reads "nan", which would slip through the comparisons without isfinite.
        if (!std::isfinite(c.gain) || c.gain < 0.5 || c.gain > 2.0 || !std::isfinite(c.offset) ||
            std::fabs(c.offset) > 1.0)
            return std::nullopt;
        seen[channel] = true;
        table[channel] = c;
    }
    if (!headerSeen)
        return std::nullopt;
    return table;
}

std::uint32_t loadCalibrationFile(const char *path, CorrectionTable &out) {
    const TextFile file = readTextFile(path, MaxCalibrationFileSize);
    switch (file.outcome) {
    case TextFile::Outcome::Read:
        break;
    case TextFile::Outcome::OpenFailed:
        return (file.error == ENOENT || file.error == ENOTDIR || file.error == ENAMETOOLONG)
                   ? status::FileNotFound
                   : status::AccessDenied;
    case TextFile::Outcome::NotRegular:
    case TextFile::Outcome::ReadFailed:
        return status::AccessDenied;
    case TextFile::Outcome::TooLarge:
        return status::InvalidData;
    }
    const auto table = parseCalibration(file.text);
    if (!table)
        return status::InvalidData;
    out = *table;
    return status::Success;
}

// A hashUnit of 0.75 gives gain 1 + 0.008 * 0.25 = 1.002 and offset 0.006.
ChannelCorrection inputError(int input) {
    // A few tenths of a percent of gain and some millivolts of offset, fixed per input.
    return {1.0 + 0.008 * (hashUnit(input, 1) - 0.5), 0.024 * (hashUnit(input, 2) - 0.5)};
}

} // namespace kalvex_sim
