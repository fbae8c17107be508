// Wipe test of a run of frames: a slanted streak in the temporal derivative of the diagonal
// space-time slice.
#pragma once

#include <opencv2/core.hpp>

#include "shots/detector_frames.h"

// Whether the last - first frames from position first, taken from the thread's cache, show a
// wipe line.
bool wipe_detector(frame_cache& frames, int first, int last);

// The temporal derivative of a slice (rows are frames) and its mean over the slice's pixel count.
cv::Mat time_deriv(const cv::Mat& slice, float& mean_out);

// floor(x + 0.5). In a namespace of its own: a global round(float) would clash with <cmath>.
namespace wipe {
float round(float x);
}

// The wipe decision on a filled slice (8-bit, one row per frame) of a video whose scaled height
// is scaled_height: threshold of the derivative, enlarged mask, line search.
bool slice_shows_wipe(const cv::Mat& slice, int scaled_height);

// Whether a line segment (x1, y1, x2, y2), x along the diagonal and y along time, has the slope
// of a wipe; a vertical segment never has.
bool is_wipe_segment(const cv::Vec4i& segment);
