/*
 * Checks the decision on a gradual-transition candidate, then the measure of how alike two
 * pictures are. The decision runs on fakes in place of the three video tests, so its cases need no
 * video and can assert which windows were tried, and in what order, besides the fields left in the
 * entry. The later tests use real pictures: first the similarity score itself, then the yes-or-no
 * answer that reads both ends of a span through a frame cache.
 */
#include "shots/verify_candidate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shots/frame_features.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace {

constexpr int centre = 100;  // pair index of the candidate in every case

// Expected entry after the call. An untouched candidate keeps its score and span with kind 0; a
// rejected one has score 0, span -1 to -1 and kind 0; an accepted one keeps its score and gets
// kind 1 for a dissolve or 2 for a wipe.
struct fields {
    float score;
    int first;
    int last;
    int kind;
};

// Fakes of the three video tests that record every call as "d", "w" or "m" with its window.
struct recording_tests {
    int dissolve_at = -1;         // window start whose dissolve score is dissolve_score
    float dissolve_score = 0.9f;  // every other window scores 0
    int wipe_at = -1;             // window start that shows a wipe
    bool alike = false;           // answer of the movement test
    std::vector<std::string> calls;

    // The lambdas write to calls through this, so the fake must outlive the object returned. Their
    // order is dissolve, wipe, movement.
    candidate_tests tests() {
        return {
            [this](int first, int last) {
                calls.push_back("d " + std::to_string(first) + " " + std::to_string(last));
                return first == dissolve_at ? dissolve_score : 0.0f;
            },
            [this](int first, int last) {
                calls.push_back("w " + std::to_string(first) + " " + std::to_string(last));
                return first == wipe_at;
            },
            [this](int first, int last) {
                calls.push_back("m " + std::to_string(first) + " " + std::to_string(last));
                return alike;
            },
        };
    }
};

gradual_profile entry_of(float score, int a, int b) {
    gradual_profile entry{};
    entry.candidate_score = score;
    entry.span_first = a;
    entry.span_last = b;
    return entry;
}

cut_record shot_ending_at(int last_frame) { return {1, last_frame, 1, 1, 1}; }

}  // namespace

