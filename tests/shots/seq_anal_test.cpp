#include "shots/seq_anal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/untouched_records.h"

namespace {

// The five fields of a record, in order.
std::vector<float> fields(const frame_similarity& r) {
    return {r.hist_correlation, r.hist_affinity, r.match_fraction_first, r.match_fraction_second,
            r.combined_similarity};
}

void expect_fields(const frame_similarity& r,
                   const std::vector<float>& expected,
                   const std::string& what) {
    const std::vector<float> actual = fields(r);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(actual[k], expected[k], 1e-6) << what << ", field " << k;
    }
}

const std::vector<float> all_ones = {1, 1, 1, 1, 1};
const std::vector<float> all_zeros = {0, 0, 0, 0, 0};

// Checks every record against a pattern of one letter per pair: 1 all ones, 0 all zeros, c a drop
// that was measured (below 0.03), m a frame compared with one of another size (fewer matches, but
// alike), - untouched.
void expect_pattern(const std::vector<frame_similarity>& similarity,
                    const std::string& pattern,
                    const std::string& name) {
    ASSERT_LE(pattern.size(), similarity.size()) << name;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const frame_similarity& r = similarity[p];
        const std::string what = name + ", pair " + std::to_string(p);
        switch (pattern[p]) {
            case '1':
                expect_fields(r, all_ones, what);
                break;
            case '0':
                expect_fields(r, all_zeros, what);
                break;
            case 'c':
                EXPECT_LT(r.combined_similarity, 0.03f) << what;
                EXPECT_NE(r.hist_correlation, untouched) << what;
                break;
            case 'm':
                EXPECT_LT(r.match_fraction_first, 0.9f) << what;
                EXPECT_GT(r.match_fraction_first, 0.0f) << what;
                EXPECT_GT(r.combined_similarity, 0.03f) << what;
                break;
            default:
                expect_fields(r, std::vector<float>(5, untouched), what);
        }
    }
}

// Pool sizes, the calling thread alone first: the others must give the very same numbers.
const int pool_sizes[] = {0, 1, 2, 6};

std::string pool_name(int threads) { return std::to_string(threads) + " pool threads"; }

class seq_anal_video : public ::testing::Test {
   protected:
    // Writes the frames as the test's video and returns its path. Lossless, so that frames
    // written alike decode alike: MJPG's rate control codes the first frame unlike the others.
    std::string video(const std::vector<cv::Mat>& frames) {
        const std::string path = folder_.file("clip.avi");
        EXPECT_TRUE(write_video(path, frames, 25.0, "FFV1"));
        return path;
    }

    // Runs one worker over [s, e) on an array of `pairs` untouched records.
    std::vector<frame_similarity> run(const std::string& path,
                                      int s,
                                      int e,
                                      int pairs,
                                      std::vector<int>& transient_pairs,
                                      bool resize = false,
                                      double scale = 1.0) {
        std::vector<frame_similarity> similarity = untouched_records(pairs);
        seq_anal(s, e, similarity, transient_pairs, path, resize, scale);
        std::sort(transient_pairs.begin(), transient_pairs.end());
        return similarity;
    }

    // The same on a pool of a chosen size.
    std::vector<frame_similarity> run_on_pool(const std::string& path,
                                              int s,
                                              int e,
                                              int pairs,
                                              int threads,
                                              std::vector<int>& transient_pairs,
                                              bool resize = false,
                                              double scale = 1.0) {
        std::vector<frame_similarity> similarity = untouched_records(pairs);
        video_source video(path);
        analyse_range(video, s, e, resize, scale, similarity, transient_pairs, threads);
        std::sort(transient_pairs.begin(), transient_pairs.end());
        return similarity;
    }

    temp_dir folder_;
};

cv::Mat picture(int seed) { return textured_picture(seed, 320, 240); }

}  // namespace

TEST_F(seq_anal_video, identical_textured_frames_are_fully_similar) {
    const std::string path = video(std::vector<cv::Mat>(4, picture(1)));
    std::vector<int> transient_pairs;
    const std::vector<frame_similarity> similarity = run(path, 0, 4, 3, transient_pairs);
    for (int p = 0; p < 3; ++p) {
        expect_fields(similarity[static_cast<std::size_t>(p)], all_ones,
                      "pair " + std::to_string(p));
    }
    EXPECT_TRUE(transient_pairs.empty());
}

TEST_F(seq_anal_video, black_frames_are_alike_in_colour_only) {
    const std::string path = video(std::vector<cv::Mat>(3, flat_picture({0, 0, 0}, 320, 240)));
    std::vector<int> transient_pairs;
    const std::vector<frame_similarity> similarity = run(path, 0, 3, 2, transient_pairs);
    expect_fields(similarity[0], {1, 1, 0, 0, 0}, "pair 0");
    expect_fields(similarity[1], {1, 1, 0, 0, 0}, "pair 1");
}

