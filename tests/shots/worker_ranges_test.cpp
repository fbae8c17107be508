/*
 * Checks how the frame-pair analysis of a video is divided among OpenMP threads. The tests go from
 * the parts to the whole: the working scale, the number of workers, their frame ranges, the repair
 * of the pairs between two ranges, and then analyse_frame_pairs on short synthetic videos written
 * to disk. A video of n frames has n - 1 pairs, and pair p joins frames p and p + 1, counted from
 * 0. The OpenMP thread count outlives a test, so tests change it through a guard that puts the old
 * value back.
 */
#include "shots/worker_ranges.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace {

// Sets the OpenMP default team size for one scope.
class team_size_scope {
   public:
    // The initialiser runs before the body, so saved_ holds the value from before the change.
    explicit team_size_scope(int threads) : saved_(omp_get_max_threads()) {
        omp_set_num_threads(threads);
    }
    ~team_size_scope() { omp_set_num_threads(saved_); }
    // A copy would restore the saved size a second time, possibly in the middle of another scope.
    team_size_scope(const team_size_scope&) = delete;
    team_size_scope& operator=(const team_size_scope&) = delete;

   private:
    int saved_;
};

frame_similarity record(float value) { return {value, value, value, value, value}; }

// Flattens a record so that EXPECT_EQ can compare the five values exactly and print them; the
// expected vectors below depend on this order.
std::vector<float> fields(const frame_similarity& r) {
    return {r.hist_correlation, r.hist_affinity, r.match_fraction_first, r.match_fraction_second,
            r.combined_similarity};
}

}  // namespace

// The scale is 512 / width above the limit, for example 512 / 1280 = 0.4. The limit itself is not
// resized, so the scale jumps from 1.0 at 600 to about 0.85 at 601.
TEST(decide_working_scale, frames_wider_than_600_are_analysed_512_wide) {
    struct {
        const char* name;
        double width;
        bool resize;
        double scale;
    } cases[] = {
        {"small", 320, false, 1.0},
        {"600 exactly", 600, false, 1.0},
        {"601", 601, true, 0.85191347753743760},
        {"640", 640, true, 0.8},
        {"1280", 1280, true, 0.4},
        {"1920", 1920, true, 0.26666666666666666},
    };
    for (const auto& c : cases) {
        const working_scale working = decide_working_scale(c.width);
        EXPECT_EQ(working.resize, c.resize) << c.name;
        EXPECT_DOUBLE_EQ(working.scale, c.scale) << c.name;
    }
}

TEST(default_team_size, is_the_runtime_default) {
    for (const int threads : {1, 3, 6}) {
        const team_size_scope team(threads);
        EXPECT_EQ(default_team_size(), threads);
    }
}

// The expected count is the least of 4, the team size and frame_count / 2 rounded down, but at
// least 1: seven frames give 7 / 2 = 3, and one frame gives 0, raised to 1.
TEST(worker_count, at_most_four_and_two_frames_per_range) {
    struct {
        const char* name;
        int team_size;
        int frame_count;
        int expected;
    } cases[] = {
        {"one processor", 1, 1000, 1},
        {"two", 2, 1000, 2},
        {"three", 3, 1000, 3},
        {"four", 4, 1000, 4},
        {"capped at four", 15, 1000, 4},
        {"eight frames hold four ranges", 4, 8, 4},
        {"seven frames hold three", 4, 7, 3},
        {"five frames hold two", 4, 5, 2},
        {"three frames hold one", 4, 3, 1},
        {"two frames", 4, 2, 1},
        {"one frame", 4, 1, 1},
        {"two threads, three frames", 2, 3, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(worker_count(c.team_size, c.frame_count), c.expected) << c.name;
    }
}

// Ranges are half open, so one's end is the next one's start. With 1003 frames on four workers the
// chunk is 1003 / 4 = 250, and the last range takes the 3 left over, 750 to 1003.
TEST(worker_ranges, contiguous_chunks_with_the_rest_in_the_last) {
    struct {
        const char* name;
        int frame_count;
        int workers;
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        {"1000 on four", 1000, 4, {{0, 250}, {250, 500}, {500, 750}, {750, 1000}}},
        {"1003 on four", 1003, 4, {{0, 250}, {250, 500}, {500, 750}, {750, 1003}}},
        {"1000 on three", 1000, 3, {{0, 333}, {333, 666}, {666, 1000}}},
        {"one worker", 1000, 1, {{0, 1000}}},
        {"seven on three", 7, 3, {{0, 2}, {2, 4}, {4, 7}}},
        {"one frame", 1, 1, {{0, 1}}},
    };
    for (const auto& c : cases) {
        const std::vector<frame_range> ranges = worker_ranges(c.frame_count, c.workers);
        // Must stop the test on a mismatch, since the loop indexes c.expected by the size of
        // ranges.
        ASSERT_EQ(ranges.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].start, c.expected[i].first) << c.name << ", range " << i;
            EXPECT_EQ(ranges[i].end, c.expected[i].second) << c.name << ", range " << i;
        }
    }
}

