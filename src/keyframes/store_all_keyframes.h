// Shot keyframe images: shot<N>_<K>.jpg for the three keyframes of every shot.
#pragma once

#include <string>
#include <vector>

#include "scenes/hist_extraction.h"
#include "shots/shot_records.h"
#include "video/video_source.h"

// Writes the images into the shot keyframe folder. Returns true when a keyframe of the last shot
// gave no frame. write_failed is set when the folder or an image could not be written (named once
// per folder on standard error).
bool store_all_keyframes(std::string video_path,
                         const std::vector<shot_record>& shots,
                         int shot_count,
                         std::string kf_path,
                         bool& write_failed);

// The same on a video the run has opened, whose reads work from its timeline. With `read`, the
// same forward pass also fills in the scene stage's descriptor rows of these shots
// (descriptor_positions), and where it keeps images their images, so that stage reads none of
// those frames again.
bool store_all_keyframes(const video_source& video,
                         const std::vector<shot_record>& shots,
                         int shot_count,
                         std::string kf_path,
                         bool& write_failed,
                         keyframes_read* read = nullptr);
