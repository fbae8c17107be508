#include "scenes/FSTG.h"

#include <algorithm>
#include <cmath>

#include "common/console.h"
#include "common/naming.h"
#include "common/output_file.h"
#include "common/run_stop.h"
#include "common/subtitles.h"
#include "keyframes/store_keyframes.h"
#include "scenes/break_votes.h"
#include "scenes/scene_files.h"
#include "scenes/scene_records.h"
#include "scenes/select_frames.h"

namespace {

constexpr int iteration_count = 10000;
constexpr int lower_vote_threshold = iteration_count * 1900 / 10000;
constexpr int upper_vote_threshold = iteration_count * 2900 / 10000;
constexpr int list_changed = -5;  // the result when the shots list is not this run's

// The descriptors of every keyframe of the list. A matrix with fewer rows (or of another layout)
// is completed with zero rows, as for keyframes that could not be decoded.
cv::Mat descriptors_for(const cv::Mat& descriptors, int rows) {
    const bool layout_ok = descriptors.type() == CV_32F && descriptors.cols == descriptor_columns;
    if (layout_ok && descriptors.rows >= rows) {
        return descriptors;
    }
    cv::Mat completed = cv::Mat::zeros(rows, descriptor_columns, CV_32F);
    if (layout_ok) {
        const int kept = std::min(descriptors.rows, rows);
        descriptors.rowRange(0, kept).copyTo(completed.rowRange(0, kept));
    }
    return completed;
}

int keyframe_of_row(const std::vector<shot_row>& shot_table, int descriptor_row) {
    const shot_row& shot =
        shot_table[static_cast<std::size_t>(descriptor_row / keyframes_per_shot)];
    return frame_of(shot[static_cast<std::size_t>(first_keyframe_column +
                                                  descriptor_row % keyframes_per_shot)]);
}

scene_line scene_of(const scene_plan& plan,
                    const std::vector<shot_row>& shot_table,
                    const cv::Mat& descriptors) {
    scene_line line{plan.first_frame, plan.last_frame, {0, 0, 0, 0, 0}};
    if (plan.first_shot == plan.last_shot) {
        for (int k = 0; k < keyframes_per_shot; ++k) {
            line.frames[k] = keyframe_of_row(shot_table, keyframes_per_shot * plan.first_shot + k);
        }
        return line;
    }
    const std::vector<int> rows =
        select_frames(descriptors, keyframes_per_shot * plan.first_shot,
                      keyframes_per_shot * plan.last_shot + keyframes_per_shot - 1);
    for (std::size_t i = 0; i < rows.size() && i < 5; ++i) {
        line.frames[i] = keyframe_of_row(shot_table, rows[i]);
    }
    return line;
}

}  // namespace

std::vector<int> count_break_votes(const std::vector<shot_row>& shot_table,
                                   const cv::Mat& descriptors,
                                   int N) {
    // The draws depend on nothing else, so all of them come first, in the iterations' order.
    return break_votes(shot_table, descriptors, N, draw_vote_iterations(iteration_count));
}

std::vector<int> scene_boundaries(const std::vector<int>& break_votes, int N) {
    const int n = std::min(N, static_cast<int>(break_votes.size()));
    const auto votes = [&](int shot) { return break_votes[static_cast<std::size_t>(shot)]; };
    std::vector<int> boundaries;
    // No scene begins at shot 1 or at the last two shots of the list.
    for (int b = 2; b < n - 1; ++b) {
        if (votes(b - 1) > upper_vote_threshold && votes(b - 2) > lower_vote_threshold) {
            continue;
        }
        if (votes(b) > lower_vote_threshold &&
            (votes(b - 1) < lower_vote_threshold || votes(b) > upper_vote_threshold)) {
            boundaries.push_back(b);
        }
    }
    return boundaries;
}

