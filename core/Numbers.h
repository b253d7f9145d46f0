#pragma once

// Volts as shown: the position of a channel bar and the text beside it.

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace voltview {

// Bar position for a voltage: the integer nearest to the exact product
// volts x 1000 (millivolts), halves to even.
//
// The product is formed exactly in integers from the double's parts, so the
// result never depends on how the product would round as a double (the double
// nearest 0.0025 gives 3, where rounding the double product would give 2).
//
// Defined for every input:
//   - a result above INT32_MAX, and +inf, give INT32_MAX;
//   - a result below INT32_MIN, and -inf, give INT32_MIN;
//   - NaN gives INT32_MIN, so NaN leaves the bar at its minimum.
constexpr std::int32_t voltsToBar(double volts) noexcept {
    constexpr std::int32_t Highest = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t Lowest = std::numeric_limits<std::int32_t>::min();
    // Any magnitude at or above this saturates either way.
    constexpr std::uint64_t Cap = std::uint64_t{1} << 32;

    const auto bits = std::bit_cast<std::uint64_t>(volts);
    const bool negative = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);

    if (biased == 0x7FF) {
        if (mantissa != 0) {
            return Lowest;
        }
        return negative ? Lowest : Highest;
    }
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased - 1075;
    }

    // |volts| = mantissa x 2^exponent with mantissa < 2^53, so the product
    // below stays under 2^63 and is exact.
    const std::uint64_t product = mantissa * 1000;
    std::uint64_t magnitude = 0;
    if (product == 0) {
        magnitude = 0;
    } else if (exponent >= 0) {
        magnitude = (exponent >= 32 || product > (Cap >> exponent)) ? Cap : product << exponent;
    } else if (-exponent >= 64) {
        magnitude = 0; // product x 2^exponent < 2^63 / 2^64: below one half
    } else {
        const int shift = -exponent;
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        const std::uint64_t rest = product & ((std::uint64_t{1} << shift) - 1);
        magnitude = product >> shift;
        if (rest > half || (rest == half && (magnitude & 1) != 0)) {
            ++magnitude;
        }
        if (magnitude > Cap) {
            magnitude = Cap;
        }
    }

    if (negative) {
        return magnitude > std::uint64_t{1} << 31
                   ? Lowest
                   : static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    return magnitude > static_cast<std::uint64_t>(Highest) ? Highest : static_cast<std::int32_t>(magnitude);
}

// A position beyond a bar limit is shown at that limit. The limits come from a
// bar, which keeps minimum <= maximum; were they crossed, the result is still
// one of them.
constexpr int clampToBar(std::int32_t position, int minimum, int maximum) noexcept {
    if (position > maximum) {
        return maximum;
    }
    if (position < minimum) {
        return minimum;
    }
    return position;
}

inline constexpr int MaxVoltsDecimals = 9;

// Appends volts in fixed notation: an optional minus sign, at least one digit,
// the separator and exactly `decimals` digits (no separator when decimals is 0),
// no grouping.
//
// The value is first taken to 18 significant digits (ties to even, from the
// exact binary value) and that decimal is then rounded to `decimals` places,
// halves away from zero. The minus sign appears only when the rounded value is
// not zero. NaN and infinities give "nan", "inf" and "-inf".
//
// Throws std::invalid_argument, leaving `out` as it was, when decimals is not
// 0..MaxVoltsDecimals or when the separator is empty. Allocates nothing when
// `out` has the capacity (a cleared string keeps its capacity).
void appendVoltsText(std::string &out, double volts, int decimals, std::string_view separator = ".");

// As appendVoltsText, into a new string.
std::string voltsText(double volts, int decimals, std::string_view separator = ".");

// A size on the disk as the programs say it: "0.1 kB", "12.3 MB", "1.23 GB" (powers of 1000).
std::string sizeText(std::uint64_t bytes);

} // namespace voltview
