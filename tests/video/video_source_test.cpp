#include "video/video_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace {

std::vector<cv::Mat> numbered_frames(int count) { return shot_frames({3}, {count}, 160, 120); }

}  // namespace

TEST(usable_frame_rate, strictly_between_0_and_100_as_a_float) {
    struct {
        const char* name;
        double fps;
        bool usable;
    } cases[] = {
        {"25", 25, true},
        {"99.9", 99.9, true},
        {"100", 100, false},
        {"just below 100, 100 as a float", 99.999999999, false},
        {"0", 0, false},
        {"negative", -25, false},
        {"not a number", std::nan(""), false},
        {"1000 (a rate some players accept)", 1000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_frame_rate(c.fps), c.usable) << c.name;
    }
}

TEST(video_source, probes_rate_size_and_count_once) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(37), 20.0));
    const video_source video(path);
    EXPECT_EQ(video.refusal(), "");
    EXPECT_TRUE(video.opened());
    EXPECT_EQ(video.fps(), 20.0);
    EXPECT_EQ(video.width(), 160);
    EXPECT_EQ(video.height(), 120);
    EXPECT_EQ(video.frame_count(), 37);
    EXPECT_TRUE(video.unchanged());
}

TEST(video_source, names_why_a_file_is_no_video) {
    temp_dir dir;
    write_file(dir.file("text.avi"), "not a video\n");
    ASSERT_TRUE(write_video(dir.file("fast.avi"), numbered_frames(5), 120.0));
    struct {
        const char* name;
        std::string path;
        std::string refusal;
    } cases[] = {
        {"missing", dir.file("missing.avi"), "No such file or directory"},
        {"a folder", dir.path(), "not a regular file"},
        {"text", dir.file("text.avi"), "not a video the decoder can open"},
        {"a rate outside the rule", dir.file("fast.avi"), "frame rate 120 outside (0, 100)"},
    };
    for (const auto& c : cases) {
        const video_source video(c.path);
        EXPECT_EQ(video.refusal(), c.refusal) << c.name;
        EXPECT_EQ(video.frame_count(), 0) << c.name;
    }
}

TEST(video_source, obtains_a_timeline_with_key_packets_when_none_was_kept) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(12)));
    const video_source video(path);
    const video_timeline& timeline = video.timeline();
    ASSERT_EQ(timeline.msec.size(), 12u);
    for (std::size_t k = 0; k < timeline.msec.size(); ++k) {
        EXPECT_NEAR(timeline.msec[k], 40.0 * static_cast<double>(k), 1e-6) << k;
    }
    // Every MJPG picture is a key frame.
    ASSERT_EQ(timeline.key_packets.size(), 12u);
    EXPECT_EQ(timeline.key_packets.back(), 11);
}

TEST(video_source, notices_a_file_changed_after_the_probe) {
    struct {
        const char* name;
        const char* change;  // a shell command run in the folder
    } cases[] = {
        {"appended to", "printf x >> clip.avi"},
        {"truncated", "truncate -s 1000 clip.avi"},
        {"replaced", "cp clip.avi other.avi && mv other.avi clip.avi"},
        {"deleted", "rm clip.avi"},
        {"touched", "touch -d '2001-01-01' clip.avi"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string path = dir.file("clip.avi");
        ASSERT_TRUE(write_video(path, numbered_frames(5)));
        const video_source video(path);
        ASSERT_TRUE(video.unchanged()) << c.name;
        ASSERT_EQ(run_command("cd " + shell_quote(dir.path()) + " && " + c.change), 0) << c.name;
        EXPECT_FALSE(video.unchanged()) << c.name;
    }
}

TEST(read_frame_count, refuses_the_count_of_a_still_image) {
    temp_dir dir;
    const std::string path = dir.file("picture.png");
    ASSERT_TRUE(cv::imwrite(path, flat_picture(cv::Scalar(10, 20, 30), 64, 48)));
    const cv::VideoCapture capture = open_video(path);
    ASSERT_TRUE(capture.isOpened());
    int frame_count = 7;
    EXPECT_FALSE(read_frame_count(capture, frame_count));
    EXPECT_EQ(frame_count, 7);
}

TEST(read_frame_count, gives_the_count_of_a_video) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(37)));
    const cv::VideoCapture capture = open_video(path);
    int frame_count = 0;
    EXPECT_TRUE(read_frame_count(capture, frame_count));
    EXPECT_EQ(frame_count, 37);
}

TEST(usable_frame_count, believes_what_the_file_can_hold_and_counts_the_rest) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(37)));
    struct {
        const char* name;
        double announced;
        int expected;
    } cases[] = {
        {"announced", 37, 37},
        {"over-announced, but the file could hold it", 40.9, 40},
        {"more frames than bytes", 1e8, 37},
        {"beyond the int range", 5e9, 37},
        {"not a number", std::nan(""), 37},
        {"zero", 0, 37},
        {"below one", 0.5, 37},
        {"negative", -9.2e18, 37},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_frame_count(path, c.announced), c.expected) << c.name;
    }
    EXPECT_EQ(usable_frame_count(dir.file("missing.avi"), 0), 0);
}

TEST(readers_at_once, large_frames_leave_room_for_fewer_readers) {
    EXPECT_EQ(readers_at_once(320 * 240, 3), 3);
    EXPECT_EQ(readers_at_once(320 * 240, 1), 1);
    EXPECT_EQ(readers_at_once(4096 * 2160, 4), 1);
    EXPECT_EQ(readers_at_once(0, 0), 1);
}
