// The shot stage: probes the video, measures every frame pair, finds cuts and gradual
// transitions, and writes the shot files and, on request, the shot keyframes.
#pragma once

#include <string>
#include <vector>

#include "shots/shot_records.h"
#include "video/video_source.h"

// Returns 0 on success, -3 when the video cannot be loaded, -4 when an output could not be
// written (its other outputs are still written). Keeps in `video` the timeline of the stage's
// decode, for the later reads of the same video. Leaves in `shots_list`, unless it is null, the
// bytes of the shots list file it wrote, for the scene stage to check what it reads back, and
// hands the measures of every pair over to `similarity_out` unless it is null, instead of
// releasing them.
int shot_segmentation(video_source& video,
                      bool kf_shot,
                      int kf_num,
                      std::string kf_path,
                      bool trans_type,
                      std::string* shots_list = nullptr,
                      std::vector<frame_similarity>* similarity_out = nullptr);

// The same on the video at video_path, probed here.
int shot_segmentation(
    std::string video_path, bool kf_shot, int kf_num, std::string kf_path, bool trans_type);
