// The two measures by which the scene vote links shots: how many frames lie between two shots,
// and how unlike their keyframes look. Shots are 0-based indices into the shots list.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "common/text_matrix.h"

// Frames strictly between the earlier shot's last frame and the later shot's first frame. The
// frame numbers are subtracted in float, the 1 in double.
double shot_gap(const std::vector<shot_row>& shot_table, int later, int earlier);

// The smallest Euclidean distance between a keyframe descriptor of shot a and one of shot b over
// the nine pairings (descriptor rows 3s..3s+2, CV_32F, 144 columns), each sum of squares in
// float in column order; 10000 when no pairing gives less.
float estimate_shot_distance(const cv::Mat& descriptors, int a, int b);
