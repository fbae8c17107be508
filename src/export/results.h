// A video's result files read back for export: the shots list (with transition types when it
// has them), the scene list when there is one, and the facts of the video itself.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/video_facts.h"
#include "shots/shot_records.h"

// "cut", "dissolve", "wipe", "end" or "unknown" (a list without its type column).
const char* transition_name(transition type);

struct shot_entry {
    int number = 0;  // from 1
    int scene = 0;   // from 1; 0 without a scene list
    int first = 0;   // frames from 1, both ends included
    int last = 0;
    std::array<int, 3> keyframes{};  // frame numbers as the shots list gives them
    transition ends_with = transition::unknown;
};

struct scene_entry {
    int number = 0;  // from 1
    int first = 0;   // frames from 1, both ends included
    int last = 0;
    int first_shot = 0;  // shot numbers from 1
    int last_shot = 0;
    // The numbers of the scene list: five, or a one-shot scene's three. The scene keyframe
    // images show the frame after each number.
    std::vector<int> keyframes;
};

struct export_results {
    std::string video_path;
    std::string name;  // the video's file name less its extension: the stem of every export
    video_facts video;
    bool has_types = false;
    bool has_scenes = false;
    std::string scenes_path;  // where the scene list is (or would be)
    std::vector<shot_entry> shots;
    std::vector<scene_entry> scenes;
};

// A chapter, cue or piece: shot or scene `number`, frames first..last from 1, both included.
struct span {
    int number;
    int first;
    int last;
};

// The shots, or with scenes the scenes, as spans.
std::vector<span> spans_of(const export_results& results, bool scenes);

// A result file that is missing or malformed; what() names the file and, when there is one, the
// line ("clip_shots.txt:3: ...").
class results_error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
};

// A video that cannot be opened or has no usable frame rate or frame count.
class video_error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
};

// The last component of a path: a file's name without its folders.
std::string file_name_of(const std::string& path);

// The shots list of the text (file_name for the messages) against a video of frame_count frames.
std::vector<shot_entry> parse_shots_list(const std::string& text,
                                         const std::string& file_name,
                                         int frame_count,
                                         bool& has_types);

// The scene list of the text; the shots get their scene numbers.
std::vector<scene_entry> parse_scene_list(const std::string& text,
                                          const std::string& file_name,
                                          std::vector<shot_entry>& shots,
                                          int frame_count);

// Everything beside the video at path: `<base>_shots.txt` (required) and `<base>_scenes.txt`
// (when present), checked against the video; with stamps, the time of every frame too.
// Without `scenes` a scene list beside the video is left out (it may be an earlier run's).
export_results read_results(const std::string& video_path, bool stamps, bool scenes = true);
