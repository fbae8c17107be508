#include "shots/find_abrupt_transitions.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace {

// Compared in double against the single-precision similarities.
constexpr double cut_similarity = 0.03;
constexpr double low_similarity = 0.05;
// Candidates before this pair are never dropped for a low run ahead of them.
constexpr int first_run_checked_pair = 7;

float matches(const frame_similarity& pair) {
    return pair.match_fraction_first + pair.match_fraction_second;
}

bool is_candidate(const std::vector<frame_similarity>& similarity, int pair) {
    const float here = matches(similarity[pair]);
    // A sum that is not a number counts as not 0, hence == 0 and !(== 0) rather than != 0.
    if (here == 0.0f) {
        return !(matches(similarity[pair + 1]) == 0.0f);
    }
    return similarity[pair].combined_similarity < cut_similarity;
}

bool is_transient(const std::vector<int>& transient_pairs, int pair) {
    return std::find_if(transient_pairs.begin(), transient_pairs.end(), [pair](int p) {
               return p == pair || p == pair + 1 || p == pair + 2;
           }) != transient_pairs.end();
}

// A candidate after four low pairs is part of a stretch of low similarity, not a cut.
bool follows_low_run(const std::vector<frame_similarity>& similarity, int pair) {
    if (pair < first_run_checked_pair) {
        return false;
    }
    for (int back = 1; back <= 4; ++back) {
        if (!(similarity[pair - back].combined_similarity < low_similarity)) {
            return false;
        }
    }
    return true;
}

// Never write past the caller's array, even when it was sized too small.
cut_record& record_at(std::vector<cut_record>& cuts, int k) {
    if (cuts.size() <= static_cast<std::size_t>(k)) {
        cuts.resize(static_cast<std::size_t>(k) + 1);
    }
    return cuts[static_cast<std::size_t>(k)];
}

}  // namespace

int find_abrupt_transitions(const std::vector<frame_similarity>& similarity,
                            std::vector<cut_record>& cuts,
                            int frame_count,
                            float fps,
                            std::vector<int> transient_pairs) {
    // After a cut the next gap + 1 pairs are skipped, so a shot has at least gap + 2 frames.
    const int gap = static_cast<int>(fps) / 2;
    assert(frame_count < 5 || similarity.size() + 1 >= static_cast<std::size_t>(frame_count));

    int k = 0;
    record_at(cuts, k).first_frame = 1;
    // Pair 0 is never examined, and the last pair examined is F - 4: the candidate test reads
    // the pair after it.
    for (int j = 1; j <= frame_count - 4; ++j) {
        if (!is_candidate(similarity, j) || is_transient(transient_pairs, j) ||
            follows_low_run(similarity, j)) {
            continue;
        }
        cut_record& ended = record_at(cuts, k);
        ended.last_frame = j + 1;
        fill_keyframes(ended);
        ++k;
        const int start = j + 2;
        record_at(cuts, k).first_frame = start;
        j = start + gap - 1;  // the loop's increment makes the next pair start + gap
    }
    cut_record& last = record_at(cuts, k);
    last.last_frame = frame_count;
    fill_keyframes(last);
    return k + 1;
}
