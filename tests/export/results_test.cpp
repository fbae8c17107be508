// Reading the result files back for export: the model, its errors, and the timecodes.
#include "export/results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/timecode.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace {

// Gives the message of the results_error, or an empty string when the list parses. Another kind of
// exception passes through and fails the calling test.
std::string parse_error(const std::string& text, int frame_count) {
    bool has_types = false;
    try {
        parse_shots_list(text, "clip_shots.txt", frame_count, has_types);
    } catch (const results_error& e) {
        return e.what();
    }
    return "";
}

// The shots are parsed outside the try, so a bad shots text escapes as an exception and cannot
// pass for a scene error.
std::string scene_error(const std::string& shots_text, const std::string& scenes_text) {
    bool has_types = false;
    std::vector<shot_entry> shots = parse_shots_list(shots_text, "clip_shots.txt", 350, has_types);
    try {
        parse_scene_list(scenes_text, "clip_scenes.txt", shots, 350);
    } catch (const results_error& e) {
        return e.what();
    }
    return "";
}

// Shots 1 to 100, 101 to 195, 196 to 258 and 259 to 350, with no gap, ending at the 350 frames the
// tests pass in.
const std::string four_shots =
    "1 100 25 49 73 0\n101 195 124 147 170 1\n196 258 211 226 241 2\n259 350 281 303 325 0\n";

}  // namespace

TEST(export_results, shots_take_their_types_and_scenes) {
    bool has_types = false;
    std::vector<shot_entry> shots = parse_shots_list(four_shots, "clip_shots.txt", 350, has_types);
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_TRUE(has_types);
    // Types 0, 1 and 2 in the list become cut, dissolve and wipe. The last shot also has a 0, but
    // nothing follows it, so it must read as end and not as cut.
    const transition types[] = {transition::cut, transition::dissolve, transition::wipe,
                                transition::end};
    for (std::size_t s = 0; s < shots.size(); ++s) {
        EXPECT_EQ(shots[s].number, static_cast<int>(s) + 1);
        EXPECT_EQ(shots[s].ends_with, types[s]) << s;
    }
    EXPECT_EQ(shots[1].first, 101);
    EXPECT_EQ(shots[1].last, 195);
    EXPECT_EQ(shots[1].keyframes, (std::array<int, 3>{124, 147, 170}));

    // Two scenes, the second of one shot; no line feed after the last number.
    const std::vector<scene_entry> scenes = parse_scene_list(
        "1 258 25 73 124 147 170\n259 350 281 303 325 0 0", "clip_scenes.txt", shots, 350);
    // Frame 258 closes shot 3, so the first scene takes shots 1 to 3. The second has three
    // keyframes and fills its five columns with zeros, which must not turn up as keyframes.
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0].first_shot, 1);
    EXPECT_EQ(scenes[0].last_shot, 3);
    EXPECT_EQ(scenes[0].keyframes, (std::vector<int>{25, 73, 124, 147, 170}));
    EXPECT_EQ(scenes[1].first_shot, 4);
    EXPECT_EQ(scenes[1].keyframes, (std::vector<int>{281, 303, 325}));
    // parse_scene_list also writes the scene number, counted from 1, into the shots it is given.
    EXPECT_EQ(shots[2].scene, 1);
    EXPECT_EQ(shots[3].scene, 2);

    // Without the type column no boundary has a known type, and the last shot ends the video.
    std::vector<shot_entry> untyped =
        parse_shots_list("1 10 3 5 8\n11 20 13 15 18\n", "clip_shots.txt", 20, has_types);
    // has_types was left true by the first parse, so this also shows that the parser resets it.
    EXPECT_FALSE(has_types);
    EXPECT_EQ(untyped[0].ends_with, transition::unknown);
    EXPECT_EQ(untyped[1].ends_with, transition::end);
}

