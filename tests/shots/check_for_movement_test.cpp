#include "shots/check_for_movement.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace {

constexpr int width = 320;
constexpr int height = 240;

cv::Mat blend(const cv::Mat& from, const cv::Mat& to, double weight_to) {
    cv::Mat mixed;
    cv::addWeighted(from, 1.0 - weight_to, to, weight_to, 0, mixed);
    return mixed;
}

// Frames whose left part, up to x = 16 * (j - start), shows `to` and the rest `from`: a wipe of
// 4 diagonal samples a frame at 320 x 240.
void append_wipe(std::vector<cv::Mat>& frames, const cv::Mat& from, const cv::Mat& to, int count) {
    for (int j = 0; j < count; ++j) {
        cv::Mat frame = from.clone();
        const int edge = std::min(width, 16 * j);
        if (edge > 0) {
            to(cv::Rect(0, 0, edge, height)).copyTo(frame(cv::Rect(0, 0, edge, height)));
        }
        frames.push_back(frame);
    }
}

void append(std::vector<cv::Mat>& frames, const cv::Mat& picture, int count) {
    for (int j = 0; j < count; ++j) {
        frames.push_back(picture.clone());
    }
}

gradual_profile candidate(float score, int a, int b) {
    gradual_profile entry{};
    entry.candidate_score = score;
    entry.span_first = a;
    entry.span_last = b;
    return entry;
}

std::vector<float> outcome(const gradual_profile& entry) {
    return {entry.candidate_score, static_cast<float>(entry.span_first),
            static_cast<float>(entry.span_last), static_cast<float>(static_cast<int>(entry.kind))};
}

}  // namespace

TEST(check_for_movement, types_a_dissolve_and_a_wipe_apart) {
    // Frames 0..14 textured, 15..26 a cross-fade to grey, 27..39 grey, 40..59 a wipe to white,
    // 60..69 white.
    const cv::Mat textured = textured_picture(31, width, height);
    const cv::Mat grey = flat_picture(cv::Scalar(128, 128, 128), width, height);
    const cv::Mat white = flat_picture(cv::Scalar(230, 230, 230), width, height);
    std::vector<cv::Mat> frames;
    append(frames, textured, 15);
    for (int j = 1; j <= 12; ++j) {
        frames.push_back(blend(textured, grey, j / 12.0));
    }
    append(frames, grey, 13);
    append_wipe(frames, grey, white, 20);
    append(frames, white, 10);
    ASSERT_EQ(frames.size(), 70u);
    temp_dir dir;
    const std::string path = dir.file("gradual.avi");
    ASSERT_TRUE(write_video(path, frames));

    std::vector<gradual_profile> profile(69);
    profile[5] = candidate(0.2f, 0, 10);    // too weak to be examined
    profile[20] = candidate(0.6f, 14, 27);  // apart from the next one: verified on its own
    profile[50] = candidate(0.8f, 45, 55);
    const std::vector<cut_record> cuts = {{1, 70, 18, 35, 52}};

    check_for_movement(profile, cuts, 70, path, false, 1, 1, 1);

    // The grey end has no keypoints, so neither end pair looks alike.
    EXPECT_EQ(outcome(profile[5]), (std::vector<float>{0.2f, 0, 10, 0}));
    EXPECT_EQ(outcome(profile[20]), (std::vector<float>{0.6f, 14, 27, 1}));
    // The wipe's window (45, 65) replaces the span.
    EXPECT_EQ(outcome(profile[50]), (std::vector<float>{0.8f, 45, 65, 2}));
}

TEST(check_for_movement, rejects_a_span_whose_ends_show_the_same_picture) {
    // Frames 15..25 brighten steadily (a dissolve to the detector), but frames 14 and 26, the
    // span's ends, are the same textured picture.
    const cv::Mat textured = textured_picture(32, width, height);
    std::vector<cv::Mat> frames;
    append(frames, textured, 15);
    for (int k = 1; k <= 11; ++k) {
        frames.push_back(textured + cv::Scalar::all(8 * k));
    }
    append(frames, textured, 14);
    temp_dir dir;
    const std::string path = dir.file("movement.avi");
    ASSERT_TRUE(write_video(path, frames));

    std::vector<gradual_profile> profile(39);
    profile[20] = candidate(0.4f, 14, 26);
    profile[30] = candidate(0.4f, 14, 26);  // 10 pairs from the shot end at frame 40: untouched
    const std::vector<cut_record> cuts = {{1, 40, 10, 20, 30}};

    check_for_movement(profile, cuts, 40, path, false, 1, 1, 1);

    EXPECT_EQ(outcome(profile[20]), (std::vector<float>{0, -1, -1, 0}));
    EXPECT_EQ(outcome(profile[30]), (std::vector<float>{0.4f, 14, 26, 0}));
}

