// The shot stage: probes the video, measures every frame pair, finds cuts and gradual
// transitions, and writes the shot files and, on request, the shot keyframes.
#pragma once

#include <string>
#include <vector>

#include "scenes/hist_extraction.h"
#include "shots/shot_records.h"
#include "video/video_source.h"

// What the shot stage leaves for the rest of the run, each only where asked for.
struct shot_stage_outputs {
    // The bytes of the shots list file it wrote, for the scene stage to check what it reads back.
    std::string* shots_list = nullptr;
    // The measures of every pair, handed over instead of released.
    std::vector<frame_similarity>* similarity = nullptr;
    // With kf_shot, what the keyframe pass reads for the scene stage (see hist_extraction).
    keyframes_read* keyframes = nullptr;
};

// Returns 0 on success, -3 when the video cannot be loaded, -4 when an output could not be
// written (its other outputs are still written). Keeps in `video` the timeline of the stage's
// decode, for the later reads of the same video.
int shot_segmentation(video_source& video,
                      bool kf_shot,
                      int kf_num,
                      std::string kf_path,
                      bool trans_type,
                      const shot_stage_outputs& outputs = {});

// The same on the video at video_path, probed here.
int shot_segmentation(
    std::string video_path, bool kf_shot, int kf_num, std::string kf_path, bool trans_type);
