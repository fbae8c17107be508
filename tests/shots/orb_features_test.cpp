/*
 * Compares orb_features with OpenCV's own ORB detector on generated grey images and demands the
 * same keypoints and descriptors down to the last bit. The builders make repeatable images, seeded
 * where they are random, each aimed at a different strain: tiny sizes, tied scores, extreme values
 * or no corners at all. expect_as_opencv runs both detectors on an image and compares their
 * output, while one orb_features object serves all the cases in turn, so leftovers from an earlier
 * frame would show up as a difference.
 */
#include "shots/orb_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"

namespace {

cv::Mat noise(int width, int height, int seed) {
    cv::Mat grey(height, width, CV_8U);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    // The upper limit is exclusive, so the values cover 0 to 255. The same seed and size give the
    // same image on each run.
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    return grey;
}

// Pixels of 0 or 255 only: centre plus or minus the FAST threshold leaves 0..255.
cv::Mat black_and_white(int width, int height, int seed) {
    cv::Mat grey = noise(width, height, seed);
    cv::threshold(grey, grey, 127, 255, cv::THRESH_BINARY);
    return grey;
}

// Noise of 100..149: circle differences rarely much above the FAST threshold, scores often tied.
cv::Mat faint_noise(int width, int height, int seed) {
    cv::Mat grey(height, width, CV_8U);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(grey, cv::RNG::UNIFORM, 100, 150);
    return grey;
}

cv::Mat grey_of(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// Squares of `side` pixels: many corners of equal strength, so the ranking meets ties.
cv::Mat checkerboard(int width, int height, int side) {
    cv::Mat grey(height, width, CV_8U);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The parity of the two square indices picks the shade: with a side of 8, (8, 0) gives
            // 1 and is light, (8, 8) gives 2 and is dark.
            grey.at<uchar>(y, x) = ((x / side + y / side) % 2) != 0 ? 200 : 40;
        }
    }
    return grey;
}

cv::Mat gradient(int width, int height) {
    cv::Mat grey(height, width, CV_8U);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The sum can pass 255: at 333 x 187 the last pixel would be 254 + 63 = 317.
            // Saturating holds it at 255, where a plain conversion would wrap to 61 and draw an
            // edge into an image meant to have no corners.
            grey.at<uchar>(y, x) = cv::saturate_cast<uchar>((x * 255) / width + (y * 64) / height);
        }
    }
    return grey;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal, and it also accepts a NaN that has the same
// bits on both sides.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// OpenCV's own detector with the same settings.
cv::Ptr<cv::ORB> reference_orb() {
    using s = orb_settings;
    // Reads the constants of orb_settings, so a changed setting reaches both detectors and the
    // comparison stays fair.
    return cv::ORB::create(s::max_features, s::pyramid_scale, s::pyramid_levels, s::edge_threshold,
                           s::first_level, s::points_per_descriptor_test, cv::ORB::HARRIS_SCORE,
                           s::patch_size, s::fast_threshold);
}

// Every field of every keypoint and every descriptor byte against cv::ORB's.
void expect_as_opencv(orb_features& detector, const cv::Mat& grey, const std::string& name) {
    std::vector<cv::KeyPoint> expected_keypoints;
    cv::Mat expected_descriptors;
    // The reference is created anew for each image and thus carries nothing over from earlier
    // ones.
    reference_orb()->detectAndCompute(grey, cv::noArray(), expected_keypoints,
                                      expected_descriptors);
    std::vector<cv::KeyPoint> keypoints(2);  // stale lists are replaced
    cv::Mat descriptors(2, 32, CV_8U, cv::Scalar(7));
    detector.detect_and_compute(grey, keypoints, descriptors);

    // A failed ASSERT leaves only this helper, so the remaining images are still compared. The
    // sizes must match before the loop indexes both lists.
    ASSERT_EQ(keypoints.size(), expected_keypoints.size()) << name;
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        const cv::KeyPoint& k = keypoints[i];
        const cv::KeyPoint& e = expected_keypoints[i];
        EXPECT_TRUE(same_bits(k.pt.x, e.pt.x) && same_bits(k.pt.y, e.pt.y) &&
                    same_bits(k.size, e.size) && same_bits(k.angle, e.angle) &&
                    same_bits(k.response, e.response) && k.octave == e.octave &&
                    k.class_id == e.class_id)
            << name << ": keypoint " << i;
    }
    ASSERT_EQ(descriptors.size(), expected_descriptors.size()) << name;
    ASSERT_EQ(descriptors.type(), expected_descriptors.type()) << name;
    for (int r = 0; r < descriptors.rows; ++r) {
        // Each descriptor is 32 bytes long. Going through ptr for each row makes no assumption
        // that the rows lie back to back in memory.
        EXPECT_EQ(std::memcmp(descriptors.ptr(r), expected_descriptors.ptr(r), 32), 0)
            << name << ": descriptor " << r;
    }
}

}  // namespace

TEST(orb_features, gives_opencvs_keypoints_and_descriptors_bit_for_bit) {
    // The case cut out of this image shares its memory: its rows are 513 pixels wide but 700 bytes
    // apart, which exposes code that takes the width for the row step.
    const cv::Mat wide = noise(700, 300, 9);
    const struct {
        const char* name;
        cv::Mat grey;
    } cases[] = {
        {"2 x 2 noise", noise(2, 2, 1)},
        {"3 x 5 noise", noise(3, 5, 2)},
        {"a row of two", noise(50, 2, 3)},
        {"a column of two", noise(2, 50, 4)},
        {"40 x 40 noise", noise(40, 40, 5)},
        {"63 x 64 noise, just too small for a border of 31", noise(63, 64, 6)},
        {"64 x 64 noise", noise(64, 64, 6)},
        {"101 x 77 noise", noise(101, 77, 7)},
        {"640 x 360 noise", noise(640, 360, 8)},
        {"black and white noise, thresholds beyond 0 and 255", black_and_white(300, 200, 10)},
        {"faint noise, corners at the threshold", faint_noise(300, 200, 11)},
        {"a part of a wider frame", wide(cv::Rect(37, 11, 513, 277))},
        {"flat, no corners", cv::Mat(240, 320, CV_8U, cv::Scalar(128))},
        {"gradient, no corners", gradient(333, 187)},
        {"checkerboard, tied corners", checkerboard(257, 151, 8)},
        {"512 x 288 textured", grey_of(textured_picture(4, 512, 288))},
        {"640 x 360 textured", grey_of(textured_picture(5, 640, 360))},
        {"1279 x 719 textured", grey_of(textured_picture(6, 1279, 719))},
    };
    // One detector for all, in both orders: what it keeps between frames of other sizes never
    // shows in a result.
    orb_features detector;
    for (const auto& c : cases) {
        expect_as_opencv(detector, c.grey, c.name);
    }
    // Going backwards gives the detector a different predecessor for nearly every image, so
    // buffers get to shrink where they grew before and the other way round.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
        expect_as_opencv(detector, c->grey, std::string(c->name) + " (again)");
    }
}

TEST(orb_features, frames_without_corners_have_no_descriptors) {
    orb_features detector;
    // Starts with three keypoints and three descriptor rows, so the test fails if a frame without
    // corners leaves the old lists in place.
    std::vector<cv::KeyPoint> keypoints(3);
    cv::Mat descriptors(3, 32, CV_8U);
    detector.detect_and_compute(cv::Mat(100, 100, CV_8U, cv::Scalar(0)), keypoints, descriptors);
    EXPECT_TRUE(keypoints.empty());
    EXPECT_TRUE(descriptors.empty());
}
