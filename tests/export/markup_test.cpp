/*
 * Checks that escape_markup turns markup characters into references, and quotes too when asked,
 * and that percent_encoded works byte by byte, so one UTF-8 letter becomes several escapes.
 */
#include "export/markup.h"

#include <gtest/gtest.h>

TEST(escape_markup, references_for_content_and_for_attributes) {
    const struct {
        const char* text;
        bool quotes;
        const char* escaped;
    } cases[] = {
        {"Shot 3", false, "Shot 3"},
        {"a<b>&c", false, "a&lt;b&gt;&amp;c"},
        {"\"it's\"", false, "\"it's\""},
        {"\"it's\" & <i>", true, "&quot;it&#39;s&quot; &amp; &lt;i&gt;"},
        {"&amp;", true, "&amp;amp;"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_markup(c.text, c.quotes), c.escaped) << c.text;
    }
}

TEST(percent_encoded, leaves_only_unreserved_bytes_and_perhaps_slashes) {
    EXPECT_EQ(percent_encoded("a-Z_0.~", false), "a-Z_0.~");
    EXPECT_EQ(percent_encoded("50% #1?/é", false), "50%25%20%231%3F%2F%C3%A9");
    EXPECT_EQ(percent_encoded("/v/my clip.mp4", true), "/v/my%20clip.mp4");
    // A lone 0xFF is not valid UTF-8, yet it is encoded like other bytes and not refused.
    EXPECT_EQ(percent_encoded("\xff", true), "%FF");
}
