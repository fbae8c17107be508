// Ratio-test match counting between two ORB descriptor sets without cv::BFMatcher: only the two
// smallest Hamming distances of each query descriptor matter, and a plain loop finds them several
// times faster than knnMatch(k = 2), with the same distances.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

// The two smallest Hamming distances from one query descriptor to the train set, nearest first,
// as knnMatch(k = 2) reports them (its float distances are these integers). `second` is -1 when
// the train set has one row, `first` too when it has none.
struct nearest_two {
    int first;
    int second;
};

// One entry per query row. CV_8U descriptors of 32 columns (ORB) take the fast path, rows at any
// alignment and step; other shapes or types go through cv::BFMatcher(NORM_HAMMING)::knnMatch,
// so they get its results or its exception. Unlike knnMatch, an empty train set does not throw.
void two_nearest(const cv::Mat& query, const cv::Mat& train, std::vector<nearest_two>& out);

// Query descriptors whose two nearest distances pass `is_good(float nearer, float other)`, the
// count a knnMatch(k = 2) loop gives: 0 when either set is empty, and queries with fewer than two
// neighbours (a train set of one row) are not judged.
template <typename Judge>
int count_good_matches(const cv::Mat& query, const cv::Mat& train, Judge is_good) {
    if (query.empty() || train.empty()) {
        return 0;
    }
    std::vector<nearest_two> nearest;
    two_nearest(query, train, nearest);
    int good = 0;
    for (const nearest_two& n : nearest) {
        if (n.second >= 0 && is_good(static_cast<float>(n.first), static_cast<float>(n.second))) {
            ++good;
        }
    }
    return good;
}
