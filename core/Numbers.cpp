/*
 * Formats voltages with a fixed number of decimals and a chosen separator, and byte counts with a
 * decimal unit. A voltage is first expanded to 18 significant digits by significand;
 * appendUnchecked then rounds that digit string by hand at the wanted place and lays out sign,
 * integer part, separator and fraction. appendVoltsText puts argument checks and a rollback around
 * this, and voltsText returns the same text as a new string.
 */
#include "core/Numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace voltview {

namespace {

constexpr int SignificantDigits = 18;

// |volts| to SignificantDigits digits, ties to even, on the exact binary value.
struct Significand {
    std::array<char, SignificantDigits> digits; // first digit nonzero unless the value is 0
    int exponent;                               // value = d.ddd... x 10^exponent
};

// Needs a finite, non-negative value, because the characters are read at fixed positions and a
// sign would shift them. 12.5 is written as 1.25000000000000000e+01 and gives digits 125000...
// with exponent 1.
Significand significand(double magnitude) {
    // Layout: d '.' 17 digits 'e' sign exponent; 5e-324 needs 24 characters.
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                            std::chars_format::scientific, SignificantDigits - 1);
    if (error != std::errc{}) {
        throw std::logic_error("voltage text: significand does not fit its buffer");
    }
    Significand result{};
    result.digits[0] = text[0];
    for (int i = 1; i < SignificantDigits; ++i) {
        // The extra 1 skips the decimal point at index 1.
        result.digits[static_cast<std::size_t>(i)] = text[static_cast<std::size_t>(i) + 1];
    }
    // The first digit, the point, 17 digits and 'e' fill indexes 0 to 19, so this is index 20,
    // where to_chars puts a sign even for a positive exponent.
    const char *p = text.data() + SignificantDigits + 2; // past 'e'
    const bool negativeExponent = *p == '-';
    int exponent = 0;
    for (++p; p != end; ++p) {
        exponent = exponent * 10 + (*p - '0');
    }
    result.exponent = negativeExponent ? -exponent : exponent;
    return result;
}

void appendUnchecked(std::string &out, double volts, int decimals, std::string_view separator) {
    if (std::isnan(volts)) {
        out += "nan";
        return;
    }
    if (std::isinf(volts)) {
        out += volts < 0 ? "-inf" : "inf";
        return;
    }

    const Significand sig = significand(std::fabs(volts));

    // The rounded magnitude times 10^decimals is the digit string
    // digits[first, count) followed by `zeros` zeros.
    std::array<char, SignificantDigits + 1> digits{}; // one more for a carry
    int count = 0;
    int zeros = 0;
    // 12.3456 to 2 decimals has exponent 1, so keep is 4: digits 1234 stay, and the following 5
    // rounds them up to 1235, printed as 12.35.
    const int keep = sig.exponent + decimals + 1; // digits weighing at least 10^-decimals
    // The wanted place lies at or beyond the last digit held, so nothing is rounded: 1e20 to 2
    // decimals has keep 23 and gets 5 filler zeros.
    if (keep >= SignificantDigits) {
        for (int i = 0; i < SignificantDigits; ++i) {
            digits[static_cast<std::size_t>(i)] = sig.digits[static_cast<std::size_t>(i)];
        }
        count = SignificantDigits;
        zeros = keep - SignificantDigits;
    } else if (keep <= 0) {
        // Below 10^-decimals; only a first digit of 5 or more at exactly half
        // a unit's place rounds up.
        digits[0] = (keep == 0 && sig.digits[0] >= '5') ? '1' : '0';
        // This one digit weighs 10^-decimals. To 2 decimals, 0.006 has keep 0 and becomes 0.01,
        // while 0.0009 has keep -1 and becomes 0.00.
        count = 1;
    } else {
        for (int i = 0; i < keep; ++i) {
            digits[static_cast<std::size_t>(i) + 1] = sig.digits[static_cast<std::size_t>(i)];
        }
        digits[0] = '0'; // room for the carry
        count = keep + 1;
        // Works on the magnitude, so a tie moves away from zero: 0.125 to 2 decimals gives 0.13,
        // and -0.125 gives -0.13.
        if (sig.digits[static_cast<std::size_t>(keep)] >= '5') {
            int i = count - 1;
            // The leading '0' ends this loop at the latest: 9.996 to 2 decimals turns 0999 into
            // 1000, printed as 10.00.
            while (digits[static_cast<std::size_t>(i)] == '9') {
                digits[static_cast<std::size_t>(i)] = '0';
                --i;
            }
            ++digits[static_cast<std::size_t>(i)];
        }
    }

    int first = 0;
    while (first < count && digits[static_cast<std::size_t>(first)] == '0') {
        ++first;
    }
    const int significant = count - first; // 0 when the rounded value is zero
    // Without this, filler zeros after a zero value would be counted as digits in total.
    if (significant == 0) {
        zeros = 0;
    }
    const int total = significant + zeros;

    // Appends digits [from, to) of the rounded digit string.
    const auto appendDigits = [&](int from, int to) {
        // Positions below significant come from the buffer; the rest are the filler zeros, which
        // are not stored.
        if (from < significant) {
            const int end = to < significant ? to : significant;
            out.append(digits.data() + first + from, static_cast<std::size_t>(end - from));
            from = end;
        }
        if (from < to) {
            out.append(static_cast<std::size_t>(to - from), '0');
        }
    };

    // The sign depends on the rounded value, so -0.004 to 2 decimals prints as 0.00 without a
    // minus.
    if (std::signbit(volts) && significant != 0) {
        out += '-';
    }
    const int integerDigits = total - decimals;
    if (integerDigits > 0) {
        appendDigits(0, integerDigits);
    } else {
        out += '0';
    }
    if (decimals == 0) {
        return;
    }
    out += separator;
    if (integerDigits > 0) {
        appendDigits(integerDigits, total);
    } else {
        // Zeros between the separator and the first digit: 0.05 to 3 decimals has digits 50 and
        // integerDigits -1, so one zero goes before them to make 0.050.
        out.append(static_cast<std::size_t>(-integerDigits), '0');
        appendDigits(0, total);
    }
}

} // namespace

void appendVoltsText(std::string &out, double volts, int decimals, std::string_view separator) {
    if (decimals < 0 || decimals > MaxVoltsDecimals) {
        throw std::invalid_argument("voltage text: decimals must be 0.." + std::to_string(MaxVoltsDecimals) +
                                    ", got " + std::to_string(decimals));
    }
    if (separator.empty()) {
        throw std::invalid_argument("voltage text: the decimal separator is empty");
    }
    // If formatting throws halfway, out is cut back to this length, so the caller sees either the
    // whole text or none of it.
    const std::size_t oldSize = out.size();
    try {
        appendUnchecked(out, volts, decimals, separator);
    } catch (...) {
        out.resize(oldSize);
        throw;
    }
}

std::string voltsText(double volts, int decimals, std::string_view separator) {
    std::string text;
    appendVoltsText(text, volts, decimals, separator);
    return text;
}

// Units are powers of 1000 and start at kB, so 0 gives "0.0 kB" and 1500 gives "1.5 kB". Even the
// largest 64-bit count fits the buffer.
std::string sizeText(std::uint64_t bytes) {
    char text[32];
    const auto b = static_cast<double>(bytes);
    if (b < 1e6)
        std::snprintf(text, sizeof text, "%.1f kB", b / 1e3);
    else if (b < 1e9)
        std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f GB", b / 1e9);
    return text;
}

} // namespace voltview
