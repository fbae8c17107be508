/*
 * Checks the steps that turn frames into comparable numbers: scaling, ORB keypoints, a hue and
 * saturation histogram, and two ways of scoring a pair from descriptors. Small hand-made
 * descriptors put the Hamming distances exactly where a rule changes its answer, and OpenCV's own
 * resize and ORB serve as the reference for ordinary frames. The two scoring functions treat a
 * ratio of exactly 4/5 differently, so their tables share inputs but not results.
 */
#include "shots/frame_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/untouched_records.h"

// The 50 hue bins span 0 to 256 and the 60 saturation bins span 0 to 180, upper ends excluded. Hue
// 90 falls in bin 90 * 50 / 256 = 17 and saturation 100 in bin 100 * 60 / 180 = 33. As 8-bit hue
// stops at 179, bins above 34 stay empty, while pixels with saturation 180 or more drop out
// altogether.
TEST(hue_saturation_histogram, hue_takes_the_wide_range_and_saturation_the_narrow_one) {
    struct {
        const char* name;
        int hue;
        int saturation;
        int hue_bin;  // -1: the pixel lies outside the ranges
        int saturation_bin;
    } cases[] = {
        {"mid hue and saturation", 90, 100, 17, 33},
        {"largest hue stays in bin 34", 179, 0, 34, 0},
        {"saturation 179 is in the last bin", 0, 179, 0, 59},
        {"saturation 180 is not counted", 90, 180, -1, -1},
        {"full saturation is not counted", 90, 255, -1, -1},
    };
    for (const auto& c : cases) {
        const cv::Mat hsv(8, 8, CV_8UC3, cv::Scalar(c.hue, c.saturation, 200));
        cv::Mat histogram;
        hue_saturation_histogram(hsv, histogram);
        ASSERT_EQ(histogram.rows, 50) << c.name;
        ASSERT_EQ(histogram.cols, 60) << c.name;
        ASSERT_EQ(histogram.type(), CV_32F) << c.name;
        // Min-max normalisation: the one filled bin becomes 1, an empty histogram stays 0.
        EXPECT_FLOAT_EQ(static_cast<float>(cv::sum(histogram)[0]), c.hue_bin < 0 ? 0.0f : 1.0f)
            << c.name;
        if (c.hue_bin >= 0) {
            EXPECT_FLOAT_EQ(histogram.at<float>(c.hue_bin, c.saturation_bin), 1.0f) << c.name;
        }
    }
}

// A match is good when nearer <= 0.8f * other in float. For 4 and 5 the product rounds to 4, so
// equality counts as good; for 5 and 6 it is 4.8 and the match fails. Two zero distances pass as 0
// <= 0. The good matches are then divided by each frame's own keypoint count.
TEST(perform_matching, a_good_match_is_at_most_four_fifths_of_the_other_distance) {
    // One query of zero bits against two train descriptors at chosen Hamming distances.
    struct {
        const char* name;
        int nearer_bits;
        int other_bits;
        float fraction_first;   // 1 good match over 1 keypoint
        float fraction_second;  // 1 good match over 2 keypoints
    } cases[] = {
        {"ratio 3/5", 3, 5, 1.0f, 0.5f},           {"ratio exactly 4/5", 4, 5, 1.0f, 0.5f},
        {"ratio exactly 8/10", 8, 10, 1.0f, 0.5f}, {"ratio 5/6", 5, 6, 0.0f, 0.0f},
        {"both distances zero", 0, 0, 1.0f, 0.5f},
    };
    const std::vector<cv::KeyPoint> one_keypoint(1);
    const std::vector<cv::KeyPoint> two_keypoints(2);
    for (const auto& c : cases) {
        const cv::Mat query = cv::Mat::zeros(1, 32, CV_8U);
        cv::Mat train = cv::Mat::zeros(2, 32, CV_8U);
        // Sets the lowest bit in a new byte each time, so the row's Hamming distance from the
        // all-zero query equals the loop count. With 32 bytes, counts up to 32 fit.
        for (int bit = 0; bit < c.nearer_bits; ++bit) {
            train.at<uchar>(0, bit) = 1;
        }
        for (int bit = 0; bit < c.other_bits; ++bit) {
            train.at<uchar>(1, bit) = 1;
        }
        std::vector<frame_similarity> similarity = untouched_records(3);
        perform_matching(one_keypoint, two_keypoints, query, train, similarity, 1);
        EXPECT_FLOAT_EQ(similarity[1].match_fraction_first, c.fraction_first) << c.name;
        EXPECT_FLOAT_EQ(similarity[1].match_fraction_second, c.fraction_second) << c.name;
        // Only fields 2 and 3 of the one pair are set.
        EXPECT_EQ(similarity[1].hist_correlation, untouched) << c.name;
        EXPECT_EQ(similarity[1].combined_similarity, untouched) << c.name;
        EXPECT_EQ(similarity[0].match_fraction_first, untouched) << c.name;
        EXPECT_EQ(similarity[2].match_fraction_first, untouched) << c.name;
    }
}

