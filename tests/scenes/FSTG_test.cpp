#include "scenes/FSTG.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "scenes/hist_extraction.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

TEST(scene_boundaries, vote_thresholds) {
    struct {
        const char* name;
        std::vector<int> votes;  // shots 0..N-1
        std::vector<int> expected;
    } cases[] = {
        {"no shots", {}, {}},
        {"three shots: no shot can begin a scene", {0, 9999, 9999}, {}},
        {"1901 after 1899", {0, 0, 1899, 1901, 0, 0}, {3}},
        {"1901 after exactly 1900", {0, 0, 1900, 1901, 0, 0}, {}},
        {"2901 after exactly 1900", {0, 0, 1900, 2901, 0, 0}, {3}},
        {"exactly 1900 is not enough", {0, 0, 0, 1900, 0, 0}, {}},
        {"2901 after 1901 suppresses the shot after", {0, 1901, 2901, 9999, 0, 0}, {2}},
        {"2900 after 1901 does not", {0, 1901, 2900, 2901, 0, 0}, {3}},
        {"2901 after exactly 1900 does not", {0, 1900, 2901, 2901, 0, 0}, {2, 3}},
        {"shot 1 never begins a scene", {0, 9999, 0, 0, 0, 0}, {}},
        {"shot N-2 can begin a scene", {0, 0, 0, 0, 9999, 0}, {4}},
        {"shot N-1 cannot", {0, 0, 0, 0, 0, 9999}, {}},
        {"several boundaries", {0, 0, 10000, 0, 5000, 0, 0}, {2, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scene_boundaries(c.votes, static_cast<int>(c.votes.size())), c.expected)
            << c.name;
    }
}

namespace {

// Shot s of n covers frames 10s+1..10s+10, with keyframes 10s+3, 10s+5, 10s+7.
std::vector<shot_row> ten_frame_shots(int n) {
    std::vector<shot_row> table;
    for (int s = 0; s < n; ++s) {
        const float first = static_cast<float>(10 * s + 1);
        table.push_back({first, first + 9, first + 2, first + 4, first + 6});
    }
    return table;
}

}  // namespace

// In the global namespace, beside the record, so that the comparisons of gtest find them.
static bool operator==(const scene_plan& a, const scene_plan& b) {
    return a.first_shot == b.first_shot && a.last_shot == b.last_shot &&
           a.first_frame == b.first_frame && a.last_frame == b.last_frame;
}

static std::ostream& operator<<(std::ostream& out, const scene_plan& p) {
    return out << "{" << p.first_shot << ", " << p.last_shot << ", " << p.first_frame << ", "
               << p.last_frame << "}";
}

TEST(plan_scenes, first_and_final_scene_rules) {
    struct {
        const char* name;
        int rows;
        std::vector<int> boundaries;
        std::vector<scene_plan> expected;  // first shot, last shot, first frame, last frame
    } cases[] = {
        {"no row", 0, {}, {}},
        {"one row: the shot's own frames", 1, {}, {{0, 0, 1, 10}}},
        {"two rows: one scene of shot 0", 2, {}, {{0, 0, 1, 500}}},
        {"three rows: one scene of shot 0", 3, {}, {{0, 0, 1, 500}}},
        {"four rows: shots 0 and 1 represent it", 4, {}, {{0, 1, 1, 500}}},
        {"eight rows, no boundary", 8, {}, {{0, 5, 1, 500}}},
        {"a boundary", 8, {3}, {{0, 2, 1, 30}, {3, 5, 31, 500}}},
        {"a scene of one shot inside", 8, {2, 3}, {{0, 1, 1, 20}, {2, 2, 21, 30}, {3, 5, 31, 500}}},
        {"a final scene of one candidate shot", 8, {5}, {{0, 4, 1, 50}, {5, 5, 51, 500}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plan_scenes(ten_frame_shots(c.rows), c.boundaries, 500), c.expected) << c.name;
    }
}

namespace {

constexpr int video_frames = 40;

// A video of 40 frames of 64 x 48 at 25 fps, frame p flat grey of level 5p + 10, so that an
// image's mean level tells which position it shows.
class FSTG_video : public testing::Test {
   protected:
    void SetUp() override {
        std::vector<cv::Mat> frames;
        for (int p = 0; p < video_frames; ++p) {
            const double level = 5.0 * p + 10.0;
            frames.push_back(flat_picture(cv::Scalar(level, level, level), 64, 48));
        }
        ASSERT_TRUE(write_video(video, frames));
    }

    // Five-frame shots 0..n-1 (frames 5s+1..5s+5, keyframes 5s+2, 5s+3, 5s+4).
    void write_five_frame_shots(int n) {
        std::string text;
        for (int s = 0; s < n; ++s) {
            const int first = 5 * s + 1;
            text += std::to_string(first) + " " + std::to_string(first + 4) + " " +
                    std::to_string(first + 1) + " " + std::to_string(first + 2) + " " +
                    std::to_string(first + 3) + "\n";
        }
        write_file(dir.file("clip_shots.txt"), text);
    }

    static double level_of(const std::string& image) {
        const cv::Mat picture = cv::imread(image);
        return picture.empty() ? -1 : cv::mean(picture)[0];
    }

    temp_dir dir;
    const std::string video = dir.file("clip.avi");
    const std::string scene_list = dir.file("clip_scenes.txt");
    const std::string subtitles = dir.file("clip_scenes.srt");
    const std::string folder = dir.file("clip_Scene_Keyframes");
};

// Descriptors of 3 rows per shot whose column 7 holds the given values.
cv::Mat descriptors_of(const std::vector<float>& values) {
    cv::Mat descriptors = cv::Mat::zeros(static_cast<int>(values.size()), 144, CV_32F);
    for (std::size_t r = 0; r < values.size(); ++r) {
        descriptors.at<float>(static_cast<int>(r), 7) = values[r];
    }
    return descriptors;
}

}  // namespace

TEST_F(FSTG_video, no_complete_row_gives_empty_scene_files) {
    struct {
        const char* name;
        const char* shots_list;
    } cases[] = {
        {"empty list", ""},
        {"a short line", "1 40 10\n"},
    };
    for (const auto& c : cases) {
        write_file(dir.file("clip_shots.txt"), c.shots_list);
        EXPECT_EQ(FSTG(video, cv::Mat(), /*kf_scene=*/false), 0) << c.name;
        EXPECT_TRUE(file_exists(scene_list)) << c.name;
        EXPECT_EQ(read_file(scene_list), "") << c.name;
        EXPECT_TRUE(file_exists(subtitles)) << c.name;
        EXPECT_EQ(read_file(subtitles), "") << c.name;
    }
}

TEST_F(FSTG_video, a_shots_list_other_than_the_runs_writes_nothing) {
    write_five_frame_shots(4);
    const std::string written = "1 20 6 11 16\n";  // what the run wrote before the list changed
    testing::internal::CaptureStderr();
    const video_source source(video);
    EXPECT_EQ(
        FSTG(source, descriptors_of(std::vector<float>(12, 0.1f)), /*kf_scene=*/true, &written),
        -5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vseg: " + dir.file("clip_shots.txt") +
                  ": the shots list changed after this run wrote it\n");
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"clip.avi", "clip_shots.txt"}));
}

