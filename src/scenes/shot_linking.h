// Linking alike shots within a time window, one iteration of the scene vote at a time. Shots are
// 0-based indices into the shots list; only shots 0..N-1 take part.
//
// distance_cache cells: exactly 1 marks an excluded pair (the diagonal, shots 4300 frames or more
// apart, and any pair whose measured distance happens to be exactly 1), 0 a pair not measured
// yet, any other value the pair's measured shot distance. The cache is kept symmetric.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "common/text_matrix.h"
#include "scenes/scene_tables.h"

// Frames strictly between the earlier shot's last frame and the later shot's first frame. The
// frame numbers are subtracted in float, the 1 in double.
double shot_gap(const std::vector<shot_row>& shot_table, int later, int earlier);

// Sets the diagonal and every pair of shots 4300 frames or more apart to 1, all other cells of
// shots 0..N-1 to 0. The caller sizes the cache N x N.
void prepare_distance_cache(square_table<float>& distance_cache,
                            const std::vector<shot_row>& shot_table,
                            int N);

// The smallest Euclidean distance between a keyframe descriptor of shot a and one of shot b over
// the nine pairings (descriptor rows 3s..3s+2, CV_32F, 144 columns), summed in float in column
// order. Stores it in cells (a, b) and (b, a) of the cache and returns it.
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
