/*
 * Pins down how a voltage becomes a whole-millivolt bar position and a decimal text, two
 * conversions that round differently. The bar takes the exact product with ties to even and
 * saturates at the 32-bit limits, while the text rounds ties away from zero after a first rounding
 * to 18 significant digits. Hand-picked tables cover the edges of each rule, and a generated table
 * runs both conversions on the same bit patterns. The tests share only constants, so they can run
 * in any order.
 */
#include "core/Numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace voltview;

// These are both ordinary results and the saturation values. Lowest is also the answer for NaN, so
// a caller can't tell NaN from a large negative voltage by the position alone.
constexpr std::int32_t Highest = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Lowest = std::numeric_limits<std::int32_t>::min();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The input is kept as a bit pattern so that no decimal literal has to be parsed and rounded on
// the way in. The texts have 3 and 4 decimals with '.' as separator.
struct OracleCase {
    std::uint64_t bits;
    std::int32_t bar;
    const char *text3;
    const char *text4;
};

constexpr OracleCase OracleCases[] = {
#include "tests/core/oracle_cases.inc"
};

// Cases that rounding the double product, or printf-style formatting, gets wrong.
TEST(VoltsToBar, ExactProductNotTheRoundedDouble) {
    struct Row {
        double volts;
        std::int32_t bar;
        const char *why;
    };
    // 0.0625 V is exactly 62.5 mV and goes to the even 62, while 0.1875 V is 187.5 mV and goes to
    // 188. The double nearest 0.0025 lies slightly above it, so its exact product passes 2.5 and
    // gives 3, where the rounded product would tie and give 2.
    constexpr Row rows[] = {
        {0.0625, 62, "exact tie, to even"},
        {-0.0625, -62, "exact tie, to even"},
        {0.1875, 188, "exact tie, to even"},
        {9.999847412109375, 10000, ""},
        {-10.0, -10000, ""},
        {0.0025, 3, "v*1000 rounds to 2.5, the exact product is above"},
        {0.0005, 1, "v*1000 rounds to 0.5, the exact product is above"},
        {0.0055, 5, "v*1000 rounds to 5.5, the exact product is below"},
        {-0.0055, -5, "same, negative"},
        {0.0, 0, ""},
        {-0.0, 0, ""},
        {5e-324, 0, "smallest subnormal"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(voltsToBar(row.volts), row.bar) << row.volts << ' ' << row.why;
    }
    // Fails the build if voltsToBar can no longer be evaluated at compile time.
    static_assert(voltsToBar(0.0025) == 3);
}

TEST(VoltsToBar, SaturatesAndGivesNaNTheMinimum) {
    struct Row {
        double volts;
        std::int32_t bar;
    };
    // The rows sit on both sides of each limit, where a plain cast to 32 bits would be undefined
    // or wrap. Keeping only the low 32 bits would turn 4294967.296 V into 0 and -4294967.297 V
    // into -1, both plausible positions, so these rows tell saturation from wrapping.
    const Row rows[] = {
        {Inf, Highest},
        {-Inf, Lowest},
        {NaN, Lowest},
        {-NaN, Lowest},
        {std::bit_cast<double>(std::uint64_t{0x7FF0000000000001}), Lowest}, // signalling NaN pattern
        {1e300, Highest},
        {-1e300, Lowest},
        {std::numeric_limits<double>::max(), Highest},
        {2147483.647, Highest}, // the last millivolt value that fits
        {-2147483.648, Lowest},
        {2147483.648, Highest},
        {-2147483.649, Lowest},
        {4294967.296, Highest}, // 2^32 millivolts
        {-4294967.297, Lowest},
        {2147483.646, 2147483646},
        {-2147483.647, -2147483647},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(voltsToBar(row.volts), row.bar) << row.volts;
    }
}

TEST(VoltsToBar, ClampToBarLimits) {
    struct Row {
        std::int32_t position;
        int minimum;
        int maximum;
        int shown;
    };
    // Both limits are themselves allowed: 1000 stays 1000 and 1001 is pulled back to it. NaN needs
    // no case of its own in clampToBar, because voltsToBar has already made it Lowest, which any
    // minimum raises.
    constexpr Row rows[] = {
        {500, 0, 1000, 500},
        {1000, 0, 1000, 1000},
        {1001, 0, 1000, 1000},
        {-1, 0, 1000, 0},
        {Lowest, -10000, 10000, -10000},
        {Highest, -10000, 10000, 10000},
        {voltsToBar(NaN), 0, 5000, 0}, // NaN leaves the bar at its minimum
    };
    for (const Row &row : rows) {
        EXPECT_EQ(clampToBar(row.position, row.minimum, row.maximum), row.shown)
            << row.position << " in " << row.minimum << ".." << row.maximum;
    }
}

// Examples written with '.'; each is also checked with ',' and a multi-byte separator.
TEST(VoltsText, ExamplesWithEachSeparator) {
    struct Row {
        double volts;
        int decimals;
        std::string_view text;
        const char *why;
    };
    // The 18-digit step decides rows such as 0.1245: the double is just below the tie, but at 18
    // digits it reads as the tie itself and so rounds up to 0.125. The sign is settled after
    // rounding, which is why -0.00004 at 4 decimals loses its minus.
    constexpr Row rows[] = {
        {0.03125, 4, "0.0313", "exact tie, away from zero (printf gives 0.0312)"},
        {-0.03125, 4, "-0.0313", "exact tie, away from zero"},
        {0.3125, 3, "0.313", "exact tie, away from zero (printf gives 0.312)"},
        {0.1245, 3, "0.125", "below the tie, but 18 digits give 0.124500000000000000"},
        {0.0195, 3, "0.020", "below the tie, but 18 digits give 0.0195000000000000000"},
        {2.5, 4, "2.5000", ""},
        {9.999847412109375, 3, "10.000", "carry into a new digit"},
        {-0.00030517578125, 3, "0.000", "no sign on zero"},
        {-0.00004, 4, "0.0000", "no sign on zero (printf gives -0.0000)"},
        {-0.0, 4, "0.0000", "no sign on zero"},
        {0.0, 3, "0.000", ""},
        {-10.0, 3, "-10.000", ""},
        {1234567.0, 3, "1234567.000", "no grouping"},
        {9.5, 0, "10", "no decimals, no separator"},
        {-0.4, 0, "0", ""},
        {0.000000000499999, 9, "0.000000000", "nine decimals"},
        {0.0000000005, 9, "0.000000001", ""},
        {5e-324, 4, "0.0000", "smallest subnormal"},
    };
    struct Separator {
        std::string_view text;
        const char *name;
    };
    // The last separator is one character in two UTF-8 bytes, so an implementation that stores the
    // separator as a single char fails here.
    constexpr Separator separators[] = {{".", "point"}, {",", "comma"}, {"\xD9\xAB", "two-byte"}};
    for (const Separator &separator : separators) {
        for (const Row &row : rows) {
            std::string expected(row.text);
            // Rows with 0 decimals have no point to replace. Their expected text stays the same
            // for each separator, which checks that none is written.
            if (const auto point = expected.find('.'); point != std::string::npos) {
                expected.replace(point, 1, separator.text);
            }
            EXPECT_EQ(voltsText(row.volts, row.decimals, separator.text), expected)
                << row.volts << " with " << row.decimals << " decimals, " << separator.name << ": "
                << row.why;
        }
    }
}

// The sign of a NaN is dropped but that of an infinity is kept, and the number of decimals adds
// nothing to either.
TEST(VoltsText, NonFiniteValuesIgnoreTheSeparator) {
    for (std::string_view separator : {".", ","}) {
        for (int decimals : {0, 3, 4}) {
            EXPECT_EQ(voltsText(NaN, decimals, separator), "nan");
            EXPECT_EQ(voltsText(-NaN, decimals, separator), "nan");
            EXPECT_EQ(voltsText(Inf, decimals, separator), "inf");
            EXPECT_EQ(voltsText(-Inf, decimals, separator), "-inf");
        }
    }
}

// All three calls share one string, so the last check fails if any of them appends before it
// validates. An empty separator is refused too, since "1.000" would turn into "1000".
TEST(VoltsText, BadArgumentsAreRefusedAndLeaveTheTextAsItWas) {
    std::string out = "CH0 ";
    EXPECT_THROW(appendVoltsText(out, 1.0, -1, "."), std::invalid_argument);
    EXPECT_THROW(appendVoltsText(out, 1.0, MaxVoltsDecimals + 1, "."), std::invalid_argument);
    EXPECT_THROW(appendVoltsText(out, 1.0, 3, ""), std::invalid_argument);
    EXPECT_EQ(out, "CH0 ");
}

// An unchanged data pointer shows that appending stayed within the reserved 64 bytes. Callers that
// refresh texts often can rely on this to reuse their strings, since clear() keeps the capacity.
TEST(VoltsText, AppendsAfterExistingTextWithoutReallocating) {
    std::string out;
    out.reserve(64);
    const char *storage = out.data();
    // The values climb from about -10 to 9.69, so texts with and without a sign are written over
    // one another in the same storage.
    for (int i = 0; i < 64; ++i) {
        out.clear();
        out += "CH0 ";
        appendVoltsText(out, -9.999847412109375 + i * 0.3125, 4, ",");
    }
    EXPECT_EQ(out, "CH0 9,6877"); // -9.999847412109375 + 63 * 0.3125 = 9.687652587890625
    EXPECT_EQ(out.data(), storage);
}

// Failures print the bit pattern because a streamed double shows too few digits to identify the
// case.
TEST(Oracle, GeneratedCasesMatchExactArithmetic) {
    for (const OracleCase &c : OracleCases) {
        const double volts = std::bit_cast<double>(c.bits);
        EXPECT_EQ(voltsToBar(volts), c.bar) << "bits 0x" << std::hex << c.bits;
        EXPECT_EQ(voltsText(volts, 3, "."), c.text3) << "bits 0x" << std::hex << c.bits;
        EXPECT_EQ(voltsText(volts, 4, "."), c.text4) << "bits 0x" << std::hex << c.bits;
    }
}

} // namespace
