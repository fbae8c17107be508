// Fixtures of the exporter's tests: videos made by ffmpeg, read back by ffprobe, and results
// built by hand.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "export/formats.h"

// ffprobe's standard output for the arguments (after "-v error").
std::string probe(const std::vector<std::string>& arguments);

// The frames ffprobe decodes in the first video stream.
int frames_in(const std::string& path);

// A lavfi test picture of 160x120 (`size` otherwise) for `frames` frames at `rate`, with a sine
// tone as long when `audio` names its codec; `codec` gives the video codec and its settings.
void make_video(const std::string& path,
                int frames,
                const std::string& rate,
                const std::vector<std::string>& codec,
                const std::string& audio = "",
                const std::string& size = "160x120");

extern const std::vector<std::string> h264;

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
