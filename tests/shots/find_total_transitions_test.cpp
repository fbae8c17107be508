/*
 * Checks how gradual transitions are merged into a list of abrupt cuts to give the final shots.
 * run() builds cuts from their last frames and a profile from a few marked pairs, calls
 * find_total_transitions, and returns the shots together with what was printed meanwhile. A mark
 * at pair p proposes a boundary after frame p + 1, so pair 69 ends a shot at frame 70. The shot
 * that ends at a gradual boundary carries its type, while one that ends at a cut has type 0.
 */
#include "shots/find_total_transitions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using shot = std::array<int, 6>;  // first, last, keyframe 1, 2, 3, transition type

struct candidate {
    int pair;
    float score;
    int kind;  // 1 dissolve, 2 wipe
};

std::vector<cut_record> cuts_ending_at(const std::vector<int>& last_frames) {
    std::vector<cut_record> cuts;
    for (int last : last_frames) {
        // Only the last frame is read; the other fields hold values no shot could have.
        cuts.push_back({-1, last, -1, -1, -1});
    }
    return cuts;
}

// Unmarked pairs keep a value-initialised record, which proposes no boundary. A kind is cast from
// a plain int so that a test can also pass numbers that are neither dissolve nor wipe.
std::vector<gradual_profile> profile_with(int frame_count, const std::vector<candidate>& marks) {
    std::vector<gradual_profile> profile(static_cast<std::size_t>(frame_count) - 1,
                                         gradual_profile{});
    for (const candidate& m : marks) {
        gradual_profile& g = profile.at(static_cast<std::size_t>(m.pair));
        g.candidate_score = m.score;
        g.kind = static_cast<transition>(m.kind);
        // Fields the merging never reads.
        g.span_first = m.pair - 5;
        g.span_last = m.pair + 5;
    }
    return profile;
}

struct merged {
    std::vector<shot> shots;
    std::string printed;
};

merged run(int frame_count, const std::vector<int>& cut_ends, const std::vector<candidate>& marks) {
    const auto cuts = cuts_ending_at(cut_ends);
    const auto profile = profile_with(frame_count, marks);
    // A mark adds at most one boundary, so cuts plus marks is enough room for the result and the
    // function need not grow the vector here.
    std::vector<shot_record> shots(cuts.size() + marks.size());
    // GoogleTest allows one stdout capture at a time, so this one has to be ended by
    // GetCapturedStdout before run() is called again.
    testing::internal::CaptureStdout();
    const int n =
        find_total_transitions(cuts, profile, shots, static_cast<int>(cuts.size()), frame_count);
    merged result;
    result.printed = testing::internal::GetCapturedStdout();
    for (int k = 0; k < n; ++k) {
        const shot_record& s = shots.at(static_cast<std::size_t>(k));
        result.shots.push_back({s.first_frame, s.last_frame, s.keyframe_1, s.keyframe_2,
                                s.keyframe_3, static_cast<int>(s.transition_type)});
    }
    return result;
}

const char* const unidentified = "Not identifiable gradual transition\n";

}  // namespace

// A score must be above the double 0.3 to count. 0x1.333332p-2f is the float next below 0.3f,
// about 0.29999998, and fails; 0.3f itself, about 0.30000001, passes in the next test. NaN fails
// because a comparison with it is false.
TEST(find_total_transitions, without_gradual_transitions_keeps_the_abrupt_shots) {
    struct {
        const char* name;
        int frame_count;
        std::vector<int> cut_ends;
        std::vector<candidate> marks;
        std::vector<shot> expected;
    } cases[] = {
        {"one frame", 1, {1}, {}, {{1, 1, 1, 1, 1, 0}}},
        {"two frames", 2, {2}, {}, {{1, 2, 1, 1, 1, 0}}},
        {"two abrupt shots",
         100,
         {40, 100},
         {},
         {{1, 40, 10, 19, 28, 0}, {41, 100, 55, 69, 83, 0}}},
        {"score 0.3 in double is not above 0.3",
         100,
         {100},
         {{49, 0x1.333332p-2f, 1}},
         {{1, 100, 25, 49, 73, 0}}},
        {"rejected and odd scores",
         100,
         {100},
         {{29, -1.0f, 1}, {49, std::nanf(""), 1}, {69, 0.2f, 2}},
         {{1, 100, 25, 49, 73, 0}}},
    };
    for (const auto& c : cases) {
        const merged m = run(c.frame_count, c.cut_ends, c.marks);
        EXPECT_EQ(m.shots, c.expected) << c.name;
        EXPECT_EQ(m.printed, "") << c.name;
    }
}

