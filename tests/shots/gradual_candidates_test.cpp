/*
 * Feeds hand-built similarity profiles to find_gradual_candidates and checks the smoothing, the
 * valleys and the candidates it returns, one record per pair of neighbouring frames. similarity_of
 * lays plateaus and spikes over a constant level, so that each expected number follows by hand
 * from an eleven-pair mean. The helpers then read the records back: field_of a whole column, at a
 * single value, and valley_bottoms and candidate_centres the pairs where a depth or a score is not
 * zero. Together the cases pin down the borders of the profile, the bounds of a valley, the depths
 * 0.15 and 0.05, and the distance up to which valleys merge.
 */
#include "shots/gradual_candidates.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// Pairs first..last get the combined similarity `value`.
struct stretch {
    // Both ends are included and count pairs from 0, so {25, 35, 0.0f} covers eleven pairs,
    // exactly one smoothing window.
    int first;
    int last;
    float value;
};

// A profile of combined similarity `value`, with the stretches laid over it.
std::vector<frame_similarity> similarity_of(int frame_count,
                                            float value,
                                            const std::vector<stretch>& stretches = {}) {
    // There is one pair fewer than frames. A frame_count of 0 would wrap around to a huge size, so
    // it must be at least 1; the tests for 0 and 1 frames pass an empty list instead. The other
    // four fields are the same in every pair, so only the combined similarity can shape a result.
    std::vector<frame_similarity> similarity(static_cast<std::size_t>(frame_count) - 1,
                                             frame_similarity{0.9f, 0.9f, 0.5f, 0.5f, value});
    for (const stretch& s : stretches) {
        for (int p = s.first; p <= s.last; ++p) {
            // A stretch that runs outside the profile throws here instead of writing past the end.
            // Where stretches overlap, the later one wins.
            similarity.at(static_cast<std::size_t>(p)).combined_similarity = s.value;
        }
    }
    return similarity;
}

// These overloads let one template read float, int and transition fields alike. Those for float
// and int must stay above field_of and at, because a template looks up calls on built-in types
// only among the functions declared before it.
float as_float(float value) { return value; }
float as_float(int value) { return static_cast<float>(value); }
float as_float(transition kind) { return static_cast<float>(static_cast<int>(kind)); }

// A field of every record, as a float, to compare with the values written out in the tests.
template <typename Field>
std::vector<float> field_of(const std::vector<gradual_profile>& profile,
                            Field gradual_profile::*field) {
    std::vector<float> values;
    for (const gradual_profile& g : profile) {
        values.push_back(as_float(g.*field));
    }
    return values;
}

// A non-zero score is what marks a record as a candidate's centre. The pairs come out in ascending
// order, so the tests can compare them with plain lists.
std::vector<int> candidate_centres(const std::vector<gradual_profile>& profile) {
    std::vector<int> centres;
    for (std::size_t p = 0; p < profile.size(); ++p) {
        if (profile[p].candidate_score != 0.0f) {
            centres.push_back(static_cast<int>(p));
        }
    }
    return centres;
}

// Works like candidate_centres, but on valley_depth: a record that is not the bottom of a valley
// keeps depth 0.
std::vector<int> valley_bottoms(const std::vector<gradual_profile>& profile) {
    std::vector<int> bottoms;
    for (std::size_t p = 0; p < profile.size(); ++p) {
        if (profile[p].valley_depth != 0.0f) {
            bottoms.push_back(static_cast<int>(p));
        }
    }
    return bottoms;
}

// Takes the pair as an int, as the tests write it, and throws for a pair outside the profile, a
// negative one included. Bounds come back as floats too, hence expectations such as 19.0f.
template <typename Field>
float at(const std::vector<gradual_profile>& profile, int pair, Field gradual_profile::*field) {
    return as_float(profile.at(static_cast<std::size_t>(pair)).*field);
}

}  // namespace

