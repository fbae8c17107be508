#include "shots/gradual_candidates.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

namespace {

// Compared in double against the single-precision depths.
constexpr double candidate_depth = 0.15;
constexpr double window_depth = 0.05;
constexpr int smoothing_radius = 5;  // the mean runs over 11 pairs
constexpr int window_radius = 13;    // valleys this close to a candidate join it

gradual_profile& at(std::vector<gradual_profile>& profile, int pair) {
    return profile[static_cast<std::size_t>(pair)];
}

void smooth(const std::vector<frame_similarity>& similarity,
            std::vector<gradual_profile>& profile,
            int last_pair) {
    // The first five entries keep their 0 and the last five get 1; on a short profile where the
    // two edges meet, the ones win.
    for (int p = std::max(0, last_pair - smoothing_radius + 1); p <= last_pair; ++p) {
        at(profile, p).smoothed_similarity = 1.0f;
    }
    for (int p = smoothing_radius; p + smoothing_radius <= last_pair; ++p) {
        float sum = 0.0f;
        for (int q = p - smoothing_radius; q <= p + smoothing_radius; ++q) {
            sum += similarity[static_cast<std::size_t>(q)].combined_similarity;
        }
        at(profile, p).smoothed_similarity = sum / 11.0f;
    }
    for (int p = 1; p <= last_pair; ++p) {
        at(profile, p).smoothed_difference =
            at(profile, p).smoothed_similarity - at(profile, p - 1).smoothed_similarity;
    }
}

void measure_valleys(std::vector<gradual_profile>& profile, int last_pair) {
    for (int p = 1; p <= last_pair - 1; ++p) {
        if (!(at(profile, p).smoothed_difference < 0.0f &&
              at(profile, p + 1).smoothed_difference > 0.0f)) {
            continue;
        }
        int left = 1;
        for (int q = p - 1; q >= 1; --q) {
            if (at(profile, q).smoothed_difference >= 0.0f) {
                left = q;
                break;
            }
        }
        // A profile that never sinks again up to its end bounds the valley at the last pair.
        int right = last_pair;
        for (int r = p + 1; r <= last_pair; ++r) {
            if (at(profile, r).smoothed_difference < 0.0f) {
                right = r - 1;
                break;
            }
        }
        const float bottom = at(profile, p).smoothed_similarity;
        at(profile, p).valley_depth = std::fabs(bottom - at(profile, left).smoothed_similarity) +
                                      std::fabs(bottom - at(profile, right).smoothed_similarity);
        at(profile, p).valley_left = left;
        at(profile, p).valley_right = right;
    }
}

void mark_candidates(std::vector<gradual_profile>& profile, int last_pair) {
    // The window p - 13 .. p + 13 stays inside 0 .. last_pair.
    int p = window_radius;
    while (p + window_radius <= last_pair) {
        if (!(at(profile, p).valley_depth > candidate_depth)) {
            ++p;
            continue;
        }
        float sum = 0.0f;
        int lo = p;
        int hi = p;
        for (int x = p - window_radius; x <= p + window_radius; ++x) {
            const float depth = at(profile, x).valley_depth;
            if (depth > window_depth) {
                if (x < lo) {
                    lo = x;
                } else if (x > hi) {
                    hi = x;
                }
                sum += depth;
            }
        }
        // For an odd lo + hi the upper of the two middle pairs.
        const int centre = static_cast<int>(std::ceil((lo + hi) / 2.0));
        at(profile, centre).candidate_score = sum;
        at(profile, centre).span_first = at(profile, lo).valley_left;
        at(profile, centre).span_last = at(profile, hi).valley_right;
        p = hi + 1;
    }
}

}  // namespace

std::vector<gradual_profile> find_gradual_candidates(
    const std::vector<frame_similarity>& similarity, int frame_count) {
    if (frame_count < 2) {
        return {};
    }
    assert(similarity.size() + 1 >= static_cast<std::size_t>(frame_count));
    std::vector<gradual_profile> profile(static_cast<std::size_t>(frame_count) - 1,
                                         gradual_profile{});
    const int last_pair = frame_count - 2;
    smooth(similarity, profile, last_pair);
    measure_valleys(profile, last_pair);
    mark_candidates(profile, last_pair);
    return profile;
}
