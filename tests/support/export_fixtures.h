// Fixtures of the exporter's tests: results built by hand and the settings of a split.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "export/formats.h"
#include "support/synthetic_video.h"

split_settings split_with(bool per_scene, bool stream_copy, std::size_t pieces_per_run = 4000);

struct shot_row {
    int first;
    int last;
    transition ends_with;
};

// Results of a video at path with the shots and, when `scene_shots` is not empty, scenes of that
// many shots each.
export_results results_of(const std::string& path,
                          frame_rate rate,
                          int frame_count,
                          const std::vector<shot_row>& shots,
                          const std::vector<int>& scene_shots = {});

// Four shots of 29, 1, 22 and 23 frames at 25 fps, in two scenes.
std::vector<shot_row> four_shots();

// Seconds of the first audio stream, 0 without one; Matroska gives them only as a tag.
double audio_seconds(const std::string& path);

// "<prefix>0001.<ext>" to the count.
std::set<std::string> piece_names(const std::string& prefix, int count, const std::string& ext);
