/*
 * Writes scene keyframe images, reusing encoded images from an earlier pass where it can and
 * reading the remaining frames from the video. Reused images are queued first; the rest are sorted
 * by position for a single pass over the video. Both kinds carry their index in the caller's list
 * as rank, so a failure is reported in list order whichever way the image was produced.
 */
#include "keyframes/store_keyframes.h"

#include <algorithm>
#include <opencv2/core.hpp>

#include "common/naming.h"
#include "common/run_stop.h"
#include "keyframes/image_writer.h"
#include "video/frames_at.h"

std::string scene_image_name(const std::string& folder, int scene_number, int image_index) {
    return folder + "/scene" + int_to_str2(scene_number) + "_" + int_to_str2(image_index) + ".jpg";
}

bool store_keyframes(const video_source& video,
                     const std::vector<scene_keyframe>& keyframes,
                     std::string folder,
                     std::string* image,
                     std::string* cause,
                     const keyframes_read* read) {
    image_writer writer;
    // Images of a file that has changed since are not written, as no frame of it is read.
    const bool kept_usable = read != nullptr && video.unchanged();
    // Returns a pointer into read, which must stay alive and unchanged until the writer has
    // finished. An entry whose image is empty counts as absent, so that frame is read from the
    // video.
    const auto kept_image = [kept_usable, read](int position) -> const std::vector<uchar>* {
        if (!kept_usable) {
            return nullptr;
        }
        const auto found = read->at.find(position);
        return found == read->at.end() || found->second.image.empty() ? nullptr
                                                                      : &found->second.image;
    };
    // The others by position, and in list order where positions are equal.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < keyframes.size(); ++k) {
        const scene_keyframe& keyframe = keyframes[k];
        if (const std::vector<uchar>* kept = kept_image(keyframe.frame_number)) {
            writer.write_encoded(
                scene_image_name(folder, keyframe.scene_number, keyframe.image_index), *kept, k);
        } else {
            order.push_back(k);
        }
    }
    // Sorts indices and leaves the list alone: frame numbers 90, 10, 90 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return keyframes[a].frame_number < keyframes[b].frame_number;
    });
    std::vector<int> positions;
    for (const std::size_t k : order) {
        // Frame numbers here are already stream positions, so nothing is subtracted.
        positions.push_back(keyframes[k].frame_number);
    }
    frames_at(video, positions, pass_readers(video), [&](std::size_t i, cv::Mat frame) {
        stop_if_requested();
        if (frame.empty()) {
            return;  // no frame at that position: nothing to write
        }
        // i indexes the sorted positions, and order[i] leads back to the caller's entry, for both
        // the name and the rank.
        const scene_keyframe& keyframe = keyframes[order[i]];
        writer.write(scene_image_name(folder, keyframe.scene_number, keyframe.image_index), frame,
                     order[i]);
    });
    std::string failed_image;
    std::string failure;
    // This call also waits for all queued writes, so it must come before any result is returned.
    // Positions that gave no frame queued nothing and do not count as failures.
    if (!writer.first_failure(failed_image, failure)) {
        return true;
    }
    // Either output may be null, and both are left as they were on success.
    if (image != nullptr) {
        *image = failed_image;
    }
    if (cause != nullptr) {
        *cause = failure;
    }
    return false;
}
