/*
 * Checks how video frames reach the shot detectors: the scaled size they work with, and a cache
 * that hands out frames by position. A video_source feeds a frame_reader, which feeds a
 * frame_cache; the cache gives small grey frames to the detectors and colour frames to the
 * movement test. Its counters of decoded frames and held bytes let the tests see whether a request
 * was served from memory. movement_position tells which colour frames are worth keeping.
 */
#include "shots/detector_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

TEST(detector_geometry_of, truncates_the_scaled_size) {
    // Frames up to 600 wide keep their size; wider ones are brought to 512 and the fraction of the
    // height is dropped: 601 x 400 gives 400 * 512 / 601 = 340.7, so 340.
    struct {
        const char* name;
        int width;
        int height;
        bool scaled;
        int scaled_width;
        int scaled_height;
    } cases[] = {
        {"narrow", 480, 360, false, 480, 360},
        {"600 wide stays", 600, 400, false, 600, 400},
        {"601 wide is scaled", 601, 400, true, 512, 340},
        {"PAL", 720, 576, true, 512, 409},
        {"720p", 1280, 720, true, 512, 288},
        // 644 * (512.0 / 644) falls just below 512 in double precision.
        {"644 wide", 644, 251, true, 511, 199},
        {"685 wide", 685, 480, true, 511, 358},
        {"691 wide", 691, 480, true, 511, 355},
    };
    for (const auto& c : cases) {
        const detector_geometry g = detector_geometry_of(c.width, c.height);
        EXPECT_EQ(g.scaled, c.scaled) << c.name;
        EXPECT_EQ(g.scaled_width, c.scaled_width) << c.name;
        EXPECT_EQ(g.scaled_height, c.scaled_height) << c.name;
    }
}

TEST(frame_cache, gives_grey_frames_scaled_by_the_image_library) {
    temp_dir dir;
    const std::string path = dir.file("wide.avi");
    // Pure blue: the RGB-to-grey weights put 0.299 on the first (blue) channel.
    ASSERT_TRUE(write_video(path, std::vector<cv::Mat>(3, flat_picture({255, 0, 0}, 720, 576))));
    const video_source clip(path);
    frame_reader capture(clip);
    // The flag concerns movement frames only; detector frames are scaled all the same. Here 576 *
    // 512 / 720 = 409.6, which the resize rounds to 410.
    frame_cache cache(capture, /*movement_resize=*/false, 1, 1);
    const cv::Mat grey = cache.detector_frame(1);
    ASSERT_FALSE(grey.empty());
    EXPECT_EQ(grey.type(), CV_8UC1);
    // The frame is 410 high although the truncated scaled height is 409.
    EXPECT_EQ(grey.size(), cv::Size(512, 410));
    // 0.299 * 255 is about 76; with the channels taken the other way round, blue would weigh 0.114
    // and give about 29.
    EXPECT_NEAR(grey.at<unsigned char>(200, 200), 76, 3);
    EXPECT_FALSE(cache.detector_frame(2).empty());
    // The clip has positions 0 to 2; reading past them gives an empty frame, not an error.
    EXPECT_TRUE(cache.detector_frame(3).empty());
}

namespace {

// Flat grey frames whose level tells their position: 20 + 15 * position.
std::string write_numbered_levels(const temp_dir& dir, int count, int width, int height) {
    std::vector<cv::Mat> frames;
    for (int p = 0; p < count; ++p) {
        // Levels lie 15 apart, far more than the tolerance of 2 used below, so a neighbouring
        // frame cannot pass for the right one. Position 15 gives 245; a 17th frame would go beyond
        // 255.
        const int level = 20 + 15 * p;
        frames.push_back(flat_picture(cv::Scalar(level, level, level), width, height));
    }
    const std::string path = dir.file("levels.avi");
    // An empty path reports that writing failed; the callers assert on it before they open the
    // clip.
    return write_video(path, frames) ? path : "";
}

}  // namespace

TEST(frame_cache, gives_each_position_its_own_frame_in_any_order) {
    temp_dir dir;
    const std::string path = write_numbered_levels(dir, 12, 64, 48);
    ASSERT_FALSE(path.empty());
    // Positions asked for in turn with the level expected there, -1 where no frame lies.
    const struct {
        // The order mixes steps forward, jumps both ways, repeats, and positions past the end and
        // below 0. Valid positions follow the failed ones, so a miss must not spoil later reads.
        int position;
        int level;
    } reads[] = {{5, 95}, {6, 110}, {7, 125}, {0, 20}, {11, 185}, {3, 65},
                 {5, 95}, {12, -1}, {-1, -1}, {4, 80}, {11, 185}, {0, 20}};
    struct {
        const char* name;
        // Limit in bytes. A grey frame takes one byte a pixel, so 64 x 48 needs 3072.
        std::size_t budget;
    } cases[] = {
        {"everything fits", default_frame_cache_bytes},
        {"room for one 64 x 48 frame", 64 * 48},
        {"room for none", 0},
    };
    for (const auto& c : cases) {
        const video_source clip(path);
        frame_reader reader(clip);
        // Each budget gets its own reader and cache, so it starts with nothing decoded.
        frame_cache cache(reader, /*movement_resize=*/false, 1, 1, c.budget);
        for (const auto& r : reads) {
            const cv::Mat grey = cache.detector_frame(r.position);
            if (r.level < 0) {
                EXPECT_TRUE(grey.empty()) << c.name << ", at " << r.position;
                continue;
            }
            ASSERT_EQ(grey.size(), cv::Size(64, 48)) << c.name << ", at " << r.position;
            EXPECT_NEAR(grey.at<unsigned char>(24, 32), r.level, 2)
                << c.name << ", at " << r.position;
        }
        // At most one frame beyond the budget: the one just asked for.
        EXPECT_LE(cache.bytes_held(), std::max<std::size_t>(c.budget, 64 * 48)) << c.name;
    }
}

