/*
 * Plans how the frame-pair analysis is divided, runs it, and fills the gaps the division leaves.
 * analyse_frame_pairs ties the steps together: one worker count sets both the ranges and the
 * seams, so the two must be computed from the same frame_count and workers. The seams can be
 * repaired only after analyse_ranges has filled their neighbours.
 */
#include "shots/worker_ranges.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "shots/seq_anal.h"

namespace {

constexpr int max_workers = 4;
constexpr double max_analysed_width = 600.0;
constexpr double reduced_width = 512.0;

float mean(float a, float b) { return (a + b) / 2; }

}  // namespace

working_scale decide_working_scale(double width) {
    // A width of exactly 600 is left alone; 1280 gives a scale of 0.4.
    if (width > max_analysed_width) {
        return {true, reduced_width / width};
    }
    return {false, 1.0};
}

int default_team_size() {
    int team_size = 1;
#pragma omp parallel
    {
#pragma omp single
        team_size = omp_get_num_threads();
    }
    return team_size;
}

int worker_count(int team_size, int frame_count) {
    const int workers = std::min(team_size, max_workers);
    // Five frames and a team of 8 give min(4, 2) = 2 workers. The inner max keeps the result at 1
    // for 0 or 1 frames, so callers can divide by it.
    return std::max(1, std::min(workers, std::max(1, frame_count / 2)));
}

std::vector<frame_range> worker_ranges(int frame_count, int workers) {
    const int chunk = frame_count / workers;
    std::vector<frame_range> ranges;
    for (int i = 0; i < workers; ++i) {
        // Ten frames over 4 workers give [0,2), [2,4), [4,6) and [6,10).
        ranges.push_back({chunk * i, i == workers - 1 ? frame_count : chunk * (i + 1)});
    }
    return ranges;
}

void repair_seams(std::vector<frame_similarity>& similarity, int frame_count, int workers) {
    const int chunk = frame_count / workers;
    for (int i = 1; i < workers; ++i) {
        // Needs chunk >= 2 when there are several workers, as worker_count ensures: b - 2 then
        // stays at 0 or above and neither neighbour is itself a seam. With 10 frames and 4
        // workers, b is 2, 4, 6 and pairs 1, 3, 5 are filled.
        const auto b = static_cast<std::size_t>(chunk * i);
        const frame_similarity& before = similarity[b - 2];
        const frame_similarity& after = similarity[b];
        frame_similarity& seam = similarity[b - 1];
        seam.hist_correlation = mean(before.hist_correlation, after.hist_correlation);
        seam.hist_affinity = mean(before.hist_affinity, after.hist_affinity);
        seam.match_fraction_first = mean(before.match_fraction_first, after.match_fraction_first);
        seam.match_fraction_second =
            mean(before.match_fraction_second, after.match_fraction_second);
        seam.combined_similarity = mean(before.combined_similarity, after.combined_similarity);
    }
}

int analyse_frame_pairs(const std::string& video_path,
                        int frame_count,
                        const working_scale& working,
                        std::vector<frame_similarity>& similarity,
                        std::vector<int>& transient_pairs,
                        video_timeline* timeline) {
    const int workers = worker_count(default_team_size(), frame_count);
    analyse_ranges(video_path, worker_ranges(frame_count, workers), working.resize, working.scale,
                   similarity, transient_pairs, timeline);
    repair_seams(similarity, frame_count, workers);
    return workers;
}
