// Reads one double per line as 16 hex digits of its bit pattern and prints
// "bar text3 text4" for it, for oracle.py to compare with exact arithmetic.

#include "core/Numbers.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    std::string out;
    long lineNumber = 0;
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        std::uint64_t bits = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), bits, 16);
        if (error != std::errc{} || end != line.data() + line.size()) {
            std::cerr << "line " << lineNumber << ": not a 64-bit hex pattern: " << line << '\n';
            return 1;
        }
        const double volts = std::bit_cast<double>(bits);
        out.clear();
        out += std::to_string(voltview::voltsToBar(volts));
        out += ' ';
        voltview::appendVoltsText(out, volts, 3, ".");
        out += ' ';
        voltview::appendVoltsText(out, volts, 4, ".");
        out += '\n';
        std::cout << out;
    }
    return 0;
}
