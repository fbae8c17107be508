#include "common/video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace {

constexpr int fixture_frames = 150;

bool have_ffmpeg() { return run_command("ffmpeg -version >/dev/null 2>&1") == 0; }

// A moving test picture with a running frame counter, so that no two frames are alike.
int make_ffmpeg_video(const std::string& encoder_options, const std::string& path) {
    return run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v " +
                       std::to_string(fixture_frames) + " -pix_fmt yuv420p " + encoder_options +
                       " " + shell_quote(path));
}

// Distinct frames for the writer: a slow pan over one texture, with the frame number drawn in.
// Consecutive frames stay alike, so an H.264 encoder finds no scene change to start a new GOP at.
std::vector<cv::Mat> numbered_frames(int count) {
    std::vector<cv::Mat> frames = shot_frames({3}, {count}, 160, 120);
    for (int i = 0; i < count; ++i) {
        cv::putText(frames[i], std::to_string(i), cv::Point(20, 70), cv::FONT_HERSHEY_SIMPLEX, 1.5,
                    cv::Scalar(255, 255, 255), 3);
    }
    return frames;
}

std::vector<cv::Mat> sequential_decode(const std::string& path) {
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture = open_video(path);
    cv::Mat frame;
    while (capture.read(frame)) {
        frames.push_back(frame.clone());
    }
    return frames;
}

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The frame the reader gives at each probe, in the order given, must be the sequential decode's
// frame at that position, and a plain read after it the next one.
void expect_exact_reads(const std::string& path, int frame_count) {
    const std::vector<cv::Mat> sequential = sequential_decode(path);
    ASSERT_EQ(static_cast<int>(sequential.size()), frame_count) << path;
    const int last = frame_count - 1;
    for (int k = 1; k < frame_count; ++k) {
        ASSERT_FALSE(same_picture(sequential[k - 1], sequential[k])) << path << " frame " << k;
    }

    struct {
        const char* name;
        std::vector<int> positions;
    } orders[] = {
        {"increasing", {0, 1, 5, 12, 13, frame_count / 2, last}},
        {"decreasing", {last, frame_count / 2, 13, 12, 5, 1, 0}},
        {"back and forth", {13, 0, last, 12, 1, frame_count / 2, 5, 5}},
    };
    for (const auto& order : orders) {
        frame_reader reader(path);
        ASSERT_TRUE(reader.is_opened()) << path;
        for (const int k : order.positions) {
            cv::Mat frame;
            ASSERT_TRUE(reader.read_at(k, frame)) << path << ", " << order.name << ", at " << k;
            EXPECT_TRUE(same_picture(frame, sequential[k]))
                << path << ", " << order.name << ", at " << k;
            if (k < last) {
                ASSERT_TRUE(reader.read_next(frame))
                    << path << ", " << order.name << ", after " << k;
                EXPECT_TRUE(same_picture(frame, sequential[k + 1]))
                    << path << ", " << order.name << ", after " << k;
            }
        }
    }

    frame_reader reader(path);
    cv::Mat frame;
    for (const int k : {frame_count, frame_count + 10}) {
        EXPECT_FALSE(reader.read_at(k, frame)) << path << " past the end at " << k;
        EXPECT_TRUE(frame.empty()) << path << " past the end at " << k;
    }
    EXPECT_FALSE(reader.read_at(-1, frame)) << path;
    // After a position without a frame, a plain read gives none either (not the frame after the
    // last good read).
    ASSERT_TRUE(reader.read_at(3, frame)) << path;
    EXPECT_FALSE(reader.read_at(frame_count + 1, frame)) << path;
    EXPECT_FALSE(reader.read_next(frame)) << path << " after a read past the end";
    // A read past the end must not spoil the positions that exist.
    ASSERT_TRUE(reader.read_at(5, frame)) << path;
    EXPECT_TRUE(same_picture(frame, sequential[5])) << path;
    ASSERT_TRUE(reader.read_at(last, frame)) << path;
    EXPECT_TRUE(same_picture(frame, sequential[last])) << path;
    EXPECT_FALSE(reader.read_next(frame)) << path << " after the last frame";
}

}  // namespace

TEST(frame_reader, exact_on_h264_transport_stream_with_start_offset) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = dir.file("clip.ts");
    ASSERT_EQ(make_ffmpeg_video("-g 50 -c:v libx264 -output_ts_offset 1.48", path), 0);
    expect_exact_reads(path, fixture_frames);
}

TEST(frame_reader, exact_on_mpeg2_program_stream) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = dir.file("clip.mpg");
    ASSERT_EQ(make_ffmpeg_video("-c:v mpeg2video -g 12 -bf 2 -f mpeg", path), 0);
    expect_exact_reads(path, fixture_frames);
}

TEST(frame_reader, exact_on_mjpg_avi) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(60)));
    expect_exact_reads(path, 60);
}

TEST(frame_reader, exact_when_every_read_after_a_seek_fails) {
    temp_dir dir;
    // The writer's H.264 transport stream has a single keyframe, and a seek into it never reads.
    const std::string path = dir.file("clip.ts");
    if (!write_video(path, numbered_frames(60), 25.0, "avc1")) {
        GTEST_SKIP() << "this OpenCV cannot write H.264 into MPEG-TS";
    }
    expect_exact_reads(path, 60);
}

TEST(frame_reader, gives_no_frame_for_a_file_that_is_not_a_video) {
    struct {
        const char* name;
        const char* content;  // nullptr: no file at all
    } cases[] = {
        {"missing file", nullptr},
        {"empty file", ""},
        {"text file", "not a video\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string path = dir.file("clip.avi");
        if (c.content != nullptr) {
            write_file(path, c.content);
        }
        frame_reader reader(path);
        cv::Mat frame;
        EXPECT_FALSE(reader.is_opened()) << c.name;
        EXPECT_FALSE(reader.read_at(0, frame)) << c.name;
        EXPECT_FALSE(reader.read_next(frame)) << c.name;
        EXPECT_TRUE(frame.empty()) << c.name;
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