// The records start with the untouched marker, so the zeros must be written, not merely left
// alone. A count of 0 keypoints must not turn into 0/0 either, since NaN would fail the
// comparison. With one train descriptor there is no second distance to compare with, so no match
// can be good.
TEST(perform_matching, frames_without_descriptors_or_neighbours_give_zero) {
    const cv::Mat none;  // what the detector gives a frame without keypoints
    const cv::Mat one_row = cv::Mat::zeros(1, 32, CV_8U);
    const cv::Mat three_rows = cv::Mat::zeros(3, 32, CV_8U);
    const std::vector<cv::KeyPoint> no_keypoints;
    const std::vector<cv::KeyPoint> one_keypoint(1);
    const std::vector<cv::KeyPoint> three_keypoints(3);
    // The table holds references, so the matrices and keypoint vectors above must outlive it; a
    // temporary in their place would dangle.
    struct {
        const char* name;
        const cv::Mat& first;
        const std::vector<cv::KeyPoint>& keypoints_first;
        const cv::Mat& second;
        const std::vector<cv::KeyPoint>& keypoints_second;
    } cases[] = {
        {"second frame without keypoints", three_rows, three_keypoints, none, no_keypoints},
        {"first frame without keypoints", none, no_keypoints, three_rows, three_keypoints},
        {"neither frame with keypoints", none, no_keypoints, none, no_keypoints},
        {"one train descriptor gives one neighbour only", three_rows, three_keypoints, one_row,
         one_keypoint},
    };
    for (const auto& c : cases) {
        std::vector<frame_similarity> similarity = untouched_records(1);
        perform_matching(c.keypoints_first, c.keypoints_second, c.first, c.second, similarity, 0);
        EXPECT_EQ(similarity[0].match_fraction_first, 0.0f) << c.name;
        EXPECT_EQ(similarity[0].match_fraction_second, 0.0f) << c.name;
    }
}

// Matching is one-way, so several queries may pick the same train row. Here the distances are 0
// and 256 for all three queries, which makes three good matches; 3/2 exceeds 1 and is replaced by
// 0, not clamped to 1.
TEST(perform_matching, a_fraction_above_one_becomes_zero) {
    // Three queries all match well among two train descriptors: 3/3 for the first frame, 3/2
    // for the second.
    cv::Mat query = cv::Mat::zeros(3, 32, CV_8U);
    cv::Mat train = cv::Mat::zeros(2, 32, CV_8U);
    train.row(1).setTo(255);
    std::vector<frame_similarity> similarity = untouched_records(1);
    perform_matching(std::vector<cv::KeyPoint>(3), std::vector<cv::KeyPoint>(2), query, train,
                     similarity, 0);
    EXPECT_FLOAT_EQ(similarity[0].match_fraction_first, 1.0f);
    EXPECT_EQ(similarity[0].match_fraction_second, 0.0f);
}

// The quotient is a float but the limit is the double 0.8. 4/5 gives 0.8f, about 0.800000012,
// which is above the limit, so the match is not good, and 0/0 is NaN and fails as well. The same
// inputs pass in perform_matching, so the two rules cannot be swapped.
TEST(check_similarity, ratio_is_formed_in_single_precision_and_four_fifths_is_not_good) {
    struct {
        const char* name;
        int nearer_bits;
        int other_bits;
        float expected;  // (1 + 0.5) / 2 with one good match, identical histograms
    } cases[] = {
        {"ratio 3/5", 3, 5, 0.75f},          {"ratio exactly 4/5", 4, 5, 0.0f},
        {"ratio exactly 8/10", 8, 10, 0.0f}, {"ratio 5/6", 5, 6, 0.0f},
        {"both distances zero", 0, 0, 0.0f},
    };
    // Comparing this histogram with itself gives correlation 1 and distance 0, so the histogram
    // factor is 1 and the result shows the match term alone.
    const cv::Mat histogram = (cv::Mat_<float>(1, 4) << 0.1f, 0.2f, 0.3f, 0.4f);
    for (const auto& c : cases) {
        const cv::Mat reference = cv::Mat::zeros(1, 32, CV_8U);
        cv::Mat current = cv::Mat::zeros(2, 32, CV_8U);
        for (int bit = 0; bit < c.nearer_bits; ++bit) {
            current.at<uchar>(0, bit) = 1;
        }
        for (int bit = 0; bit < c.other_bits; ++bit) {
            current.at<uchar>(1, bit) = 1;
        }
        EXPECT_FLOAT_EQ(check_similarity(reference, current, std::vector<cv::KeyPoint>(1),
                                         std::vector<cv::KeyPoint>(2), histogram, histogram),
                        c.expected)
            << c.name;
    }
}

