// The shot stage: probes the video, measures every frame pair, finds cuts
// and gradual transitions, and writes the shot files and, on request, the shot keyframes.
#pragma once

#include <string>

#include "common/video.h"
#include "scenes/hist_extraction.h"

// Returns 0 on success, -3 when the video cannot be loaded, -4 when an output could not be
// written (its other outputs are still written). Leaves in `timeline`, unless it is null, the
// time stamps of the stage's decode, the frame count it worked with and the frame size, for the
// later reads of the same video. With kf_shot and `descriptors`, the keyframe pass also leaves
// there the scene stage's descriptor rows of the shots (see hist_extraction).
int shot_segmentation(std::string video_path,
                      bool kf_shot,
                      int kf_num,
                      std::string kf_path,
                      bool trans_type,
                      video_timeline* timeline = nullptr,
                      keyframe_descriptors* descriptors = nullptr);
