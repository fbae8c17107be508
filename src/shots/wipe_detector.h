// Wipe test of a run of frames: a slanted streak in the temporal derivative of the diagonal
// space-time slice.
#pragma once

#include <opencv2/core.hpp>

#include "common/video.h"

// Reads the last - first frames from position first; true when a wipe line was found.
bool wipe_detector(frame_reader& capture, int first, int last);

// The temporal derivative of a slice (rows are frames) and its mean over the slice's pixel count.
cv::Mat time_deriv(const cv::Mat& slice, float& mean_out);

// floor(x + 0.5). In a namespace of its own: a global round(float) would clash with <cmath>.
namespace wipe {
float round(float x);
}