TEST(frame_cache, decodes_each_position_of_overlapping_windows_once) {
    temp_dir dir;
    const std::string path = write_numbered_levels(dir, 16, 64, 48);
    ASSERT_FALSE(path.empty());
    const video_source clip(path);
    frame_reader reader(clip);
    frame_cache cache(reader, /*movement_resize=*/false, 1, 1);
    // Dissolve windows advancing by 2, then a wipe window back from the start: positions 0..19,
    // of which 16..19 lie past the end.
    const struct {
        int first;
        int last;
    } windows[] = {{0, 10}, {2, 12}, {4, 14}, {0, 20}};
    for (const auto& w : windows) {
        // The last position is exclusive: {0, 10} asks for 0 to 9.
        for (int p = w.first; p < w.last; ++p) {
            cache.detector_frame(p);
        }
    }
    // The windows make 10 + 10 + 10 + 20 = 50 requests for 20 distinct positions. The four past
    // the end are tried once and remembered as missing.
    EXPECT_EQ(cache.frames_decoded(), 20);
    // Only the 16 real frames take memory; the missing positions add nothing.
    EXPECT_EQ(cache.bytes_held(), 16u * 64 * 48);
}

TEST(frame_cache, keeps_movement_frames_scaled_as_the_movement_test_scales_them) {
    temp_dir dir;
    const std::string path = dir.file("wide.avi");
    ASSERT_TRUE(write_video(path, std::vector<cv::Mat>(4, flat_picture({200, 100, 50}, 720, 576))));
    const video_source clip(path);
    frame_reader reader(clip);
    frame_cache cache(reader, /*movement_resize=*/true, 512.0f / 720, 512.0f / 720);
    // The span 1..1 keeps position 1 only.
    cache.keep_movement_frames(1, 1);
    // The span has to be announced before this loop, because a colour frame is kept only while its
    // position is being decoded. Announced later, position 1 would cost a second decode.
    for (int p = 0; p < 3; ++p) {
        ASSERT_FALSE(cache.detector_frame(p).empty()) << p;
    }
    ASSERT_EQ(cache.frames_decoded(), 3);

    // Kept when position 1 was decoded for the detectors: no second decode.
    const cv::Mat kept = cache.movement_frame(1);
    EXPECT_EQ(cache.frames_decoded(), 3);
    // Three channels, so the kept frame is the colour picture and not the grey one made for the
    // detectors.
    ASSERT_EQ(kept.type(), CV_8UC3);
    EXPECT_EQ(kept.size(), cv::Size(512, 410));
    const cv::Vec3b colour = kept.at<cv::Vec3b>(200, 200);
    EXPECT_NEAR(colour[0], 200, 3);
    EXPECT_NEAR(colour[1], 100, 3);
    EXPECT_NEAR(colour[2], 50, 3);

    // Position 2 was not kept, so it is decoded again.
    EXPECT_EQ(cache.movement_frame(2).size(), cv::Size(512, 410));
    EXPECT_EQ(cache.frames_decoded(), 4);
    // The clip has four frames, 0 to 3, so position 4 gives an empty frame here too.
    EXPECT_TRUE(cache.movement_frame(4).empty());

    // The same clip with movement scaling off: the movement frame keeps its full size.
    const video_source unscaled_clip(path);
    frame_reader unscaled_reader(unscaled_clip);
    frame_cache unscaled(unscaled_reader, /*movement_resize=*/false, 1, 1);
    EXPECT_EQ(unscaled.movement_frame(0).size(), cv::Size(720, 576));
    // The detectors still see the frame 512 wide.
    EXPECT_EQ(unscaled.detector_frame(0).size(), cv::Size(512, 410));
}

TEST(movement_position, covers_the_span_ends_and_every_wipe_window_end) {
    // Wipe windows are 20 frames long and start every 10 frames from a, as long as the start lies
    // before b. The span 100..130 has starts 100, 110, 120 and ends 120, 130, 140; a start at 130
    // would be needed for 150. The span 100..105 has a single window, 100..120.
    struct {
        const char* name;
        int a;
        int b;
        int position;
        bool expected;
    } cases[] = {
        {"span start", 100, 130, 100, true},
        {"span end", 100, 130, 130, true},
        {"second window start", 100, 130, 110, true},
        {"third window start, first window end", 100, 130, 120, true},
        {"last window end", 100, 130, 140, true},
        {"past the last window end", 100, 130, 150, false},
        {"inside a window", 100, 130, 125, false},
        {"before the span", 100, 130, 90, false},
        {"short span: one window, 100..120", 100, 105, 120, true},
        {"short span: no window starts at 110", 100, 105, 110, false},
        {"empty span: no window", 100, 100, 120, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(movement_position(c.a, c.b, c.position), c.expected) << c.name;
    }
}
