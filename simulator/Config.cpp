/*
 * Parses INI-style text into at most one device per slot, and stops at the first bad line with its
 * number and a message. A section line picks the current slot and fills it with defaults; each key
 * line after it overwrites one field of that slot. A helper that meets a bad value records the
 * error and returns false, or returns nothing and leaves the message to its caller. The false
 * travels up to the loop, which then returns an empty configuration, not the half-filled one.
 */
#include "simulator/Config.h"

#include "core/Printable.h"
#include "simulator/Text.h"

#include <charconv>
#include <limits>
#include <set>
#include <string>

namespace kalvex_sim {

namespace {

constexpr std::size_t MaxLineLength = 4096;

// Decimal or 0x-prefixed hexadecimal, no sign, within [0, max].
std::optional<std::uint64_t> parseUnsigned(std::string_view s, std::uint64_t max) {
    int base = 10;
    // "0x10" gives 16. A bare "0x" is too short for the prefix, so it is read as decimal and
    // refused at the x; "010" is ten, not octal.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // A number too large for 64 bits comes back as an error code, not as a wrapped value.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value > max)
        return std::nullopt;
    return value;
}

// Text from the file, as a message quotes it: whatever its bytes, they show as text.
std::string quoted(std::string_view s) {
    return "'" + voltview::printable(s) + "'";
}

std::optional<bool> parseBool(std::string_view s) {
    if (s == "yes" || s == "true" || s == "1")
        return true;
    if (s == "no" || s == "false" || s == "0")
        return false;
    return std::nullopt;
}

// Serves one text only: the slot, the keys seen and the configuration build up over the lines, and
// nothing resets them.
class Parser {
public:
    ParseResult run(std::string_view text) {
        int number = 0;
        // Text that ends in a newline yields one more, empty line, which passes as blank. Empty
        // text therefore parses to a configuration without devices.
        for (std::size_t pos = 0;;) {
            const std::size_t newline = text.find('\n', pos);
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
            if (!line(++number, text.substr(pos, end - pos)))
                return {SimConfig{}, error_};
            if (newline == std::string_view::npos)
                return {config_, std::nullopt};
            pos = newline + 1;
        }
    }

private:
    // Returns false so that a caller can record the error and give up in one return statement.
    bool error(int line, std::string message) {
        error_ = ConfigError{line, std::move(message)};
        return false;
    }

    bool line(int number, std::string_view raw) {
        // Tested before anything is quoted, so a message repeats at most MaxLineLength bytes of
        // the file.
        if (raw.size() > MaxLineLength)
            return error(number, "line longer than " + std::to_string(MaxLineLength) + " characters");
        if (raw.find('\0') != std::string_view::npos)
            return error(number, "NUL byte in the text");
        const std::string_view s = trim(raw);
        // Comments take whole lines. In "noise = 2 # low" the value is "2 # low", which is
        // refused.
        if (s.empty() || s.front() == '#' || s.front() == ';')
            return true;
        if (s.front() == '[')
            return section(number, s);
        // The first '=' splits the line, so a value may hold more of them: "name = a=b" gives the
        // name "a=b".
        const auto eq = s.find('=');
        if (eq == std::string_view::npos)
            return error(number, "expected 'key = value' or '[device N]', found " + quoted(s));
        const std::string_view key = trim(s.substr(0, eq));
        const std::string_view value = trim(s.substr(eq + 1));
        // Keeps entry() from indexing the per-slot arrays with -1.
        if (slot_ < 0)
            return error(number, quoted(key) + " stands before any [device N] section");
        return entry(number, key, value);
    }

    bool section(int number, std::string_view s) {
        constexpr std::string_view prefix = "[device ";
        std::optional<std::uint64_t> slot;
        // For "[device 3]" the prefix takes 8 of the 10 characters and the bracket one, which
        // leaves "3". "[device ]" leaves nothing and is refused.
        if (s.size() > prefix.size() && s.substr(0, prefix.size()) == prefix && s.back() == ']')
            slot = parseUnsigned(trim(s.substr(prefix.size(), s.size() - prefix.size() - 1)), SlotCount - 1);
        if (!slot)
            return error(number, "unknown section " + quoted(s) + "; sections are [device 0] to [device 7]");
        slot_ = static_cast<int>(*slot);
        // A slot cannot be reopened further down, so all its keys stand in one section.
        if (config_.slots[slot_])
            return error(number, "slot " + std::to_string(slot_) + " is declared twice (first on line " +
                                     std::to_string(sectionLine_[slot_]) + ")");
        // A section without keys thus declares a device with the defaults of DeviceSpec.
        config_.slots[slot_] = DeviceSpec{};
        sectionLine_[slot_] = number;
        return true;
    }

