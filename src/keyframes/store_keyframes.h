// The scene keyframe images: <folder>/scene<S>_<I>.jpg.
#pragma once

#include <string>
#include <vector>

#include "scenes/hist_extraction.h"
#include "video/video_source.h"

// The image name of image image_index of scene scene_number (both from 1) in the folder.
std::string scene_image_name(const std::string& folder, int scene_number, int image_index);

struct scene_keyframe {  // one image to write
    int frame_number;    // used directly as the 0-based stream position
    int scene_number;    // from 1
    int image_index;     // from 1
};

// Writes the image of every keyframe whose position holds a frame, from one forward pass over
// the positions in order, the images encoded on a pool; the images' names must differ. An image
// that `read` holds for the position is written as it is, without reading the frame. Returns
// false when an image could not be written; the first such in the list's order is then in *image
// and its cause in *cause, when given. Nothing is printed: the caller reports once per folder.
// The reads work from the video's timeline.
bool store_keyframes(const video_source& video,
                     const std::vector<scene_keyframe>& keyframes,
                     std::string folder,
                     std::string* image = nullptr,
                     std::string* cause = nullptr,
                     const keyframes_read* read = nullptr);
