// The shot stage: probes the video, measures every frame pair, finds cuts
// and gradual transitions, and writes the shot files and, on request, the shot keyframes.
#pragma once

#include <string>

#include "video/video_source.h"

// Returns 0 on success, -3 when the video cannot be loaded, -4 when an output could not be
// written (its other outputs are still written). Keeps in `video` the timeline of the stage's
// decode, for the later reads of the same video.
int shot_segmentation(
    video_source& video, bool kf_shot, int kf_num, std::string kf_path, bool trans_type);

// The same on the video at video_path, probed here.
int shot_segmentation(
    std::string video_path, bool kf_shot, int kf_num, std::string kf_path, bool trans_type);
