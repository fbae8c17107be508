#include "scenes/break_votes.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <utility>

#include "common/console.h"
#include "common/parallel_failure.h"
#include "common/run_stop.h"
#include "scenes/scene_records.h"
#include "scenes/shot_linking.h"

namespace {

constexpr double distance_cutoff = 4300;  // frames: pairs this far apart are never linked
constexpr int lanes = 16;  // later shots whose distances to one shot are measured together
constexpr float no_pair = std::numeric_limits<float>::infinity();
// Below these sizes a team of threads costs more than it saves.
constexpr int rows_worth_a_team = 4096;
constexpr std::size_t pairs_worth_a_team = 50000;

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// Every shot's descriptor columns side by side: column c of keyframe k of the shots at
// column(k, c)[s], so that one load reads that column of `lanes` consecutive shots. The rows end
// in `lanes` zeros, so that a run of lanes may start at any shot.
class side_by_side {
   public:
    side_by_side(const cv::Mat& descriptors, int n)
        : stride_(at(n) + lanes), values_(keyframes_per_shot * descriptor_columns * stride_, 0.0f) {
        for (int s = 0; s < n; ++s) {
            for (int k = 0; k < keyframes_per_shot; ++k) {
                const float* row = descriptors.ptr<float>(keyframes_per_shot * s + k);
                for (int c = 0; c < descriptor_columns; ++c) {
                    values_[(at(k) * descriptor_columns + at(c)) * stride_ + at(s)] = row[c];
                }
            }
        }
    }

    const float* column(int k, int c) const {
        return values_.data() + (at(k) * descriptor_columns + at(c)) * stride_;
    }

   private:
    std::size_t stride_;
    std::vector<float> values_;
};

// estimate_shot_distance(descriptors, a, b) for b = first_later .. first_later + lanes - 1. Each
// lane keeps the arithmetic of one pair: every sum of squares runs in float in column order,
// so the lanes only do side by side what the scalar loop does one pair at a time.
void run_distances(
    const cv::Mat& descriptors, const side_by_side& columns, int a, int first_later, float* best) {
    const float* x[keyframes_per_shot];
    for (int i = 0; i < keyframes_per_shot; ++i) {
        x[i] = descriptors.ptr<float>(keyframes_per_shot * a + i);
    }
    for (int l = 0; l < lanes; ++l) {
        best[l] = no_link_distance;
    }
    for (int i = 0; i < keyframes_per_shot; ++i) {      // keyframe of shot a
        for (int k = 0; k < keyframes_per_shot; ++k) {  // keyframe of the later shots
            float sums[lanes] = {};
            for (int c = 0; c < descriptor_columns; ++c) {
                const float xc = x[i][c];
                const float* y = columns.column(k, c) + first_later;
#pragma omp simd
                for (int l = 0; l < lanes; ++l) {
                    const float difference = xc - y[l];
                    sums[l] += difference * difference;
                }
            }
            // The smallest of the nine kept as the scalar loop keeps it: "best > d" skips a NaN.
            for (int l = 0; l < lanes; ++l) {
                const float d = std::sqrt(sums[l]);
                if (best[l] > d) {
                    best[l] = d;
                }
            }
        }
    }
}

bool first_frames_in_order(const std::vector<shot_row>& shot_table, int n) {
    for (int s = 1; s < n; ++s) {
        if (!(shot_table[at(s)][0] >= shot_table[at(s - 1)][0])) {  // NaN counts as out of order
            return false;
        }
    }
    return true;
}

// First frames in order: the gap from shot a grows with the later shot (float subtraction and
// rounding keep the order), so the close pairs of a are the run of shots after it that ends at
// the first one 4300 frames away.
close_pairs close_runs(const std::vector<shot_row>& shot_table, const cv::Mat& descriptors, int n) {
    std::vector<int> run_length(at(n), 0);
#pragma omp parallel for schedule(dynamic, 64) if (n >= rows_worth_a_team)
    for (int a = 0; a < n; ++a) {
        int b = a + 1;
        while (b < n && shot_gap(shot_table, b, a) < distance_cutoff) {
            ++b;
        }
        run_length[at(a)] = b - a - 1;
    }
    close_pairs pairs;
    pairs.row_start.assign(at(n) + 1, 0);
    for (int a = 0; a < n; ++a) {
        pairs.row_start[at(a) + 1] = pairs.row_start[at(a)] + at(run_length[at(a)]);
    }
    pairs.distance.assign(pairs.row_start[at(n)], 0.0f);

    const side_by_side columns(descriptors, n);
#pragma omp parallel for schedule(dynamic, 16) if (pairs.distance.size() >= pairs_worth_a_team)
    for (int a = 0; a < n; ++a) {
        float* row = pairs.distance.data() + pairs.row_start[at(a)];
        const int length = run_length[at(a)];
        for (int done = 0; done < length; done += lanes) {
            float best[lanes];
            run_distances(descriptors, columns, a, a + 1 + done, best);
            std::copy(best, best + std::min(lanes, length - done), row + done);
        }
    }
    return pairs;
}

// First frames out of order (never so in the tool's own lists): every later shot's gap is
// checked, and each row is sorted by gap.
close_pairs close_pairs_checked_one_by_one(const std::vector<shot_row>& shot_table,
                                           const cv::Mat& descriptors,
                                           int n) {
    std::vector<std::vector<std::pair<double, int>>> rows(at(n));
    parallel_failure failure;
#pragma omp parallel for schedule(dynamic, 16) if (n >= rows_worth_a_team)
    for (int a = 0; a < n; ++a) {
        failure.run([&] {
            std::vector<std::pair<double, int>>& row = rows[at(a)];
            for (int b = a + 1; b < n; ++b) {
                const double gap = shot_gap(shot_table, b, a);
                if (gap < distance_cutoff) {
                    row.emplace_back(gap, b);
                }
            }
            std::sort(row.begin(), row.end());
        });
    }
    failure.rethrow();
    close_pairs pairs;
    pairs.row_start.assign(at(n) + 1, 0);
    for (int a = 0; a < n; ++a) {
        pairs.row_start[at(a) + 1] = pairs.row_start[at(a)] + rows[at(a)].size();
    }
    pairs.later.resize(pairs.row_start[at(n)]);
    pairs.distance.resize(pairs.row_start[at(n)]);
#pragma omp parallel for schedule(dynamic, 16) if (pairs.distance.size() >= pairs_worth_a_team)
    for (int a = 0; a < n; ++a) {
        std::size_t entry = pairs.row_start[at(a)];
        for (const auto& [gap, b] : rows[at(a)]) {
            pairs.later[entry] = b;
            pairs.distance[entry] = estimate_shot_distance(descriptors, a, b);
            ++entry;
        }
        std::vector<std::pair<double, int>>().swap(rows[at(a)]);
    }
    return pairs;
}

// The smallest distance of the pairs admitted so far over each shot of a block: a pair lowers a
// range of shots in O(log) nodes, and reading hands the nodes' values down to the shots.
class lowering_tree {
   public:
    explicit lowering_tree(int shots) : leaves_(1) {
        while (leaves_ < shots) {
            leaves_ *= 2;
        }
        cells_.assign(2 * at(leaves_), no_pair);
    }