TEST(check_similarity, histogram_term_is_cubed_and_taken_as_magnitude) {
    // Reversed histograms: correlation -1 and Bhattacharyya distance 0.33181, so
    // h = (1 - 0.33181 - 1) / 2 = -0.165905 and |h^3| = 0.0045665.
    const cv::Mat reference = (cv::Mat_<float>(1, 4) << 0.1f, 0.2f, 0.3f, 0.4f);
    const cv::Mat current = (cv::Mat_<float>(1, 4) << 0.4f, 0.3f, 0.2f, 0.1f);
    const cv::Mat descriptors_reference = cv::Mat::zeros(1, 32, CV_8U);
    cv::Mat descriptors_current = cv::Mat::zeros(2, 32, CV_8U);
    descriptors_current.row(1).setTo(255);
    const float similarity =
        check_similarity(descriptors_reference, descriptors_current, std::vector<cv::KeyPoint>(1),
                         std::vector<cv::KeyPoint>(2), reference, current);
    // The match term is (1/1 + 1/2) / 2 = 0.75, so the product is about 0.003425. Without the
    // magnitude the result would be negative.
    EXPECT_NEAR(similarity, 0.75 * 0.0045665, 2e-6);

    const cv::Mat none;
    // Identical histograms cannot rescue a pair without matches, because the match term is a
    // factor of the result.
    EXPECT_EQ(check_similarity(descriptors_reference, none, std::vector<cv::KeyPoint>(1), {},
                               reference, reference),
              0.0f);
}

// Sides are rounded after scaling: 333 * 512 / 1001 is 170.3 and becomes 170. A height of 2 * 512
// / 3000 = 0.34 would round to 0, which cv::resize rejects, so it is raised to 1. That case has no
// library result to compare with and only its size is checked.
TEST(scale_frame, is_the_library_resize_unless_a_side_would_vanish) {
    struct {
        const char* name;
        int width;
        int height;
        double scale;
        cv::Size expected;
    } cases[] = {
        {"720p to 512 wide", 1280, 720, 0.4, cv::Size(512, 288)},
        {"odd size", 1001, 333, 512.0 / 1001, cv::Size(512, 170)},
        {"height rounds to nothing", 3000, 2, 512.0 / 3000, cv::Size(512, 1)},
    };
    for (const auto& c : cases) {
        cv::Mat frame(c.height, c.width, CV_8UC3);
        cv::randu(frame, 0, 255);
        cv::Mat scaled;
        scale_frame(frame, scaled, c.scale, c.scale);
        EXPECT_EQ(scaled.size(), c.expected) << c.name;
        if (c.expected.height > 1) {
            cv::Mat expected;
            cv::resize(frame, expected, cv::Size(), c.scale, c.scale, cv::INTER_LINEAR);
            EXPECT_EQ(cv::norm(scaled, expected, cv::NORM_INF), 0) << c.name;
        }
    }
}

// Keypoints and descriptors start with three stale entries, so the test also shows that the
// outputs are emptied, not just left without additions. The same detector then handles a normal
// frame, where its descriptors must equal those of a fresh cv::ORB built from orb_settings; a
// setting changed in only one place would show here.
TEST(detect_keypoints, frames_with_a_side_of_one_pixel_have_none) {
    orb_features detector;
    for (const cv::Size size :
         {cv::Size(1, 1), cv::Size(200, 1), cv::Size(1, 200), cv::Size(2, 2)}) {
        cv::Mat grey(size, CV_8U);
        cv::randu(grey, 0, 255);
        std::vector<cv::KeyPoint> keypoints(3);
        cv::Mat descriptors(3, 32, CV_8U);
        EXPECT_NO_THROW(detect_keypoints(detector, grey, keypoints, descriptors)) << size;
        EXPECT_TRUE(keypoints.empty()) << size;
        EXPECT_TRUE(descriptors.empty()) << size;
    }
    // A textured frame keeps OpenCV's own answer.
    const cv::Mat picture = textured_picture(3, 320, 240);
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    detect_keypoints(detector, grey, keypoints, descriptors);
    std::vector<cv::KeyPoint> expected_keypoints;
    cv::Mat expected_descriptors;
    using s = orb_settings;
    cv::ORB::create(s::max_features, s::pyramid_scale, s::pyramid_levels, s::edge_threshold,
                    s::first_level, s::points_per_descriptor_test, cv::ORB::HARRIS_SCORE,
                    s::patch_size, s::fast_threshold)
        ->detectAndCompute(grey, cv::noArray(), expected_keypoints, expected_descriptors);
    ASSERT_GT(keypoints.size(), 0u);
    EXPECT_EQ(keypoints.size(), expected_keypoints.size());
    EXPECT_EQ(cv::norm(descriptors, expected_descriptors, cv::NORM_INF), 0);
}
