/*
 * Checks how a row of per-pair similarity records is split into shots. A test names a few edited
 * pairs, profile() lays them over uniformly similar frames, and run() hands the records to
 * find_abrupt_transitions and copies as many cut records as the returned count says into plain
 * arrays. Pairs count from 0 and frames from 1, so pair p joins frames p + 1 and p + 2: a cut at
 * pair 10 ends one shot at frame 11 and starts the next at 12.
 */
#include "shots/find_abrupt_transitions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

using shot = std::array<int, 5>;  // first, last, keyframe 1, 2, 3

struct pair_edit {
    int pair;
    float match_first;
    float match_second;
    float similarity;
};

// A pair across a cut: matches remain but the frames differ.
pair_edit low(int pair) { return {pair, 0.3f, 0.2f, 0.01f}; }
// A pair without a single good match.
pair_edit unmatched(int pair) { return {pair, 0.0f, 0.0f, 0.2f}; }
// Low enough for a run of low similarity, too high for a cut.
pair_edit dim(int pair) { return {pair, 0.3f, 0.2f, 0.04f}; }

// One record per pair of neighbouring frames, so a single frame gives an empty profile. The
// default values are similar enough that no cut arises without an edit. An edit beyond the last
// pair makes at() throw.
std::vector<frame_similarity> profile(int frame_count, const std::vector<pair_edit>& edits) {
    std::vector<frame_similarity> similarity(
        frame_count > 1 ? static_cast<std::size_t>(frame_count) - 1 : 0,
        frame_similarity{0.95f, 0.9f, 0.8f, 0.7f, 0.9f});
    for (const pair_edit& e : edits) {
        frame_similarity& s = similarity.at(static_cast<std::size_t>(e.pair));
        s.match_fraction_first = e.match_first;
        s.match_fraction_second = e.match_second;
        s.combined_similarity = e.similarity;
    }
    return similarity;
}

std::vector<shot> run(int frame_count,
                      float fps,
                      const std::vector<pair_edit>& edits,
                      const std::vector<int>& transient_pairs = {}) {
    // A single frame has no pair but still forms one shot, so it needs one record where
    // frame_count - 1 would give none.
    std::vector<cut_record> cuts(frame_count > 1 ? static_cast<std::size_t>(frame_count) - 1 : 1);
    const int n = find_abrupt_transitions(profile(frame_count, edits), cuts, frame_count, fps,
                                          transient_pairs);
    std::vector<shot> shots;
    for (int k = 0; k < n; ++k) {
        const cut_record& c = cuts.at(static_cast<std::size_t>(k));
        shots.push_back({c.first_frame, c.last_frame, c.keyframe_1, c.keyframe_2, c.keyframe_3});
    }
    return shots;
}

struct cut_case {
    const char* name;
    int frame_count;
    std::vector<pair_edit> edits;
    std::vector<shot> expected;
};

void expect_cases(const std::vector<cut_case>& cases, float fps) {
    for (const cut_case& c : cases) {
        EXPECT_EQ(run(c.frame_count, fps, c.edits), c.expected) << c.name;
    }
}

}  // namespace

// With F frames the examined pairs run from 1 to F - 4, which is empty for F = 4 and just pair 1
// for F = 5. Expected keyframes lie one, two and three steps after the first frame, with step
// (last - first) / 4 in whole numbers; up to four frames the step is 0 and the first frame
// repeats.
TEST(find_abrupt_transitions, short_videos_are_one_shot) {
    expect_cases(
        {
            {"one frame", 1, {}, {{1, 1, 1, 1, 1}}},
            {"two frames", 2, {low(0)}, {{1, 2, 1, 1, 1}}},
            {"three frames", 3, {low(1)}, {{1, 3, 1, 1, 1}}},
            {"four frames, no pair examined", 4, {low(1), low(2)}, {{1, 4, 1, 1, 1}}},
            {"five frames, pair 1 examined", 5, {low(1)}, {{1, 2, 1, 1, 1}, {3, 5, 3, 3, 3}}},
        },
        25.0f);
}

