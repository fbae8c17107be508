// FFmpeg chapters: their text, and ffmpeg muxing them at their times.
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

// Shots count frames from 1 and include their last frame, while a chapter runs from a start
// counted from 0 up to an end it leaves out. START is therefore first - 1 and END is last: shot 2,
// frames 30 to 30, becomes 29 to 30. END of one chapter equals START of the next, so no frame
// falls between two chapters.
TEST(chapters_text, gives_one_chapter_per_shot_or_scene_on_exact_frames) {
    const export_results results =
        results_of("/v/clip.mp4", {25, 1}, 75, four_shots(), /*scene_shots=*/{2, 2});
    EXPECT_EQ(chapters_text(results, /*per_shot=*/true),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=0\nEND=29\ntitle=Shot 1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=29\nEND=30\ntitle=Shot 2\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=30\nEND=52\ntitle=Shot 3\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=52\nEND=75\ntitle=Shot 4\n");
    EXPECT_EQ(chapters_text(results, /*per_shot=*/false),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=0\nEND=30\ntitle=Scene 1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=30\nEND=75\ntitle=Scene 2\n");
    // The time base is the frame rate turned over, so the numbers stay whole frames even at
    // 30000/1001 and nothing is rounded over 90000 frames.
    const export_results ntsc = results_of("/v/clip.mkv", {30000, 1001}, 90000,
                                           {{1, 1, transition::cut}, {2, 90000, transition::end}});
    EXPECT_EQ(chapters_text(ntsc, /*per_shot=*/true),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1001/30000\nSTART=0\nEND=1\ntitle=Shot 1\n"
              "[CHAPTER]\nTIMEBASE=1001/30000\nSTART=1\nEND=90000\ntitle=Shot 2\n");
}

TEST(chapters_text, ffmpeg_muxes_them_at_their_times) {
    struct chapter {
        const char* title;
        double start;
        double end;
    };
    const struct {
        const char* name;
        const char* ext;
        frame_rate rate;
        const char* rate_text;
        int frames;
        std::vector<planned_shot> shots;
        double tolerance;  // MP4 keeps chapter times in milliseconds
        // Times are frame positions divided by the rate: 29 / 25 = 1.16 s for the first cut at 25
        // fps, and 1 * 1001 / 30000 = 0.033367 s at 29.97 fps.
        std::vector<chapter> expected;
    } cases[] = {
        {"mp4 at 25 fps",
         "mp4",
         {25, 1},
         "25",
         75,
         four_shots(),
         0.0005,
         {{"Shot 1", 0, 1.16},
          {"Shot 2", 1.16, 1.2},
          {"Shot 3", 1.2, 2.08},
          {"Shot 4", 2.08, 3.0}}},
        {"mkv at 29.97 fps",
         "mkv",
         {30000, 1001},
         "30000/1001",
         30,
         {{1, 1, transition::cut}, {2, 30, transition::end}},
         0.000001,
         {{"Shot 1", 0, 0.033367}, {"Shot 2", 0.033367, 1.001}}},
        {"mp4 at 29.97 fps",
         "mp4",
         {30000, 1001},
         "30000/1001",
         30,
         {{1, 1, transition::cut}, {2, 30, transition::end}},
         0.0005,
         {{"Shot 1", 0, 0.033367}, {"Shot 2", 0.033367, 1.001}}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string video = dir.file(std::string("clip.") + c.ext);
        make_video(video, c.frames, c.rate_text, h264);
        const export_results results = results_of(video, c.rate, c.frames, c.shots);
        write_file(dir.file("clip.ffmetadata"), chapters_text(results, /*per_shot=*/true));
        const std::string chaptered = dir.file(std::string("chaptered.") + c.ext);
        // Input 0 is the video and input 1 the chapter text, so both map options name 1. Streams
        // are copied, which leaves the frames alone and tests only the chapters.
        const tool_run mux =
            run_program({"ffmpeg", "-v", "error", "-i", video, "-i", dir.file("clip.ffmetadata"),
                         "-map_metadata", "1", "-map_chapters", "1", "-c", "copy", chaptered});
        ASSERT_EQ(mux.status, 0) << c.name << ": " << mux.err;
        const nlohmann::json chapters =
            nlohmann::json::parse(probe({"-show_chapters", "-of", "json", chaptered}))["chapters"];
        // The count must match before the loop, which indexes both lists with the same i.
        ASSERT_EQ(chapters.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const nlohmann::json& got = chapters[i];
            EXPECT_EQ(got["tags"]["title"], c.expected[i].title) << c.name << " " << i;
            // ffprobe writes times as JSON strings, hence the stod. The tolerance is half a
            // millisecond for MP4, so 0.033367 may come back as 0.033, and a microsecond for
            // Matroska, where the expected values are themselves rounded to six digits.
            EXPECT_NEAR(std::stod(got["start_time"].get<std::string>()), c.expected[i].start,
                        c.tolerance)
                << c.name << " " << i;
            EXPECT_NEAR(std::stod(got["end_time"].get<std::string>()), c.expected[i].end,
                        c.tolerance)
                << c.name << " " << i;
        }
    }
}
