// Frame-pair similarity: a frame_similarity record per pair of consecutive frames from
// hue-saturation histograms and ORB matches, and the drops caused by one odd frame.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <string>
#include <vector>

#include "common/task_pool.h"
#include "shots/shot_records.h"
#include "video/video_source.h"

// The detector settings shared by the frame-pair analysis and the verification.
cv::Ptr<cv::ORB> create_orb_detector();

// cv::resize by the factors (bilinear), except that a side the factors would shrink to nothing
// keeps one pixel, where OpenCV refuses to make an empty image.
void scale_frame(const cv::Mat& frame, cv::Mat& scaled, double fx, double fy);

// The ORB keypoints and descriptors of a grey frame. A frame with a side of one pixel has none, as
// a blank frame has none: the detector's pyramid refuses it.
void detect_keypoints(cv::ORB& detector,
                      const cv::Mat& grey,
                      std::vector<cv::KeyPoint>& keypoints,
                      cv::Mat& descriptors);

// Normalised 50 x 60 hue-saturation histogram of an HSV frame (min-max to 0..1).
void hue_saturation_histogram(const cv::Mat& hsv, cv::Mat& histogram);

// analyse_range over [s, e) on as many pool threads as this process may use, for the tests that
// drive one range of frames. The frames before s are decoded and discarded, never sought. Appends
// to transient_pairs the pairs whose drop of similarity was one odd frame.
void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              std::string video_path,
              bool resize,
              double scale);

struct working_scale {
    bool resize;   // true when frames are analysed reduced
    double scale;  // factor for both dimensions, reduced_width / width when resize, else 1.0
};

// Frames wider than max_analysed_width are analysed reduced_width pixels wide.
working_scale decide_working_scale(double width);

// Fills pairs s..e-2 of similarity from the frames at positions s..e-1 of one sequential decode:
// the first decoded frame is analysed at its decoded size, the others as `resize` and `scale`
// say. The frames are analysed and the pairs measured on a pool of `threads` threads (fewer for
// very large frames, to bound memory; 0: the calling thread does all) and taken back in decode
// order, where the transient check runs, so no result depends on the pool. Keeps the decode's
// timeline in `video`.
void analyse_range(video_source& video,
                   int s,
                   int e,
                   bool resize,
                   double scale,
                   std::vector<frame_similarity>& similarity,
                   std::vector<int>& transient_pairs,
                   int threads);

// The shot stage's analysis: every pair of the video's frames 1..frame_count(), as one range
// over the whole video, so that the results are the same on every machine. The records grow
// with the frames decoded; a file that ends early lowers the video's frame count to where it
// ended.
void analyse_frame_pairs(video_source& video,
                         const working_scale& working,
                         std::vector<frame_similarity>& similarity,
                         std::vector<int>& transient_pairs);

// Sets fields 2 and 3 of similarity[pair] from the good ORB matches between two frames.
void perform_matching(const std::vector<cv::KeyPoint>& keypoints_first,
                      const std::vector<cv::KeyPoint>& keypoints_second,
                      const cv::Mat& descriptors_first,
                      const cv::Mat& descriptors_second,
                      std::vector<frame_similarity>& similarity,
                      int pair);

// The combined similarity of a reference frame and the current frame.
float check_similarity(const cv::Mat& descriptors_reference,
                       const cv::Mat& descriptors_current,
                       const std::vector<cv::KeyPoint>& keypoints_reference,
                       const std::vector<cv::KeyPoint>& keypoints_current,
                       const cv::Mat& histogram_reference,
                       const cv::Mat& histogram_current);
