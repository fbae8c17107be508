#include "scenes/literal_vote.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "scenes/shot_linking.h"

namespace {

constexpr double distance_cutoff = 4300;  // frames: pairs this far apart are never linked
constexpr float excluded = 1.0f;
constexpr int scan_chunk = 32;              // pairs whose gaps are tested together
constexpr int float_exact_limit = 1 << 24;  // whole numbers below it are exact in float

int usable_shots(int N, int table_size, const std::vector<shot_row>& shot_table) {
    return std::max(0, std::min({N, table_size, static_cast<int>(shot_table.size())}));
}

}  // namespace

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
    const float best = estimate_shot_distance(descriptors, a, b);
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

namespace {

constexpr int cells_scanned_together = 32;  // before one is looked at

bool any_link(const int* cells, int count) {
    int found = 0;
    for (int j = 0; j < count; ++j) {
        found |= cells[j] == 1 ? 1 : 0;
    }
    return found != 0;
}

// The smallest column holding a link, or n when none does.
int first_link(const int* row, int n) {
    for (int from = 0; from < n; from += cells_scanned_together) {
        const int count = std::min(cells_scanned_together, n - from);
        if (!any_link(row + from, count)) {
            continue;
        }
        for (int j = from;; ++j) {
            if (row[j] == 1) {
                return j;
            }
        }
    }
    return n;
}

// The largest column holding a link, or 0 when none does.
int last_link(const int* row, int n) {
    for (int end = n; end > 0; end -= cells_scanned_together) {
        const int from = std::max(0, end - cells_scanned_together);
        if (!any_link(row + from, end - from)) {
            continue;
        }
        for (int j = end - 1;; --j) {
            if (row[j] == 1) {
                return j;
            }
        }
    }
    return 0;
}

}  // namespace

int Compute_Breaks(const square_table<int>& link_matrix, int N, std::vector<int>& break_list) {
    const int n = std::max(0, std::min(N, link_matrix.size()));
    // farthest_reach[i]: the largest shot linked to any of the shots 0..i; one entry more than
    // shots, because each row hands its reach on to the next.
    std::vector<int> farthest_reach(static_cast<std::size_t>(n) + 1, 0);
    // nearest_reach[i]: the smallest shot linked to shot i, or n when none is.
    std::vector<int> nearest_reach(static_cast<std::size_t>(n), n);
    for (int i = 0; i < n; ++i) {
        const int* links = link_matrix.row(i);
        const int nearest = first_link(links, n);
        const int farthest_in_row = last_link(links, n);
        const int farthest = std::max(farthest_reach[static_cast<std::size_t>(i)], farthest_in_row);
        farthest_reach[static_cast<std::size_t>(i)] = farthest;
        farthest_reach[static_cast<std::size_t>(i) + 1] = farthest;
        nearest_reach[static_cast<std::size_t>(i)] = nearest;
    }

    int breaks = 0;
    for (int i = 0; i + 1 < n; ++i) {
        if (farthest_reach[static_cast<std::size_t>(i)] == i &&
            nearest_reach[static_cast<std::size_t>(i) + 1] == i + 1) {
            if (static_cast<std::size_t>(breaks) < break_list.size()) {
                break_list[static_cast<std::size_t>(breaks)] = i + 1;
            } else {
                break_list.push_back(i + 1);
            }
            ++breaks;
        }
    }
    return breaks;
}

namespace {

// One iteration of the literal vote: links, link matrix, breaks, one vote per break. The tables
// are the caller's, so that the distance cache lives on from one iteration to the next.
void vote_once(const std::vector<shot_row>& shot_table,
               const cv::Mat& descriptors,
               int n,
               int search_window,
               double similarity_threshold,
               square_table<float>& distance_cache,
               square_table<int>& coverage_matrix,
               square_table<int>& link_matrix,
               std::vector<shot_link>& link_list,
               std::vector<int>& break_list,
               std::vector<int>& break_votes) {
    const int links = evaluate_shot_links(coverage_matrix, distance_cache, descriptors, shot_table,
                                          link_list, n, search_window, similarity_threshold);
    link_matrix.fill(0);
    for (int l = 0; l < links; ++l) {
        const shot_link& link = link_list[static_cast<std::size_t>(l)];
        link_matrix(link.earlier, link.later) = 1;
        link_matrix(link.later, link.earlier) = 1;
    }
    for (int i = 0; i < n; ++i) {
        link_matrix(i, i) = 1;
    }
    const int breaks = Compute_Breaks(link_matrix, n, break_list);
    for (int b = 0; b < breaks; ++b) {
        ++break_votes[static_cast<std::size_t>(break_list[static_cast<std::size_t>(b)])];
    }
}

// The tables of a run, sized once from the list and reused by all iterations.
struct literal_run {
    explicit literal_run(const std::vector<shot_row>& shot_table, int N)
        : n(std::max(0, std::min(N, static_cast<int>(shot_table.size())))),
          distance_cache(n),
          coverage_matrix(n),
          link_matrix(n),
          link_list(static_cast<std::size_t>(std::max(n - 1, 0))),
          break_list(static_cast<std::size_t>(std::max(n - 1, 0))),
          break_votes(static_cast<std::size_t>(n), 0) {
        prepare_distance_cache(distance_cache, shot_table, n);
    }

    int n;
    square_table<float> distance_cache;
    square_table<int> coverage_matrix;
    square_table<int> link_matrix;
    std::vector<shot_link> link_list;
    std::vector<int> break_list;
    std::vector<int> break_votes;
};

}  // namespace

std::vector<int> literal_break_votes(const std::vector<shot_row>& shot_table,
                                     const cv::Mat& descriptors,
                                     int N,
                                     const std::vector<vote_draw>& draws) {
    literal_run run(shot_table, N);
    for (const vote_draw& draw : draws) {
        vote_once(shot_table, descriptors, run.n, draw.search_window, draw.similarity_threshold,
                  run.distance_cache, run.coverage_matrix, run.link_matrix, run.link_list,
                  run.break_list, run.break_votes);
    }
    return run.break_votes;
}

std::vector<int> literal_count_break_votes(const std::vector<shot_row>& shot_table,
                                           const cv::Mat& descriptors,
                                           int N) {
    literal_run run(shot_table, N);
    for (int iteration = 0; iteration < 10000; ++iteration) {
        // One draw per statement, the window's first: the order of the draws fixes the scenes.
        const int r1 = std::rand();
        const int search_window = 700 + static_cast<int>(4300.0 * r1 / 2147483648.0);
        const int r2 = std::rand();
        const double similarity_threshold = r2 / 2147483647.0 * 0.75;
        vote_once(shot_table, descriptors, run.n, search_window, similarity_threshold,
                  run.distance_cache, run.coverage_matrix, run.link_matrix, run.link_list,
                  run.break_list, run.break_votes);
    }
    return run.break_votes;
}
