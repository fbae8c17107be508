/*
 * Feeds one_line texts with control characters, backslashes and UTF-8, and compares the escaped
 * result, which must stay on one line and leave ordinary text alone.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>

TEST(one_line, escapes_what_would_break_or_rewrite_the_line) {
    struct {
        const char* name;
        // A std::string, so that the case with a zero byte can give its length. The C1 literal is
        // split because "\x9b31" would be read as one long hex escape.
        std::string text;
        const char* expected;
    } cases[] = {
        {"plain", "cannot write clip_shots.txt: Permission denied",
         "cannot write clip_shots.txt: Permission denied"},
        {"line feed and tab", "a\nb\tc.avi", "a\\nb\\tc.avi"},
        {"carriage return", "a\r.avi", "a\\r.avi"},
        {"escape sequence", "\x1b[2Jclip.avi", "\\x1b[2Jclip.avi"},
        {"zero byte and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"backslash", "a\\nb.avi", "a\\\\nb.avi"},
        {"C1 control in UTF-8",
         "a\xc2\x9b"
         "31m.avi",
         "a\\xc2\\x9b31m.avi"},
        {"other UTF-8 and stray bytes", "vid\xc3\xa9o\xc2\xa0\xff.avi",
         "vid\xc3\xa9o\xc2\xa0\xff.avi"},
        {"lead byte at the end", "a\xc2", "a\xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_line(c.text), c.expected) << c.name;
    }
}