// An accepted boundary of unknown kind still splits the shot, but gives type 0 and prints the
// message once per boundary, hence twice for the case with kinds 3 and -1. Type 0 alone thus does
// not tell such a shot from one that ends at a cut.
TEST(find_total_transitions, gradual_boundary_splits_a_shot_and_carries_its_type) {
    struct {
        const char* name;
        std::vector<candidate> marks;
        std::vector<shot> expected;
        std::string printed;
    } cases[] = {
        {"dissolve",
         {{69, 0.5f, 1}},
         {{1, 40, 10, 19, 28, 0}, {41, 70, 48, 55, 62, 1}, {71, 100, 78, 85, 92, 0}},
         ""},
        {"wipe",
         {{69, 0.5f, 2}},
         {{1, 40, 10, 19, 28, 0}, {41, 70, 48, 55, 62, 2}, {71, 100, 78, 85, 92, 0}},
         ""},
        {"float 0.3 is above the double 0.3",
         {{69, 0.3f, 1}},
         {{1, 40, 10, 19, 28, 0}, {41, 70, 48, 55, 62, 1}, {71, 100, 78, 85, 92, 0}},
         ""},
        {"neither type",
         {{69, 0.5f, 0}},
         {{1, 40, 10, 19, 28, 0}, {41, 70, 48, 55, 62, 0}, {71, 100, 78, 85, 92, 0}},
         unidentified},
        {"a kind that is neither a dissolve nor a wipe",
         {{69, 0.5f, 3}, {84, 0.9f, -1}},
         {{1, 40, 10, 19, 28, 0},
          {41, 70, 48, 55, 62, 0},
          {71, 85, 74, 77, 80, 0},
          {86, 100, 89, 92, 95, 0}},
         std::string(unidentified) + unidentified},
        {"gradual boundary before the first cut",
         {{19, 0.5f, 2}},
         {{1, 20, 5, 9, 13, 2}, {21, 40, 25, 29, 33, 0}, {41, 100, 55, 69, 83, 0}},
         ""},
    };
    for (const auto& c : cases) {
        const merged m = run(100, {40, 100}, c.marks);
        EXPECT_EQ(m.shots, c.expected) << c.name;
        EXPECT_EQ(m.printed, c.printed) << c.name;
    }
}

// Distances are taken between boundary frames, and 12 is still too near: pair 51 means frame 52,
// which is 12 after the cut at 40, while pair 52 means frame 53 and is kept. Cuts, the last frame
// and gradual boundaries already accepted count as taken. A dropped one does not, so pair 45 fails
// without blocking pair 52. Between two gradual ones the earlier wins, even against a higher
// score.
TEST(find_total_transitions, drops_gradual_frames_within_twelve_of_a_taken_boundary) {
    const std::vector<shot> only_cuts = {{1, 40, 10, 19, 28, 0}, {41, 100, 55, 69, 83, 0}};
    struct {
        const char* name;
        std::vector<candidate> marks;
        std::vector<shot> expected;
    } cases[] = {
        {"12 frames after a cut", {{51, 0.5f, 1}}, only_cuts},
        {"13 frames after a cut",
         {{52, 0.5f, 1}},
         {{1, 40, 10, 19, 28, 0}, {41, 53, 44, 47, 50, 1}, {54, 100, 65, 76, 87, 0}}},
        {"12 frames before a cut", {{27, 0.5f, 1}}, only_cuts},
        {"13 frames before a cut",
         {{26, 0.5f, 1}},
         {{1, 27, 7, 13, 19, 1}, {28, 40, 31, 34, 37, 0}, {41, 100, 55, 69, 83, 0}}},
        {"12 frames before the end", {{87, 0.5f, 2}}, only_cuts},
        {"the last pair", {{98, 0.5f, 2}}, only_cuts},
        {"dropped, then the next far enough",
         {{45, 0.5f, 2}, {52, 0.5f, 1}},
         {{1, 40, 10, 19, 28, 0}, {41, 53, 44, 47, 50, 1}, {54, 100, 65, 76, 87, 0}}},
        {"second gradual 12 pairs after an accepted one",
         {{60, 0.5f, 1}, {72, 0.9f, 2}},
         {{1, 40, 10, 19, 28, 0}, {41, 61, 46, 51, 56, 1}, {62, 100, 71, 80, 89, 0}}},
        {"second gradual 13 pairs after an accepted one",
         {{60, 0.5f, 1}, {73, 0.9f, 2}},
         {{1, 40, 10, 19, 28, 0},
          {41, 61, 46, 51, 56, 1},
          {62, 74, 65, 68, 71, 2},
          {75, 100, 81, 87, 93, 0}}},
    };
    for (const auto& c : cases) {
        const merged m = run(100, {40, 100}, c.marks);
        EXPECT_EQ(m.shots, c.expected) << c.name;
        EXPECT_EQ(m.printed, "") << c.name;
    }
}

TEST(find_total_transitions, holds_more_than_ten_thousand_boundaries) {
    // 12000 abrupt shots of 15 frames, then one of 30 frames with a wipe in its middle.
    std::vector<int> cut_ends;
    for (int k = 1; k <= 12000; ++k) {
        cut_ends.push_back(15 * k);
    }
    cut_ends.push_back(180030);
    // Pair 180014 proposes frame 180015, which is 15 frames from both neighbouring cuts and so far
    // enough to be kept. The 12001 cuts plus this boundary give 12002 shots.
    const merged m = run(180030, cut_ends, {{180014, 0.5f, 2}});
    ASSERT_EQ(m.shots.size(), 12002u);
    EXPECT_EQ(m.shots[0], (shot{1, 15, 4, 7, 10, 0}));
    EXPECT_EQ(m.shots[10000], (shot{150001, 150015, 150004, 150007, 150010, 0}));
    EXPECT_EQ(m.shots[11999], (shot{179986, 180000, 179989, 179992, 179995, 0}));
    EXPECT_EQ(m.shots[12000], (shot{180001, 180015, 180004, 180007, 180010, 2}));
    EXPECT_EQ(m.shots[12001], (shot{180016, 180030, 180019, 180022, 180025, 0}));
}

// Two cuts and one dissolve make three shots, but the vector starts with one record. The function
// must resize it before writing, and the size ends up equal to the returned count.
TEST(find_total_transitions, grows_a_shot_array_sized_too_small) {
    const auto cuts = cuts_ending_at({40, 100});
    const auto profile = profile_with(100, {{69, 0.5f, 1}});
    std::vector<shot_record> shots(1);
    EXPECT_EQ(find_total_transitions(cuts, profile, shots, 2, 100), 3);
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[1].last_frame, 70);
    EXPECT_EQ(shots[1].transition_type, transition::dissolve);
    EXPECT_EQ(shots[2].first_frame, 71);
}
