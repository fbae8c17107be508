#include "shots/seq_anal.h"

#include <cmath>
#include <cstddef>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/video.h"

namespace {

constexpr double good_match_ratio = 0.8;
constexpr float good_match_ratio_f = 0.8f;
constexpr double dissimilar_pair = 0.03;  // a pair below this arms the transient check
constexpr double alike_again = 0.05;      // the reference and the frame after next still match

// The histogram, keypoints and descriptors of one analysed frame.
struct frame_analysis {
    cv::Mat histogram;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

// Good matches between a query and a train descriptor set; `is_good` judges the two nearest
// distances of a query.
template <typename Judge>
int count_good_matches(cv::BFMatcher& matcher,
                       const cv::Mat& descriptors_query,
                       const cv::Mat& descriptors_train,
                       Judge is_good) {
    // knnMatch throws on an empty train set, and an empty query set has nothing to match.
    if (descriptors_query.empty() || descriptors_train.empty()) {
        return 0;
    }
    std::vector<std::vector<cv::DMatch>> matches;
    matcher.knnMatch(descriptors_query, descriptors_train, matches, 2);
    int good = 0;
    for (const std::vector<cv::DMatch>& nearest : matches) {
        // A train set of one descriptor gives a query only one neighbour: no ratio to judge.
        if (nearest.size() >= 2 && is_good(nearest[0].distance, nearest[1].distance)) {
            ++good;
        }
    }
    return good;
}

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
void match_fractions(cv::BFMatcher& matcher,
                     const std::vector<cv::KeyPoint>& keypoints_first,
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
    const int good = count_good_matches(matcher, descriptors_first, descriptors_second, is_good);
    fraction_first = match_fraction(good, keypoints_first.size());
    fraction_second = match_fraction(good, keypoints_second.size());
}

// Histogram, keypoints and descriptors of a frame, reusing the worker's images.
void analyse_frame(const cv::Mat& frame,
                   cv::ORB& detector,
                   cv::Mat& hsv,
                   cv::Mat& grey,
                   frame_analysis& analysis) {
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    hue_saturation_histogram(hsv, analysis.histogram);
    // RGB2GRAY on a BGR frame on purpose: the grey weights stay those the thresholds were tuned
    // with (0.299 on blue).
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    detector.detectAndCompute(grey, cv::noArray(), analysis.keypoints, analysis.descriptors);
}

void set_zero(frame_similarity& pair) { pair = frame_similarity{0, 0, 0, 0, 0}; }

}  // namespace

cv::Ptr<cv::ORB> create_orb_detector() {
    return cv::ORB::create(400, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31);
}

cv::BFMatcher create_matcher() { return cv::BFMatcher(cv::NORM_HAMMING, false); }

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

void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              std::string video_path,
              bool resize,
              double scale) {
    int next_pair = s;  // pairs from here to e-2 are not written yet
    try {
        cv::VideoCapture capture = open_video(video_path);
        const cv::Ptr<cv::ORB> detector = create_orb_detector();
        cv::BFMatcher matcher = create_matcher();
        cv::Mat frame;
        cv::Mat reduced;
        cv::Mat hsv;
        cv::Mat grey;
        frame_analysis slots[2];
        frame_analysis reference;
        bool armed = false;

        // Decode and discard up to the range start: seeking is not frame-exact.
        bool reached = true;
        for (int position = 0; position < s && reached; ++position) {
            reached = capture.grab();
        }

        // The first decodable frame of the range starts the analysis; the pairs before it
        // have no previous frame and stay zero.
        int position = s;
        while (reached && position < e && (!capture.read(frame) || frame.empty())) {
            ++position;
        }
        if (!reached || position >= e) {
            position = e;
        }
        for (; next_pair < position && next_pair <= e - 2; ++next_pair) {
            set_zero(similarity[static_cast<std::size_t>(next_pair)]);
        }
        if (position >= e) {
            return;
        }

        // The range's first frame is analysed at its decoded size, even when the others are
        // reduced.
        int previous = 0;
        analyse_frame(frame, *detector, hsv, grey, slots[previous]);

        for (int q = position + 1; q < e; ++q) {
            next_pair = q - 1;
            frame_similarity& pair = similarity[static_cast<std::size_t>(q - 1)];
            if (!capture.read(frame) || frame.empty()) {
                // The next decoded frame is compared with the last one decoded.
                set_zero(pair);
                continue;
            }
            const int current = 1 - previous;
            frame_analysis& before = slots[previous];
            frame_analysis& now = slots[current];
            const cv::Mat* analysed = &frame;
            if (resize) {
                cv::resize(frame, reduced, cv::Size(), scale, scale, cv::INTER_LINEAR);
                analysed = &reduced;
            }
            analyse_frame(*analysed, *detector, hsv, grey, now);
            pair.hist_correlation = static_cast<float>(
                cv::compareHist(before.histogram, now.histogram, cv::HISTCMP_CORREL));
            pair.hist_affinity = static_cast<float>(
                1.0 - cv::compareHist(before.histogram, now.histogram, cv::HISTCMP_BHATTACHARYYA));
            perform_matching(matcher, before.keypoints, now.keypoints, before.descriptors,
                             now.descriptors, similarity, q - 1);
            const float a = std::fabs((pair.hist_correlation + pair.hist_affinity) / 2);
            pair.combined_similarity =
                (pair.match_fraction_first + pair.match_fraction_second) / 2 * ((a * a) * a);

            if (armed) {
                // One odd frame broke the similarity when the frame before it and the frame after
                // it are alike.
                const float again =
                    check_similarity(reference.descriptors, now.descriptors, reference.keypoints,
                                     now.keypoints, reference.histogram, now.histogram, matcher);
                if (static_cast<double>(again) > alike_again) {
#pragma omp critical
                    transient_pairs.push_back(q - 1);
                }
                armed = false;
            } else if (static_cast<double>(pair.combined_similarity) < dissimilar_pair) {
                before.histogram.copyTo(reference.histogram);
                before.descriptors.copyTo(reference.descriptors);
                reference.keypoints = before.keypoints;
                armed = true;
            }
            previous = current;
        }
    } catch (const std::exception&) {
        // Nothing may leave a worker thread: a frame OpenCV cannot work on, or memory running
        // out, ends the range, and its remaining pairs count as dissimilar.
        for (; next_pair <= e - 2; ++next_pair) {
            set_zero(similarity[static_cast<std::size_t>(next_pair)]);
        }
    }
}

