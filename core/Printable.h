// Text from outside (a file name, a device's name, a command-line argument) as it may safely be shown on a
// terminal. C++ standard library only.
#pragma once

#include <string>
#include <string_view>

namespace voltview {

// `text` with control characters (C0, DEL, C1), invisible and reordering format characters and bytes that
// are not UTF-8 written as \xNN, byte by byte; the rest unchanged. `keepNewlines` leaves '\n' as it is, for
// a text of several lines.
std::string printable(std::string_view text, bool keepNewlines = false);

} // namespace voltview