TEST_F(FSTG_video, a_list_of_one_row_keeps_its_shot) {
    write_file(dir.file("clip_shots.txt"), "3 30 9 16 23\n");
    ASSERT_EQ(FSTG(video, descriptors_of({0.1f, 0.2f, 0.3f}), /*kf_scene=*/true), 0);
    EXPECT_EQ(read_file(scene_list), "3 30 9 16 23 0 0");
    EXPECT_EQ(read_file(subtitles), "1\n00:00:00.120 --> 00:00:01.200\nScene1 \n\n");
    // The numbers are the 0-based positions of the images.
    EXPECT_NEAR(level_of(folder + "/scene1_1.jpg"), 55, 3);
    EXPECT_NEAR(level_of(folder + "/scene1_2.jpg"), 90, 3);
    EXPECT_NEAR(level_of(folder + "/scene1_3.jpg"), 125, 3);
    EXPECT_FALSE(file_exists(folder + "/scene1_4.jpg"));
}

TEST_F(FSTG_video, short_lists_give_one_scene_over_the_whole_video) {
    struct {
        const char* name;
        int shots;
        const char* expected;
    } cases[] = {
        {"two rows", 2, "1 40 2 3 4 0 0"},
        {"three rows", 3, "1 40 2 3 4 0 0"},
        // Rows 0..5 (shots 0 and 1) form five groups; the alike rows 0 and 1 share one.
        {"four rows", 4, "1 40 2 4 7 8 9"},
    };
    for (const auto& c : cases) {
        write_five_frame_shots(c.shots);
        const std::vector<float> values = {0.5f, 0.5f, 0.9f, 0.1f, 0.3f, 0.7f,
                                           0.2f, 0.2f, 0.2f, 0.4f, 0.4f, 0.4f};
        ASSERT_EQ(FSTG(video, descriptors_of(values), /*kf_scene=*/false), 0) << c.name;
        EXPECT_EQ(read_file(scene_list), c.expected) << c.name;
        EXPECT_EQ(read_file(subtitles), "1\n00:00:00.040 --> 00:00:01.600\nScene1 \n\n") << c.name;
    }
    EXPECT_FALSE(file_exists(folder));
}