    void lower(int first, int last, float value) {  // shots first..last of the block
        for (int l = first + leaves_, r = last + leaves_ + 1; l < r; l /= 2, r /= 2) {
            if (l % 2 == 1) {
                cells_[at(l)] = std::min(cells_[at(l)], value);
                ++l;
            }
            if (r % 2 == 1) {
                --r;
                cells_[at(r)] = std::min(cells_[at(r)], value);
            }
        }
    }

    // The smallest value lowered over each shot, shot 0 of the block first.
    const float* values() {
        for (int node = 1; node < leaves_; ++node) {
            cells_[2 * at(node)] = std::min(cells_[2 * at(node)], cells_[at(node)]);
            cells_[2 * at(node) + 1] = std::min(cells_[2 * at(node) + 1], cells_[at(node)]);
            cells_[at(node)] = no_pair;
        }
        return cells_.data() + leaves_;
    }

   private:
    int leaves_;
    std::vector<float> cells_;
};

struct window_groups {               // the iterations in order of window
    std::vector<int> window;         // ascending, one entry per distinct window
    std::vector<std::size_t> first;  // group g is thresholds first[g] .. first[g + 1] - 1
    std::vector<double> threshold;
};

window_groups group_by_window(const std::vector<vote_draw>& draws) {
    std::vector<std::size_t> order(draws.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return draws[x].search_window < draws[y].search_window;
    });
    window_groups groups;
    for (const std::size_t i : order) {
        if (groups.window.empty() || groups.window.back() != draws[i].search_window) {
            groups.window.push_back(draws[i].search_window);
            groups.first.push_back(groups.threshold.size());
        }
        groups.threshold.push_back(draws[i].similarity_threshold);
    }
    groups.first.push_back(groups.threshold.size());
    return groups;
}

