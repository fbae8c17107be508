// Milliseconds per good-match count of 400 against 400 ORB-sized descriptors, on one thread:
// cv::BFMatcher::knnMatch(k = 2) plus the ratio loop, against count_good_matches. Half the train
// rows are near copies of query rows, so the ratio test passes for some and not for others.
// Build and run from the repository root (one command line):
//   g++ -O2 -std=c++17 -Isrc bench/good_matches_bench.cpp src/shots/good_matches.cpp
//   $(pkg-config --cflags --libs opencv4) -o /tmp/good_matches_bench && /tmp/good_matches_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <vector>

#include "shots/good_matches.h"

namespace {

bool ratio_test(float nearer, float other) { return nearer <= 0.8f * other; }

int knn_count(const cv::Mat& query, const cv::Mat& train) {
    std::vector<std::vector<cv::DMatch>> matches;
    cv::BFMatcher(cv::NORM_HAMMING, false).knnMatch(query, train, matches, 2);
    int good = 0;
    for (const std::vector<cv::DMatch>& m : matches) {
        if (m.size() >= 2 && ratio_test(m[0].distance, m[1].distance)) {
            ++good;
        }
    }
    return good;
}

// Best of five rounds, each the mean over `calls` calls; the count is returned so the calls
// cannot be dropped.
template <typename Call>
double ms_per_call(Call call, int calls, int& count) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) {
            count = call();
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / calls);
    }
    return best;
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    cv::theRNG().state = 0xFFFFFFFF;
    cv::Mat query(400, 32, CV_8U);
    cv::Mat train(400, 32, CV_8U);
    cv::randu(query, 0, 256);
    cv::randu(train, 0, 256);
    cv::RNG& rng = cv::theRNG();
    for (int r = 0; r < 200; ++r) {
        query.row(rng.uniform(0, 400)).copyTo(train.row(2 * r));
        for (int flips = rng.uniform(0, 40); flips > 0; --flips) {
            train.at<unsigned char>(2 * r, rng.uniform(0, 32)) ^= 1u << rng.uniform(0, 8);
        }
    }

    int knn_good = 0;
    int fast_good = 0;
    const double knn_ms = ms_per_call([&] { return knn_count(query, train); }, 200, knn_good);
    const double fast_ms =
        ms_per_call([&] { return count_good_matches(query, train, ratio_test); }, 1000, fast_good);
    std::printf("knnMatch:           %.3f ms per call (%d good)\n", knn_ms, knn_good);
    std::printf("count_good_matches: %.3f ms per call (%d good)\n", fast_ms, fast_good);
    std::printf("speed-up:           %.1fx\n", knn_ms / fast_ms);
    return knn_good == fast_good ? 0 : 1;
}