namespace {

// Eight five-frame shots in two groups, 0..3 and 4..7. Within a group keyframes repeat across
// shots (distance 0: linked by every positive threshold); the groups lie 5 apart, beyond every
// threshold. Each group's keyframes take five values.
const std::vector<float> two_groups = {
    0.0f, 0.1f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.0f, 0.1f, 0.3f, 0.2f, 0.0f,
    5.0f, 5.1f, 5.2f, 5.2f, 5.3f, 5.4f, 5.4f, 5.0f, 5.1f, 5.3f, 5.2f, 5.0f,
};

}  // namespace

TEST(count_break_votes, a_boundary_no_link_crosses_gets_every_vote) {
    const std::vector<shot_row> shots = {
        {1, 5, 2, 3, 4},      {6, 10, 7, 8, 9},     {11, 15, 12, 13, 14}, {16, 20, 17, 18, 19},
        {21, 25, 22, 23, 24}, {26, 30, 27, 28, 29}, {31, 35, 32, 33, 34}};
    EXPECT_EQ(count_break_votes(shots, descriptors_of(two_groups), 7),
              (std::vector<int>{0, 0, 0, 0, 10000, 0, 0}));
}

TEST_F(FSTG_video, scenes_break_where_no_link_crosses) {
    write_five_frame_shots(8);
    ASSERT_EQ(FSTG(video, descriptors_of(two_groups), /*kf_scene=*/true), 0);
    // Scene 1: rows 0, 1, 2, 4, 5 (the first of each value); scene 2, from shot 4, is
    // represented by shots 4 and 5 only, and ends at the video's last frame.
    EXPECT_EQ(read_file(scene_list), "1 20 2 3 4 8 9\n21 40 22 23 24 28 29");
    EXPECT_EQ(read_file(subtitles),
              "1\n00:00:00.040 --> 00:00:00.800\nScene1 \n\n"
              "2\n00:00:00.840 --> 00:00:01.600\nScene1 Scene2 \n\n");
    for (int scene = 1; scene <= 2; ++scene) {
        for (int image = 1; image <= 5; ++image) {
            EXPECT_TRUE(file_exists(folder + "/scene" + std::to_string(scene) + "_" +
                                    std::to_string(image) + ".jpg"))
                << scene << "_" << image;
        }
    }
    EXPECT_FALSE(file_exists(folder + "/scene3_1.jpg"));
    EXPECT_NEAR(level_of(folder + "/scene2_5.jpg"), 155, 3);  // position 29
}

TEST_F(FSTG_video, the_scene_list_is_the_same_with_or_without_images) {
    write_five_frame_shots(8);
    ASSERT_EQ(FSTG(video, descriptors_of(two_groups), /*kf_scene=*/false), 0);
    EXPECT_EQ(read_file(scene_list), "1 20 2 3 4 8 9\n21 40 22 23 24 28 29");
    EXPECT_FALSE(file_exists(folder));
}

TEST_F(FSTG_video, six_number_lines_give_the_same_scenes) {
    std::string text;
    for (int s = 0; s < 8; ++s) {
        const int first = 5 * s + 1;
        text += std::to_string(first) + " " + std::to_string(first + 4) + " " +
                std::to_string(first + 1) + " " + std::to_string(first + 2) + " " +
                std::to_string(first + 3) + " " + std::to_string(s % 3) + "\n";
    }
    write_file(dir.file("clip_shots.txt"), text);
    ASSERT_EQ(FSTG(video, descriptors_of(two_groups), /*kf_scene=*/false), 0);
    EXPECT_EQ(read_file(scene_list), "1 20 2 3 4 8 9\n21 40 22 23 24 28 29");
}

TEST_F(FSTG_video, outputs_that_cannot_be_written_fail_the_stage_but_not_the_others) {
    write_five_frame_shots(8);
    // A folder in the scene list's place, a file in the keyframe folder's place.
    ASSERT_EQ(mkdir(scene_list.c_str(), 0777), 0);
    write_file(folder, "not a folder");
    testing::internal::CaptureStderr();
    EXPECT_EQ(FSTG(video, descriptors_of(two_groups), /*kf_scene=*/true), -4);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(scene_list), std::string::npos) << errors;
    EXPECT_NE(errors.find(folder), std::string::npos) << errors;
    // The subtitles come from the scenes found, not from whatever lies at the list's path.
    EXPECT_EQ(read_file(subtitles),
              "1\n00:00:00.040 --> 00:00:00.800\nScene1 \n\n"
              "2\n00:00:00.840 --> 00:00:01.600\nScene1 Scene2 \n\n");
}