// A seam is the pair whose two frames lie in different ranges. With 1000 frames on four workers
// the second range starts at frame 250, so the pair of frames 249 and 250, pair 249, is a seam.
TEST(repair_seams, seam_pair_is_the_mean_of_its_neighbours) {
    struct {
        const char* name;
        int frame_count;
        int workers;
        std::vector<int> seams;
    } cases[] = {
        {"1000 on four", 1000, 4, {249, 499, 749}},
        {"1003 on four", 1003, 4, {249, 499, 749}},
        {"1000 on two", 1000, 2, {499}},
        {"one worker has no seam", 1000, 1, {}},
    };
    for (const auto& c : cases) {
        // The neighbours of every seam hold chosen values and the seam a mark; all other pairs
        // hold values of their own and must keep them.
        std::vector<frame_similarity> similarity;
        for (int p = 0; p < c.frame_count - 1; ++p) {
            // Multiples of 1/8 from 0 to 1.875 are exact in a float and differ between adjacent
            // pairs, so a value taken from the wrong pair shows.
            similarity.push_back(record(static_cast<float>(p % 16) / 8));
        }
        for (const int seam : c.seams) {
            similarity[static_cast<std::size_t>(seam)] = record(-1);
            // The values differ by field, so mixed-up fields show. The means are (0.5 - 0.5) / 2 =
            // 0, (0.25 + 0.75) / 2 = 0.5, (1 + 0) / 2 = 0.5, 0 and (0.75 + 0.25) / 2 = 0.5, all
            // exact in binary.
            similarity[static_cast<std::size_t>(seam - 1)] = {0.5f, 0.25f, 1, 0, 0.75f};
            similarity[static_cast<std::size_t>(seam + 1)] = {-0.5f, 0.75f, 0, 0, 0.25f};
        }
        // Copied after the neighbours are set, so that the loop below also proves them unchanged
        // by the repair.
        const std::vector<frame_similarity> before = similarity;
        repair_seams(similarity, c.frame_count, c.workers);
        for (int p = 0; p < c.frame_count - 1; ++p) {
            const auto index = static_cast<std::size_t>(p);
            bool is_seam = false;
            for (const int seam : c.seams) {
                is_seam = is_seam || seam == p;
            }
            const std::vector<float> expected =
                is_seam ? std::vector<float>{0, 0.5f, 0.5f, 0, 0.5f} : fields(before[index]);
            EXPECT_EQ(fields(similarity[index]), expected) << c.name << ", pair " << p;
        }
    }
}

