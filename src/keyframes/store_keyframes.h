// One scene keyframe image: <folder>/scene<S>_<I>.jpg.
#pragma once

#include <string>

#include "video/frame_reader.h"

// The image name of image image_index of scene scene_number (both from 1) in the folder.
std::string scene_image_name(const std::string& folder, int scene_number, int image_index);

// Writes the frame at position frame_number (used directly as the 0-based position) when there is
// one. Returns false only when a frame was read but its image could not be written; the cause is
// then in *cause when cause is given. Nothing is printed: the caller reports once per folder.
bool store_keyframes(frame_reader& capture,
                     int frame_number,
                     std::string folder,
                     int scene_number,
                     int image_index,
                     std::string* cause = nullptr);
