// Verification of gradual candidates against the video: each candidate is typed as a dissolve (1)
// or a wipe (2), or rejected (score 0, span -1..-1), also when its two ends still look alike
// (movement inside one shot). Candidates whose frames overlap are verified together, in order;
// such groups run in parallel, as many as the readers' memory allows.
#pragma once

#include <string>
#include <vector>

#include "shots/shot_records.h"
#include "video/video_source.h"

void check_for_movement(std::vector<gradual_profile>& profile,
                        const std::vector<cut_record>& cuts,
                        int frame_count,
                        std::string video_path,
                        bool resize,
                        float fx,
                        float fy,
                        int n_cut);

// The same on a video the run has opened, whose reads work from its timeline.
void check_for_movement(std::vector<gradual_profile>& profile,
                        const std::vector<cut_record>& cuts,
                        int frame_count,
                        const video_source& video,
                        bool resize,
                        float fx,
                        float fy,
                        int n_cut);
