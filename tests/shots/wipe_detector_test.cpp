#include "shots/wipe_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "video/frame_reader.h"

namespace {

// A slice of 20 frames and 96 diagonal samples (a scaled height of 288) in which the samples
// left of boundary(row) show the new picture (level 200) and the others the old one (level 30).
template <typename Boundary>
cv::Mat boundary_slice(Boundary boundary) {
    cv::Mat slice(20, 96, CV_8UC1);
    for (int r = 0; r < slice.rows; ++r) {
        for (int q = 0; q < slice.cols; ++q) {
            slice.at<unsigned char>(r, q) = q < boundary(r) ? 200 : 30;
        }
    }
    return slice;
}

// Frames of width x height in which the part left of x = speed * (j - start) shows a bright
// picture and the rest a dark one: a wipe from left to right starting at frame start.
std::vector<cv::Mat> sweep_frames(int count, int start, int speed, int width, int height) {
    std::vector<cv::Mat> frames;
    for (int j = 0; j < count; ++j) {
        cv::Mat frame = flat_picture(cv::Scalar(40, 40, 40), width, height);
        const int edge = std::min(width, std::max(0, speed * (j - start)));
        if (edge > 0) {
            frame(cv::Rect(0, 0, edge, height)).setTo(cv::Scalar(210, 210, 210));
        }
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace

TEST(wipe_round, rounds_half_up) {
    struct {
        const char* name;
        float x;
        float expected;
    } cases[] = {
        {"whole", 96.0f, 96.0f},    {"below half", 136.33333f, 136.0f},
        {"half", 136.5f, 137.0f},   {"two and a half", 2.5f, 3.0f},
        {"small half", 0.5f, 1.0f}, {"negative half", -0.5f, 0.0f},
        {"negative", -1.6f, -2.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wipe::round(c.x), c.expected) << c.name;
    }
}

TEST(time_deriv, holds_row_to_row_changes_without_the_last) {
    const cv::Mat slice = (cv::Mat_<unsigned char>(4, 3) << 10, 20, 30,  //
                           15, 10, 30,                                   //
                           0, 10, 255,                                   //
                           99, 99, 99);
    float mean = -1;
    const cv::Mat deriv = time_deriv(slice, mean);
    const cv::Mat expected = (cv::Mat_<unsigned char>(3, 3) << 0, 0, 0,  //
                              5, 10, 0,                                  //
                              15, 0, 225);
    ASSERT_EQ(deriv.type(), CV_8UC1);
    ASSERT_EQ(deriv.size(), expected.size());
    EXPECT_EQ(cv::countNonZero(deriv != expected), 0);
    // 255 over the slice's 12 pixels, not D's 9.
    EXPECT_FLOAT_EQ(mean, 21.25f);
}

TEST(time_deriv, slice_of_one_row_has_an_empty_derivative) {
    float mean = -1;
    const cv::Mat deriv = time_deriv(cv::Mat(1, 5, CV_8UC1, cv::Scalar(7)), mean);
    EXPECT_TRUE(deriv.empty());
    EXPECT_EQ(mean, 0.0f);
}

TEST(is_wipe_segment, keeps_slopes_strictly_between_a_twentieth_and_a_half) {
    struct {
        const char* name;
        cv::Vec4i segment;
        bool expected;
    } cases[] = {
        {"quarter", {0, 0, 40, 10}, true},
        {"quarter, drawn backwards", {40, 10, 0, 0}, true},
        {"quarter, falling", {0, 10, 40, 0}, true},
        {"horizontal, a cut", {0, 10, 100, 10}, false},
        {"vertical is skipped", {20, 0, 20, 90}, false},
        {"exactly a half", {0, 0, 20, 10}, false},
        {"steeper than a half", {0, 0, 10, 10}, false},
        {"just under a half", {0, 0, 201, 100}, true},
        {"just under a twentieth", {0, 0, 101, 5}, false},
        // 1/20 in single precision is 0.0500000007, above the double 0.05.
        {"a twentieth in single precision", {0, 0, 100, 5}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_wipe_segment(c.segment), c.expected) << c.name;
    }
}

TEST(slice_shows_wipe, needs_a_boundary_moving_two_to_twenty_samples_a_frame) {
    struct {
        const char* name;
        cv::Mat slice;
        bool expected;
    } cases[] = {
        {"four samples a frame", boundary_slice([](int r) { return 4 * r; }), true},
        {"eight samples a frame", boundary_slice([](int r) { return 8 * r; }), true},
        {"static", boundary_slice([](int) { return 40; }), false},
        {"cut", boundary_slice([](int r) { return r < 10 ? 0 : 96; }), false},
        {"one sample a frame", boundary_slice([](int r) { return 10 + r; }), false},
        {"twenty-five samples a frame", boundary_slice([](int r) { return 25 * r; }), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slice_shows_wipe(c.slice, 288), c.expected) << c.name;
    }
}

TEST(wipe_detector, finds_a_sweeping_boundary_in_the_video) {
    struct {
        const char* name;
        int width;
        int height;
        std::vector<cv::Mat> frames;
        int first;
        int last;
        bool expected;
    } cases[] = {
        // 320 x 240: 80 diagonal samples 4 pixels apart, so 16 pixels a frame is 4 samples.
        {"wipe of 4 samples a frame", 320, 240, sweep_frames(20, 0, 16, 320, 240), 0, 20, true},
        {"wipe starting mid-window", 320, 240, sweep_frames(30, 8, 16, 320, 240), 4, 24, true},
        {"cut", 320, 240, sweep_frames(20, 9, 320, 320, 240), 0, 20, false},
        {"slow sweep of 1 sample a frame", 320, 240, sweep_frames(20, 0, 4, 320, 240), 0, 20,
         false},
        {"static", 320, 240, sweep_frames(20, 100, 16, 320, 240), 0, 20, false},
        {"first = last", 320, 240, sweep_frames(20, 0, 16, 320, 240), 5, 5, false},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string path = dir.file("run.avi");
        ASSERT_TRUE(write_video(path, c.frames)) << c.name;
        const video_source clip(path);
        frame_reader reader(clip);
        frame_cache capture(reader, /*movement_resize=*/false, 1, 1);
        ASSERT_TRUE(reader.is_opened()) << c.name;
        EXPECT_EQ(wipe_detector(capture, c.first, c.last), c.expected) << c.name;
    }
}

TEST(wipe_detector, drift_of_a_scaled_static_scene_is_no_wipe) {
    // 720 x 576: h' = 409 gives 137 samples a frame for 136 columns, so a static textured
    // scene drifts by one column a frame, a streak of slope 1.
    temp_dir dir;
    const std::string path = dir.file("static.avi");
    ASSERT_TRUE(write_video(path, std::vector<cv::Mat>(20, textured_picture(5, 720, 576))));
    const video_source clip(path);
    frame_reader reader(clip);
    frame_cache capture(reader, /*movement_resize=*/false, 1, 1);
    EXPECT_FALSE(wipe_detector(capture, 0, 20));
}

TEST(wipe_detector, scaled_wipe_is_found) {
    // 720 x 576 scaled to 512 wide: 136 columns; 36 pixels a frame is about 7 samples.
    temp_dir dir;
    const std::string path = dir.file("wipe.avi");
    ASSERT_TRUE(write_video(path, sweep_frames(20, 0, 36, 720, 576)));
    const video_source clip(path);
    frame_reader reader(clip);
    frame_cache capture(reader, /*movement_resize=*/false, 1, 1);
    EXPECT_TRUE(wipe_detector(capture, 0, 20));
}

TEST(wipe_detector, a_small_cache_gives_the_answers_of_a_large_one) {
    // Positions 0..19 a wipe of 4 samples a frame, 20..39 a static picture.
    std::vector<cv::Mat> frames = sweep_frames(20, 0, 16, 320, 240);
    const std::vector<cv::Mat> still = sweep_frames(20, 100, 16, 320, 240);
    frames.insert(frames.end(), still.begin(), still.end());
    temp_dir dir;
    const std::string path = dir.file("run.avi");
    ASSERT_TRUE(write_video(path, frames));
    struct {
        const char* name;
        int first;
        int last;
        bool expected;
    } cases[] = {
        {"static", 20, 40, false},
        {"back to the wipe", 0, 20, true},
        {"static again", 20, 40, false},
        {"wipe again", 0, 20, true},
    };
    // With room for five 320 x 240 frames, every window decodes most of its frames again.
    for (const std::size_t budget : {default_frame_cache_bytes, std::size_t{5 * 320 * 240}}) {
        const video_source shared_clip(path);
        frame_reader shared_reader(shared_clip);
        frame_cache cache(shared_reader, /*movement_resize=*/false, 1, 1, budget);
        for (const auto& c : cases) {
            EXPECT_EQ(wipe_detector(cache, c.first, c.last), c.expected)
                << c.name << ", budget " << budget;
        }
    }
}
