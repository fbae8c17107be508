#include "shots/good_matches.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <opencv2/features2d.hpp>

namespace {

constexpr int descriptor_bytes = 32;                   // ORB: 256 bits, four 64-bit words
constexpr int no_distance = descriptor_bytes * 8 + 1;  // above any Hamming distance

// Hamming weight of four words with the popcount instruction, or the compiler's stand-in for it.
struct builtin_count {
    static int weight(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
        return __builtin_popcountll(a) + __builtin_popcountll(b) + __builtin_popcountll(c) +
               __builtin_popcountll(d);
    }
};

// Without the instruction the builtin is a library call per word; this bit trick counts the four
// words together, adding their byte counts (at most 32 each) before the one horizontal sum.
struct swar_count {
    static std::uint64_t byte_weights(std::uint64_t v) {
        constexpr std::uint64_t m1 = 0x5555555555555555ULL;
        constexpr std::uint64_t m2 = 0x3333333333333333ULL;
        constexpr std::uint64_t m4 = 0x0f0f0f0f0f0f0f0fULL;
        v -= (v >> 1) & m1;
        v = (v & m2) + ((v >> 2) & m2);
        return (v + (v >> 4)) & m4;
    }
    static int weight(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
        constexpr std::uint64_t m8 = 0x00ff00ff00ff00ffULL;
        const std::uint64_t bytes =
            byte_weights(a) + byte_weights(b) + byte_weights(c) + byte_weights(d);
        // 16-bit lanes of at most 64 each, so the sum (at most 256) fits the top lane.
        const std::uint64_t lanes = (bytes & m8) + ((bytes >> 8) & m8);
        return static_cast<int>((lanes * 0x0001000100010001ULL) >> 48);
    }
};

// Word k of a descriptor; memcpy, as rows may sit at any alignment (a ROI, an odd offset).
inline std::uint64_t word(const unsigned char* row, int k) {
    std::uint64_t w;
    std::memcpy(&w, row + 8 * k, sizeof w);
    return w;
}

// The two smallest distances of every query row, rows at any step.
template <typename Count>
inline __attribute__((always_inline)) void scan(const cv::Mat& query,
                                                const cv::Mat& train,
                                                nearest_two* out) {
    const std::size_t train_step = train.step[0];
    const int train_rows = train.rows;
    for (int i = 0; i < query.rows; ++i) {
        const unsigned char* q = query.ptr(i);
        const std::uint64_t q0 = word(q, 0);
        const std::uint64_t q1 = word(q, 1);
        const std::uint64_t q2 = word(q, 2);
        const std::uint64_t q3 = word(q, 3);
        int first = no_distance;
        int second = no_distance;
        const unsigned char* row = train.data;
        for (int j = 0; j < train_rows; ++j, row += train_step) {
            const int d = Count::weight(q0 ^ word(row, 0), q1 ^ word(row, 1), q2 ^ word(row, 2),
                                        q3 ^ word(row, 3));
            // Branch-free insertion into the two smallest; a tie keeps both equal values, which
            // is all knnMatch's distances show of it.
            second = std::min(second, std::max(first, d));
            first = std::min(first, d);
        }
        out[i] = nearest_two{first, train_rows >= 2 ? second : -1};
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
// The default x86-64 target has no popcount instruction, though nearly every CPU running this
// has it: a clone built for it, chosen at run time, with the bit trick for the others.
__attribute__((target("popcnt"))) void scan_popcnt(const cv::Mat& query,
                                                   const cv::Mat& train,
                                                   nearest_two* out) {
    scan<builtin_count>(query, train, out);
}

void scan_best(const cv::Mat& query, const cv::Mat& train, nearest_two* out) {
    static const bool has_popcnt = __builtin_cpu_supports("popcnt");
    if (has_popcnt) {
        scan_popcnt(query, train, out);
    } else {
        scan<swar_count>(query, train, out);
    }
}
#else
// The instruction is in the target already, or the builtin maps to the platform's own.
void scan_best(const cv::Mat& query, const cv::Mat& train, nearest_two* out) {
    scan<builtin_count>(query, train, out);
}
#endif

bool fast_shape(const cv::Mat& m) {
    return m.dims == 2 && m.type() == CV_8U && m.cols == descriptor_bytes;
}

}  // namespace

void two_nearest(const cv::Mat& query, const cv::Mat& train, std::vector<nearest_two>& out) {
    if (query.empty()) {
        out.clear();
        return;
    }
    if (train.empty()) {
        out.assign(static_cast<std::size_t>(std::max(query.rows, 0)), nearest_two{-1, -1});
        return;
    }
    if (fast_shape(query) && fast_shape(train)) {
        out.resize(static_cast<std::size_t>(query.rows));
        scan_best(query, train, out.data());
        return;
    }
    // Any other descriptors: the matcher itself, so results and exceptions stay its own. Its
    // distances are integers held in floats, so the casts are exact.
    std::vector<std::vector<cv::DMatch>> matches;
    cv::BFMatcher(cv::NORM_HAMMING, false).knnMatch(query, train, matches, 2);
    out.assign(matches.size(), nearest_two{-1, -1});
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (!matches[i].empty()) {
            out[i].first = static_cast<int>(matches[i][0].distance);
        }
        if (matches[i].size() >= 2) {
            out[i].second = static_cast<int>(matches[i][1].distance);
        }
    }
}
