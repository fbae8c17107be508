#include "shots/shot_segmentation.h"

#include <algorithm>
#include <cstddef>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <vector>

#include "common/naming.h"
#include "common/status_lines.h"
#include "common/video.h"
#include "keyframes/store_all_keyframes.h"
#include "shots/check_for_movement.h"
#include "shots/find_abrupt_transitions.h"
#include "shots/find_total_transitions.h"
#include "shots/gradual_candidates.h"
#include "shots/seq_anal.h"
#include "shots/shot_files.h"
#include "shots/shot_records.h"

namespace {

constexpr int no_video = -3;
constexpr int output_failed = -4;
constexpr float max_fps = 100.0f;

int refuse_video(const std::string& video_path, const std::string& cause) {
    print_status("Can not load video file");
    print_error(video_path + ": " + cause);
    return no_video;
}

std::string rate_outside(float fps) {
    std::ostringstream cause;
    cause << "frame rate " << fps << " outside (0, " << max_fps << ")";
    return cause.str();
}

template <typename Record>
void release(std::vector<Record>& records) {
    std::vector<Record>().swap(records);
}

// Pairs that the verification left with a candidate score; a score that is not a number counts.
int count_gradual(const std::vector<gradual_profile>& profile) {
    return static_cast<int>(
        std::count_if(profile.begin(), profile.end(),
                      [](const gradual_profile& p) { return !(p.field[candidate_score] == 0); }));
}

}  // namespace

int shot_segmentation(std::string video_path,
                      bool kf_shot,
                      int /*kf_num*/,
                      std::string kf_path,
                      bool trans_type,
                      video_timeline* timeline,
                      keyframe_descriptors* descriptors) {
    const std::string unreadable = unreadable_cause(video_path);
    if (!unreadable.empty()) {
        return refuse_video(video_path, unreadable);
    }
    // Kept open to the end; the frame-pair decode and every later step open their own.
    cv::VideoCapture capture = open_video(video_path);
    if (!capture.isOpened()) {
        return refuse_video(video_path, "not a video the decoder can open");
    }
    const auto fps = static_cast<float>(capture.get(cv::CAP_PROP_FPS));
    const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    // A frame rate that is not a number fails both tests.
    if (!(fps > 0 && fps < max_fps)) {
        return refuse_video(video_path, rate_outside(fps));
    }
    const int frame_count = usable_frame_count(video_path, capture.get(cv::CAP_PROP_FRAME_COUNT));
    if (frame_count <= 0) {
        return refuse_video(video_path, "no frame decodes");
    }
    const working_scale working = decide_working_scale(width);
    print_status("Shot segmentation analysis...");

    const std::string base_name = cut_ext(video_path);
    const auto pair_count = static_cast<std::size_t>(frame_count - 1);
    std::vector<frame_similarity> similarity(pair_count);
    std::vector<int> transient_pairs;
    video_timeline own_timeline;
    video_timeline& decoded = timeline != nullptr ? *timeline : own_timeline;
    decoded.frame_count = frame_count;
    decoded.frame_pixels = width * capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    analyse_frame_pairs(video_path, frame_count, working, similarity, transient_pairs, &decoded);

    // A one-frame video has no pair but still one shot to record.
    std::vector<cut_record> cuts(std::max<std::size_t>(pair_count, 1));
    const int n_cut = find_abrupt_transitions(similarity, cuts, frame_count, fps, transient_pairs);
    std::vector<gradual_profile> profile = find_gradual_candidates(similarity, frame_count);
    const auto fx = static_cast<float>(working.scale);
    check_for_movement(profile, cuts, frame_count, video_path, working.resize, fx, fx, n_cut,
                       &decoded);
    const int gradual_count = count_gradual(profile);

    std::vector<shot_record> shots(static_cast<std::size_t>(n_cut + gradual_count));
    const int shot_count = find_total_transitions(cuts, profile, shots, n_cut, frame_count);
    release(similarity);
    release(cuts);
    release(profile);

    bool write_failed = false;
    bool last_shot_unreadable = false;
    if (kf_shot) {
        last_shot_unreadable = store_all_keyframes(video_path, shots, shot_count, kf_path,
                                                   write_failed, &decoded, descriptors);
    }
    if (!write_shot_files(shots, shot_count, fps, base_name, trans_type, last_shot_unreadable)) {
        write_failed = true;
    }
    return write_failed ? output_failed : 0;
}
