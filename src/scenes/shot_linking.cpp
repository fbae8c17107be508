#include "scenes/shot_linking.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr double distance_cutoff = 4300;  // frames: pairs this far apart are never linked
constexpr int descriptor_columns = 144;
constexpr int keyframes_per_shot = 3;
constexpr float excluded = 1.0f;
constexpr int scan_chunk = 32;              // pairs whose gaps are tested together
constexpr int float_exact_limit = 1 << 24;  // whole numbers below it are exact in float

int usable_shots(int N, int table_size, const std::vector<shot_row>& shot_table) {
    return std::max(0, std::min({N, table_size, static_cast<int>(shot_table.size())}));
}

}  // namespace

double shot_gap(const std::vector<shot_row>& shot_table, int later, int earlier) {
    const float frames_apart = shot_table[static_cast<std::size_t>(later)][0] -
                               shot_table[static_cast<std::size_t>(earlier)][1];
    return static_cast<double>(frames_apart) - 1.0;
}

void prepare_distance_cache(square_table<float>& distance_cache,
                            const std::vector<shot_row>& shot_table,
                            int N) {
    const int n = usable_shots(N, distance_cache.size(), shot_table);
    for (int i = 0; i < n; ++i) {
        distance_cache(i, i) = excluded;
        for (int j = 0; j < i; ++j) {
            const float cell = shot_gap(shot_table, i, j) < distance_cutoff ? 0.0f : excluded;
            distance_cache(i, j) = cell;
            distance_cache(j, i) = cell;
        }
    }
}

float estimate_shot_distance(square_table<float>& distance_cache,
                             const cv::Mat& descriptors,
                             int a,
                             int b) {
    float best = 10000.0f;
    for (int i = 0; i < keyframes_per_shot; ++i) {
        const float* x = descriptors.ptr<float>(keyframes_per_shot * a + i);
        for (int j = 0; j < keyframes_per_shot; ++j) {
            const float* y = descriptors.ptr<float>(keyframes_per_shot * b + j);
            float sum = 0.0f;
            for (int c = 0; c < descriptor_columns; ++c) {
                const float difference = x[c] - y[c];
                sum += difference * difference;
            }
            const float d = std::sqrt(sum);
            if (best > d) {
                best = d;
            }
        }
    }
    distance_cache(a, b) = best;
    distance_cache(b, a) = best;
    return best;
}

int evaluate_shot_links(square_table<int>& coverage_matrix,
                        square_table<float>& distance_cache,
                        const cv::Mat& descriptors,
                        const std::vector<shot_row>& shot_table,
                        std::vector<shot_link>& link_list,
                        int N,
                        int search_window,
                        double similarity_threshold) {
    const int n =
        usable_shots(N, std::min(coverage_matrix.size(), distance_cache.size()), shot_table);
    const double window = search_window;

    // The frame numbers side by side, so that the row loops below run over contiguous floats.
    // The buffers live as long as the thread and grow only when a longer list comes.
    thread_local std::vector<float> first_frames;
    thread_local std::vector<float> last_frames;
    first_frames.resize(static_cast<std::size_t>(n));
    last_frames.resize(static_cast<std::size_t>(n));
    for (int s = 0; s < n; ++s) {
        first_frames[static_cast<std::size_t>(s)] = shot_table[static_cast<std::size_t>(s)][0];
        last_frames[static_cast<std::size_t>(s)] = shot_table[static_cast<std::size_t>(s)][1];
    }
    const float* first = first_frames.data();
    const float* last = last_frames.data();
    // The gap between an earlier and a later shot: float subtraction, then the 1 in double.
    const auto beyond_window = [window](float later_first, float earlier_last) {
        return static_cast<double>(later_first - earlier_last) - 1.0 > window;
    };

    // Exclusions, built row by row. An upper cell (i, j) takes the value of its lower twin (j, i),
    // whose gap runs from shot i to shot j; the cache is symmetric, so its own cell is the twin's.
    for (int i = 0; i < n; ++i) {
        int* coverage = coverage_matrix.row(i);
        const float* cache = distance_cache.row(i);
        const float first_i = first[i];
        const float last_i = last[i];
        for (int j = 0; j < i; ++j) {
            coverage[j] = (cache[j] == excluded) | beyond_window(first_i, last[j]);
        }
        coverage[i] = cache[i] == excluded ? 1 : 0;
        for (int j = i + 1; j < n; ++j) {
            coverage[j] = (cache[j] == excluded) | beyond_window(first[j], last_i);
        }
    }

    const bool filter_in_float =
        search_window > -float_exact_limit && search_window < float_exact_limit;
    const float window_plus_one = static_cast<float>(search_window) + 1.0f;
    int links = 0;
    for (int span = n - 1; span >= 1; --span) {
        const int pairs = n - span;
        for (int chunk_first = 0; chunk_first < pairs; chunk_first += scan_chunk) {
            const int chunk_end = std::min(chunk_first + scan_chunk, pairs);
            // A pair beyond the window is covered whatever else holds. Testing the gaps of a
            // whole run of pairs first, on the contiguous frame numbers, keeps the walk along the
            // diagonal away from the cells of distant pairs. For a float x and a window below
            // 2^24, "x - 1 > window" in double is "x > window + 1" in float, which vectorises;
            // every pair let through is tested again below in double.
            if (filter_in_float) {
                int within = 0;
                for (int j = chunk_first; j < chunk_end; ++j) {
                    within |= first[j + span] - last[j] > window_plus_one ? 0 : 1;
                }
                if (within == 0) {
                    continue;
                }
            }
            for (int j = chunk_first; j < chunk_end; ++j) {
                const int e = j + span;
                if (beyond_window(first[e], last[j]) || coverage_matrix(j, e) != 0) {
                    continue;
                }
                // A stored 0 means "not measured", so a pair of identical shots is measured anew.
                float distance = distance_cache(j, e);
                if (distance == 0.0f) {
                    distance = estimate_shot_distance(distance_cache, descriptors, j, e);
                }
                if (!(similarity_threshold > distance)) {
                    continue;
                }
                const shot_link link{j, e};
                if (static_cast<std::size_t>(links) < link_list.size()) {
                    link_list[static_cast<std::size_t>(links)] = link;
                } else {
                    link_list.push_back(link);
                }
                ++links;
                // Every narrower pair inside the block is part of the same scene already.
                for (int k = j; k <= e; ++k) {
                    std::fill(coverage_matrix.row(k) + j, coverage_matrix.row(k) + e + 1, 1);
                }
            }
        }
    }
    return links;
}
