// The scene vote as the tool first computed it, table by table, kept as the reference the fast
// vote (scenes/break_votes.h) is checked against: every iteration links alike shots widest span
// first in N x N tables (evaluate_shot_links), writes the links to a link matrix and finds the
// shots at which a scene begins (Compute_Breaks). It costs O(N^2) per iteration; use it only on
// small lists. Shots are 0-based indices into the shots list; only shots 0..N-1 take part.
//
// distance_cache cells: exactly 1 marks an excluded pair (the diagonal, shots 4300 frames or more
// apart, and any pair whose measured distance happens to be exactly 1), 0 a pair not measured
// yet, any other value the pair's measured shot distance. The cache is kept symmetric.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

#include "common/text_matrix.h"
#include "scenes/break_votes.h"

// An n x n table of numbers, row-major, addressed (row, column).
template <typename T>
class square_table {
   public:
    explicit square_table(int n = 0)
        : n_(n > 0 ? n : 0), cells_(static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_)) {}

    int size() const { return n_; }

    T& operator()(int row, int column) { return cells_[index(row, column)]; }
    const T& operator()(int row, int column) const { return cells_[index(row, column)]; }

    T* row(int r) { return cells_.data() + index(r, 0); }
    const T* row(int r) const { return cells_.data() + index(r, 0); }

    void fill(T value) { cells_.assign(cells_.size(), value); }

   private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(n_) +
               static_cast<std::size_t>(column);
    }

    int n_;
    std::vector<T> cells_;
};

struct shot_link {  // two shots found alike in one iteration; every shot between them is linked
    int earlier;    // 0-based shot index
    int later;      // 0-based shot index, greater than earlier
};

// Sets the diagonal and every pair of shots 4300 frames or more apart to 1, all other cells of
// shots 0..N-1 to 0. The caller sizes the cache N x N.
void prepare_distance_cache(square_table<float>& distance_cache,
                            const std::vector<shot_row>& shot_table,
                            int N);

// The shot distance of a and b (estimate_shot_distance of scenes/shot_linking.h), stored in
// cells (a, b) and (b, a) of the cache and returned.
float estimate_shot_distance(square_table<float>& distance_cache,
                             const cv::Mat& descriptors,
                             int a,
                             int b);

// Finds the links of one iteration, widest span first: a pair is a candidate when it is not
// excluded by the cache, its gap is at most search_window frames, and it lies inside no block
// (first to last shot) of a link found before; it is linked when similarity_threshold exceeds
// its distance. Rebuilds coverage_matrix (N x N), measures distances not cached yet, writes the
// links to link_list[0..L) and returns L (at most N - 1; link_list grows if it holds fewer).
int evaluate_shot_links(square_table<int>& coverage_matrix,
                        square_table<float>& distance_cache,
                        const cv::Mat& descriptors,
                        const std::vector<shot_row>& shot_table,
                        std::vector<shot_link>& link_list,
                        int N,
                        int search_window,
                        double similarity_threshold);

// A scene begins at shot s (1..N-1) when no link joins any shot before s to s or to any shot
// after it. link_matrix is N x N; only a cell holding exactly 1 is a link. Writes the shots at
// which a scene begins to break_list[0..B), ascending, and returns B (at most N - 1;
// break_list grows if it holds fewer).
int Compute_Breaks(const square_table<int>& link_matrix, int N, std::vector<int>& break_list);

// The votes of shots 0..N-1 over the given iterations, in their order, one distance cache for
// all of them: per iteration, evaluate_shot_links, the link matrix with its diagonal set, and
// Compute_Breaks.
std::vector<int> literal_break_votes(const std::vector<shot_row>& shot_table,
                                     const cv::Mat& descriptors,
                                     int N,
                                     const std::vector<vote_draw>& draws);

// The tool's former count_break_votes: 10000 iterations, each drawing its window and then its
// threshold from rand right before its linking.
std::vector<int> literal_count_break_votes(const std::vector<shot_row>& shot_table,
                                           const cv::Mat& descriptors,
                                           int N);