// Forty frames have pairs 0 to 38, of which 1 to 36 are examined. Pair 37 still decides about an
// unmatched pair 36: if 37 has any match, 36 is a cut, otherwise it is not.
TEST(find_abrupt_transitions, examines_pairs_one_to_f_minus_four) {
    expect_cases(
        {
            {"no candidate", 40, {}, {{1, 40, 10, 19, 28}}},
            {"pair 0 is never examined", 40, {low(0)}, {{1, 40, 10, 19, 28}}},
            {"cut at pair 1", 40, {low(1)}, {{1, 2, 1, 1, 1}, {3, 40, 12, 21, 30}}},
            {"cut at pair F-4", 40, {low(36)}, {{1, 37, 10, 19, 28}, {38, 40, 38, 38, 38}}},
            {"pairs F-3 and F-2 are not examined", 40, {low(37), low(38)}, {{1, 40, 10, 19, 28}}},
            {"pair F-3 is read after pair F-4",
             40,
             {unmatched(36), {37, 0.0f, 0.1f, 0.9f}},
             {{1, 37, 10, 19, 28}, {38, 40, 38, 38, 38}}},
            {"no matches at F-4 and F-3",
             40,
             {unmatched(36), unmatched(37)},
             {{1, 40, 10, 19, 28}}},
        },
        25.0f);
}

