/*
 * Checks how shots that look alike are paired: the gap between two shots, the cache of their
 * distances, and the search that turns both into links. The linking fixture owns the shots,
 * descriptors, cache and coverage, so several calls on one fixture act as successive iterations
 * over the same cache. A cache entry is also a state: 1 excludes the pair, 0 means it is still to
 * be measured, and other values are reused as they stand. The descriptors are built so that the
 * distances can be worked out by hand.
 */
#include "scenes/shot_linking.h"

#include <gtest/gtest.h>

#include <vector>

#include "scenes/literal_vote.h"

namespace {

constexpr int columns = 144;

// Shots of the given first and last frames, with keyframes in between.
std::vector<shot_row> shots_at(const std::vector<std::pair<float, float>>& frames) {
    std::vector<shot_row> table;
    for (const auto& [first, last] : frames) {
        // The three keyframe fields just repeat the first frame; the tests set how a shot looks
        // through the descriptor rows.
        table.push_back({first, last, first, first, first});
    }
    return table;
}

// Descriptors whose keyframe rows all hold one value in column 0 per shot (three rows each), so
// that the distance of shots a and b is |value(a) - value(b)|.
cv::Mat descriptors_of(const std::vector<float>& values) {
    cv::Mat descriptors = cv::Mat::zeros(static_cast<int>(values.size()) * 3, columns, CV_32F);
    for (std::size_t s = 0; s < values.size(); ++s) {
        for (int k = 0; k < 3; ++k) {
            // Shot s owns rows 3s to 3s + 2. As they are equal, the nine pairings of two shots
            // give one and the same distance.
            descriptors.at<float>(static_cast<int>(3 * s) + k, 0) = values[s];
        }
    }
    return descriptors;
}

struct linking {
    std::vector<shot_row> shots;
    cv::Mat descriptors;
    // Members are initialised in the order they are declared: n needs shots to be filled already,
    // and both tables need n.
    int n;
    square_table<float> cache;
    square_table<int> coverage;

    linking(std::vector<shot_row> s, cv::Mat d)
        : shots(std::move(s)),
          descriptors(std::move(d)),
          n(static_cast<int>(shots.size())),
          cache(n),
          coverage(n) {
        // Done once here and not in links(), because preparing overwrites the whole cache and
        // would lose the distances measured by an earlier call.
        prepare_distance_cache(cache, shots, n);
    }

