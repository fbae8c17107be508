#include "shots/detector_frames.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

TEST(detector_geometry_of, truncates_the_scaled_size) {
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

TEST(read_detector_frame, gives_grey_frames_scaled_by_the_image_library) {
    temp_dir dir;
    const std::string path = dir.file("wide.avi");
    // Pure blue: the RGB-to-grey weights put 0.299 on the first (blue) channel.
    ASSERT_TRUE(write_video(path, std::vector<cv::Mat>(3, flat_picture({255, 0, 0}, 720, 576))));
    frame_reader capture(path);
    const detector_geometry g = detector_geometry_of(capture);
    cv::Mat grey;
    ASSERT_TRUE(read_detector_frame(capture, 1, g, grey));
    EXPECT_EQ(grey.type(), CV_8UC1);
    // The frame is 410 high although the truncated scaled height is 409.
    EXPECT_EQ(grey.size(), cv::Size(512, 410));
    EXPECT_NEAR(grey.at<unsigned char>(200, 200), 76, 3);
    ASSERT_TRUE(read_detector_frame(capture, 2, g, grey));
    EXPECT_FALSE(read_detector_frame(capture, 3, g, grey));
    EXPECT_TRUE(grey.empty());
}
