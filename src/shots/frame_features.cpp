#include "shots/frame_features.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <opencv2/imgproc.hpp>

#include "shots/good_matches.h"

namespace {

constexpr double good_match_ratio = 0.8;
constexpr float good_match_ratio_f = 0.8f;

// Good matches over the keypoints of one frame; above 1 (more matches than keypoints) means 0.
float match_fraction(int good, std::size_t keypoint_count) {
    const float fraction =
        keypoint_count == 0
            ? static_cast<float>(good)
            : static_cast<float>(static_cast<double>(good) / static_cast<double>(keypoint_count));
    return fraction > 1 ? 0.0f : fraction;
}

// The two match fractions of a pair of frames, the first frame being the query set.
template <typename Judge>
void match_fractions(const std::vector<cv::KeyPoint>& keypoints_first,
                     const std::vector<cv::KeyPoint>& keypoints_second,
                     const cv::Mat& descriptors_first,
                     const cv::Mat& descriptors_second,
                     Judge is_good,
                     float& fraction_first,
                     float& fraction_second) {
    // A frame without keypoints has a descriptor matrix without columns.
    if (descriptors_first.cols != descriptors_second.cols) {
        fraction_first = 0;
        fraction_second = 0;
        return;
    }
    // The exact fast count: the same two nearest distances as a brute-force knnMatch (k = 2).
    const int good = count_good_matches(descriptors_first, descriptors_second, is_good);
    fraction_first = match_fraction(good, keypoints_first.size());
    fraction_second = match_fraction(good, keypoints_second.size());
}

}  // namespace

void scale_frame(const cv::Mat& frame, cv::Mat& scaled, double fx, double fy) {
    // The size cv::resize itself computes from the factors.
    const cv::Size size(cv::saturate_cast<int>(frame.cols * fx),
                        cv::saturate_cast<int>(frame.rows * fy));
    if (frame.empty() || (size.width > 0 && size.height > 0)) {
        cv::resize(frame, scaled, cv::Size(), fx, fy, cv::INTER_LINEAR);
    } else {
        cv::resize(frame, scaled, cv::Size(std::max(size.width, 1), std::max(size.height, 1)), 0, 0,
                   cv::INTER_LINEAR);
    }
}

void detect_keypoints(orb_features& detector,
                      const cv::Mat& grey,
                      std::vector<cv::KeyPoint>& keypoints,
                      cv::Mat& descriptors) {
    if (grey.rows < 2 || grey.cols < 2) {
        keypoints.clear();
        descriptors.release();
        return;
    }
    detector.detect_and_compute(grey, keypoints, descriptors);
}

void hue_saturation_histogram(const cv::Mat& hsv, cv::Mat& histogram) {
    const int channels[] = {0, 1};
    const int bins[] = {50, 60};
    // Channel 0 (hue, 0..179) gets the 0..256 range and channel 1 (saturation) the 0..180 one:
    // hue fills only 35 of its bins and saturations from 180 up are not counted. The thresholds
    // of the shot stage were tuned on these histograms.
    const float range_0[] = {0, 256};
    const float range_1[] = {0, 180};
    const float* ranges[] = {range_0, range_1};
    cv::calcHist(&hsv, 1, channels, cv::Mat(), histogram, 2, bins, ranges, true, false);
    cv::normalize(histogram, histogram, 0, 1, cv::NORM_MINMAX);
}

void perform_matching(const std::vector<cv::KeyPoint>& keypoints_first,
                      const std::vector<cv::KeyPoint>& keypoints_second,
                      const cv::Mat& descriptors_first,
                      const cv::Mat& descriptors_second,
                      std::vector<frame_similarity>& similarity,
                      int pair) {
    frame_similarity& record = similarity[static_cast<std::size_t>(pair)];
    match_fractions(
        keypoints_first, keypoints_second, descriptors_first, descriptors_second,
        [](float nearer, float other) { return nearer <= good_match_ratio_f * other; },
        record.match_fraction_first, record.match_fraction_second);
}

float check_similarity(const cv::Mat& descriptors_reference,
                       const cv::Mat& descriptors_current,
                       const std::vector<cv::KeyPoint>& keypoints_reference,
                       const std::vector<cv::KeyPoint>& keypoints_current,
                       const cv::Mat& histogram_reference,
                       const cv::Mat& histogram_current) {
    const double correlation =
        cv::compareHist(histogram_current, histogram_reference, cv::HISTCMP_CORREL);
    const double distance =
        cv::compareHist(histogram_current, histogram_reference, cv::HISTCMP_BHATTACHARYYA);
    float fraction_reference = 0;
    float fraction_current = 0;
    // Here the ratio itself is formed in single precision and compared with the double 0.8, so
    // a ratio of exactly 4/5 is not good; two zero distances give no ratio and no good match.
    match_fractions(
        keypoints_reference, keypoints_current, descriptors_reference, descriptors_current,
        [](float nearer, float other) {
            return static_cast<double>(nearer / other) <= good_match_ratio;
        },
        fraction_reference, fraction_current);
    const double h = (1.0 - distance + correlation) / 2;
    const float fractions = (fraction_reference + fraction_current) / 2;
    return static_cast<float>(fractions * std::fabs(h * h * h));
}