TEST(verify_candidate, chooses_windows_and_writes_the_outcome) {
    struct {
        const char* name;
        // At 0.29 nothing is examined. A wipe is looked for after the dissolve search has failed,
        // and the score decides whether that happens: 0.5 stops after the dissolve call, 0.6 goes
        // on to the wipe windows.
        float score;
        // Spans of 0 and 12 get one dissolve call over the whole span. Longer ones use windows of
        // 10 that start 2 apart and stop short of the end: 94 to 107 gives just 94 to 104, and 94
        // to 108 adds 96 to 106 but not 98 to 108.
        int a;
        int b;
        // A shot end must lie at least 12 pairs from the centre, on either side: with the centre
        // at 100, ends at 89 and 111 leave the entry untouched, while 88 and 112 let it be
        // examined. The value 1000 keeps this rule out of the way.
        int shot_end;  // last_frame of the one cut record
        int dissolve_at;
        // Wipe windows may run past the span: for 94 to 106 they start at 94 and 104, as 114 is no
        // longer before 106. The accepted window becomes the entry's span, whereas a dissolve
        // found in a window of 10 keeps the whole span.
        int wipe_at;
        // Answer of the last check, made once a dissolve or wipe is found, on the span the entry
        // would get. A yes rejects the candidate.
        bool alike;
        // Full call log in order; an extra or missing call fails the case even when the outcome is
        // right.
        std::vector<std::string> expected_calls;
        fields expected;
    } cases[] = {
        {"score below 0.3 is untouched",
         0.29f,
         90,
         110,
         1000,
         90,
         -1,
         false,
         {},
         {0.29f, 90, 110, 0}},
        // 0.3f lies just above the double 0.3.
        {"score 0.3 is examined",
         0.3f,
         94,
         106,
         1000,
         94,
         -1,
         false,
         {"d 94 106", "m 94 106"},
         {0.3f, 94, 106, 1}},
        {"shot end 11 pairs after is untouched",
         0.9f,
         90,
         110,
         111,
         90,
         -1,
         false,
         {},
         {0.9f, 90, 110, 0}},
        {"shot end 11 pairs before is untouched",
         0.9f,
         90,
         110,
         89,
         90,
         -1,
         false,
         {},
         {0.9f, 90, 110, 0}},
        {"shot end 12 pairs after is examined",
         0.9f,
         90,
         110,
         112,
         90,
         -1,
         false,
         {"d 90 100", "m 90 110"},
         {0.9f, 90, 110, 1}},
        {"shot end 12 pairs before is examined",
         0.9f,
         90,
         110,
         88,
         90,
         -1,
         false,
         {"d 90 100", "m 90 110"},
         {0.9f, 90, 110, 1}},
        {"negative span is untouched",
         0.9f,
         105,
         100,
         1000,
         105,
         105,
         false,
         {},
         {0.9f, 105, 100, 0}},
        {"span 12 is one call over the span",
         0.4f,
         94,
         106,
         1000,
         -1,
         -1,
         false,
         {"d 94 106"},
         {0, -1, -1, 0}},
        {"span 13 is one window", 0.4f, 94, 107, 1000, -1, -1, false, {"d 94 104"}, {0, -1, -1, 0}},
        {"span 14 is two windows",
         0.4f,
         94,
         108,
         1000,
         -1,
         -1,
         false,
         {"d 94 104", "d 96 106"},
         {0, -1, -1, 0}},
        {"dissolve search stops at the first accepted window",
         0.4f,
         90,
         110,
         1000,
         94,
         -1,
         false,
         {"d 90 100", "d 92 102", "d 94 104", "m 90 110"},
         {0.4f, 90, 110, 1}},
        {"score 0.5 without a dissolve gets no wipe search",
         0.5f,
         94,
         106,
         1000,
         -1,
         94,
         false,
         {"d 94 106"},
         {0, -1, -1, 0}},
        {"wipe windows of 20 advance by 10 while they start before b",
         0.6f,
         94,
         106,
         1000,
         -1,
         -1,
         false,
         {"d 94 106", "w 94 114", "w 104 124"},
         {0, -1, -1, 0}},
        {"a wipe replaces the span by its window",
         0.6f,
         94,
         106,
         1000,
         -1,
         104,
         false,
         {"d 94 106", "w 94 114", "w 104 124", "m 104 124"},
         {0.6f, 104, 124, 2}},
        {"span 0 gets no wipe window",
         0.9f,
         100,
         100,
         1000,
         -1,
         100,
         false,
         {"d 100 100"},
         {0, -1, -1, 0}},
        {"alike ends reject a dissolve",
         0.9f,
         94,
         106,
         1000,
         94,
         -1,
         true,
         {"d 94 106", "m 94 106"},
         {0, -1, -1, 0}},
        {"alike ends reject a wipe",
         0.9f,
         94,
         106,
         1000,
         -1,
         94,
         true,
         {"d 94 106", "w 94 114", "m 94 114"},
         {0, -1, -1, 0}},
    };
    for (const auto& c : cases) {
        recording_tests fake;
        fake.dissolve_at = c.dissolve_at;
        fake.wipe_at = c.wipe_at;
        fake.alike = c.alike;
        gradual_profile entry = entry_of(c.score, c.a, c.b);
        verify_candidate(entry, centre, {shot_ending_at(c.shot_end)}, 1, fake.tests());
        EXPECT_EQ(fake.calls, c.expected_calls) << c.name;
        EXPECT_FLOAT_EQ(entry.candidate_score, c.expected.score) << c.name;
        EXPECT_EQ(entry.span_first, c.expected.first) << c.name;
        EXPECT_EQ(entry.span_last, c.expected.last) << c.name;
        EXPECT_EQ(static_cast<int>(entry.kind), c.expected.kind) << c.name;
    }
}

TEST(verify_candidate, dissolve_threshold_is_compared_in_double) {
    struct {
        const char* name;
        float dissolve_score;
        int expected_kind;
    } cases[] = {
        // 0.15f is 0.150000006, above the double 0.15.
        {"0.15 in single precision", 0.15f, 1},
        {"just below", 0.1499f, 0},
    };
    for (const auto& c : cases) {
        recording_tests fake;
        fake.dissolve_at = 94;
        fake.dissolve_score = c.dissolve_score;
        gradual_profile entry = entry_of(0.4f, 94, 106);
        // With no records and a count of 0, no shot end is near. Against a bound of 0.15f, a
        // strict comparison would turn the first case down.
        verify_candidate(entry, centre, {}, 0, fake.tests());
        EXPECT_EQ(static_cast<int>(entry.kind), c.expected_kind) << c.name;
    }
}