TEST(export_results, malformed_lists_name_file_and_line) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "clip_shots.txt: no shot in the file"},
        {"\n\n", "clip_shots.txt: no shot in the file"},
        {"1 100 25 49\n", "clip_shots.txt:1: 4 numbers; a shot has 5"},
        {"1 100 25 49 73\n101 350 1x 2 3\n", "clip_shots.txt:2: '1x' is not a frame number"},
        {"1 100 25 49 73\n101 350 124 147 170 0\n",
         "clip_shots.txt:2: 6 numbers where the first line has 5"},
        {"1 100 25 49 73\n\n102 350 124 147 170\n",
         "clip_shots.txt:3: the shot starts at frame 102, not right after frame 100"},
        {"2 100 25 49 73\n", "clip_shots.txt:1: the shot starts at frame 2, not at frame 1"},
        {"1 100 25 49 73\n101 99 124 147 170\n",
         "clip_shots.txt:2: the shot ends at frame 99, before it starts"},
        {"1 100 25 49 73\n101 351 124 147 170\n",
         "clip_shots.txt:2: the shot ends at frame 351, past the video's last frame 350"},
        {"1 350 25 49 73 3\n", "clip_shots.txt:1: transition type 3 is not 0, 1 or 2"},
        {"1 350 -25 49 73\n", "clip_shots.txt:1: '-25' is not a frame number"},
        {"1 99999999999 25 49 73\n", "clip_shots.txt:1: '99999999999' is not a frame number"},
    };
    for (const auto& c : cases) {
        const std::string error = parse_error(c.text, 350);
        // rfind from position 0 matches at the start alone, so the table may hold just the
        // beginning of a message. An empty result, from a list that parsed, fails here.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "for: " << c.text << "\ngot: " << error;
    }
    EXPECT_EQ(parse_error(four_shots, 350), "");

    EXPECT_EQ(scene_error(four_shots, ""), "clip_scenes.txt: no scene in the file");
    EXPECT_EQ(scene_error(four_shots, "1 258 25 73 124 147"),
              "clip_scenes.txt:1: 6 numbers; a scene has 7 (first and last frame, five keyframes)");
    // The shots start at 1, 101, 196 and 259. The first scene already ends inside shot 3, but it
    // is the start of the second, 201, that is reported.
    EXPECT_EQ(scene_error(four_shots, "1 200 25 73 124 147 170\n201 350 1 2 3 0 0"),
              "clip_scenes.txt:2: the scene starts at frame 201, where no shot starts");
    EXPECT_EQ(scene_error(four_shots, "1 258 25 73 124 147 170"),
              "clip_scenes.txt: the scenes end at frame 258, the shots at frame 350");
}

// At 30000/1001 the labels count 30 to a second: position 1799 is 59 * 30 + 29, and 1800 skips two
// labels to reach ;02. Ten minutes skip 9 * 2 of 18000 labels, hence position 17982 for
// 00:10:00;00. At 60000/1001 four labels are skipped at a time.
TEST(export_results, rates_and_timecodes) {
    const frame_rate pal{25, 1};
    const frame_rate ntsc{30000, 1001};
    const frame_rate ntsc60{60000, 1001};
    const frame_rate film{24000, 1001};
    const struct {
        long long position;
        frame_rate rate;
        const char* timecode;
        const char* clock;
    } cases[] = {
        {0, pal, "00:00:00:00", "00:00:00.000"},
        {100, pal, "00:00:04:00", "00:00:04.000"},
        {90001, pal, "01:00:00:01", "01:00:00.040"},
        // Drop-frame: frame numbers 0 and 1 of every minute but each tenth are skipped.
        {1799, ntsc, "00:00:59;29", "00:01:00.027"},
        {1800, ntsc, "00:01:00;02", "00:01:00.060"},
        {17982, ntsc, "00:10:00;00", "00:09:59.999"},
        // Drop-frame timecodes stay within 4 ms of the clock over an hour.
        {107892, ntsc, "01:00:00;00", "00:59:59.996"},
        {3600, ntsc60, "00:01:00;04", "00:01:00.060"},
        // 23.976 counts whole 24-frame seconds without dropping.
        {24, film, "00:00:01:00", "00:00:01.001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smpte_timecode(c.position, c.rate), c.timecode) << c.position;
        // With just the rate set, the clock comes from position and rate: 1799 * 1001 / 30000 is
        // 60.0266 s, rounded to 60.027.
        video_facts video;
        video.rate = c.rate;
        EXPECT_EQ(clock_time(c.position, video), c.clock) << c.position;
    }
    EXPECT_TRUE(drop_frame(ntsc));
    EXPECT_TRUE(drop_frame(ntsc60));
    EXPECT_FALSE(drop_frame(film));
    EXPECT_FALSE(drop_frame(pal));
    video_facts video;
    video.rate = ntsc;
    EXPECT_DOUBLE_EQ(video.seconds_at(30), 1.001);
}

TEST(export_results, read_beside_the_video) {
    temp_dir dir;
    ASSERT_TRUE(write_video(dir.file("my clip.v1.avi"), shot_frames({1, 2}, {10, 10})));
    write_file(dir.file("my clip.v1_shots.txt"), "1 10 3 5 8 0\n11 20 13 15 18 0\n");
    const export_results results = read_results(dir.file("my clip.v1.avi"), /*stamps=*/true);
    // The name loses its last extension alone, so the dot before v1 stays, in the name of the list
    // as well.
    EXPECT_EQ(results.name, "my clip.v1");
    EXPECT_EQ(results.video.frame_count, 20);
    EXPECT_EQ(results.video.rate.num, 25);
    EXPECT_EQ(results.video.width, 320);
    EXPECT_EQ(results.video.height, 240);
    EXPECT_TRUE(results.has_types);
    // A missing scene list is no error. The shots keep scene 0, which no real scene has, since
    // they count from 1.
    EXPECT_FALSE(results.has_scenes);
    EXPECT_EQ(results.shots.size(), 2u);
    EXPECT_EQ(results.shots[0].scene, 0);

    // A missing video is about the video, not the lists named after it.
    EXPECT_THROW(read_results(dir.file("missing.avi"), false), video_error);
    write_file(dir.file("text_shots.txt"), "1 1 1 1 1\n");
    write_file(dir.file("text.avi"), "not a video\n");
    EXPECT_THROW(read_results(dir.file("text.avi"), false), video_error);
}
