// The scene stage: groups consecutive shots into scenes by a randomised vote over many linkings,
// and writes the scene list file, the scene subtitle file and, on request, the scene keyframes.
#pragma once

#include <opencv2/core.hpp>
#include <string>

// Returns 0, or -4 when an output could not be written (its other outputs are still written).
int FSTG(std::string video_path, const cv::Mat& descriptors, bool kf_scene);
