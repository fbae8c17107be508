// The shot stage: probes the video, measures every frame pair, finds cuts
// and gradual transitions, and writes the shot files and, on request, the shot keyframes.
#pragma once

#include <string>
#include <vector>

#include "common/video.h"
#include "shots/shot_records.h"

// Returns 0 on success, -3 when the video cannot be loaded, -4 when an output could not be
// written (its other outputs are still written). Leaves in `timeline`, unless it is null, the
// time stamps of the stage's decode, the frame count it worked with and the frame size, for the
// later reads of the same video, and in `shots_list`, unless it is null, the bytes of the shots
// list file it wrote, for the scene stage to check what it reads back. Hands the measures of
// every pair over to `similarity_out` unless it is null, instead of releasing them.
int shot_segmentation(std::string video_path,
                      bool kf_shot,
                      int kf_num,
                      std::string kf_path,
                      bool trans_type,
                      video_timeline* timeline = nullptr,
                      std::string* shots_list = nullptr,
                      std::vector<frame_similarity>* similarity_out = nullptr);
