#include "scenes/select_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int columns = 144;

// Descriptor rows, each a point on column 7 (the others zero).
cv::Mat rows_at(const std::vector<float>& points) {
    cv::Mat descriptors = cv::Mat::zeros(static_cast<int>(points.size()), columns, CV_32F);
    for (std::size_t r = 0; r < points.size(); ++r) {
        descriptors.at<float>(static_cast<int>(r), 7) = points[r];
    }
    return descriptors;
}

}  // namespace

TEST(calculate_initial_summary, nearest_member_of_each_cluster) {
    const cv::Mat samples = (cv::Mat_<float>(7, 1) << 0, 5, 1, 9, 10, 3, 3);
    const cv::Mat labels = (cv::Mat_<int>(7, 1) << 0, 1, 0, 2, 2, 3, 3);
    const cv::Mat centres = (cv::Mat_<float>(5, 1) << 0.6f, 5, 9.5f, 3, 100);
    // Cluster 0: sample 2 is nearer; 2: samples 3 and 4 tie, the earlier wins; 3: both at the
    // centre, the earlier wins; 4 has no member.
    EXPECT_EQ(calculate_initial_summary(5, labels, samples, centres),
              (std::vector<int>{2, 1, 3, 5, 0}));
}

TEST(select_frames, five_rows_of_the_scene_ascending) {
    struct {
        const char* name;
        std::vector<float> points;
        int a;
        int b;
        std::vector<int> expected;
    } cases[] = {
        // Two alike keyframes share a cluster and the earlier one represents it.
        {"two shots", {50, 50, 1, 1, 20, 40, 60, 80, 50, 50}, 2, 7, {2, 4, 5, 6, 7}},
        {"three shots in five groups", {0, 0, 10, 20, 20, 20, 30, 30, 40}, 0, 8, {0, 2, 3, 6, 8}},
        {"unreadable keyframes alike", {0, 0, 0, 5, 10, 15, 0, 0, 20}, 0, 8, {0, 3, 4, 5, 8}},
    };
    for (const auto& c : cases) {
        const cv::Mat descriptors = rows_at(c.points);
        EXPECT_EQ(select_frames(descriptors, c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(select_frames(descriptors, c.a, c.b), c.expected) << c.name << ", again";
    }
}

TEST(select_frames, too_few_rows_are_returned_without_clustering) {
    const cv::Mat descriptors = rows_at({1, 2, 3, 4});
    struct {
        const char* name;
        int a;
        int b;
        std::vector<int> expected;
    } cases[] = {
        {"three rows", 0, 2, {0, 1, 2, 2, 2}},
        {"rows past the matrix", 2, 8, {2, 3, 3, 3, 3}},
        {"no row of the matrix", 6, 11, {6, 6, 6, 6, 6}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select_frames(descriptors, c.a, c.b), c.expected) << c.name;
    }
}
