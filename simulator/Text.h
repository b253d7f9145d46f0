// Small text helpers shared by the two file readers.
#pragma once

#include <string>
#include <string_view>

namespace kalvex_sim {

inline std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Editors on some systems begin a UTF-8 file with a byte order mark; it is no part of the text.
inline std::string_view withoutByteOrderMark(std::string_view s) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    if (s.substr(0, mark.size()) == mark)
        s.remove_prefix(mark.size());
    return s;
}

} // namespace kalvex_sim
