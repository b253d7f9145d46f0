// Text from outside as a terminal may show it.
#include "core/Printable.h"

#include <gtest/gtest.h>

using voltview::printable;

TEST(Printable, EscapesWhatWouldActOnATerminal) {
    const struct {
        const char *text;
        const char *shown;
    } cases[] = {
        {"AI-64 USB, bench 1", "AI-64 USB, bench 1"},
        {"Prüfstand 2 °C \xF0\x9F\x98\x80", "Prüfstand 2 °C \xF0\x9F\x98\x80"}, // UTF-8 stays as it is
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"a\tb\r\n\x7f", "a\\x09b\\x0d\\x0a\\x7f"},
        {"\xC2\x9B"
         "31m",
         "\\xc2\\x9b31m"},                                 // C1 control sequence introducer
        {"\xE2\x80\xAEtxt.exe", "\\xe2\\x80\\xaetxt.exe"}, // right-to-left override
        {"\xEF\xBB\xBFkey", "\\xef\\xbb\\xbfkey"},         // invisible byte order mark
        {"\xFF\xFE", "\\xff\\xfe"},                        // not UTF-8
        {"\xC0\xAF", "\\xc0\\xaf"},                        // overlong
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},               // surrogate
        {"end \xC3", "end \\xc3"},                         // cut short
    };
    for (const auto &c : cases)
        EXPECT_EQ(printable(c.text), c.shown);
}

TEST(Printable, KeepsNewlinesOnlyWhenAsked) {
    EXPECT_EQ(printable("one\ntwo\x1b"), "one\\x0atwo\\x1b");
    EXPECT_EQ(printable("one\ntwo\x1b", true), "one\ntwo\\x1b");
}
