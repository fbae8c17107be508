// The per-candidate rules of the gradual verification, apart from threads and decoding: which
// candidates are examined, which windows go to the dissolve and wipe tests, what each outcome
// writes, and the movement test that drops a candidate whose two ends still look alike.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "shots/detector_frames.h"
#include "shots/orb_features.h"
#include "shots/shot_records.h"

// The three video tests a candidate can go through; first and last are 0-based stream positions.
struct candidate_tests {
    std::function<float(int first, int last)> dissolve;   // score of positions first..last-1
    std::function<bool(int first, int last)> wipe;        // wipe in positions first..last-1
    std::function<bool(int first, int last)> ends_alike;  // frames at first and last look alike
};

// Examines the candidate centred at pair index `pair` and writes fields 5..8 of its entry. A
// candidate skipped for its score, for lying near the end of an abrupt shot, or for a negative
// span is left untouched.
void verify_candidate(gradual_profile& entry,
                      int pair,
                      const std::vector<cut_record>& cuts,
                      int n_cut,
                      const candidate_tests& tests);

// Similarity of two decoded BGR frames: the mean of the two ORB match fractions times the
// hue-saturation histogram term (taken once). 0 when the second frame has no descriptors.
float ends_similarity(const cv::Mat& first_frame,
                      const cv::Mat& last_frame,
                      bool resize,
                      float fx,
                      float fy,
                      orb_features& detector);

// Takes the frames at positions first and last (scaled as the cache's movement frames are) and
// tells whether they still look alike (similarity at least 0.05). False when either frame cannot
// be read or measured.
bool ends_still_alike(frame_cache& frames, int first, int last, orb_features& detector);