TEST_F(FSTG_video, images_that_cannot_be_written_are_reported_once) {
    write_five_frame_shots(8);
    // Folders in the place of two images.
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder + "/scene1_1.jpg").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder + "/scene2_3.jpg").c_str(), 0777), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FSTG(video, descriptors_of(two_groups), /*kf_scene=*/true), -4);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(folder + "/scene1_1.jpg"), std::string::npos) << errors;
    EXPECT_TRUE(file_exists(folder + "/scene1_2.jpg"));
    EXPECT_TRUE(file_exists(folder + "/scene2_5.jpg"));
    EXPECT_EQ(read_file(scene_list), "1 20 2 3 4 8 9\n21 40 22 23 24 28 29");
    EXPECT_TRUE(file_exists(subtitles));
}

namespace {

constexpr const char* run_folder_variable = "VSEG_FSTG_RUN_FOLDER";

// Twelve three-frame shots in three groups; shot s shows a picture split between two greys in
// its own proportion. The first group is nearer the third than the second, and whether a link
// from the first to the third is found depends on each iteration's draws.
void write_vote_fixture(const std::string& folder) {
    const double shares[] = {0.1, 0.15, 0.12, 0.2, 0.7, 0.75, 0.65, 0.8, 0.5, 0.55, 0.6, 0.52};
    std::vector<cv::Mat> frames;
    std::string shots_list;
    for (int s = 0; s < 12; ++s) {
        for (int f = 0; f < 3; ++f) {
            cv::Mat frame = flat_picture({40, 40, 40}, 64, 48);
            const int light_width = static_cast<int>(64 * shares[s]) + f;
            frame(cv::Rect(0, 0, light_width, 48)).setTo(cv::Scalar(200, 200, 200));
            frames.push_back(frame);
        }
        const int first = 3 * s + 1;
        shots_list += std::to_string(first) + " " + std::to_string(first + 2) + " " +
                      std::to_string(first - 1) + " " + std::to_string(first) + " " +
                      std::to_string(first + 1) + "\n";
    }
    for (int f = 0; f < 4; ++f) {
        frames.push_back(flat_picture({90, 90, 90}, 64, 48));
    }
    write_video(folder + "/clip.avi", frames);
    write_file(folder + "/clip_shots.txt", shots_list);
}

std::vector<std::string> output_names() {
    std::vector<std::string> names = {"clip_scenes.txt", "clip_scenes.srt"};
    for (int scene = 1; scene <= 12; ++scene) {
        for (int image = 1; image <= 5; ++image) {
            names.push_back("clip_Scene_Keyframes/scene" + std::to_string(scene) + "_" +
                            std::to_string(image) + ".jpg");
        }
    }
    return names;
}

}  // namespace

// Run in a process of its own by the test below: a fresh process starts both generators the
// scene stage draws from at their initial state.
TEST(FSTG, DISABLED_scene_stage_of_a_fresh_process) {
    const char* folder = std::getenv(run_folder_variable);
    ASSERT_NE(folder, nullptr);
    const std::string video = std::string(folder) + "/clip.avi";
    ASSERT_EQ(FSTG(video, hist_extraction(video), /*kf_scene=*/true), 0);
    // The stage drew exactly 20000 values: the next is the 20001st of glibc's unseeded sequence.
    EXPECT_EQ(std::rand(), 851227066);
}

TEST(FSTG, two_runs_give_identical_files) {
    temp_dir dir;
    write_vote_fixture(dir.path());
    // The test binary runs itself, named by its path.
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    ASSERT_GT(length, 0);
    self.resize(static_cast<std::size_t>(length));
    const std::vector<std::string> command = {
        "env", std::string(run_folder_variable) + "=" + dir.path(), self,
        "--gtest_also_run_disabled_tests",
        "--gtest_filter=FSTG.DISABLED_scene_stage_of_a_fresh_process"};

    std::vector<std::string> first_run;
    ASSERT_EQ(run_program(command).status, 0);
    for (const std::string& name : output_names()) {
        first_run.push_back(file_exists(dir.file(name)) ? read_file(dir.file(name)) : "absent");
    }
    ASSERT_EQ(run_program(command).status, 0);
    const std::vector<std::string> names = output_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string second =
            file_exists(dir.file(names[i])) ? read_file(dir.file(names[i])) : "absent";
        EXPECT_EQ(second, first_run[i]) << names[i];
    }
    // The vote found more than one scene, so the draws mattered.
    EXPECT_NE(first_run[0].find('\n'), std::string::npos) << first_run[0];
}
