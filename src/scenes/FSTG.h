// The scene stage: groups consecutive shots into scenes by a randomised vote over many linkings,
// and writes the scene list file, the scene subtitle file and, on request, the scene keyframes.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/text_matrix.h"
#include "scenes/hist_extraction.h"
#include "video/video_source.h"

// Returns 0, or -4 when an output could not be written (its other outputs are still written).
int FSTG(std::string video_path, const cv::Mat& descriptors, bool kf_scene);

// The same on a video the run has opened, whose reads work from its timeline. With `shots_list`,
// the bytes the shot stage wrote, a shots list file that holds anything else is named on
// standard error and gives -5, with nothing written.
int FSTG(const video_source& video,
         const cv::Mat& descriptors,
         bool kf_scene,
         const std::string* shots_list = nullptr,
         const keyframes_read* read = nullptr);

// Runs the 10000 iterations over shots 0..N-1 and returns, per shot, the number of iterations in
// which a scene began at it. Each iteration draws two values from rand, the window first.
std::vector<int> count_break_votes(const std::vector<shot_row>& shot_table,
                                   const cv::Mat& descriptors,
                                   int N);

// The shots (2..N-2) at which the final scenes begin, from the votes of shots 0..N-1: a shot
// needs more than 1900 votes with fewer than 1900 before it, or more than 2900; none follows a
// shot of more than 2900 votes that itself follows one of more than 1900.
std::vector<int> scene_boundaries(const std::vector<int>& break_votes, int N);

struct scene_plan {   // one scene of the scene list, before its frames are chosen
    int first_shot;   // the shots whose keyframes represent the scene: first_shot..last_shot,
    int last_shot;    // a scene of one shot when equal (0-based shot indices)
    int first_frame;  // frames count from 1
    int last_frame;
};

// The scenes of a shots list of R rows cut at the boundaries. The first scene starts at frame 1
// and the last ends at frame_count; a list of one row gives that shot's own frames. The last two
// rows never represent the final scene, and a final scene with fewer than two candidate shots
// is represented by one shot.
std::vector<scene_plan> plan_scenes(const std::vector<shot_row>& shot_table,
                                    const std::vector<int>& boundaries,
                                    int frame_count);