TEST_F(seq_anal_video, textured_frame_before_a_flat_one_becomes_the_reference) {
    // T, flat, T: the pair (T, flat) has no matches and arms the check with the first T; the
    // second T matches it again, so the drop was the flat frame alone.
    const cv::Mat textured = picture(2);
    const std::string path = video({textured, flat_picture({40, 90, 160}, 320, 240), textured});
    std::vector<int> transient_pairs;
    const std::vector<frame_similarity> similarity = run(path, 0, 3, 2, transient_pairs);
    for (int p = 0; p < 2; ++p) {
        const frame_similarity& r = similarity[static_cast<std::size_t>(p)];
        EXPECT_EQ(r.match_fraction_first, 0.0f) << p;
        EXPECT_EQ(r.match_fraction_second, 0.0f) << p;
        EXPECT_EQ(r.combined_similarity, 0.0f) << p;
    }
    EXPECT_EQ(transient_pairs, std::vector<int>{1});
}

TEST_F(seq_anal_video, transient_check_reports_one_odd_frame_only) {
    struct {
        const char* name;
        std::vector<int> seeds;  // one textured picture per frame
        std::vector<int> expected_transient_pairs;
    } cases[] = {
        // The pair (A, B) arms the check with the A before B; the A after B matches it.
        {"flash A A B A", {1, 1, 2, 1}, {2}},
        {"flash at the start A B A", {1, 2, 1}, {1}},
        // X is compared with Z and they differ; the pair (Y, Z), measured while armed, does not
        // arm again, so the Y after Z is not compared with Y.
        {"X Y Z Y", {1, 2, 3, 2}, {}},
        {"steady A A A", {1, 1, 1}, {}},
        // The check ends with the range: nothing is pending after the last pair.
        {"drop at the last pair A A B", {1, 1, 2}, {}},
    };
    for (const auto& c : cases) {
        std::vector<cv::Mat> frames;
        for (const int seed : c.seeds) {
            frames.push_back(picture(seed));
        }
        const std::string path = video(frames);
        const int count = static_cast<int>(frames.size());
        std::vector<int> transient_pairs;
        run(path, 0, count, count - 1, transient_pairs);
        EXPECT_EQ(transient_pairs, c.expected_transient_pairs) << c.name;
    }
}

TEST_F(seq_anal_video, fills_only_the_pairs_of_its_range) {
    // Frames 1..6 show picture A and frames 7..12 picture B, every frame repeated exactly, so
    // the pairs inside a picture are all ones and pair 5 is the cut. The video holds 12 frames;
    // ranges reaching past them stand for a container that announces more.
    std::vector<cv::Mat> frames(6, picture(1));
    frames.resize(12, picture(2));
    const std::string path = video(frames);
    struct {
        const char* name;
        int s;
        int e;
        int pairs;
        const char* expected;  // per pair: 1 all ones, c the cut, 0 all zeros, - untouched
    } cases[] = {
        {"whole video", 0, 12, 11, "11111c11111"},
        {"inner range", 3, 9, 11, "---11c11---"},
        {"range of one frame", 4, 5, 11, "-----------"},
        {"range after the cut", 6, 12, 11, "------11111"},
        {"frames missing at the end", 8, 16, 15, "--------1110000"},
        {"first frame missing", 12, 16, 15, "------------000"},
        {"whole range past the end", 13, 16, 15, "-------------00"},
    };
    for (const auto& c : cases) {
        std::vector<int> transient_pairs;
        const std::vector<frame_similarity> similarity =
            run(path, c.s, c.e, c.pairs, transient_pairs);
        expect_pattern(similarity, c.expected, c.name);
        EXPECT_TRUE(transient_pairs.empty()) << c.name;
    }
}

TEST_F(seq_anal_video, first_frame_of_a_range_is_analysed_at_full_size) {
    // 640 wide, reduced by 0.8 to 512: only the pair that starts the range compares a full-size
    // frame with a reduced one, so only it falls short of a perfect match.
    const std::string path = video(std::vector<cv::Mat>(4, textured_picture(3, 640, 480)));
    struct {
        const char* name;
        int s;
        const char* expected;  // per pair: 1 all ones, m mixed sizes, - untouched
    } cases[] = {
        {"range from frame 1", 0, "m11"},
        {"range from frame 2", 1, "-m1"},
    };
    for (const auto& c : cases) {
        std::vector<int> transient_pairs;
        const std::vector<frame_similarity> similarity =
            run(path, c.s, 4, 3, transient_pairs, /*resize=*/true, /*scale=*/0.8);
        expect_pattern(similarity, c.expected, c.name);
    }
}