// A pair without matches is a cut only if the next pair's match fractions do not sum to 0, so a
// run of unmatched pairs yields one cut at its end: pairs 10 and 11 give a cut after frame 12. The
// similarity threshold is a double, and 0.03f is about 0.0299999993, just below it. NaN compares
// unequal to 0 and therefore ends an unmatched run.
TEST(find_abrupt_transitions, candidate_is_a_low_pair_or_the_last_unmatched_one) {
    const float nan = std::nanf("");
    expect_cases(
        {
            {"similarity below 0.03", 40, {low(10)}, {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
            {"float 0.03 lies below the double 0.03",
             40,
             {{10, 0.3f, 0.2f, 0.03f}},
             {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
            {"similarity 0.031 is no cut", 40, {{10, 0.3f, 0.2f, 0.031f}}, {{1, 40, 10, 19, 28}}},
            {"unmatched pair with matches after it",
             40,
             {unmatched(10)},
             {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
            {"two unmatched pairs: the second is the cut",
             40,
             {unmatched(10), unmatched(11)},
             {{1, 12, 3, 5, 7}, {13, 40, 19, 25, 31}}},
            {"unmatched pair with a high similarity is still a cut",
             40,
             {{10, 0.0f, 0.0f, 0.9f}},
             {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
            {"one match fraction alone is not 0",
             40,
             {{10, 0.0f, 0.01f, 0.2f}},
             {{1, 40, 10, 19, 28}}},
            {"a sum that is not a number counts as not 0",
             40,
             {{10, nan, 0.0f, 0.01f}},
             {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
            {"unmatched before a sum that is not a number",
             40,
             {unmatched(10), {11, nan, 0.0f, 0.9f}},
             {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
        },
        25.0f);
}

// Candidate p is dropped when the list holds p, p + 1 or p + 2. The last case puts the hit at the
// end of an unsorted list, so the search must neither stop early nor rely on order.
TEST(find_abrupt_transitions, transient_entry_suppresses_the_two_pairs_before_it_and_itself) {
    const std::vector<shot> cut = {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}};
    const std::vector<shot> none = {{1, 40, 10, 19, 28}};
    struct {
        const char* name;
        std::vector<int> transient_pairs;
        std::vector<shot> expected;
    } cases[] = {
        {"empty list", {}, cut},
        {"entry at the candidate", {10}, none},
        {"entry one pair after", {11}, none},
        {"entry two pairs after", {12}, none},
        {"entry three pairs after", {13}, cut},
        {"entry one pair before", {9}, cut},
        {"hit after other entries", {30, 2, 12}, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(40, 25.0f, {low(10)}, c.transient_pairs), c.expected) << c.name;
    }
}

// From pair 7 on, candidate p is dropped if pairs p - 4 to p - 1 all have a similarity below 0.05.
// The 0.04 of dim() counts as low here without being a cut itself. 0.05f lies slightly above the
// double 0.05 and so breaks the run.
TEST(find_abrupt_transitions, four_low_pairs_before_a_candidate_suppress_it_from_pair_seven) {
    expect_cases(
        {
            {"four low pairs before pair 14",
             40,
             {dim(10), dim(11), dim(12), dim(13), low(14)},
             {{1, 40, 10, 19, 28}}},
            {"three low pairs before pair 14",
             40,
             {dim(11), dim(12), dim(13), low(14)},
             {{1, 15, 4, 7, 10}, {16, 40, 22, 28, 34}}},
            {"a high pair inside the four",
             40,
             {dim(10), dim(11), {12, 0.3f, 0.2f, 0.06f}, dim(13), low(14)},
             {{1, 15, 4, 7, 10}, {16, 40, 22, 28, 34}}},
            {"float 0.05 is not below the double 0.05",
             40,
             {dim(10), dim(11), {12, 0.3f, 0.2f, 0.05f}, dim(13), low(14)},
             {{1, 15, 4, 7, 10}, {16, 40, 22, 28, 34}}},
            {"0.049 is low",
             40,
             {dim(10), dim(11), {12, 0.3f, 0.2f, 0.049f}, dim(13), low(14)},
             {{1, 40, 10, 19, 28}}},
            {"pair 7 is checked",
             40,
             {dim(3), dim(4), dim(5), dim(6), low(7)},
             {{1, 40, 10, 19, 28}}},
            {"pair 6 is not checked",
             40,
             {dim(2), dim(3), dim(4), dim(5), low(6)},
             {{1, 7, 2, 3, 4}, {8, 40, 16, 24, 32}}},
        },
        25.0f);
}

// After a cut at pair p the next examined pair is p + 2 + gap, with gap the truncated fps halved
// in whole numbers. At 29.97 fps, 29 / 2 = 14 and pair 10 is followed by pair 26; rounding up to
// 30 would skip that one too. A candidate inside the gap is lost, not postponed.
TEST(find_abrupt_transitions, pairs_after_a_cut_are_skipped_by_half_the_whole_fps) {
    struct {
        const char* name;
        float fps;
        int second_candidate;
        std::vector<shot> expected;
    } cases[] = {
        {"25 fps, gap 12: pair 23 skipped", 25.0f, 23, {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
        {"25 fps: pair 24 is examined, 14-frame shot",
         25.0f,
         24,
         {{1, 11, 3, 5, 7}, {12, 25, 15, 18, 21}, {26, 40, 29, 32, 35}}},
        {"29.97 fps, gap 14: pair 25 skipped",
         29.97f,
         25,
         {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
        {"29.97 fps: pair 26 is examined",
         29.97f,
         26,
         {{1, 11, 3, 5, 7}, {12, 27, 15, 18, 21}, {28, 40, 31, 34, 37}}},
        {"23.976 fps, gap 11: pair 22 skipped",
         23.976f,
         22,
         {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
        {"23.976 fps: pair 23 is examined",
         23.976f,
         23,
         {{1, 11, 3, 5, 7}, {12, 24, 15, 18, 21}, {25, 40, 28, 31, 34}}},
        {"1.5 fps, gap 0: the next pair is skipped",
         1.5f,
         11,
         {{1, 11, 3, 5, 7}, {12, 40, 19, 26, 33}}},
        {"1.5 fps: a two-frame shot",
         1.5f,
         12,
         {{1, 11, 3, 5, 7}, {12, 13, 12, 12, 12}, {14, 40, 20, 26, 32}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(40, c.fps, {low(10), low(c.second_candidate)}), c.expected) << c.name;
    }
}

// No shot can hold -7, so a changed value reveals a write past the two shots found. The size check
// shows that the vector is not shrunk to the count either.
TEST(find_abrupt_transitions, leaves_the_records_after_the_last_untouched) {
    const int frame_count = 40;
    std::vector<cut_record> cuts(frame_count - 1, cut_record{-7, -7, -7, -7, -7});
    const int n =
        find_abrupt_transitions(profile(frame_count, {low(10)}), cuts, frame_count, 25.0f, {});
    ASSERT_EQ(n, 2);
    ASSERT_EQ(cuts.size(), 39u);
    for (std::size_t k = 2; k < cuts.size(); ++k) {
        EXPECT_EQ(cuts[k].first_frame, -7) << k;
        EXPECT_EQ(cuts[k].keyframe_3, -7) << k;
    }
}
