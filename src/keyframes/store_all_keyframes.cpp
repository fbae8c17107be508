#include "keyframes/store_all_keyframes.h"

#include <algorithm>
#include <array>
#include <opencv2/core.hpp>

#include "common/console.h"
#include "common/naming.h"
#include "common/output_file.h"
#include "common/run_stop.h"
#include "video/frame_reader.h"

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
                         bool& write_failed) {
    const std::string& video_path = video.path();
    const std::string folder = shot_keyframe_folder(video_path, kf_path);
    // Missing folders above are made only under kf_path: beside the video, a missing directory
    // means the video path itself is wrong.
    const bool folder_made = make_folder(folder, /*parents=*/!kf_path.empty());
    if (!folder_made) {
        write_failed = true;  // make_folder has named the folder; its images are not reported again
    }
    bool image_failure_reported = false;

    frame_reader reader(video);
    const int count = std::clamp(shot_count, 0, static_cast<int>(shots.size()));
    bool failure = false;
    progress_stage progress("keyframes", count, "shots");
    for (int s = 0; s < count; ++s) {
        stop_if_requested();
        progress.advance();
        failure = false;
        const shot_record& shot = shots[s];
        const std::array<int, keyframes_per_shot> frames = {shot.keyframe_1, shot.keyframe_2,
                                                            shot.keyframe_3};
        // The reader is frame-exact, so a second read of a position gives the same picture as the
        // first: the frames of the check pass are the ones written.
        std::array<cv::Mat, keyframes_per_shot> pictures;
        for (int k = 0; k < keyframes_per_shot && !failure; ++k) {
            // Frame numbers count from 1, stream positions from 0.
            if (!reader.read_at(frames[k] - 1, pictures[k]) || pictures[k].empty()) {
                failure = true;
            }
        }
        if (failure || !folder_made) {
            continue;
        }
        for (int k = 0; k < keyframes_per_shot; ++k) {
            const std::string image =
                folder + "/shot" + int_to_str(s + 1) + "_" + int_to_str(k + 1) + ".jpg";
            std::string cause;
            if (!write_image(image, pictures[k], cause)) {
                write_failed = true;
                if (!image_failure_reported) {
                    report_image_failure(image, cause);
                    image_failure_reported = true;
                }
            }
        }
    }
    return failure;
}
