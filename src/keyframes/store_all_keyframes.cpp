#include "keyframes/store_all_keyframes.h"

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <numeric>
#include <opencv2/core.hpp>

#include "common/frames_at.h"
#include "common/naming.h"
#include "common/output_file.h"
#include "common/progress.h"
#include "common/task_pool.h"

namespace {

constexpr int keyframes_per_shot = 3;
// Frames held by the encoding tasks at once, per pool thread: enough to keep every thread busy
// while the pass decodes on, few enough to bound the memory on any video.
constexpr int frames_in_flight_per_thread = 2;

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
                         bool& write_failed,
                         const video_timeline* timeline,
                         keyframe_descriptors* descriptors) {
    const std::string folder = shot_keyframe_folder(video_path, kf_path);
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
    if (descriptors != nullptr) {
        for (const int position : descriptor_positions(shots, count)) {
            // Made once per position, before the pass, so the tasks only fill their own rows.
            if (descriptors->emplace(position, cv::Mat()).second) {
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

    // A shot's images are written once its three frames are read, all of them or none; the
    // encoding and writing run on the pool, while the pass decodes on.
    std::vector<std::array<cv::Mat, keyframes_per_shot>> pictures(static_cast<std::size_t>(count));
    std::vector<int> frames_left(static_cast<std::size_t>(count), keyframes_per_shot);
    std::vector<char> shot_failed(static_cast<std::size_t>(count), 0);
    std::vector<std::string> causes(static_cast<std::size_t>(count) * keyframes_per_shot);
    std::vector<char> written(causes.size(), 1);
    task_pool pool(usable_cpus());
    const std::size_t window =
        static_cast<std::size_t>(std::max(pool.size(), 1) * frames_in_flight_per_thread);
    std::deque<std::future<void>> in_flight;
    auto submit = [&](auto task) {
        while (in_flight.size() >= window) {
            in_flight.front().get();
            in_flight.pop_front();
        }
        in_flight.push_back(pool.submit(std::move(task)));
    };
    auto image_name = [&](int image) {
        return folder + "/shot" + int_to_str(image / keyframes_per_shot + 1) + "_" +
               int_to_str(image % keyframes_per_shot + 1) + ".jpg";
    };

    progress_stage progress("keyframes", count, "shots");
    frames_at(video_path, timeline, positions, [&](std::size_t i, cv::Mat frame) {
        const wanted_frame& w = wanted[i];
        if (w.image < 0) {
            cv::Mat& row = descriptors->at(w.position);
            submit([&row, frame] { row = keyframe_descriptor(frame); });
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
        std::array<cv::Mat, keyframes_per_shot> shot_pictures = std::move(pictures[s]);
        if (shot_failed[s] != 0 || !folder_made) {
            return;
        }
        for (int k = 0; k < keyframes_per_shot; ++k) {
            const int image = static_cast<int>(s) * keyframes_per_shot + k;
            submit([&, image, picture = shot_pictures[static_cast<std::size_t>(k)]] {
                const std::size_t slot = static_cast<std::size_t>(image);
                written[slot] = write_image(image_name(image), picture, causes[slot]) ? 1 : 0;
            });
        }
    });
    while (!in_flight.empty()) {
        in_flight.front().get();
        in_flight.pop_front();
    }
    // Named once per folder: the first image, in shot order, that could not be written.
    for (std::size_t image = 0; image < written.size(); ++image) {
        if (written[image] == 0) {
            write_failed = true;
            report_image_failure(image_name(static_cast<int>(image)), causes[image]);
            break;
        }
    }
    return count > 0 && shot_failed[static_cast<std::size_t>(count - 1)] != 0;
}
