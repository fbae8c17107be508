// One scene keyframe image: <folder>/scene<S>_<I>.jpg.
#pragma once

#include <string>

#include "common/video.h"

// Writes the frame at position frame_number (used directly as the 0-based position) when there is
// one. Returns false only when a frame was read but its image could not be written.
bool store_keyframes(frame_reader& capture,
                     int frame_number,
                     std::string folder,
                     int scene_number,
                     int image_index);
