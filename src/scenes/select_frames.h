// Five representative keyframes of a scene, chosen by k-means over the keyframe descriptors.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

// Clusters descriptor rows a..b (both included; CV_32F, 144 columns) into five groups and returns
// the row nearest each group's centre, ascending. k-means draws from OpenCV's thread-local
// generator, so calls must come from the main thread in a fixed order for runs to repeat. With
// fewer than five rows, or rows outside the matrix, no clustering is possible: the rows of the
// range that exist are returned in order, the last one repeated up to five (a when none exists).
std::vector<int> select_frames(const cv::Mat& descriptors, int a, int b);

// For each cluster k (0..K-1), the sample nearest its centre by L2 distance, the earliest on a
// tie; 0 for a cluster without members. labels holds one CV_32S cluster per sample row.
std::vector<int> calculate_initial_summary(int K,
                                           const cv::Mat& labels,
                                           const cv::Mat& samples,
                                           const cv::Mat& centres);