// The first five pairs are set to 0 and the last five to 1; only the pairs between them have a
// full window and get a mean. With seven frames there are six pairs: both edges claim pairs 1 to
// 4, the ones win, and only pair 0 stays 0. Twelve frames are the fewest that leave a mean, at
// pair 5.
TEST(find_gradual_candidates, short_videos_get_only_the_edges) {
    struct {
        const char* name;
        int frame_count;
        std::vector<float> smoothed;
        std::vector<float> difference;
    } cases[] = {
        {"two frames", 2, {1}, {0}},
        {"three frames", 3, {1, 1}, {0, 0}},
        {"seven frames: the ones win", 7, {0, 1, 1, 1, 1, 1}, {0, 1, 0, 0, 0, 0}},
        {"eight frames", 8, {0, 0, 1, 1, 1, 1, 1}, {0, 0, 1, 0, 0, 0, 0}},
        {"eleven frames: the edges meet",
         11,
         {0, 0, 0, 0, 0, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"twelve frames: one smoothed pair",
         12,
         {0, 0, 0, 0, 0, 0.5f, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto profile =
            find_gradual_candidates(similarity_of(c.frame_count, 0.5f), c.frame_count);
        // The difference at a pair is its smoothed value minus the one before it, and 0 at pair 0.
        // With twelve frames, the steps 0 to 0.5 and 0.5 to 1 give 0.5 at pairs 5 and 6.
        ASSERT_EQ(profile.size(), static_cast<std::size_t>(c.frame_count) - 1) << c.name;
        EXPECT_EQ(field_of(profile, &gradual_profile::smoothed_similarity), c.smoothed) << c.name;
        EXPECT_EQ(field_of(profile, &gradual_profile::smoothed_difference), c.difference) << c.name;
        EXPECT_TRUE(valley_bottoms(profile).empty()) << c.name;
    }
    // Without a pair there is no record, so both calls must return an empty profile rather than
    // work out a size from frame_count - 1.
    EXPECT_TRUE(find_gradual_candidates({}, 1).empty());
    EXPECT_TRUE(find_gradual_candidates({}, 0).empty());
}

TEST(find_gradual_candidates, flat_profile_has_no_valley) {
    const int frame_count = 60;
    const auto profile = find_gradual_candidates(similarity_of(frame_count, 0.5f), frame_count);
    // Has to stop the test on failure, since the loop below indexes the profile without a bounds
    // check.
    ASSERT_EQ(profile.size(), 59u);
    for (int p = 0; p <= 58; ++p) {
        // With 59 pairs, the zeros fill 0 to 4, the means 5 to 53 and the ones 54 to 58.
        const float smoothed = p < 5 ? 0.0f : p < 54 ? 0.5f : 1.0f;
        // The profile only rises: onto the smoothed part and onto the last five.
        const float difference = p == 5 || p == 54 ? 0.5f : 0.0f;
        EXPECT_EQ(at(profile, p, &gradual_profile::smoothed_similarity), smoothed) << p;
        EXPECT_EQ(at(profile, p, &gradual_profile::smoothed_difference), difference) << p;
        const gradual_profile& g = profile[static_cast<std::size_t>(p)];
        EXPECT_EQ(g.valley_depth, 0.0f) << p;
        EXPECT_EQ(g.valley_left, 0) << p;
        EXPECT_EQ(g.valley_right, 0) << p;
        EXPECT_EQ(g.candidate_score, 0.0f) << p;
        EXPECT_EQ(g.span_first, 0) << p;
        EXPECT_EQ(g.span_last, 0) << p;
        EXPECT_EQ(g.kind, transition::cut) << p;
    }
}

TEST(find_gradual_candidates, smoothed_similarity_is_the_mean_of_the_eleven_pairs_around) {
    const int frame_count = 60;
    // 0.6875 / 11 = 0.0625 exactly.
    const auto profile =
        find_gradual_candidates(similarity_of(frame_count, 0.0f, {{30, 30, 0.6875f}}), frame_count);
    // The spike at pair 30 lies in the windows of pairs 25 to 35 and in no others, so the mean
    // steps up at 25 and down at 36. Values that are exact in binary allow EXPECT_EQ here.
    struct {
        int pair;
        float smoothed;
        float difference;
    } cases[] = {
        {24, 0.0f, 0.0f},    {25, 0.0625f, 0.0625f}, {30, 0.0625f, 0.0f},
        {35, 0.0625f, 0.0f}, {36, 0.0f, -0.0625f},   {37, 0.0f, 0.0f},
        {53, 0.0f, 0.0f},    {54, 1.0f, 1.0f},       {58, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(profile, c.pair, &gradual_profile::smoothed_similarity), c.smoothed) << c.pair;
        EXPECT_EQ(at(profile, c.pair, &gradual_profile::smoothed_difference), c.difference)
            << c.pair;
    }
    // A plateau that falls back to a flat stretch is no valley.
    EXPECT_TRUE(valley_bottoms(profile).empty());
}

TEST(find_gradual_candidates, last_valley_without_a_falling_step_after_it_ends_at_the_last_pair) {
    const int frame_count = 60;
    // Eleven zeros smooth into a V with its bottom (0) at pair 30 and its top (1) at 19 and 41.
    const auto profile =
        find_gradual_candidates(similarity_of(frame_count, 1.0f, {{25, 35, 0.0f}}), frame_count);
    EXPECT_EQ(valley_bottoms(profile), std::vector<int>{30});
    EXPECT_EQ(at(profile, 30, &gradual_profile::smoothed_similarity), 0.0f);
    // The left bound is the last pair before the profile starts to fall: the window of pair 19
    // covers 14 to 24, all ones, while that of pair 20 takes in the first zero.
    EXPECT_EQ(at(profile, 30, &gradual_profile::valley_left), 19.0f);
    // The right bound moves on over rising and flat steps and stops only before a falling one.
    // From 41 on the profile stays at 1, so it reaches pair 58, the last.
    EXPECT_EQ(at(profile, 30, &gradual_profile::valley_right), 58.0f);
    // The depth adds the heights of both sides above the bottom, (1 - 0) + (1 - 0), so it can
    // reach 2.
    EXPECT_EQ(at(profile, 30, &gradual_profile::valley_depth), 2.0f);
    // A lone deep valley is a candidate of its own depth and bounds.
    EXPECT_EQ(candidate_centres(profile), std::vector<int>{30});
    EXPECT_EQ(at(profile, 30, &gradual_profile::candidate_score), 2.0f);
    EXPECT_EQ(at(profile, 30, &gradual_profile::span_first), 19.0f);
    EXPECT_EQ(at(profile, 30, &gradual_profile::span_last), 58.0f);
    EXPECT_EQ(at(profile, 30, &gradual_profile::kind), 0.0f);
}

// A candidate's score is the sum of the depths of its valleys, and its centre is the middle of
// their bottoms. At 12 apart, the single one left at pair 36 holds the profile at 1/11 between the
// bottoms, so each valley is 1 + 1/11 deep and the sum is 24/11 = 2.1818. At 13 apart, the middle
// of 30 and 43 is 36.5, which goes up to 37. At 14 apart, each valley stands alone with 14/11.
TEST(find_gradual_candidates, valleys_up_to_thirteen_pairs_apart_form_one_candidate) {
    const int frame_count = 80;
    struct {
        const char* name;
        int second_bottom;
        std::vector<int> centres;
        std::vector<float> scores;
        std::vector<float> span_first;
        std::vector<float> span_last;
    } cases[] = {
        {"12 apart", 42, {36}, {2.1818182f}, {19}, {78}},
        {"13 apart: the upper middle pair", 43, {37}, {2.3636364f}, {19}, {78}},
        {"14 apart: two candidates", 44, {30, 44}, {1.2727273f, 1.2727273f}, {19, 41}, {41, 78}},
    };
    for (const auto& c : cases) {
        const auto profile = find_gradual_candidates(
            similarity_of(frame_count, 1.0f,
                          {{25, 35, 0.0f}, {c.second_bottom - 5, c.second_bottom + 5, 0.0f}}),
            frame_count);
        EXPECT_EQ(valley_bottoms(profile), (std::vector<int>{30, c.second_bottom})) << c.name;
        // Between the two bottoms the profile stays flat, so the first valley ends and the
        // second begins at pair 41.
        EXPECT_EQ(at(profile, 30, &gradual_profile::valley_left), 19.0f) << c.name;
        // The plateau between the bottoms belongs to both valleys: the right walk of the first
        // crosses it up to the fall at the second, and the left walk of the second stops at its
        // end. Neighbouring spans therefore share pair 41.
        EXPECT_EQ(at(profile, 30, &gradual_profile::valley_right), 41.0f) << c.name;
        EXPECT_EQ(at(profile, c.second_bottom, &gradual_profile::valley_left), 41.0f) << c.name;
        EXPECT_EQ(at(profile, c.second_bottom, &gradual_profile::valley_right), 78.0f) << c.name;
        // Stops the test if the centres differ, because the loop reads the records at the expected
        // centres and would only add misleading failures.
        ASSERT_EQ(candidate_centres(profile), c.centres) << c.name;
        for (std::size_t i = 0; i < c.centres.size(); ++i) {
            EXPECT_NEAR(at(profile, c.centres[i], &gradual_profile::candidate_score), c.scores[i],
                        1e-6)
                << c.name;
            EXPECT_EQ(at(profile, c.centres[i], &gradual_profile::span_first), c.span_first[i])
                << c.name;
            EXPECT_EQ(at(profile, c.centres[i], &gradual_profile::span_last), c.span_last[i])
                << c.name;
        }
    }
}

// Single spikes of similarity v at pairs 20 and 32 smooth into two plateaus of height v / 11,
// with a one-pair valley of depth 2 (v / 11) between them at pair 26.
TEST(find_gradual_candidates, depth_of_float_nearest_to_0_15_starts_a_candidate) {
    const int frame_count = 80;
    struct {
        const char* name;
        // The literals are in hexadecimal so that they name one exact float: the two spikes are
        // neighbouring values, and a rounded decimal could land on the wrong side of the limit.
        float spike;  // v with v / 11 rounding to half the depth wanted
        float depth;
        bool candidate;
    } cases[] = {
        {"depth 0.15f", 0x1.a66668p-1f, 0.15f, true},
        {"the float below 0.15f", 0x1.a66664p-1f, 0x1.333332p-3f, false},
    };
    for (const auto& c : cases) {
        const auto profile = find_gradual_candidates(
            similarity_of(frame_count, 0.0f, {{20, 20, c.spike}, {32, 32, c.spike}}), frame_count);
        EXPECT_EQ(valley_bottoms(profile), std::vector<int>{26}) << c.name;
        // Compared exactly, since the case is about the last bit of the depth: 0.825 / 11 = 0.075
        // on each side gives 0.15f, which still counts.
        EXPECT_EQ(at(profile, 26, &gradual_profile::valley_depth), c.depth) << c.name;
        EXPECT_EQ(at(profile, 26, &gradual_profile::valley_left), 25.0f) << c.name;
        EXPECT_EQ(at(profile, 26, &gradual_profile::valley_right), 37.0f) << c.name;
        if (c.candidate) {
            EXPECT_EQ(candidate_centres(profile), std::vector<int>{26}) << c.name;
            EXPECT_EQ(at(profile, 26, &gradual_profile::candidate_score), c.depth) << c.name;
            EXPECT_EQ(at(profile, 26, &gradual_profile::span_first), 25.0f) << c.name;
            EXPECT_EQ(at(profile, 26, &gradual_profile::span_last), 37.0f) << c.name;
        } else {
            EXPECT_TRUE(candidate_centres(profile).empty()) << c.name;
        }
    }
}

// A deep valley at 26 (ones on 15..20 before it) and, 12 pairs later, a valley at 38 between two
// spikes of height v / 11, whose depth is 2 (v / 11).
TEST(find_gradual_candidates, depth_of_float_nearest_to_0_05_joins_a_window) {
    const int frame_count = 80;
    struct {
        const char* name;
        float spike;
        float second_depth;
        int centre;
        // The first valley is 6/11 + 0.025 = 0.5704545 deep. If the second joins, its 0.05 is
        // added, the centre moves to (26 + 38) / 2 = 32 and the span grows from 37 to 49.
        float score;
        float span_last;
    } cases[] = {
        {"depth 0.05f joins", 0x1.19999ap-2f, 0.05f, 32, 0.6204546f, 49},
        {"the float below 0.05f stays out", 0x1.199998p-2f, 0x1.999998p-5f, 26, 0.5704545f, 37},
    };
    for (const auto& c : cases) {
        const auto profile = find_gradual_candidates(
            similarity_of(frame_count, 0.0f,
                          {{15, 20, 1.0f}, {32, 32, c.spike}, {44, 44, c.spike}}),
            frame_count);
        EXPECT_EQ(valley_bottoms(profile), (std::vector<int>{26, 38})) << c.name;
        EXPECT_EQ(at(profile, 38, &gradual_profile::valley_depth), c.second_depth) << c.name;
        EXPECT_EQ(at(profile, 26, &gradual_profile::valley_left), 20.0f) << c.name;
        EXPECT_EQ(at(profile, 38, &gradual_profile::valley_right), 49.0f) << c.name;
        ASSERT_EQ(candidate_centres(profile), std::vector<int>{c.centre}) << c.name;
        EXPECT_NEAR(at(profile, c.centre, &gradual_profile::candidate_score), c.score, 1e-6)
            << c.name;
        EXPECT_EQ(at(profile, c.centre, &gradual_profile::span_first), 20.0f) << c.name;
        EXPECT_EQ(at(profile, c.centre, &gradual_profile::span_last), c.span_last) << c.name;
    }
}

// A depth of 0.1 lies between the two limits: too shallow to make a candidate alone, deep enough
// to join one. It must count although it comes before the deep valley, so the centre is (20 + 32)
// / 2 = 26 and the span starts at 19, the left bound of the shallow valley.
TEST(find_gradual_candidates, shallow_valley_before_a_deep_one_widens_its_span) {
    const int frame_count = 80;
    // Spikes of 0.55 at 14 and 26 leave a valley of depth 0.1 at 20; ones on 38..43 make the
    // valley at 32 deep.
    const auto profile = find_gradual_candidates(
        similarity_of(frame_count, 0.0f, {{14, 14, 0.55f}, {26, 26, 0.55f}, {38, 43, 1.0f}}),
        frame_count);
    EXPECT_EQ(valley_bottoms(profile), (std::vector<int>{20, 32}));
    EXPECT_NEAR(at(profile, 20, &gradual_profile::valley_depth), 0.1f, 1e-6);
    // The plateau on the left gives 0.55 / 11 = 0.05 and the six ones on the right 6/11, together
    // 0.5954545.
    EXPECT_NEAR(at(profile, 32, &gradual_profile::valley_depth), 0.5954545f, 1e-6);
    ASSERT_EQ(candidate_centres(profile), std::vector<int>{26});
    EXPECT_NEAR(at(profile, 26, &gradual_profile::candidate_score), 0.6954545f, 1e-6);
    EXPECT_EQ(at(profile, 26, &gradual_profile::span_first), 19.0f);
    EXPECT_EQ(at(profile, 26, &gradual_profile::span_last), 43.0f);
}

TEST(find_gradual_candidates, needs_more_than_twenty_seven_frames_for_a_candidate) {
    struct {
        const char* name;
        int frame_count;
        float right_bound;
        std::vector<int> centres;
    } cases[] = {
        {"27 frames", 27, 25, {}},
        {"28 frames", 28, 26, {13}},
    };
    for (const auto& c : cases) {
        // The V of eleven zeros on 8..18 has its bottom at 13; its left walk stops at pair 5,
        // where the smoothed part begins at 8 / 11.
        const auto profile = find_gradual_candidates(
            similarity_of(c.frame_count, 1.0f, {{8, 18, 0.0f}}), c.frame_count);
        // The valley is found at both lengths, with depth 8/11 + 1; the limit on the number of
        // frames holds back the candidate only.
        EXPECT_EQ(valley_bottoms(profile), std::vector<int>{13}) << c.name;
        EXPECT_NEAR(at(profile, 13, &gradual_profile::valley_depth), 1.7272727f, 1e-6) << c.name;
        EXPECT_EQ(at(profile, 13, &gradual_profile::valley_left), 5.0f) << c.name;
        EXPECT_EQ(at(profile, 13, &gradual_profile::valley_right), c.right_bound) << c.name;
        EXPECT_EQ(candidate_centres(profile), c.centres) << c.name;
        if (!c.centres.empty()) {
            EXPECT_EQ(at(profile, 13, &gradual_profile::span_first), 5.0f) << c.name;
            EXPECT_EQ(at(profile, 13, &gradual_profile::span_last), c.right_bound) << c.name;
        }
    }
}
