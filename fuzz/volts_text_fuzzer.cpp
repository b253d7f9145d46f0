// The voltage text and bar position on any double: the text has the promised shape and reads back as the
// value, bad arguments throw and leave the text alone, and the bar position is the exact rounded product.
#include "core/Numbers.h"
#include "fuzz/Check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace voltview;

namespace {

constexpr std::string_view Separators[] = {".", ",", "\xd9\xab", ""}; // U+066B ARABIC DECIMAL SEPARATOR

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

void checkShape(std::string_view text, int decimals, std::string_view separator) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::size_t integer = 0;
    while (integer < text.size() && isDigit(text[integer]))
        ++integer;
    FUZZ_CHECK(integer >= 1);
    FUZZ_CHECK(integer == 1 || text.front() != '0');
    if (negative)
        FUZZ_CHECK(text.find_first_of("123456789") != std::string_view::npos); // no "-0.000"
    text.remove_prefix(integer);
    if (decimals == 0) {
        FUZZ_CHECK(text.empty());
        return;
    }
    FUZZ_CHECK(text.substr(0, separator.size()) == separator);
    text.remove_prefix(separator.size());
    FUZZ_CHECK(text.size() == static_cast<std::size_t>(decimals));
    for (char c : text)
        FUZZ_CHECK(isDigit(c));
}

// Half a unit of the last decimal, plus what the 18 significant digits taken first (half a unit of the
// 18th) and reading the text back into a double (half an ulp) may add.
void checkReadsBack(std::string text, double volts, int decimals, std::string_view separator) {
    if (const auto at = text.find(separator); at != std::string::npos && decimals > 0)
        text.replace(at, separator.size(), ".");
    const double parsed = std::strtod(text.c_str(), nullptr);
    const long double magnitude = std::fabs(static_cast<long double>(volts));
    const long double tolerance = 0.5L * std::pow(10.0L, -decimals) + magnitude * 0.5e-17L +
                                  magnitude * std::numeric_limits<double>::epsilon();
    FUZZ_CHECK(std::fabs(static_cast<long double>(parsed) - static_cast<long double>(volts)) <=
               tolerance * (1 + 1e-12L));
}

void checkBar(double volts) {
    const std::int32_t bar = voltsToBar(volts);
    if constexpr (std::numeric_limits<long double>::digits >= 64) {
        // 53 bits times 1000 fit a 64-bit significand: this product is exact, and nearbyint rounds halves
        // to even in the default rounding mode.
        std::int32_t expected = std::numeric_limits<std::int32_t>::min();
        if (!std::isnan(volts)) {
            const long double rounded = std::nearbyint(static_cast<long double>(volts) * 1000.0L);
            if (rounded >= std::numeric_limits<std::int32_t>::max())
                expected = std::numeric_limits<std::int32_t>::max();
            else if (rounded > std::numeric_limits<std::int32_t>::min())
                expected = static_cast<std::int32_t>(rounded);
        }
        FUZZ_CHECK(bar == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const double volts = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
    const int decimals = in.ConsumeIntegralInRange<int>(-1, MaxVoltsDecimals + 1);
    const std::string_view separator = in.PickValueInArray(Separators);
    const std::string prefix = in.ConsumeRandomLengthString(16);

    checkBar(volts);

    std::string out = prefix;
    if (decimals < 0 || decimals > MaxVoltsDecimals || separator.empty()) {
        bool threw = false;
        try {
            appendVoltsText(out, volts, decimals, separator);
        } catch (const std::invalid_argument &) {
            threw = true;
        }
        FUZZ_CHECK(threw);
        FUZZ_CHECK(out == prefix);
        return 0;
    }
    appendVoltsText(out, volts, decimals, separator);
    FUZZ_CHECK(out.compare(0, prefix.size(), prefix) == 0);
    const std::string text = out.substr(prefix.size());
    FUZZ_CHECK(text == voltsText(volts, decimals, separator));

    if (std::isnan(volts)) {
        FUZZ_CHECK(text == "nan");
    } else if (std::isinf(volts)) {
        FUZZ_CHECK(text == (volts < 0 ? "-inf" : "inf"));
    } else {
        checkShape(text, decimals, separator);
        checkReadsBack(text, volts, decimals, separator);
    }
    return 0;
}
