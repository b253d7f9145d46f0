// Numbers as the text formats write them: the shortest text that reads back as the same double, whatever
// the locale; "nan", "inf" or "-inf".
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

namespace voltview {

// The longest shortest text of a double: "-2.2250738585072014e-308".
inline constexpr std::size_t MaxNumberText = 24;

// Writes at most MaxNumberText characters.
inline char *putNumber(char *out, double value) {
    if (std::isnan(value)) // to_chars writes "-nan" for a NaN with its sign bit set
        return std::copy_n("nan", 3, out);
    return std::to_chars(out, out + MaxNumberText, value).ptr;
}

inline std::string numberText(double value) {
    char text[MaxNumberText];
    return std::string(text, putNumber(text, value));
}

} // namespace voltview
