// Fixtures of the exporter's tests: results built by hand and the settings of a split.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/formats.h"
#include "support/synthetic_video.h"

split_settings split_with(bool per_scene, bool stream_copy, std::size_t pieces_per_run = 4000);

// A shot as a test plans it: frames first..last from 1, both included.
struct planned_shot {
    int first;
    int last;
    transition ends_with = transition::unknown;
    std::vector<int> keyframes = {};  // three; none: as planned_results::keyframes says
};

// A scene of shots first_shot..last_shot (numbers from 1) with the keyframes of its list.
struct planned_scene {
    int first_shot;
    int last_shot;
    std::vector<int> keyframes = {};
};

// Where the keyframes of a shot planned without them lie, for a shot of frames f..l.
enum class planned_keyframes {
    first,           // f, f, f
    first_and_last,  // f, f, l
    quarters,        // a quarter, half and three quarters of its frames in
};

struct planned_results {
    std::string video_path = "/videos/clip.avi";
    std::string name;  // "": the stem of video_path
    frame_rate rate = {25, 1};
    int frame_count = 0;  // 0: the last shot's last frame
    int width = 160;
    int height = 120;
    bool has_audio = false;
    // Unset: whether some shot ends with a known transition (the last one's end counts).
    std::optional<bool> has_types;
    planned_keyframes keyframes = planned_keyframes::first;
    std::vector<planned_shot> shots;
    std::vector<planned_scene> scenes;  // none: no scene list
};

// The results of the plan, each field as read_results fills it.
export_results results_of(const planned_results& planned);

struct shot_length {
    int frames;
    transition ends_with;
};

// Shots of these lengths laid end to end from frame 1.
std::vector<planned_shot> end_to_end(const std::vector<shot_length>& lengths);

// Scenes of that many shots each, in order from the first shot.
std::vector<planned_scene> scenes_of(const std::vector<int>& shot_counts);

// Results of a 160x120 video at path with the shots (keyframes at their first frames) and, when
// `scene_shots` is not empty, scenes of that many shots each.
export_results results_of(const std::string& path,
                          frame_rate rate,
                          int frame_count,
                          const std::vector<planned_shot>& shots,
                          const std::vector<int>& scene_shots = {});

// Four shots of 29, 1, 22 and 23 frames at 25 fps, in two scenes.
std::vector<planned_shot> four_shots();

// Seconds of the first audio stream, 0 without one; Matroska gives them only as a tag.
double audio_seconds(const std::string& path);

// "<prefix>0001.<ext>" to the count.
std::set<std::string> piece_names(const std::string& prefix, int count, const std::string& ext);
