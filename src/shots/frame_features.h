// The features of one frame that the shot stage compares: ORB keypoints, the hue-saturation
// histogram, the working scale of a frame, and the matching of two frames' keypoints.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "shots/orb_features.h"
#include "shots/shot_records.h"

// cv::resize by the factors (bilinear), except that a side the factors would shrink to nothing
// keeps one pixel, where OpenCV refuses to make an empty image.
void scale_frame(const cv::Mat& frame, cv::Mat& scaled, double fx, double fy);

// The ORB keypoints and descriptors of a grey frame. A frame with a side of one pixel has none, as
// a blank frame has none: the detector's pyramid refuses it.
void detect_keypoints(orb_features& detector,
                      const cv::Mat& grey,
                      std::vector<cv::KeyPoint>& keypoints,
                      cv::Mat& descriptors);

// Normalised 50 x 60 hue-saturation histogram of an HSV frame (min-max to 0..1).
void hue_saturation_histogram(const cv::Mat& hsv, cv::Mat& histogram);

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