void perform_matching(cv::BFMatcher& matcher,
                      const std::vector<cv::KeyPoint>& keypoints_first,
                      const std::vector<cv::KeyPoint>& keypoints_second,
                      const cv::Mat& descriptors_first,
                      const cv::Mat& descriptors_second,
                      std::vector<frame_similarity>& similarity,
                      int pair) {
    frame_similarity& record = similarity[static_cast<std::size_t>(pair)];
    match_fractions(
        matcher, keypoints_first, keypoints_second, descriptors_first, descriptors_second,
        [](float nearer, float other) { return nearer <= good_match_ratio_f * other; },
        record.match_fraction_first, record.match_fraction_second);
}

float check_similarity(const cv::Mat& descriptors_reference,
                       const cv::Mat& descriptors_current,
                       const std::vector<cv::KeyPoint>& keypoints_reference,
                       const std::vector<cv::KeyPoint>& keypoints_current,
                       const cv::Mat& histogram_reference,
                       const cv::Mat& histogram_current,
                       cv::BFMatcher& matcher) {
    const double correlation =
        cv::compareHist(histogram_current, histogram_reference, cv::HISTCMP_CORREL);
    const double distance =
        cv::compareHist(histogram_current, histogram_reference, cv::HISTCMP_BHATTACHARYYA);
    float fraction_reference = 0;
    float fraction_current = 0;
    // Here the ratio itself is formed in single precision and compared with the double 0.8, so
    // a ratio of exactly 4/5 is not good; two zero distances give no ratio and no good match.
    match_fractions(
        matcher, keypoints_reference, keypoints_current, descriptors_reference, descriptors_current,
        [](float nearer, float other) {
            return static_cast<double>(nearer / other) <= good_match_ratio;
        },
        fraction_reference, fraction_current);
    const double h = (1.0 - distance + correlation) / 2;
    const float fractions = (fraction_reference + fraction_current) / 2;
    return static_cast<float>(fractions * std::fabs(h * h * h));
}