TEST(verify_candidate, only_the_first_n_cut_records_count) {
    recording_tests fake;
    fake.dissolve_at = 94;
    gradual_profile entry = entry_of(0.4f, 94, 106);
    // The second record would make the candidate too near a shot end.
    verify_candidate(entry, centre, {shot_ending_at(50), shot_ending_at(100)}, 1, fake.tests());
    EXPECT_EQ(entry.kind, transition::dissolve);
}

TEST(ends_similarity, same_textured_picture_is_alike_and_featureless_ends_are_not) {
    const cv::Mat textured = textured_picture(11, 320, 240);
    const cv::Mat other = textured_picture(12, 320, 240);
    const cv::Mat flat = flat_picture(cv::Scalar(90, 120, 150), 320, 240);
    orb_features detector;

    // Every keypoint finds itself at distance 0, and the histograms are equal.
    EXPECT_GT(ends_similarity(textured, textured, false, 1, 1, detector), 0.95f);
    EXPECT_LT(ends_similarity(textured, other, false, 1, 1, detector), 0.05f);
    // No keypoints at one end or both: no matches, whatever the histograms say.
    EXPECT_EQ(ends_similarity(flat, flat, false, 1, 1, detector), 0.0f);
    EXPECT_EQ(ends_similarity(textured, flat, false, 1, 1, detector), 0.0f);
    EXPECT_EQ(ends_similarity(flat, textured, false, 1, 1, detector), 0.0f);
}

TEST(ends_similarity, reduces_wide_frames_first) {
    const cv::Mat wide = textured_picture(13, 800, 450);
    orb_features detector;
    // The factor 0.64 brings 800 by 450 down to 512 by 288.
    EXPECT_GT(ends_similarity(wide, wide, true, 0.64f, 0.64f, detector), 0.95f);
}

TEST(ends_still_alike, reads_both_ends_of_the_span) {
    temp_dir dir;
    const std::string path = dir.file("ends.avi");
    // The six entries share the pixels of one picture, as copying a cv::Mat copies its header.
    // Assigning a new picture to positions 2 and 3 replaces those headers and leaves the other
    // entries alone.
    std::vector<cv::Mat> frames(6, textured_picture(21, 320, 240));
    for (int j = 2; j < 4; ++j) {
        frames[j] = flat_picture(cv::Scalar(60, 60, 60), 320, 240);
    }
    ASSERT_TRUE(write_video(path, frames));
    // Positions count from 0, so 6 is the first past the end of six frames, and an end that cannot
    // be read gives false. The first case is true although positions 2 and 3 are flat: what lies
    // between the ends plays no part.
    struct {
        const char* name;
        int first;
        int last;
        bool expected;
    } cases[] = {
        {"same picture", 0, 5, true},
        {"flat end", 1, 3, false},
        {"last position past the end", 0, 6, false},
        {"first position past the end", 9, 0, false},
    };
    const video_source clip(path);
    frame_reader capture(clip);
    // One cache serves all the cases, so it also has to go back, from position 5 in the first case
    // to 1 in the second.
    frame_cache cache(capture, /*movement_resize=*/false, 1, 1);
    orb_features detector;
    for (const auto& c : cases) {
        EXPECT_EQ(ends_still_alike(cache, c.first, c.last, detector), c.expected) << c.name;
    }
}

TEST(ends_still_alike, measures_wide_frames_scaled_by_the_cache) {
    temp_dir dir;
    const std::string path = dir.file("wide.avi");
    const std::vector<cv::Mat> frames = {textured_picture(22, 720, 576),
                                         textured_picture(23, 720, 576),
                                         textured_picture(22, 720, 576)};
    ASSERT_TRUE(write_video(path, frames));
    const video_source clip(path);
    frame_reader capture(clip);
    // The frames are 720 wide, so this factor brings them to 512 by about 410. The cache is given
    // the factors; ends_still_alike takes none.
    frame_cache cache(capture, /*movement_resize=*/true, 512.0f / 720, 512.0f / 720);
    orb_features detector;
    EXPECT_TRUE(ends_still_alike(cache, 0, 2, detector));
    EXPECT_FALSE(ends_still_alike(cache, 0, 1, detector));
}
