/*
 * Checks how shot records become two text outputs: a list with one row per shot, and numbered
 * subtitle cues timed from frame numbers. The text builders are called directly and compared with
 * whole strings; the file writer is then run in a temporary folder and its output read back. Three
 * shared records and their cue text serve both kinds of test, so a change to either constant
 * reaches the expected strings of both. The last two tests make writes fail and check the result
 * and stderr.
 */
#include "shots/shot_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// A record holds first frame, last frame, three keyframe numbers and a type. Frame numbers start
// at 1 and the shots adjoin: 40 is followed by 41, 70 by 71.
const std::vector<shot_record> three_shots = {
    {1, 40, 10, 19, 28, transition::cut},
    {41, 70, 48, 55, 62, transition::dissolve},
    {71, 100, 78, 85, 92, transition::wipe},
};

// Times are the frame number divided by 25: frame 40 gives 1.600 s and frame 41 gives 1.640 s. A
// cue names the shots up to its own, and the space after the last name is part of the format.
const char* const three_cues =
    "1\n"
    "00:00:00.040 --> 00:00:01.600\n"
    "Shot1 \n"
    "\n"
    "2\n"
    "00:00:01.640 --> 00:00:02.800\n"
    "Shot1 Shot2 \n"
    "\n"
    "3\n"
    "00:00:02.840 --> 00:00:04.000\n"
    "Shot1 Shot2 Shot3 \n"
    "\n";

}  // namespace

TEST(shots_list_text, one_line_per_shot_with_or_without_the_type) {
    const std::vector<shot_record> one_shot = {{1, 100, 25, 49, 73, transition::cut}};
    struct {
        const char* name;
        std::vector<shot_record> shots;
        int shot_count;
        bool trans_type;
        // When set, the last counted shot loses its row and the one before takes over its last
        // frame but keeps its own keyframes and type: 41 70 followed by 71 100 becomes 41 100. A
        // lone shot has none before it, so its row stays.
        bool last_shot_unreadable;
        const char* expected;
    } cases[] = {
        {"five columns", three_shots, 3, false, false,
         "1 40 10 19 28\n41 70 48 55 62\n71 100 78 85 92\n"},
        {"six columns", three_shots, 3, true, false,
         "1 40 10 19 28 0\n41 70 48 55 62 1\n71 100 78 85 92 2\n"},
        {"last shot folded into the one before", three_shots, 3, false, true,
         "1 40 10 19 28\n41 100 48 55 62\n"},
        {"folded, keeping the type of the shot before", three_shots, 3, true, true,
         "1 40 10 19 28 0\n41 100 48 55 62 1\n"},
        {"only the counted shots", three_shots, 2, true, false,
         "1 40 10 19 28 0\n41 70 48 55 62 1\n"},
        {"folding the last counted shot", three_shots, 2, false, true, "1 70 10 19 28\n"},
        {"a lone unreadable shot keeps its line", one_shot, 1, false, true, "1 100 25 49 73\n"},
        {"a lone unreadable shot with its type", one_shot, 1, true, true, "1 100 25 49 73 0\n"},
        {"one frame", {{1, 1, 1, 1, 1, transition::cut}}, 1, false, false, "1 1 1 1 1\n"},
        {"no shot", {}, 0, true, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shots_list_text(c.shots, c.shot_count, c.trans_type, c.last_shot_unreadable),
                  c.expected)
            << c.name;
    }
}

TEST(shots_subtitle_text, one_cue_per_shot) {
    EXPECT_EQ(shots_subtitle_text(three_shots, 3, 25.0f), three_cues);
    // Frame 1512 at 25 frames per second is 60.48 s, which checks the carry from seconds into
    // minutes.
    EXPECT_EQ(shots_subtitle_text({{1, 100, 25, 49, 73, transition::cut},
                                   {101, 1512, 453, 806, 1159, transition::cut}},
                                  2, 25.0f),
              "1\n"
              "00:00:00.040 --> 00:00:04.000\n"
              "Shot1 \n"
              "\n"
              "2\n"
              "00:00:04.040 --> 00:01:00.480\n"
              "Shot1 Shot2 \n"
              "\n");
    // The count decides, not the vector: three records with a count of 0 give no cue.
    EXPECT_EQ(shots_subtitle_text(three_shots, 0, 25.0f), "");
}

TEST(write_shot_files, writes_the_list_and_the_subtitles_beside_the_video) {
    temp_dir dir;
    const std::string base = dir.file("my clip");
    ASSERT_TRUE(write_shot_files(three_shots, 3, 25.0f, base, /*trans_type=*/true,
                                 /*last_shot_unreadable=*/true));
    EXPECT_EQ(read_file(base + "_shots.txt"), "1 40 10 19 28 0\n41 100 48 55 62 1\n");
    // The subtitles keep a cue for the folded shot.
    EXPECT_EQ(read_file(base + "_shots.srt"), three_cues);
}

TEST(write_shot_files, still_writes_the_subtitles_when_the_list_fails) {
    temp_dir dir;
    const std::string base = dir.file("clip");
    // A folder under the list's name makes opening that file for writing fail, while the subtitle
    // path stays free.
    ASSERT_TRUE(std::filesystem::create_directory(base + "_shots.txt"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_shot_files(three_shots, 3, 25.0f, base, /*trans_type=*/false,
                                  /*last_shot_unreadable=*/false));
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find(base + "_shots.txt"), std::string::npos) << reported;
    EXPECT_EQ(read_file(base + "_shots.srt"), three_cues);
}

TEST(write_shot_files, reports_both_files_in_a_missing_folder) {
    temp_dir dir;
    const std::string base = dir.file("missing/clip");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_shot_files(three_shots, 3, 25.0f, base, /*trans_type=*/false,
                                  /*last_shot_unreadable=*/false));
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find(base + "_shots.txt"), std::string::npos) << reported;
    EXPECT_NE(reported.find(base + "_shots.srt"), std::string::npos) << reported;
    // A failed write must not create the missing parent folder on the way.
    EXPECT_FALSE(file_exists(dir.file("missing")));
}
