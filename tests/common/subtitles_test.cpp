/*
 * Checks the time stamps made from a frame number and a frame rate, and the subtitle text that
 * srt_text builds from a list of cues. The time is the frame divided by the rate, so frame 1 at 25
 * frames per second gives 0.040 s, not zero. A cue takes four lines: its number, its time range,
 * its label and an empty line.
 */
#include "common/subtitles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

TEST(srt_time_stamp, hours_minutes_seconds_with_a_decimal_point) {
    struct {
        const char* name;
        float frame;
        float fps;
        const char* expected;
    } cases[] = {
        {"first frame", 1, 25, "00:00:00.040"},
        {"one minute and a bit", 1512, 25, "00:01:00.480"},
        {"four seconds", 100, 25, "00:00:04.000"},
        {"just past four seconds", 101, 25, "00:00:04.040"},
        {"below ten seconds", 249, 25, "00:00:09.960"},
        {"ten seconds, no leading zero", 250, 25, "00:00:10.000"},
        {"last frame of the first hour", 89999, 25, "00:59:59.960"},
        {"one hour", 90000, 25, "01:00:00.000"},
        {"ten hours take all their digits", 900000, 25, "10:00:00.000"},
        {"a hundred hours", 9000000, 25, "100:00:00.000"},
        {"NTSC rate", 1798, 29.97f, "00:00:59.993"},
        // The leading zero is decided before the seconds are rounded to milliseconds.
        {"seconds round up to ten", 10, 1.00004f, "00:00:010.000"},
        {"seconds round up to sixty", 60, 1.000007f, "00:00:60.000"},
    };
    // Frame 1512 at 25 is 60.48 s, so one minute and 00.480. In the 1.00004 case 10 / 1.00004 is
    // about 9.9996 s: below ten, so it gets a leading zero, and rounding then turns it into
    // 010.000.
    for (const auto& c : cases) {
        EXPECT_EQ(srt_time_stamp(c.frame, c.fps), c.expected) << c.name;
    }
}

TEST(srt_text, cues_with_timing_and_running_label) {
    // A space follows each label, the last one too, so the space before the line feed is part of
    // the expected text.
    EXPECT_EQ(srt_text({{1, 100}, {101, 1512}}, 25, "Shot"),
              "1\n"
              "00:00:00.040 --> 00:00:04.000\n"
              "Shot1 \n"
              "\n"
              "2\n"
              "00:00:04.040 --> 00:01:00.480\n"
              "Shot1 Shot2 \n"
              "\n");
    EXPECT_EQ(srt_text({{1, 250}}, 25, "Scene"),
              "1\n"
              "00:00:00.040 --> 00:00:10.000\n"
              "Scene1 \n"
              "\n");
    EXPECT_EQ(srt_text({}, 25, "Shot"), "");
}

TEST(srt_text, label_restarts_every_five_cues) {
    std::vector<subtitle_cue> cues;
    // Twelve cues make two full groups of five and the start of a third, so the restart is seen
    // twice.
    for (int i = 0; i < 12; ++i) {
        cues.push_back({static_cast<float>(10 * i + 1), static_cast<float>(10 * i + 10)});
    }
    const std::string text = srt_text(cues, 25, "Shot");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const char* const labels[] = {
        "Shot1 ",
        "Shot1 Shot2 ",
        "Shot1 Shot2 Shot3 ",
        "Shot1 Shot2 Shot3 Shot4 ",
        "Shot1 Shot2 Shot3 Shot4 Shot5 ",
        "Shot6 ",
        "Shot6 Shot7 ",
        "Shot6 Shot7 Shot8 ",
        "Shot6 Shot7 Shot8 Shot9 ",
        "Shot6 Shot7 Shot8 Shot9 Shot10 ",
        "Shot11 ",
        "Shot11 Shot12 ",
    };
    // getline yields no extra entry after the final line feed, so 12 cues of 4 lines give exactly
    // 48.
    ASSERT_EQ(lines.size(), 48u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(lines[4 * i], std::to_string(i + 1)) << i;
        EXPECT_EQ(lines[4 * i + 2], labels[i]) << i;
        EXPECT_EQ(lines[4 * i + 3], "") << i;
    }
    // Index 41 is 4 * 10 + 1, the time range of the eleventh cue: frames 101 to 110, or 4.04 s to
    // 4.40 s.
    EXPECT_EQ(lines[41], "00:00:04.040 --> 00:00:04.400");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}
