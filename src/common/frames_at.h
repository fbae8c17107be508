// The frames a stage needs at known positions, from one forward pass: the only way the stages
// after the shot analysis reach frames, so that the video input can provide it in one place.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/video.h"

// Hands `take(i, frame)` the frame at 0-based stream position positions[i], for every i in order,
// each exactly the frame a sequential decode gives there; the frame is its own buffer, which
// `take` may keep, and empty where no frame lies. The positions must not decrease: one reader
// passes over them forward (seeking where that pays), and a repeated position is not decoded
// again. `timeline`, when given, is what a sequential decode of the video saw.
void frames_at(const std::string& video_path,
               const video_timeline* timeline,
               const std::vector<int>& positions,
               const std::function<void(std::size_t, cv::Mat)>& take);
