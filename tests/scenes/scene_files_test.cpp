/*
 * Pins the text formats that pass from the scene list to its subtitle file. scene_list_text turns
 * scenes into text; create_srt reads such text from a file and writes cues beside it. One test
 * feeds the output of the first straight into the second, so a change of format has to reach both.
 */
#include "scenes/scene_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

TEST(scene_list_text, seven_numbers_a_line_and_nothing_after_the_last) {
    struct {
        const char* name;
        std::vector<scene_line> scenes;
        const char* expected;
    } cases[] = {
        {"no scene", {}, ""},
        {"one scene of one shot", {{1, 400, {10, 20, 30, 0, 0}}}, "1 400 10 20 30 0 0"},
        {"three scenes",
         {{1, 100, {5, 20, 40, 60, 80}},
          {101, 250, {110, 150, 190, 0, 0}},
          {251, 400, {260, 280, 300, 320, 390}}},
         "1 100 5 20 40 60 80\n101 250 110 150 190 0 0\n251 400 260 280 300 320 390"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scene_list_text(c.scenes), c.expected) << c.name;
    }
}

TEST(scene_subtitle_path, replaces_the_last_four_characters) {
    EXPECT_EQ(scene_subtitle_path("/v/my clip_scenes.txt"), "/v/my clip_scenes.srt");
    // A name shorter than four characters is dropped whole and only the extension is left.
    EXPECT_EQ(scene_subtitle_path("ab"), ".srt");
}

TEST(create_srt, one_cue_per_line_of_the_scene_list) {
    // Times are frame / fps: at 25 fps, frame 1 gives 0.040 s and frame 400 gives 16.000 s.
    // Neighbouring cues lie one frame apart: 100 / 25 = 4.000, then 101 / 25 = 4.040.
    struct {
        const char* name;
        const char* scene_list;
        float fps;
        const char* expected;
    } cases[] = {
        {"no scene", "", 25.0f, ""},
        {"one scene", "1 400 10 20 30 0 0", 25.0f, "1\n00:00:00.040 --> 00:00:16.000\nScene1 \n\n"},
        {"three scenes",
         "1 100 5 20 40 60 80\n101 250 110 150 190 0 0\n251 400 260 280 300 320 390", 25.0f,
         "1\n00:00:00.040 --> 00:00:04.000\nScene1 \n\n"
         "2\n00:00:04.040 --> 00:00:10.000\nScene1 Scene2 \n\n"
         "3\n00:00:10.040 --> 00:00:16.000\nScene1 Scene2 Scene3 \n\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string list = dir.file("clip_scenes.txt");
        write_file(list, c.scene_list);
        // An empty list counts as success too and still leaves an empty subtitle file.
        EXPECT_TRUE(create_srt(list, c.fps)) << c.name;
        ASSERT_TRUE(file_exists(dir.file("clip_scenes.srt"))) << c.name;
        EXPECT_EQ(read_file(dir.file("clip_scenes.srt")), c.expected) << c.name;
    }
}

TEST(create_srt, labels_restart_every_five_cues) {
    temp_dir dir;
    std::vector<scene_line> scenes;
    for (int s = 0; s < 7; ++s) {
        // Scene s becomes cue s + 1; s = 4 runs from 401 / 25 = 16.040 to 500 / 25 = 20.000.
        scenes.push_back({100 * s + 1, 100 * s + 100, {100 * s + 10, 0, 0, 0, 0}});
    }
    const std::string list = dir.file("clip_scenes.txt");
    write_file(list, scene_list_text(scenes));
    ASSERT_TRUE(create_srt(list, 25.0f));
    const std::string text = read_file(dir.file("clip_scenes.srt"));
    EXPECT_NE(text.find("5\n00:00:16.040 --> 00:00:20.000\nScene1 Scene2 Scene3 Scene4 Scene5 \n\n"
                        "6\n00:00:20.040 --> 00:00:24.000\nScene6 \n\n"
                        "7\n00:00:24.040 --> 00:00:28.000\nScene6 Scene7 \n\n"),
              std::string::npos)
        << text;
    // These 16 characters are the label line and the blank line after it, so nothing may follow
    // the last cue.
    EXPECT_EQ(text.substr(text.size() - 16), "Scene6 Scene7 \n\n");
}

TEST(create_srt, a_subtitle_file_that_cannot_be_written_is_a_failure) {
    temp_dir dir;
    testing::internal::CaptureStderr();
    // The directory is never created, so the subtitle file cannot be either; the message has to
    // name that file, not the list.
    EXPECT_FALSE(create_srt(dir.file("missing/clip_scenes.txt"), 25.0f));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(dir.file("missing/clip_scenes.srt")), std::string::npos) << errors;
}
