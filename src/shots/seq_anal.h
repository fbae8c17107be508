// Frame-pair similarity: over each range of frames, a frame_similarity record per pair from
// hue-saturation histograms and ORB matches, and the drops caused by one odd frame.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <string>
#include <vector>

#include "common/task_pool.h"
#include "common/video.h"
#include "shots/shot_records.h"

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

// Fills pairs s..e-2 of similarity from the frames at positions s..e-1; the range's frames are
// reached by decoding from the start, never by seeking. Appends to transient_pairs the pairs whose
// drop of similarity was one odd frame.
void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              std::string video_path,
              bool resize,
              double scale);

// The same for every range (contiguous, in increasing order) from one sequential decode of the
// video: each range gets the frames its own capture would decode, its first decoded frame is
// analysed at its decoded size, and no pair joins two ranges. The frames are analysed and the
// pairs measured on a pool of as many threads as this process may use (fewer for very large
// frames, to bound memory), the transient check runs
// in decode order, and the results depend on the ranges only. Records the decode's time stamps
// in `timeline` unless it is null. `threads` sizes the pool (0: the calling thread does all).
void analyse_ranges(const std::string& video_path,
                    const std::vector<frame_range>& ranges,
                    bool resize,
                    double scale,
                    std::vector<frame_similarity>& similarity,
                    std::vector<int>& transient_pairs,
                    video_timeline* timeline,
                    int threads = usable_cpus());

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
