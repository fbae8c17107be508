// The scene vote without N x N tables: per shot, the number of iterations in which a scene
// begins at it, the same numbers as linking shots iteration by iteration (that literal form is
// kept in the tests as the reference).
//
// What is computed. In an iteration of window W and threshold T, a pair of shots a < b is
// eligible when its gap g = shot_gap(b, a) is below 4300 and not above W, and T > D(a, b), D the
// shot distance (estimate_shot_distance, the float widened to double). A scene begins at shot s
// (1 <= s <= N-1) in that iteration exactly when no eligible pair crosses s, i.e. has a < s <= b.
// So shot s gets the vote of iteration i exactly when !(T_i > f_s(W_i)), where f_s(W) is the
// smallest D over the pairs crossing s with g < 4300 and !(g > W) (infinite when there is none).
//
// Why that equals the iterated linking. (1) The break computation marks s exactly when no link
// crosses s. (2) Every link is an eligible pair, and an eligible pair left unlinked was skipped
// because it lies inside the block (first to last shot) of a link found before it, so the links
// cross exactly the boundaries the eligible pairs cross, whatever the order of the search.
// (3) The distance cache saves measurements, never changes a distance; a measured distance of
// exactly 1 turns into an exclusion, but no threshold above 1 exists (the vote's are at most
// 0.75), so no pair that could be linked is ever excluded.
//
// How. The distance of each pair less than 4300 frames apart is measured once; no other pair is
// measured. The iterations are taken in order of window: each larger window admits the pairs
// whose gaps it reaches, each lowering f over the shots it crosses, and every iteration of that
// window then gives its votes shot by shot. Shots are split into blocks, one thread each; a shot's
// count is its own integer, so the votes do not depend on the number of threads.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

#include "common/text_matrix.h"

struct vote_draw {  // the random part of one iteration of the vote
    int search_window;
    double similarity_threshold;
};

// The draws of `iterations` iterations from std::rand, two per iteration, the window first:
// window = 700 + (int)(4300.0 * r1 / 2147483648.0), threshold = r2 / 2147483647.0 * 0.75.
std::vector<vote_draw> draw_vote_iterations(int iterations);

// The pairs of shots a < b < n whose gap is below 4300 frames, with their shot distances. Row a
// is entries row_start[a] .. row_start[a + 1] - 1, its later shots in order of gap.
struct close_pairs {
    std::vector<std::size_t> row_start;  // n + 1 entries
    // The later shot of each entry; empty when every row a is the run a + 1, a + 2, ..., as it is
    // whenever the first frames of the shots are in order.
    std::vector<int> later;
    std::vector<float> distance;  // estimate_shot_distance of each entry

    int later_shot(int a, std::size_t entry) const {
        return later.empty() ? a + 1 + static_cast<int>(entry - row_start[a]) : later[entry];
    }
};

// The close pairs of shots 0..n-1 (n at most the shots list's length). The descriptors hold rows
// 3s..3s+2 (CV_32F, 144 columns) of every shot s < n.
close_pairs find_close_pairs(const std::vector<shot_row>& shot_table,
                             const cv::Mat& descriptors,
                             int n);

// The votes of shots 0..N-1 (N clamped to the list's length) over the given iterations: the
// votes the iterated linking gives over the same draws, for any windows and for thresholds of at
// most 1 (see above). The descriptors are as for find_close_pairs.
std::vector<int> break_votes(const std::vector<shot_row>& shot_table,
                             const cv::Mat& descriptors,
                             int N,
                             const std::vector<vote_draw>& draws);

// break_votes with shots 1..N-1 split into blocks of block_shots shots (at least 1), one thread
// each. The split changes no vote; break_votes chooses it by the number of threads.
std::vector<int> break_votes_in_blocks(const std::vector<shot_row>& shot_table,
                                       const cv::Mat& descriptors,
                                       int N,
                                       const std::vector<vote_draw>& draws,
                                       int block_shots);