    bool status(int number, std::string_view key, std::string_view value, std::uint32_t &out) {
        const auto v = parseUnsigned(value, std::numeric_limits<std::uint32_t>::max());
        if (!v)
            return error(number, std::string(key) + ": expected a status from 0 to 4294967295, found " +
                                     quoted(value));
        out = static_cast<std::uint32_t>(*v);
        return true;
    }

    bool count(int number, std::string_view key, std::string_view value, std::optional<std::uint64_t> &out) {
        const auto v = parseUnsigned(value, std::numeric_limits<std::uint64_t>::max());
        if (!v)
            return error(number, std::string(key) + ": expected a whole number, found " + quoted(value));
        out = *v;
        return true;
    }

    bool entry(int number, std::string_view key, std::string_view value) {
        // The key is noted before it is recognized; an unknown one ends the parse below anyway.
        if (!seen_[slot_].emplace(key).second)
            return error(number, quoted(key) + " is given twice in [device " + std::to_string(slot_) + "]");
        // Holds a device here: slot_ is set only by section(), which fills the slot or ends the
        // parse.
        DeviceSpec &d = *config_.slots[slot_];
        if (key == "product") {
            const auto v = parseUnsigned(value, std::numeric_limits<std::uint32_t>::max());
            if (!v)
                return error(number, "product: expected a product id such as 0x8045, found " + quoted(value));
            d.productId = static_cast<std::uint32_t>(*v);
            return true;
        }
        if (key == "name") {
            if (value.size() > MaxNameLength)
                return error(number, "name: longer than " + std::to_string(MaxNameLength) + " bytes");
            d.name = std::string(value);
            return true;
        }
        if (key == "calibration") {
            const auto v = parseBool(value);
            if (!v)
                return error(number, "calibration: expected yes or no, found " + quoted(value));
            d.calibration = *v;
            return true;
        }
        if (key == "signal") {
            if (value == "waves")
                d.signal = SignalKind::Waves;
            else if (value == "test-pattern")
                d.signal = SignalKind::TestPattern;
            else
                return error(number, "signal: expected waves or test-pattern, found " + quoted(value));
            return true;
        }
        if (key == "noise") {
            double counts = 0.0;
            // from_chars also reads "nan" and "inf". The negated comparison refuses NaN, which
            // counts < 0.0 would let through; the upper limit refuses infinity.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), counts);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
                !(counts >= 0.0) || counts > MaxNoiseCounts)
                return error(number, "noise: expected counts RMS from 0 to 65535, found " + quoted(value));
            d.noise = counts;
            return true;
        }
        if (key == "scan.fail_after")
            return count(number, key, value, d.scanFailAfter);
        if (key == "scan.fail_status")
            return status(number, key, value, d.scanFailStatus);
        if (key == "stream.end_after") {
            if (!count(number, key, value, d.streamEndAfter))
                return false;
            // The stream thread compares its count after it has delivered a block, so 0 would
            // never match and the stream would not end.
            if (*d.streamEndAfter == 0)
                return error(number, "stream.end_after: the stream ends after at least 1 block");
            return true;
        }
        if (key == "stream.io_status")
            return status(number, key, value, d.streamIoStatus);
        constexpr std::string_view failPrefix = "fail.";
        if (key.substr(0, failPrefix.size()) == failPrefix) {
            const std::string_view op = key.substr(failPrefix.size());
            // The position of the name in OperationNames is also the index of its status in
            // failStatus, so the two must keep the same order.
            for (std::size_t i = 0; i < OperationCount; ++i)
                if (op == kalvex::OperationNames[i])
                    return status(number, key, value, d.failStatus[i]);
            return error(number, "unknown operation in " + quoted(key));
        }
        return error(number, "unknown key " + quoted(key));
    }

    SimConfig config_;
    std::optional<ConfigError> error_;
    // -1 until the first section line.
    int slot_ = -1;
    std::array<int, SlotCount> sectionLine_{};
    std::array<std::set<std::string, std::less<>>, SlotCount> seen_;
};

} // namespace

SimConfig defaultConfig() {
    SimConfig c;
    c.slots[0] = DeviceSpec{};
    return c;
}

ParseResult parseConfig(std::string_view text) {
    // A byte order mark would otherwise stand before the first '[' or '#' and make that line an
    // error.
    return Parser().run(withoutByteOrderMark(text));
}

} // namespace kalvex_sim
