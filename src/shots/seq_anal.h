// Frame-pair similarity: one worker per range of frames fills a frame_similarity record per pair
// from hue-saturation histograms and ORB matches, and reports drops caused by one odd frame.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <string>
#include <vector>

#include "shots/shot_records.h"

// The detector and matcher settings shared by the frame-pair analysis and the verification.
cv::Ptr<cv::ORB> create_orb_detector();
cv::BFMatcher create_matcher();

// Normalised 50 x 60 hue-saturation histogram of an HSV frame (min-max to 0..1).
void hue_saturation_histogram(const cv::Mat& hsv, cv::Mat& histogram);

// Fills pairs s..e-2 of similarity from the frames at positions s..e-1; the range's frames are
// reached by decoding from the start, never by seeking. Appends to transient_pairs (under the
// stage's one critical section) the pairs whose drop of similarity was one odd frame.
// A decoding thread and helper threads of its own, as many as analysis_helpers gives for the
// enclosing team on this machine's processors, analyse the frames with the calling thread.
void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              std::string video_path,
              bool resize,
              double scale);

// The same with a chosen number of helper threads, whose priority and the decoder's are lowered
// by `yield` (a nice increment, 0 for none). The results depend on neither.
void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              const std::string& video_path,
              bool resize,
              double scale,
              int helpers,
              int yield);

// Helper threads for each of `workers` workers sharing `cores` processors: 1 to 6.
int analysis_helpers(int workers, int cores);

// Sets fields 2 and 3 of similarity[pair] from the good ORB matches between two frames.
void perform_matching(cv::BFMatcher& matcher,
                      const std::vector<cv::KeyPoint>& keypoints_first,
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
                       const cv::Mat& histogram_current,
                       cv::BFMatcher& matcher);