TEST_F(seq_anal_video, pool_size_changes_no_result) {
    // Frames 1..5 show picture A, frame 6 a flash B, frames 7..10 A again and frames 11..16
    // picture C, each picture repeated exactly. The video holds 16 frames; a range reaching
    // past them stands for a container that announces more.
    std::vector<cv::Mat> frames(5, picture(1));
    frames.push_back(picture(2));
    frames.resize(10, picture(1));
    frames.resize(16, picture(3));
    const std::string path = video(frames);
    struct {
        const char* name;
        int s;
        int e;
        const char* expected;  // per pair: 1 all ones, c a drop, 0 all zeros, - untouched
        std::vector<int> transient_pairs;
    } cases[] = {
        // The A before the flash is the reference and matches the A after it; the A before
        // C does not match the C after next.
        {"whole video", 0, 16, "1111cc111c11111----", {5}},
        {"frames missing at the end", 3, 20, "---1cc111c111110000", {5}},
        // The flash starts the range: it is the reference, and the A after next differs.
        {"range starting on the flash", 5, 16, "-----c111c11111----", {}},
        {"range of one frame", 7, 8, "-------------------", {}},
    };
    for (const auto& c : cases) {
        std::vector<frame_similarity> alone;
        for (const int threads : pool_sizes) {
            const std::string name = std::string(c.name) + ", " + pool_name(threads);
            std::vector<int> transient_pairs;
            const std::vector<frame_similarity> similarity =
                run_on_pool(path, c.s, c.e, 19, threads, transient_pairs);
            EXPECT_EQ(transient_pairs, c.transient_pairs) << name;
            expect_pattern(similarity, c.expected, name);
            for (int p = 0; p < 19; ++p) {
                const frame_similarity& r = similarity[static_cast<std::size_t>(p)];
                const std::string what = name + ", pair " + std::to_string(p);
                if (threads == 0) {
                    alone.push_back(r);
                } else {
                    EXPECT_EQ(fields(r), fields(alone[static_cast<std::size_t>(p)])) << what;
                }
            }
        }
    }
}

TEST_F(seq_anal_video, pool_size_changes_no_result_on_reduced_frames) {
    // 640 wide, reduced by 0.8: frames 1..3 show A, frame 4 a flash B, frames 5..6 A and
    // frames 7..9 C. Only the first pair compares a full-size frame with a reduced one.
    std::vector<cv::Mat> frames(3, textured_picture(1, 640, 480));
    frames.push_back(textured_picture(2, 640, 480));
    frames.resize(6, textured_picture(1, 640, 480));
    frames.resize(9, textured_picture(3, 640, 480));
    const std::string path = video(frames);
    const char* expected = "m1cc1c11";  // 1 all ones, m mixed sizes, c a drop
    std::vector<frame_similarity> alone;
    for (const int threads : pool_sizes) {
        const std::string name = pool_name(threads);
        std::vector<int> transient_pairs;
        const std::vector<frame_similarity> similarity =
            run_on_pool(path, 0, 9, 8, threads, transient_pairs, /*resize=*/true, /*scale=*/0.8);
        EXPECT_EQ(transient_pairs, std::vector<int>{3}) << name;
        expect_pattern(similarity, expected, name);
        for (int p = 0; p < 8; ++p) {
            const frame_similarity& r = similarity[static_cast<std::size_t>(p)];
            const std::string what = name + ", pair " + std::to_string(p);
            if (threads == 0) {
                alone.push_back(r);
            } else {
                EXPECT_EQ(fields(r), fields(alone[static_cast<std::size_t>(p)])) << what;
            }
        }
    }
}

TEST_F(seq_anal_video, timeline_holds_every_decoded_frame_and_none_past_the_end) {
    // The container is taken to announce two frames more than the video holds.
    const std::string path = video(std::vector<cv::Mat>(12, picture(1)));
    for (const int threads : pool_sizes) {
        const std::string name = pool_name(threads);
        std::vector<frame_similarity> similarity = untouched_records(13);
        std::vector<int> transients;
        video_source video(path);
        analyse_range(video, 0, 14, /*resize=*/false, 1.0, similarity, transients, threads);
        const video_timeline& timeline = video.timeline();
        ASSERT_EQ(timeline.msec.size(), 12u) << name;
        for (std::size_t k = 0; k < timeline.msec.size(); ++k) {
            EXPECT_NEAR(timeline.msec[k], 40.0 * static_cast<double>(k), 1e-6) << name << ", " << k;
        }
        expect_fields(similarity[10], all_ones, name);
        expect_fields(similarity[11], all_zeros, name);
        expect_fields(similarity[12], all_zeros, name);
    }
}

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
