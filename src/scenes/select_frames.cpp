/*
 * Picks five descriptor rows to stand for a range of keyframes. select_frames clusters a copy of
 * the range with k-means, and calculate_initial_summary turns each cluster into the index of its
 * nearest sample. Those indices count from the start of the range, so they are shifted back to
 * matrix rows at the end. Ranges that cannot be clustered go to rows_without_clustering, which
 * also returns five numbers.
 */
#include "scenes/select_frames.h"

#include <algorithm>
#include <opencv2/core.hpp>

#include "scenes/scene_records.h"

namespace {

constexpr int summary_size = scene_keyframes;

std::vector<int> rows_without_clustering(const cv::Mat& descriptors, int a, int b) {
    std::vector<int> rows;
    // The clamps keep to rows that exist: with a = 3 and b = 5 in a large enough matrix, the
    // result is 3, 4, 5, 5, 5.
    for (int r = std::max(a, 0); r <= b && r < descriptors.rows && rows.size() < summary_size;
         ++r) {
        rows.push_back(r);
    }
    const int last = rows.empty() ? a : rows.back();
    rows.resize(summary_size, last);
    return rows;
}

}  // namespace

std::vector<int> select_frames(const cv::Mat& descriptors, int a, int b) {
    if (a < 0 || b >= descriptors.rows || b - a + 1 < summary_size ||
        descriptors.type() != CV_32F) {
        return rows_without_clustering(descriptors, a, b);
    }
    const cv::Mat samples = descriptors.rowRange(a, b + 1).clone();
    cv::Mat labels;
    cv::Mat centres;
    try {
        cv::kmeans(samples, summary_size, labels,
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 1.0),
                   /*attempts=*/3, cv::KMEANS_PP_CENTERS, centres);
    } catch (const cv::Exception&) {
        // A k-means failure is not passed on; the scene gets the first rows of its range instead.
        return rows_without_clustering(descriptors, a, b);
    }
    std::vector<int> rows = calculate_initial_summary(summary_size, labels, samples, centres);
    std::sort(rows.begin(), rows.end());
    for (int& r : rows) {
        r += a;
    }
    return rows;
}

std::vector<int> calculate_initial_summary(int K,
                                           const cv::Mat& labels,
                                           const cv::Mat& samples,
                                           const cv::Mat& centres) {
    const int count = std::min(samples.rows, static_cast<int>(labels.total()));
    std::vector<double> distances(static_cast<std::size_t>(std::max(count, 0)), 0.0);
    // -1 marks a sample whose label names no centre; it equals no k below, so it is never chosen.
    std::vector<int> cluster_of(distances.size(), -1);
    for (int i = 0; i < count; ++i) {
        const int cluster = labels.at<int>(i);
        if (cluster < 0 || cluster >= centres.rows) {
            continue;
        }
        cluster_of[static_cast<std::size_t>(i)] = cluster;
        distances[static_cast<std::size_t>(i)] =
            cv::norm(samples.row(i), centres.row(cluster), cv::NORM_L2);
    }
    std::vector<double> best(static_cast<std::size_t>(std::max(K, 0)), 100000.0);
    std::vector<int> choice(best.size(), 0);
    for (int k = 0; k < K; ++k) {
        for (int l = 0; l < count; ++l) {
            // The strict comparison keeps the first of equal distances: 0.4, 0.2, 0.2 within one
            // cluster selects the second sample.
            if (cluster_of[static_cast<std::size_t>(l)] == k &&
                best[static_cast<std::size_t>(k)] > distances[static_cast<std::size_t>(l)]) {
                best[static_cast<std::size_t>(k)] = distances[static_cast<std::size_t>(l)];
                choice[static_cast<std::size_t>(k)] = l;
            }
        }
    }
    return choice;
}
