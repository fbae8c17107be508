// Frame-pair similarity: a frame_similarity record per pair of consecutive frames from
// hue-saturation histograms and ORB matches, and the drops caused by one odd frame.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/task_pool.h"
#include "shots/shot_records.h"
#include "video/video_source.h"

// analyse_range over [s, e) on the pool a run uses (half the processors and one more), for the
// tests that drive one range of frames. The frames before s are decoded and discarded, never
// sought. Appends to transient_pairs the pairs whose drop of similarity was one odd frame.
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
