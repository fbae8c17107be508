#include "shots/check_for_movement.h"

#include <omp.h>

#include <algorithm>

#include "common/console.h"
#include "common/parallel_failure.h"
#include "common/run_stop.h"
#include "shots/detector_frames.h"
#include "shots/dissolve_detector.h"
#include "shots/frame_features.h"
#include "shots/verify_candidate.h"
#include "shots/wipe_detector.h"
#include "video/frame_reader.h"

namespace {

constexpr int verification_threads = 2;

}  // namespace

void check_for_movement(std::vector<gradual_profile>& profile,
                        const std::vector<cut_record>& cuts,
                        int frame_count,
                        std::string video_path,
                        bool resize,
                        float fx,
                        float fy,
                        int n_cut) {
    const video_source video(video_path);
    check_for_movement(profile, cuts, frame_count, video, resize, fx, fy, n_cut);
}

void check_for_movement(std::vector<gradual_profile>& profile,
                        const std::vector<cut_record>& cuts,
                        int frame_count,
                        const video_source& video,
                        bool resize,
                        float fx,
                        float fy,
                        int n_cut) {
    const int pairs = std::max(0, std::min(frame_count - 1, static_cast<int>(profile.size())));
    if (pairs == 0) {
        return;
    }
    const auto is_candidate = [&](int i) { return !(profile[i].candidate_score == 0); };
    long long candidates = 0;
    for (int i = 0; i < pairs; ++i) {
        candidates += is_candidate(i) ? 1 : 0;
    }
    progress_stage progress("verification", candidates, "candidates");
    // Each thread writes only the records of its own block, so no lock is needed.
    parallel_failure failure;
#pragma omp parallel num_threads(readers_at_once(video.frame_pixels(), verification_threads))
    failure.run([&] {
        int begin = 0;
        int end = 0;
        pair_block(omp_get_thread_num(), omp_get_num_threads(), pairs, begin, end);
        {
            frame_reader capture(video);
            // Every test of the thread takes its frames from here, so the overlapping windows of
            // a candidate decode each frame once, in one forward run from the span's start.
            frame_cache frames(capture, resize, fx, fy);
            orb_features detector;
            const candidate_tests tests{
                [&](int first, int last) { return dissolve_detector(frames, first, last); },
                [&](int first, int last) { return wipe_detector(frames, first, last); },
                [&](int first, int last) {
                    return ends_still_alike(frames, first, last, detector);
                },
            };
            for (int i = begin; i < end; ++i) {
                stop_if_requested();
                // Taken before the tests, which may replace the span with a wipe window.
                frames.keep_movement_frames(profile[i].span_first, profile[i].span_last);
                const bool candidate = is_candidate(i);
                verify_candidate(profile[i], i, cuts, n_cut, tests);
                if (candidate) {
                    progress.advance();
                }
            }
        }
    });
    failure.rethrow();
}