TEST(check_for_movement, candidates_sharing_frames_keep_their_own_outcomes) {
    // The video of the first test. The candidate at 33 goes back to frames that the candidates
    // at 20 and 30 read before it, in the same group.
    const cv::Mat textured = textured_picture(31, width, height);
    const cv::Mat grey = flat_picture(cv::Scalar(128, 128, 128), width, height);
    const cv::Mat white = flat_picture(cv::Scalar(230, 230, 230), width, height);
    std::vector<cv::Mat> frames;
    append(frames, textured, 15);
    for (int j = 1; j <= 12; ++j) {
        frames.push_back(blend(textured, grey, j / 12.0));
    }
    append(frames, grey, 13);
    append_wipe(frames, grey, white, 20);
    append(frames, white, 10);
    temp_dir dir;
    const std::string path = dir.file("gradual.avi");
    ASSERT_TRUE(write_video(path, frames));

    std::vector<gradual_profile> profile(69);
    profile[20] = candidate(0.6f, 14, 27);
    profile[30] = candidate(0.4f, 27, 39);  // static grey: no dissolve, too weak for a wipe
    profile[33] = candidate(0.6f, 14, 27);
    const std::vector<cut_record> cuts = {{1, 70, 18, 35, 52}};

    check_for_movement(profile, cuts, 70, path, false, 1, 1, 1);

    EXPECT_EQ(outcome(profile[20]), (std::vector<float>{0.6f, 14, 27, 1}));
    EXPECT_EQ(outcome(profile[30]), (std::vector<float>{0, -1, -1, 0}));
    EXPECT_EQ(outcome(profile[33]), (std::vector<float>{0.6f, 14, 27, 1}));
}

TEST(check_for_movement, scales_wide_frames_for_the_movement_test) {
    // 720 x 576, analysed 512 wide. Frames 0..14 textured, 15..25 brightening, 26..39 the same
    // textured picture again, 40..51 a cross-fade to grey, 52..79 grey.
    constexpr int wide = 720;
    constexpr int tall = 576;
    const cv::Mat textured = textured_picture(33, wide, tall);
    const cv::Mat grey = flat_picture(cv::Scalar(128, 128, 128), wide, tall);
    std::vector<cv::Mat> frames;
    append(frames, textured, 15);
    for (int k = 1; k <= 11; ++k) {
        frames.push_back(textured + cv::Scalar::all(8 * k));
    }
    append(frames, textured, 14);
    for (int j = 1; j <= 12; ++j) {
        frames.push_back(blend(textured, grey, j / 12.0));
    }
    append(frames, grey, 28);
    ASSERT_EQ(frames.size(), 80u);
    temp_dir dir;
    const std::string path = dir.file("wide.avi");
    ASSERT_TRUE(write_video(path, frames));

    std::vector<gradual_profile> profile(79);
    profile[20] = candidate(0.4f, 14, 26);  // ends 14 and 26 show the same picture: movement
    profile[50] = candidate(0.6f, 39, 52);  // the grey end has no keypoints: stays a dissolve
    const std::vector<cut_record> cuts = {{1, 80, 20, 40, 60}};
    const float scale = 512.0f / wide;

    check_for_movement(profile, cuts, 80, path, /*resize=*/true, scale, scale, 1);

    EXPECT_EQ(outcome(profile[20]), (std::vector<float>{0, -1, -1, 0}));
    EXPECT_EQ(outcome(profile[50]), (std::vector<float>{0.6f, 39, 52, 1}));
}

TEST(check_for_movement, video_that_cannot_be_opened_rejects_the_candidates) {
    temp_dir dir;
    std::vector<gradual_profile> profile(39);
    profile[20] = candidate(0.9f, 14, 26);
    check_for_movement(profile, {}, 40, dir.file("missing.avi"), false, 1, 1, 0);
    EXPECT_EQ(outcome(profile[20]), (std::vector<float>{0, -1, -1, 0}));
}
