// WebVTT cues: their text, and ffmpeg reading every cue at its times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/formats.h"
#include "support/export_fixtures.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

TEST(vtt_text, gives_one_cue_per_shot_or_scene) {
    // The scene sizes 1 and 3 put shot 1 in scene 1 and shots 2 to 4 in scene 2. Each cue ends
    // where the next begins: the first shot ends after 29 frames, 29 / 25 = 1.16 s, and the
    // one-frame second shot ends at 30 / 25 = 1.2 s.
    const export_results typed =
        results_of("/v/clip.mp4", {25, 1}, 75, four_shots(), /*scene_shots=*/{1, 3});
    // Neither an unknown transition nor the end of the video adds an "ends with" phrase, and
    // without scene sizes the cue text names no scene.
    const export_results untyped = results_of("/v/clip.mp4", {30000, 1001}, 110000,
                                              {{1, 2, transition::unknown},
                                               {3, 108000, transition::unknown},
                                               {108001, 110000, transition::end}});
    const struct {
        const char* name;
        // The table holds references, so both results must outlive it.
        const export_results& results;
        bool per_scene;
        const char* expected;
    } cases[] = {
        {"shots with scenes and types", typed, false,
         "WEBVTT\n"
         "\nshot-1\n00:00:00.000 --> 00:00:01.160\nShot 1 (scene 1), ends with a cut\n"
         "\nshot-2\n00:00:01.160 --> 00:00:01.200\nShot 2 (scene 2), ends with a dissolve\n"
         "\nshot-3\n00:00:01.200 --> 00:00:02.080\nShot 3 (scene 2), ends with a wipe\n"
         "\nshot-4\n00:00:02.080 --> 00:00:03.000\nShot 4 (scene 2)\n"},
        {"scenes", typed, true,
         "WEBVTT\n"
         "\nscene-1\n00:00:00.000 --> 00:00:01.160\nScene 1 (shot 1)\n"
         "\nscene-2\n00:00:01.160 --> 00:00:03.000\nScene 2 (shots 2 to 4)\n"},
        // At 29.97 fps 2 frames last 66.73 ms, 108000 frames 3603.6 s, 110000 3670.333 s.
        {"shots without types or scenes", untyped, false,
         "WEBVTT\n"
         "\nshot-1\n00:00:00.000 --> 00:00:00.067\nShot 1\n"
         "\nshot-2\n00:00:00.067 --> 01:00:03.600\nShot 2\n"
         "\nshot-3\n01:00:03.600 --> 01:01:10.333\nShot 3\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vtt_text(c.results, c.per_scene), c.expected) << c.name;
    }
}

TEST(vtt_text, ffmpeg_reads_every_cue_at_its_times) {
    temp_dir dir;
    const export_results results =
        results_of("/v/clip.mp4", {25, 1}, 75, four_shots(), /*scene_shots=*/{1, 3});
    write_file(dir.file("clip.vtt"), vtt_text(results, /*per_scene=*/false));
    // ffprobe reports one packet per cue, which lets the times be checked as numbers apart from
    // the text.
    const nlohmann::json packets =
        nlohmann::json::parse(probe({"-show_entries", "packet=pts_time,duration_time", "-of",
                                     "json", dir.file("clip.vtt")}))["packets"];
    const struct {
        double start;
        double duration;
    } expected[] = {{0, 1.16}, {1.16, 0.04}, {1.2, 0.88}, {2.08, 0.92}};
    // A wrong number of packets stops the test here, before the loop could index past the expected
    // table.
    ASSERT_EQ(packets.size(), std::size(expected));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // ffprobe writes these times as JSON strings, so they are converted before they are
        // compared.
        EXPECT_NEAR(std::stod(packets[i]["pts_time"].get<std::string>()), expected[i].start, 1e-6)
            << i;
        EXPECT_NEAR(std::stod(packets[i]["duration_time"].get<std::string>()), expected[i].duration,
                    1e-6)
            << i;
    }
    // The "-" sends the SRT to standard output, where the run captures it. This checks the cue
    // text as ffmpeg understood it, which the packet times do not show.
    const tool_run srt =
        run_program({"ffmpeg", "-v", "error", "-i", dir.file("clip.vtt"), "-f", "srt", "-"});
    ASSERT_EQ(srt.status, 0) << srt.err;
    // SRT has its own cue numbers and a comma before the milliseconds, so the "shot-N" names are
    // gone while text and times stay the same.
    EXPECT_EQ(srt.out,
              "1\n00:00:00,000 --> 00:00:01,160\nShot 1 (scene 1), ends with a cut\n\n"
              "2\n00:00:01,160 --> 00:00:01,200\nShot 2 (scene 2), ends with a dissolve\n\n"
              "3\n00:00:01,200 --> 00:00:02,080\nShot 3 (scene 2), ends with a wipe\n\n"
              "4\n00:00:02,080 --> 00:00:03,000\nShot 4 (scene 2)\n\n");
}
