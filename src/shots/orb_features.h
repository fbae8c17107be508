// ORB keypoints and descriptors of a grey frame, bit for bit those of OpenCV 4.6's cv::ORB with
// the shot stage's settings, in about half its time. It exists because ORB is the largest part
// of the analysis of a frame, and cv::ORB redoes at every call what frames of one size share:
// its tables, the pyramid's buffer and resize weights, the blur kernel. Here those live as long
// as the object; FAST runs only where corners are kept and the blur only on the rows the
// descriptor tests read; FAST, the resize, the Harris sums, orientations and test points run on
// SIMD integer (for the test points, float) arithmetic in OpenCV's own order and rounding; the
// ranking, the blur and the borders are OpenCV's own calls, so the results agree wherever
// OpenCV runs.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

// The detector settings of the shot stage (OpenCV's cv::ORB::create arguments).
struct orb_settings {
    static constexpr int max_features = 400;
    static constexpr float pyramid_scale = 1.2f;
    static constexpr int pyramid_levels = 8;
    // Pixels left out at the borders, as large as the patch.
    static constexpr int edge_threshold = 31;
    static constexpr int first_level = 0;
    static constexpr int points_per_descriptor_test = 2;  // WTA_K: plain binary tests
    static constexpr int patch_size = 31;
    static constexpr int fast_threshold = 20;
    static constexpr int descriptor_bytes = 32;
};

// The weights of the bilinear reduction of one pyramid level to the next.
struct level_resize {
    struct tap {
        int source;             // the first of the two source pixels
        unsigned short first;   // its weight, of 256
        unsigned short second;  // the next pixel's weight
    };
    bool own = false;  // false: cv::resize itself (a copy, a halving, a tiny source)
    std::vector<int> column_sources;
    std::vector<short> column_weights;  // two per output column
    std::vector<tap> rows;
};

// One thread's detector: it keeps its pyramid buffer and keypoint lists between calls.
class orb_features {
   public:
    orb_features();

    // What cv::ORB::detectAndCompute(grey, noArray(), keypoints, descriptors) gives for a
    // non-empty 8-bit one-channel frame: keypoints by pyramid level, descriptors one row (32
    // bytes) per keypoint, released when there are no keypoints.
    void detect_and_compute(const cv::Mat& grey,
                            std::vector<cv::KeyPoint>& keypoints,
                            cv::Mat& descriptors);

   private:
    void build_pyramid(const cv::Mat& grey);
    void find_keypoints(std::vector<cv::KeyPoint>& keypoints);
    void blur_sampled_rows(const std::vector<cv::KeyPoint>& keypoints);
    void compute_descriptors(const std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors);

    // Fixed by the settings.
    std::vector<float> level_scale_;       // 1.2^level, as float
    std::vector<int> features_per_level_;  // the share of max_features of each level
    std::vector<short> angle_weights_;     // per row of the circular patch: u inside it, else 0
    std::vector<short> angle_inside_;      // per row of the circular patch: 1 inside it, else 0
    std::vector<float> pattern_x_;         // the 512 points of the 256 tests
    std::vector<float> pattern_y_;
    int pattern_reach_ = 0;  // pixels from the centre to the furthest rotated test point
    cv::Mat blur_kernel_;

    // Per frame, reused.
    cv::Size frame_size_;
    std::vector<cv::Rect> layers_;  // each level inside the pyramid buffer
    cv::Mat pyramid_;
    std::vector<level_resize> resizes_;  // per level, from the level before
    std::vector<unsigned short> blended_;
    cv::Mat blurred_;                  // the levels blurred, where descriptors sample them
    std::vector<uchar> sampled_rows_;  // of one level
    cv::Mat fast_scores_;
    std::vector<int> fast_circle_;
    std::vector<cv::KeyPoint> level_keypoints_;
    std::vector<cv::KeyPoint> candidates_;
    std::vector<int> level_counts_;
    std::vector<int> sample_offsets_;
};