    std::vector<std::pair<int, int>> links(int window, double threshold) {
        // Room for n - 1 links. Without the check, n = 0 would turn -1 into a huge unsigned size.
        std::vector<shot_link> list(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
        const int count =
            evaluate_shot_links(coverage, cache, descriptors, shots, list, n, window, threshold);
        std::vector<std::pair<int, int>> found;
        // Only the first count entries hold links, in the order they were found.
        for (int l = 0; l < count; ++l) {
            found.emplace_back(list[static_cast<std::size_t>(l)].earlier,
                               list[static_cast<std::size_t>(l)].later);
        }
        return found;
    }
};

using pairs = std::vector<std::pair<int, int>>;

}  // namespace

TEST(shot_gap, counts_the_frames_strictly_between) {
    const std::vector<shot_row> shots = shots_at({{1, 100}, {101, 200}, {4500, 4600}});
    // The later shot is passed first. Its first frame minus the earlier one's last, minus 1: 101 -
    // 100 - 1 = 0, and below 4500 - 100 - 1 = 4399.
    EXPECT_EQ(shot_gap(shots, 1, 0), 0.0);
    EXPECT_EQ(shot_gap(shots, 2, 0), 4399.0);
    EXPECT_EQ(shot_gap(shots, 2, 1), 4299.0);
}

TEST(literal_vote_prepare_distance_cache, marks_the_diagonal_and_pairs_4300_frames_apart) {
    // Gaps: (1,0) 4299, (2,0) 4300, (2,1) 0.
    const std::vector<shot_row> shots = shots_at({{1, 100}, {4400, 4500}, {4501, 4600}});
    square_table<float> cache(3);
    // Filled with a value that is neither 0 nor 1, so a cell that preparing leaves untouched shows
    // up.
    cache.fill(7.0f);
    prepare_distance_cache(cache, shots, 3);
    // Pair (1,0) has a gap of 4400 - 100 - 1 = 4299 and stays 0; pair (2,0) has 4501 - 100 - 1 =
    // 4400 and gets 1. The diagonal is 1 so that no shot pairs with itself.
    const float expected[3][3] = {{1, 0, 1}, {0, 1, 0}, {1, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(cache(i, j), expected[i][j]) << i << "," << j;
        }
    }
}

TEST(literal_vote_estimate_shot_distance, smallest_of_the_nine_pairings_stored_both_ways) {
    cv::Mat descriptors = cv::Mat::zeros(6, columns, CV_32F);
    // Shot 0: keyframes at (0,0), (10,0), (20,0); shot 1: (13,4), (40,0), (50,0) in columns 0, 1.
    const float points[6][2] = {{0, 0}, {10, 0}, {20, 0}, {13, 4}, {40, 0}, {50, 0}};
    for (int r = 0; r < 6; ++r) {
        descriptors.at<float>(r, 0) = points[r][0];
        descriptors.at<float>(r, 1) = points[r][1];
    }
    square_table<float> cache(2);
    // The smallest pairing is the middle keyframe of shot 0 with the first of shot 1, sqrt(3 * 3 +
    // 4 * 4) = 5. Comparing only keyframes of the same rank would give about 13.6.
    EXPECT_EQ(estimate_shot_distance(cache, descriptors, 0, 1), 5.0f);  // (10,0) to (13,4)
    EXPECT_EQ(cache(0, 1), 5.0f);
    EXPECT_EQ(cache(1, 0), 5.0f);
}

TEST(literal_vote_evaluate_shot_links, finds_the_widest_alike_pairs_first) {
    struct {
        const char* name;
        std::vector<std::pair<float, float>> frames;
        std::vector<float> looks;  // one descriptor value per shot
        // The largest gap still eligible: with 700, shots {1, 100} and {801, 900} have a gap of
        // exactly 700 and may link, while a start at 802 gives 701 and may not.
        int window;
        // The distance has to be strictly below this. 0.5 and 0.25 are exact in binary, so their
        // distance meets a threshold of 0.25 exactly.
        double threshold;
        // The order counts: wider spans first, then the smaller first shot. With looks 0.1, 0.9,
        // 0.1, 0.8 and threshold 0.15, pair (0,3) is 0.7 apart and fails, (0,2) links, and (1,3)
        // is still examined because shot 3 lies outside the block 0..2.
        pairs expected;
    } cases[] = {
        {"no shots", {}, {}, 5000, 0.5, {}},
        {"one shot", {{1, 100}}, {0.1f}, 5000, 0.5, {}},
        {"all alike: one link over all, the inner pairs inside its block",
         {{1, 100}, {101, 200}, {201, 300}},
         {0.1f, 0.1f, 0.1f},
         5000,
         0.5,
         {{0, 2}}},
        {"distance equal to the threshold is not linked",
         {{1, 100}, {101, 200}},
         {0.5f, 0.25f},
         5000,
         0.25,
         {}},
        {"distance just below the threshold is linked",
         {{1, 100}, {101, 200}},
         {0.5f, 0.25f},
         5000,
         0.2500001,
         {{0, 1}}},
        {"threshold 0 links nothing, even identical shots",
         {{1, 100}, {101, 200}},
         {0.3f, 0.3f},
         5000,
         0.0,
         {}},
        {"a gap equal to the window is eligible",
         {{1, 100}, {801, 900}},
         {0.1f, 0.1f},
         700,
         0.5,
         {{0, 1}}},
        {"a gap one frame wider than the window is not",
         {{1, 100}, {802, 900}},
         {0.1f, 0.1f},
         700,
         0.5,
         {}},
        {"a gap of 4299 can be eligible",
         {{1, 100}, {4400, 4500}},
         {0.1f, 0.1f},
         4999,
         0.5,
         {{0, 1}}},
        {"a gap of 4300 never is", {{1, 100}, {4401, 4500}}, {0.1f, 0.1f}, 4999, 0.5, {}},
        {"a wider candidate reaching beyond a block is still examined",
         {{1, 10}, {11, 20}, {21, 30}, {31, 40}},
         {0.1f, 0.9f, 0.1f, 0.8f},
         700,
         0.15,
         {{0, 2}, {1, 3}}},
        {"equal spans: the smaller first shot comes first",
         {{1, 10}, {11, 20}, {21, 30}, {31, 40}},
         {0.1f, 0.5f, 0.1f, 0.5f},
         700,
         0.15,
         {{0, 2}, {1, 3}}},
        {"a narrower pair inside a block is skipped",
         {{1, 10}, {11, 20}, {21, 30}, {31, 40}},
         {0.1f, 0.5f, 0.5f, 0.1f},
         700,
         0.15,
         {{0, 3}}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so no distance or coverage carries over from the one
        // before.
        linking run(shots_at(c.frames), descriptors_of(c.looks));
        EXPECT_EQ(run.links(c.window, c.threshold), c.expected) << c.name;
    }
}

TEST(literal_vote_evaluate_shot_links, a_distance_of_exactly_one_excludes_the_pair_from_then_on) {
    linking run(shots_at({{1, 100}, {101, 200}}), descriptors_of({0.0f, 1.0f}));
    // The distance is |0 - 1| = 1, below 1.5, so the first call links the pair and stores the 1.
    EXPECT_EQ(run.links(5000, 1.5), (pairs{{0, 1}}));
    EXPECT_EQ(run.cache(0, 1), 1.0f);
    // The next iteration takes the stored 1 for an excluded pair.
    EXPECT_EQ(run.links(5000, 1.5), pairs{});
    EXPECT_EQ(run.coverage(0, 1), 1);
}

TEST(literal_vote_evaluate_shot_links, keeps_measured_distances_for_later_iterations) {
    linking run(shots_at({{1, 100}, {101, 200}, {201, 300}}), descriptors_of({0.2f, 0.5f, 0.6f}));
    // The distances 0.3, 0.1 and 0.4 are all above 0.05: nothing links, yet all three pairs are
    // measured and stored.
    EXPECT_EQ(run.links(5000, 0.05), pairs{});
    EXPECT_FLOAT_EQ(run.cache(0, 2), 0.4f);
    EXPECT_FLOAT_EQ(run.cache(2, 0), 0.4f);
    EXPECT_FLOAT_EQ(run.cache(0, 1), 0.3f);
    EXPECT_FLOAT_EQ(run.cache(1, 2), 0.1f);
    // Shot 2 now looks like shot 0, but the pair was measured already.
    for (int k = 6; k < 9; ++k) {
        run.descriptors.at<float>(k, 0) = 0.2f;
    }
    // Measured afresh, pair (0,2) would be 0 apart and link; the stored 0.4 keeps it out.
    EXPECT_EQ(run.links(5000, 0.05), pairs{});
}

TEST(literal_vote_evaluate_shot_links, a_distance_of_zero_is_measured_again) {
    linking run(shots_at({{1, 100}, {101, 200}}), descriptors_of({0.3f, 0.3f}));
    // Threshold 0 prevents a link, so the call only leaves a measured 0, which looks the same as a
    // pair not measured yet.
    EXPECT_EQ(run.links(5000, 0.0), pairs{});
    EXPECT_EQ(run.cache(0, 1), 0.0f);
    for (int k = 3; k < 6; ++k) {
        run.descriptors.at<float>(k, 0) = 0.9f;
    }
    EXPECT_EQ(run.links(5000, 0.0), pairs{});
    // The second call replaced the 0 by |0.3 - 0.9| = 0.6, read from the changed rows 3 to 5 of
    // shot 1.
    EXPECT_FLOAT_EQ(run.cache(0, 1), 0.6f);
}

TEST(literal_vote_evaluate_shot_links, the_block_of_a_link_is_covered) {
    linking run(shots_at({{1, 10}, {11, 20}, {21, 30}, {31, 40}}),
                descriptors_of({0.9f, 0.1f, 0.5f, 0.1f}));
    EXPECT_EQ(run.links(700, 0.15), (pairs{{1, 3}}));
    for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 4; ++l) {
            // Link (1,3) covers rows and columns 1 to 3 on both sides of the diagonal. Outside the
            // block only (0,0) is set, as part of the diagonal.
            const bool in_block = k >= 1 && l >= 1;
            EXPECT_EQ(run.coverage(k, l), in_block || k == l ? 1 : 0) << k << "," << l;
        }
    }
}