// The votes of shots first_shot..end_shot-1 (first_shot >= 1), written to votes.
void vote_block(const std::vector<shot_row>& shot_table,
                const close_pairs& pairs,
                const std::vector<int>& farthest_later,
                const window_groups& groups,
                int first_shot,
                int end_shot,
                std::vector<int>& votes) {
    const int shots = end_shot - first_shot;
    // The rows with pairs crossing a shot of the block, and each row's first pair not admitted.
    std::vector<int> rows;
    std::vector<std::size_t> next;
    for (int a = 0; a + 1 < end_shot; ++a) {
        if (farthest_later[at(a)] >= first_shot) {
            rows.push_back(a);
            next.push_back(pairs.row_start[at(a)]);
        }
    }
    lowering_tree tree(shots);
    std::vector<int> counts(at(shots), 0);
    for (std::size_t g = 0; g + 1 < groups.first.size(); ++g) {
        const double window = groups.window[g];
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int a = rows[r];
            const std::size_t end = pairs.row_start[at(a) + 1];
            // The row is in order of gap: the pairs this window admits come next.
            for (; next[r] < end; ++next[r]) {
                const int b = pairs.later_shot(a, next[r]);
                if (shot_gap(shot_table, b, a) > window) {
                    break;
                }
                // The pair crosses shots a+1..b.
                const int first = std::max(a + 1, first_shot) - first_shot;
                const int last = std::min(b, end_shot - 1) - first_shot;
                if (first <= last) {
                    tree.lower(first, last, pairs.distance[next[r]]);
                }
            }
        }
        const float* smallest = tree.values();
        for (std::size_t t = groups.first[g]; t < groups.first[g + 1]; ++t) {
            const double threshold = groups.threshold[t];
            for (int s = 0; s < shots; ++s) {
                // The same comparison as the linking's: the float widened to double.
                counts[at(s)] += threshold > static_cast<double>(smallest[s]) ? 0 : 1;
            }
        }
    }
    std::copy(counts.begin(), counts.end(), votes.begin() + first_shot);
}

}  // namespace

std::vector<vote_draw> draw_vote_iterations(int iterations) {
    std::vector<vote_draw> draws;
    draws.reserve(at(std::max(iterations, 0)));
    for (int i = 0; i < iterations; ++i) {
        // One draw per statement, the window's first: the order of the draws fixes the scenes.
        const int r1 = std::rand();
        const int search_window = 700 + static_cast<int>(4300.0 * r1 / 2147483648.0);
        const int r2 = std::rand();
        const double similarity_threshold = r2 / 2147483647.0 * 0.75;
        draws.push_back({search_window, similarity_threshold});
    }
    return draws;
}

close_pairs find_close_pairs(const std::vector<shot_row>& shot_table,
                             const cv::Mat& descriptors,
                             int n) {
    n = std::max(0, std::min(n, static_cast<int>(shot_table.size())));
    return first_frames_in_order(shot_table, n)
               ? close_runs(shot_table, descriptors, n)
               : close_pairs_checked_one_by_one(shot_table, descriptors, n);
}

std::vector<int> break_votes(const std::vector<shot_row>& shot_table,
                             const cv::Mat& descriptors,
                             int N,
                             const std::vector<vote_draw>& draws) {
    // Several blocks per thread even out their costs; a block much narrower than the rows of
    // close pairs would go through the same rows again and again.
    const int n = std::max(0, std::min(N, static_cast<int>(shot_table.size())));
    const int block_count = 4 * omp_get_max_threads();
    const int block_shots = std::max(512, (n + block_count - 1) / block_count);
    return break_votes_in_blocks(shot_table, descriptors, N, draws, block_shots);
}

std::vector<int> break_votes_in_blocks(const std::vector<shot_row>& shot_table,
                                       const cv::Mat& descriptors,
                                       int N,
                                       const std::vector<vote_draw>& draws,
                                       int block_shots) {
    const int n = std::max(0, std::min(N, static_cast<int>(shot_table.size())));
    std::vector<int> votes(at(n), 0);
    if (n < 2 || draws.empty()) {
        return votes;  // no shot a scene could begin at, or no iteration
    }
    progress_stage progress("scenes", n - 1, "shots");
    const window_groups groups = group_by_window(draws);
    const close_pairs pairs = find_close_pairs(shot_table, descriptors, n);
    std::vector<int> farthest_later(at(n), -1);
    for (int a = 0; a < n; ++a) {
        for (std::size_t e = pairs.row_start[at(a)]; e < pairs.row_start[at(a) + 1]; ++e) {
            farthest_later[at(a)] = std::max(farthest_later[at(a)], pairs.later_shot(a, e));
        }
    }

    // Shots 1..n-1 can begin a scene; each block of them is voted on by one thread.
    block_shots = std::min(std::max(1, block_shots), n - 1);
    const int blocks = (n - 1 + block_shots - 1) / block_shots;
    parallel_failure failure;
#pragma omp parallel for schedule(dynamic, 1) if (blocks > 1)
    for (int block = 0; block < blocks; ++block) {
        const int first_shot = 1 + block * block_shots;
        const int end_shot = std::min(n, first_shot + block_shots);
        failure.run([&] {
            stop_if_requested();
            vote_block(shot_table, pairs, farthest_later, groups, first_shot, end_shot, votes);
        });
        progress.advance(end_shot - first_shot);
    }
    failure.rethrow();
    return votes;
}
