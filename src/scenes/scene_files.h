// The scene list file (one line of seven numbers per scene) and the scene subtitle file.
#pragma once

#include <string>
#include <vector>

#include "common/subtitles.h"

struct scene_line {  // one line of the scene list file; frames count from 1
    int first_frame;
    int last_frame;
    int frames[5];  // representative keyframes, or a one-shot scene's three keyframes, 0, 0
};

// The bytes of the scene list file: each scene's seven numbers separated by one blank, lines
// separated by a line feed, nothing after the last number (no scenes: the empty text).
std::string scene_list_text(const std::vector<scene_line>& scenes);

// The scene list path with its last four characters replaced by ".srt".
std::string scene_subtitle_path(const std::string& scene_list_path);

// The cues of the scenes: each runs from the scene's first to its last frame.
std::vector<subtitle_cue> scene_cues(const std::vector<scene_line>& scenes);

// Reads the scene list file back (the first two numbers of each line) and writes the scene
// subtitle file beside it, cues labelled "Scene". Returns false, after a line on standard error,
// when the subtitle file could not be written.
bool create_srt(std::string scene_list_path, float fps);
