#include "keyframes/store_keyframes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace {

// Frame p of the fixture is flat grey of level 20 p + 10, so the frame an image shows can be told
// from its mean level (JPEG keeps flat pictures close).
class store_keyframes_video : public testing::Test {
   protected:
    void SetUp() override {
        std::vector<cv::Mat> frames;
        for (int p = 0; p < frame_count; ++p) {
            const double level = 20.0 * p + 10.0;
            frames.push_back(flat_picture(cv::Scalar(level, level, level), 64, 48));
        }
        ASSERT_TRUE(write_video(video, frames));
    }

    // The mean level of an image written, or -1 when there is none.
    static double level_of(const std::string& image) {
        const cv::Mat picture = cv::imread(image);
        return picture.empty() ? -1 : cv::mean(picture)[0];
    }

    static constexpr int frame_count = 10;
    temp_dir dir;
    const std::string video = dir.file("clip.avi");
};

}  // namespace

TEST(scene_image_name, numbers_without_padding) {
    EXPECT_EQ(scene_image_name("/v/clip_Scene_Keyframes", 12, 5),
              "/v/clip_Scene_Keyframes/scene12_5.jpg");
    EXPECT_EQ(scene_image_name("f", 3, 2), "f/scene3_2.jpg");
}

TEST_F(store_keyframes_video, the_number_is_the_zero_based_position) {
    const video_source clip(video);
    // Out of order and twice the same position: one pass still gives each image its frame.
    const struct {
        const char* name;
        scene_keyframe keyframe;
        double level;
    } cases[] = {
        {"frame number 4 is the fifth frame", {4, 1, 2}, 90},
        {"frame number 0 is the first frame", {0, 1, 1}, 10},
        {"the last frame", {9, 1, 3}, 190},
        {"the same frame again", {4, 2, 1}, 90},
    };
    std::vector<scene_keyframe> keyframes;
    for (const auto& c : cases) {
        keyframes.push_back(c.keyframe);
    }
    EXPECT_TRUE(store_keyframes(clip, keyframes, dir.path()));
    for (const auto& c : cases) {
        EXPECT_NEAR(
            level_of(scene_image_name(dir.path(), c.keyframe.scene_number, c.keyframe.image_index)),
            c.level, 3)
            << c.name;
    }
}

TEST_F(store_keyframes_video, no_frame_no_image_and_the_next_one_is_written) {
    const video_source clip(video);
    EXPECT_TRUE(store_keyframes(clip, {{frame_count, 2, 1}, {-1, 2, 2}, {2, 2, 3}}, dir.path()));
    EXPECT_FALSE(file_exists(dir.file("scene2_1.jpg")));
    EXPECT_FALSE(file_exists(dir.file("scene2_2.jpg")));
    EXPECT_NEAR(level_of(dir.file("scene2_3.jpg")), 50, 3);
}

TEST_F(store_keyframes_video, a_second_image_of_the_same_name_replaces_the_first) {
    const video_source clip(video);
    ASSERT_TRUE(store_keyframes(clip, {{1, 12, 5}}, dir.path()));
    ASSERT_TRUE(store_keyframes(clip, {{8, 12, 5}}, dir.path()));
    EXPECT_NEAR(level_of(dir.file("scene12_5.jpg")), 170, 3);
}

TEST_F(store_keyframes_video, the_first_image_that_cannot_be_written_is_named) {
    const video_source clip(video);
    std::string image;
    std::string cause;
    EXPECT_FALSE(
        store_keyframes(clip, {{5, 1, 1}, {1, 1, 2}}, dir.file("missing"), &image, &cause));
    EXPECT_EQ(image, dir.file("missing/scene1_1.jpg"));
    EXPECT_FALSE(cause.empty());
    EXPECT_FALSE(file_exists(dir.file("missing/scene1_1.jpg")));
}

// An image kept from an earlier pass is written as it is; the other positions are read.
TEST_F(store_keyframes_video, kept_images_are_written_as_kept_and_the_others_read) {
    const video_source clip(video);
    keyframes_read read;
    const cv::Mat marked = flat_picture(cv::Scalar(250, 250, 250), 64, 48);
    ASSERT_TRUE(cv::imencode(".jpg", marked, read.at[4].image));
    read.at[6].descriptor = cv::Mat::zeros(1, 144, CV_32F);  // a row without an image
    EXPECT_TRUE(store_keyframes(clip, {{4, 1, 1}, {6, 1, 2}, {4, 2, 1}, {1, 2, 2}}, dir.path(),
                                nullptr, nullptr, &read));
    for (const char* kept : {"scene1_1.jpg", "scene2_1.jpg"}) {
        std::ifstream file(dir.file(kept), std::ios::binary);
        const std::vector<uchar> bytes{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes, read.at[4].image) << kept;
    }
    EXPECT_NEAR(level_of(dir.file("scene1_2.jpg")), 130, 3);
    EXPECT_NEAR(level_of(dir.file("scene2_2.jpg")), 30, 3);

    // Into a folder that is missing, the first image in the list's order is named, kept or read.
    for (const std::vector<scene_keyframe>& keyframes :
         {std::vector<scene_keyframe>{{4, 1, 1}, {5, 1, 2}},
          std::vector<scene_keyframe>{{5, 1, 1}, {4, 1, 2}}}) {
        std::string image;
        std::string cause;
        EXPECT_FALSE(store_keyframes(clip, keyframes, dir.file("missing"), &image, &cause, &read));
        EXPECT_EQ(image, dir.file("missing/scene1_1.jpg"));
        EXPECT_FALSE(cause.empty());
    }
}
