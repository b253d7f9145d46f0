#include "core/Printable.h"

#include <algorithm>
#include <cstdint>

namespace voltview {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` and its code point; 0 when there is none.
std::size_t decodeUtf8(std::string_view s, char32_t &cp) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || s.size() < length)
        return 0;
    cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return length;
}

// Control characters, and characters that change how a terminal shows the text around them or show as
// nothing.
bool unsafeOnATerminal(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

} // namespace

std::string printable(std::string_view text, bool keepNewlines) {
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = static_cast<std::uint8_t>(text.front());
        const std::size_t length = cp < 0x80 ? 1 : decodeUtf8(text, cp);
        const std::size_t taken = std::max<std::size_t>(length, 1);
        if (length > 0 && (!unsafeOnATerminal(cp) || (keepNewlines && cp == '\n'))) {
            out.append(text.substr(0, taken));
        } else {
            for (const char c : text.substr(0, taken)) {
                const auto b = static_cast<std::uint8_t>(c);
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 0xF];
            }
        }
        text.remove_prefix(taken);
    }
    return out;
}

} // namespace voltview