TEST(analyse_frame_pairs, worker_count_follows_the_team_and_seams_are_repaired) {
    // Frames 1..6 textured, 7..12 black, 13..18 textured, 19..24 black, each run one repeated
    // picture. Measured, a pair inside a textured run is all ones, inside a black run
    // (1, 1, 0, 0, 0), and across a run end it has no matches. A seam pair between a textured
    // and a black pair becomes (1, 1, 0.5, 0.5, 0.5).
    temp_dir folder;
    const cv::Mat black = flat_picture({0, 0, 0}, 320, 240);
    // The resize calls give total lengths, so each appends six frames. The copies of a cv::Mat
    // share their pixels, which is fine as nothing here draws into them.
    std::vector<cv::Mat> frames(6, textured_picture(1, 320, 240));
    frames.resize(12, black);
    frames.resize(18, textured_picture(2, 320, 240));
    frames.resize(24, black);
    const std::string path = folder.file("runs.avi");
    // Lossless, so that frames written alike decode alike.
    ASSERT_TRUE(write_video(path, frames, 25.0, "FFV1"));

    struct {
        const char* name;
        int threads;
        int workers;
        // Per pair: 1 ones, b black pair, s repaired seam, x measured across a run end.
        const char* expected;
    } cases[] = {
        {"one thread, no seam", 1, 1, "11111xbbbbbx11111xbbbbb"},
        {"two threads, seam at pair 11", 2, 2, "11111xbbbbbs11111xbbbbb"},
        // Seams at pairs 7 and 15, inside runs: their means equal the measured values.
        {"three threads, seams at pairs 7 and 15", 3, 3, "11111xbbbbbx11111xbbbbb"},
        {"four threads, seams at 5, 11, 17", 4, 4, "11111sbbbbbs11111sbbbbb"},
        {"eight threads still four workers", 8, 4, "11111sbbbbbs11111sbbbbb"},
    };
    for (const auto& c : cases) {
        const team_size_scope team(c.threads);
        // No expected record contains -7, so a pair that no worker wrote fails its check.
        std::vector<frame_similarity> similarity(23, record(-7));
        std::vector<int> transient_pairs;
        EXPECT_EQ(analyse_frame_pairs(path, 24, {false, 1.0}, similarity, transient_pairs),
                  c.workers)
            << c.name;
        for (std::size_t p = 0; p < similarity.size(); ++p) {
            const std::vector<float> actual = fields(similarity[p]);
            const std::string what = std::string(c.name) + ", pair " + std::to_string(p);
            switch (c.expected[p]) {
                case '1':
                    EXPECT_EQ(actual, std::vector<float>(5, 1)) << what;
                    break;
                case 'b':
                    EXPECT_EQ(actual, (std::vector<float>{1, 1, 0, 0, 0})) << what;
                    break;
                case 's':
                    EXPECT_EQ(actual, (std::vector<float>{1, 1, 0.5f, 0.5f, 0.5f})) << what;
                    break;
                // Across a run end the histogram values depend on the pictures, so the correlation
                // is only bounded, while the match fields are exactly 0.
                default:
                    EXPECT_EQ(actual[2], 0.0f) << what;
                    EXPECT_EQ(actual[3], 0.0f) << what;
                    EXPECT_EQ(actual[4], 0.0f) << what;
                    EXPECT_LT(actual[0], 1.0f) << what;
            }
        }
        EXPECT_TRUE(transient_pairs.empty()) << c.name;
    }
}

TEST(analyse_frame_pairs, short_videos_get_fewer_workers) {
    struct {
        const char* name;
        int frame_count;
        int workers;  // with a team of four
    } cases[] = {
        {"five frames, two workers", 5, 2},
        {"three frames, one worker", 3, 1},
        {"one frame, one worker and no pair", 1, 1},
    };
    temp_dir folder;
    const team_size_scope team(4);
    for (const auto& c : cases) {
        const std::string path = folder.file(std::to_string(c.frame_count) + ".avi");
        ASSERT_TRUE(write_video(path,
                                std::vector<cv::Mat>(static_cast<std::size_t>(c.frame_count),
                                                     textured_picture(4, 320, 240)),
                                25.0, "FFV1"))
            << c.name;
        // One frame gives an empty vector, which the analysis must accept. Five frames on two
        // workers split into 0 to 2 and 2 to 5, so pair 1 is a seam with pairs 0 and 2 as its
        // neighbours.
        std::vector<frame_similarity> similarity(static_cast<std::size_t>(c.frame_count - 1),
                                                 record(-7));
        std::vector<int> transient_pairs;
        EXPECT_EQ(
            analyse_frame_pairs(path, c.frame_count, {false, 1.0}, similarity, transient_pairs),
            c.workers)
            << c.name;
        // Identical frames: every pair, seams included, is all ones.
        for (std::size_t p = 0; p < similarity.size(); ++p) {
            EXPECT_EQ(fields(similarity[p]), std::vector<float>(5, 1)) << c.name << ", pair " << p;
        }
    }
}