std::vector<scene_plan> plan_scenes(const std::vector<shot_row>& shot_table,
                                    const std::vector<int>& boundaries,
                                    int frame_count) {
    const int rows = static_cast<int>(shot_table.size());
    if (rows == 0) {
        return {};
    }
    const auto first_frame = [&](int shot) {
        return frame_of(shot_table[static_cast<std::size_t>(shot)][0]);
    };
    const auto last_frame = [&](int shot) {
        return frame_of(shot_table[static_cast<std::size_t>(shot)][1]);
    };
    if (rows == 1) {
        return {{0, 0, first_frame(0), last_frame(0)}};
    }
    std::vector<scene_plan> scenes;
    int scene_start = 0;
    int scene_first_frame = 1;
    for (const int b : boundaries) {
        if (b <= scene_start || b >= rows) {
            continue;  // not a boundary the scan can give
        }
        scenes.push_back({scene_start, b - 1, scene_first_frame, last_frame(b - 1)});
        scene_first_frame = first_frame(b);
        scene_start = b;
    }
    // The final scene's candidates stop two rows before the end of the list.
    const int final_shot = rows - 3;
    if (final_shot - scene_start < 1) {
        const int shot = std::max(final_shot, 0);
        scenes.push_back({shot, shot, scene_first_frame, frame_count});
    } else {
        scenes.push_back({scene_start, final_shot, scene_first_frame, frame_count});
    }
    return scenes;
}

int FSTG(std::string video_path, const cv::Mat& descriptors, bool kf_scene) {
    const video_source video(video_path);
    return FSTG(video, descriptors, kf_scene);
}

int FSTG(const video_source& source,
         const cv::Mat& descriptors,
         bool kf_scene,
         const std::string* shots_list,
         const keyframes_read* read) {
    const std::string& video_path = source.path();
    // The descriptors were read from the file; what a changed file gave replaces no result.
    if (source.changed_while_read()) {
        return -4;
    }
    // The count the shot stage worked with, which the scene list must end at.
    const int frame_count = source.frame_count();
    const float fps = static_cast<float>(source.fps());
    const std::string base = cut_ext3(video_path);
    std::vector<shot_row> shot_table;
    if (shots_list == nullptr) {
        shot_table = read_shots_list(base + "_shots.txt");
    } else if (!read_own_shots_list(base + "_shots.txt", *shots_list, shot_table)) {
        return list_changed;
    }
    const int rows = static_cast<int>(shot_table.size());
    const int N = rows - 1;  // the last row of the list takes no part in the vote
    const cv::Mat keyframe_descriptors = descriptors_for(descriptors, keyframes_per_shot * rows);

    std::vector<int> boundaries;
    if (rows > 0) {
        const std::vector<int> break_votes = count_break_votes(shot_table, keyframe_descriptors, N);
        boundaries = scene_boundaries(break_votes, N);
    }

    bool written = true;
    const std::string folder = base + "_Scene_Keyframes";
    bool folder_made = false;
    if (kf_scene) {
        // The scene keyframes lie beside the video; a missing directory above means the video
        // path itself is wrong, so none is created.
        folder_made = make_folder(folder, /*parents=*/false);
        written = folder_made;  // make_folder has named the folder; its images are not reported
    }
    std::vector<scene_line> scenes;
    std::vector<scene_keyframe> images;
    int scene_number = 1;
    const std::vector<scene_plan> plans = plan_scenes(shot_table, boundaries, frame_count);
    progress_stage progress("keyframes", static_cast<long long>(plans.size()), "scenes");
    for (const scene_plan& plan : plans) {
        stop_if_requested();
        progress.advance();
        // k-means runs here, on the calling thread, once per scene in scene order.
        scenes.push_back(scene_of(plan, shot_table, keyframe_descriptors));
        if (folder_made) {
            const int count = plan.first_shot == plan.last_shot ? keyframes_per_shot : 5;
            for (int i = 0; i < count; ++i) {
                images.push_back({scenes.back().frames[i], scene_number, i + 1});
            }
        }
        ++scene_number;
    }
    // The images of every scene: those kept from the passes before, the others from one more.
    std::string failed_image;
    std::string cause;
    if (!store_keyframes(source, images, folder, &failed_image, &cause, read)) {
        written = false;
        report_image_failure(failed_image, cause);
    }

    const std::string scene_list_path = base + "_scenes.txt";
    if (source.changed_while_read()) {
        return -4;
    }
    const bool list_written = write_text_file(scene_list_path, scene_list_text(scenes));
    const std::string subtitle_path = scene_subtitle_path(scene_list_path);
    bool subtitles_written = false;
    if (!(fps > 0) || !std::isfinite(fps)) {
        print_error(
            "cannot write " + subtitle_path + ": the frame rate of the video could not be read",
            failure_kind::output);
    } else if (list_written) {
        subtitles_written = create_srt(scene_list_path, fps);
    } else {
        // The list on disk is not this run's: the cues come from the scenes themselves.
        subtitles_written =
            write_text_file(subtitle_path, srt_text(scene_cues(scenes), fps, "Scene"));
    }
    return written && list_written && subtitles_written ? 0 : -4;
}
