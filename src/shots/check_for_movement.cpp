#include "shots/check_for_movement.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "common/console.h"
#include "common/parallel_failure.h"
#include "common/run_stop.h"
#include "common/task_pool.h"
#include "shots/detector_frames.h"
#include "shots/dissolve_detector.h"
#include "shots/frame_features.h"
#include "shots/verify_candidate.h"
#include "shots/wipe_detector.h"
#include "video/frame_reader.h"
#include "video/frames_at.h"
#include "video/memory_budgets.h"

namespace {

// The candidates [first, last) whose frames overlap: one thread verifies them in order, so that
// their windows decode each frame once.
struct candidate_group {
    int first;
    int last;
};

// Groups of candidates in pair order. A candidate reads its span and the wipe windows after it.
std::vector<candidate_group> candidate_groups(const std::vector<gradual_profile>& profile,
                                              int pairs) {
    std::vector<candidate_group> groups;
    int reach = -1;  // the last position the current group reads
    for (int i = 0; i < pairs; ++i) {
        const gradual_profile& entry = profile[static_cast<std::size_t>(i)];
        if (entry.candidate_score == 0) {
            continue;
        }
        if (groups.empty() || entry.span_first > reach) {
            groups.push_back({i, i + 1});
        }
        groups.back().last = i + 1;
        reach = std::max(reach, entry.span_last + wipe_window);
    }
    return groups;
}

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
    // Each candidate's outcome depends on its own record only, and each thread writes only the
    // records of the groups it takes, so neither the order nor the thread count matters.
    const std::vector<candidate_group> groups = candidate_groups(profile, pairs);
    if (groups.empty()) {
        return;
    }
    const int threads = std::min(pass_readers(video), static_cast<int>(groups.size()));
    std::atomic<std::size_t> next_group{0};
    parallel_failure failure;
#pragma omp parallel num_threads(threads)
    failure.run([&] {
        frame_reader capture(video, threads);
        // The tests of a group take their frames from here, so the overlapping windows decode
        // each frame once, in one forward run from the group's first span.
        frame_cache frames(capture, resize, fx, fy, frame_caches_bytes / threads);
        orb_features detector;
        const candidate_tests tests{
            [&](int first, int last) { return dissolve_detector(frames, first, last); },
            [&](int first, int last) { return wipe_detector(frames, first, last); },
            [&](int first, int last) { return ends_still_alike(frames, first, last, detector); },
        };
        for (std::size_t g = next_group++; g < groups.size(); g = next_group++) {
            for (int i = groups[g].first; i < groups[g].last; ++i) {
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
    release_freed_memory();
    failure.rethrow();
}
