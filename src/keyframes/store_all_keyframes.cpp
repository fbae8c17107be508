#include "keyframes/store_all_keyframes.h"

#include <algorithm>
#include <array>
#include <opencv2/core.hpp>

#include "common/console.h"
#include "common/naming.h"
#include "common/output_file.h"
#include "common/run_stop.h"
#include "keyframes/image_writer.h"
#include "video/frames_at.h"

namespace {

// What the pass reads: the shot keyframe images, then the descriptor rows, each by position.
struct wanted_frame {
    int position;
    int image;  // shot * keyframes_per_shot + k, or -1 for a descriptor row
};

}  // namespace

bool store_all_keyframes(std::string video_path,
                         const std::vector<shot_record>& shots,
                         int shot_count,
                         std::string kf_path,
                         bool& write_failed) {
    const video_source video(video_path);
    return store_all_keyframes(video, shots, shot_count, kf_path, write_failed);
}

bool store_all_keyframes(const video_source& video,
                         const std::vector<shot_record>& shots,
                         int shot_count,
                         std::string kf_path,
                         bool& write_failed,
                         keyframes_read* read) {
    const std::string folder = shot_keyframe_folder(video.path(), kf_path);
    // Missing folders above are made only under kf_path: beside the video, a missing directory
    // means the video path itself is wrong.
    const bool folder_made = make_folder(folder, /*parents=*/!kf_path.empty());
    if (!folder_made) {
        write_failed = true;  // make_folder has named the folder; its images are not reported again
    }

    const int count = std::clamp(shot_count, 0, static_cast<int>(shots.size()));
    std::vector<wanted_frame> wanted;
    for (int s = 0; s < count; ++s) {
        const shot_record& shot = shots[static_cast<std::size_t>(s)];
        const std::array<int, keyframes_per_shot> frames = {shot.keyframe_1, shot.keyframe_2,
                                                            shot.keyframe_3};
        for (int k = 0; k < keyframes_per_shot; ++k) {
            // Frame numbers count from 1, stream positions from 0.
            wanted.push_back({frames[k] - 1, s * keyframes_per_shot + k});
        }
    }
    if (read != nullptr) {
        for (const int position : descriptor_positions(shots, count)) {
            // Made once per position, before the pass, so the tasks only fill their own entries.
            if (read->at.emplace(position, keyframe_read()).second) {
                wanted.push_back({position, -1});
            }
        }
    }
    std::stable_sort(
        wanted.begin(), wanted.end(),
        [](const wanted_frame& a, const wanted_frame& b) { return a.position < b.position; });
    std::vector<int> positions(wanted.size());
    std::transform(wanted.begin(), wanted.end(), positions.begin(),
                   [](const wanted_frame& w) { return w.position; });

    // A shot's images are written once its three frames are read, all of them or none.
    std::vector<std::array<cv::Mat, keyframes_per_shot>> pictures(static_cast<std::size_t>(count));
    std::vector<int> frames_left(static_cast<std::size_t>(count), keyframes_per_shot);
    std::vector<char> shot_failed(static_cast<std::size_t>(count), 0);
    image_writer writer;
    progress_stage progress("keyframes", count, "shots");
    frames_at(video, positions, pass_readers(video), [&](std::size_t i, cv::Mat frame) {
        stop_if_requested();
        const wanted_frame& w = wanted[i];
        if (w.image < 0) {
            keyframe_read& entry = read->at.at(w.position);
            writer.run(frame, [&entry, read](const cv::Mat& picture) {
                entry.descriptor = keyframe_descriptor(picture);
                keep_image(picture, *read, entry);
            });
            return;
        }
        const std::size_t s = static_cast<std::size_t>(w.image / keyframes_per_shot);
        if (frame.empty()) {
            shot_failed[s] = 1;
        }
        pictures[s][static_cast<std::size_t>(w.image % keyframes_per_shot)] = frame;
        if (--frames_left[s] > 0) {
            return;
        }
        progress.advance();
        const std::array<cv::Mat, keyframes_per_shot> shot_pictures = std::move(pictures[s]);
        if (shot_failed[s] != 0 || !folder_made) {
            return;
        }
        for (int k = 0; k < keyframes_per_shot; ++k) {
            writer.write(folder + "/shot" + int_to_str(static_cast<int>(s) + 1) + "_" +
                             int_to_str(k + 1) + ".jpg",
                         shot_pictures[static_cast<std::size_t>(k)],
                         s * keyframes_per_shot + static_cast<std::size_t>(k));
        }
    });
    // Named once per folder: the first image, in shot order, that could not be written.
    std::string image;
    std::string cause;
    if (writer.first_failure(image, cause)) {
        write_failed = true;
        report_image_failure(image, cause);
    }
    return count > 0 && shot_failed[static_cast<std::size_t>(count - 1)] != 0;
}
