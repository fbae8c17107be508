/*
 * Takes a video from its refusal check to the shots list and subtitle files, returning 0 or a
 * negative code. One pass over the frames gives the pair similarities; cuts and gradual candidates
 * are both derived from these, the candidates are verified against the video, and the two sets are
 * merged into shots. That pass must come first, because it settles the frame count that sizes the
 * later arrays and the timeline from which undecodable frames are reported. After each step that
 * is handed the video, a check for a changed file can end the run before the list and subtitles
 * are written.
 */
#include "shots/shot_segmentation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/naming.h"
#include "keyframes/store_all_keyframes.h"
#include "shots/check_for_movement.h"
#include "shots/find_abrupt_transitions.h"
#include "shots/find_total_transitions.h"
#include "shots/gradual_candidates.h"
#include "shots/seq_anal.h"
#include "shots/shot_files.h"
#include "shots/shot_records.h"
#include "video/video_source.h"

namespace {

constexpr int no_video = -3;
// Also returned when the video file changed while it was read, not only when a write failed.
constexpr int output_failed = -4;

int refuse_video(const std::string& video_path, const std::string& cause) {
    print_status("Can not load video file");
    print_error(video_path + ": " + cause, failure_kind::video);
    return no_video;
}

// Swapping with an empty temporary gives the memory back, which clear() would not, and is also
// valid on a vector that was moved from.
template <typename Record>
void release(std::vector<Record>& records) {
    std::vector<Record>().swap(records);
}

// Names every stretch of positions that gave no frame between frames that did.
void report_undecodable(const std::string& video_path, const video_timeline& timeline) {
    if (timeline.first_gap < 0) {
        return;
    }
    const std::vector<double>& msec = timeline.msec;
    // Keeps the index inside msec and leaves positions from `reached` on out of the report.
    const int end = std::min(timeline.reached, static_cast<int>(msec.size()));
    for (int p = timeline.first_gap; p < end; ++p) {
        if (!std::isnan(msec[static_cast<std::size_t>(p)])) {
            continue;
        }
        // With NaN at positions 4, 5 and 6, p is 4 and last becomes 6, reported as "frames 5-7";
        // the scan then resumes at position 7.
        int last = p;
        while (last + 1 < end && std::isnan(msec[static_cast<std::size_t>(last + 1)])) {
            ++last;
        }
        // Frames count from 1.
        print_error(video_path + ": " +
                    (last == p
                         ? "frame " + std::to_string(p + 1)
                         : "frames " + std::to_string(p + 1) + "-" + std::to_string(last + 1)) +
                    " could not be decoded");
        p = last;
    }
}

// A container's frame count as it reported it: a whole number of frames, or the value itself.
std::string announced_text(double count) {
    std::ostringstream text;
    // The default six digits would print 1234567 as 1.23457e+06.
    text.precision(15);
    text << count << (count == 1 ? " frame" : " frames");
    return text.str();
}

// Pairs that the verification left with a candidate score; a score that is not a number counts.
int count_gradual(const std::vector<gradual_profile>& profile) {
    return static_cast<int>(
        std::count_if(profile.begin(), profile.end(),
                      [](const gradual_profile& p) { return !(p.candidate_score == 0); }));
}

}  // namespace

int shot_segmentation(
    std::string video_path, bool kf_shot, int kf_num, std::string kf_path, bool trans_type) {
    video_source video(video_path);
    return shot_segmentation(video, kf_shot, kf_num, kf_path, trans_type);
}

int shot_segmentation(video_source& video,
                      bool kf_shot,
                      int /*kf_num*/,
                      std::string kf_path,
                      bool trans_type,
                      const shot_stage_outputs& outputs) {
    const std::string& video_path = video.path();
    if (!video.refusal().empty()) {
        return refuse_video(video_path, video.refusal());
    }
    const auto fps = static_cast<float>(video.fps());
    const working_scale working = decide_working_scale(video.width());
    print_status("Shot segmentation analysis...");

    const std::string base_name = cut_ext(video_path);
    // Sized by what decodes, not by what the container announces.
    std::vector<frame_similarity> similarity;
    std::vector<int> transient_pairs;
    // Read before the analysis, which lowers the count when the file ends early; the difference
    // triggers the message below.
    const int probed_count = video.frame_count();
    analyse_frame_pairs(video, working, similarity, transient_pairs);
    // Results of a file that changed while it was read replace none of the last run's.
    if (video.changed_while_read()) {
        return output_failed;
    }
    const int frame_count = video.frame_count();
    if (frame_count <= 0) {
        return refuse_video(video_path, "no frame decodes");
    }
    report_undecodable(video_path, video.timeline());
    if (frame_count < probed_count) {
        print_error(video_path + ": the file ends after frame " + std::to_string(frame_count) +
                    "; its container announced " + announced_text(video.announced_frame_count()));
    }
    // The count is at least 1 here, so the subtraction cannot go negative and wrap to a huge size.
    // 100 frames give 99 pairs, indices 0 to 98.
    const auto pair_count = static_cast<std::size_t>(frame_count - 1);
    similarity.resize(pair_count);

    // A one-frame video has no pair but still one shot to record.
    std::vector<cut_record> cuts(std::max<std::size_t>(pair_count, 1));
    const int n_cut = find_abrupt_transitions(similarity, cuts, frame_count, fps, transient_pairs);
    std::vector<gradual_profile> profile = find_gradual_candidates(similarity, frame_count);
    const auto fx = static_cast<float>(working.scale);
    // Must precede count_gradual: the verification revises the candidate scores that are counted.
    check_for_movement(profile, cuts, frame_count, video, working.resize, fx, fx, n_cut);
    const int gradual_count = count_gradual(profile);

    // Room for every cut and gradual transition together, 5 records for 3 and 2; shot_count then
    // tells how many are used.
    std::vector<shot_record> shots(static_cast<std::size_t>(n_cut + gradual_count));
    const int shot_count = find_total_transitions(cuts, profile, shots, n_cut, frame_count);
    // The similarities have had their last use here, so they can be moved out.
    if (outputs.similarity != nullptr) {
        *outputs.similarity = std::move(similarity);
    }
    release(similarity);
    release(cuts);
    release(profile);

    if (video.changed_while_read()) {
        return output_failed;
    }
    bool write_failed = false;
    bool last_shot_unreadable = false;
    if (kf_shot) {
        // Without keyframes the flag stays false, and the list keeps the last shot on its own
        // line.
        last_shot_unreadable =
            store_all_keyframes(video, shots, shot_count, kf_path, write_failed, outputs.keyframes);
    }
    if (video.changed_while_read()) {
        return output_failed;
    }
    // Runs even after a failed keyframe write, so that failure costs only the return code, not the
    // list and subtitles.
    if (!write_shot_files(shots, shot_count, fps, base_name, trans_type, last_shot_unreadable,
                          outputs.shots_list)) {
        write_failed = true;
    }
    return write_failed ? output_failed : 0;
}
