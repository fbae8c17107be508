/*
 * Checks how a run of frames is scored as a dissolve. seq_monotony rates how steadily one sequence
 * of values moves in one direction; dissolve_detector follows a grid of pixels through the
 * positions from first up to but not including last, and returns the share of grid slots whose
 * rating is above 0.7. The helpers turn lists of grey levels into frames, which are written to a
 * clip and read back through a frame_cache. With flat frames the grid pixels change alike, so the
 * expected scores can be worked out by hand.
 */
#include "shots/dissolve_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "video/frame_reader.h"

namespace {

// Flat grey frames (blue = green = red, so every grey conversion gives the level itself).
std::vector<cv::Mat> grey_frames(const std::vector<int>& levels, int width, int height) {
    std::vector<cv::Mat> frames;
    for (const int level : levels) {
        frames.push_back(flat_picture(cv::Scalar(level, level, level), width, height));
    }
    return frames;
}

// count levels rising by 15 from 40.
std::vector<int> brightening(int count) {
    std::vector<int> levels;
    for (int j = 0; j < count; ++j) {
        // Ten levels end at 40 + 15 * 9 = 175, the level of the static frames put after them, so
        // the join adds no further step.
        levels.push_back(40 + 15 * j);
    }
    return levels;
}

// The parentheses matter: with braces this would be a vector of the two numbers count and level.
std::vector<int> repeated(int level, int count) { return std::vector<int>(count, level); }

std::vector<int> joined(std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) {
        // Parts follow one another without a gap, so a part starts at the position equal to the
        // summed lengths before it; the windows below count on that.
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

TEST(seq_monotony, counts_the_majority_direction_over_the_value_count) {
    // The larger count of ups or downs is divided by the number of values, not of steps, so ten
    // rising values reach 9 / 10 and not 1. Only direction counts: 10, 9, 8, 200, 7 has three
    // falls and one rise, 3 / 5 = 0.6. A tie gives 0.
    struct {
        const char* name;
        std::vector<int> values;
        float expected;
    } cases[] = {
        {"strictly rising ten", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.9f},
        {"strictly falling four", {9, 7, 4, 1}, 0.75f},
        {"equal neighbours count for neither", {5, 5, 6, 6, 7}, 0.4f},
        {"mostly rising", {1, 2, 3, 2, 5}, 0.6f},
        {"mostly falling by little", {10, 9, 8, 200, 7}, 0.6f},
        {"as many ups as downs, however large", {0, 255, 0}, 0.0f},
        {"constant", {7, 7, 7, 7}, 0.0f},
        {"single value", {42}, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(seq_monotony(c.values.data(), static_cast<int>(c.values.size())),
                        c.expected)
            << c.name;
    }
}

// With a count of 0 the null pointer must not be read, nor the count divided by.
TEST(seq_monotony, empty_sequence_scores_zero) { EXPECT_EQ(seq_monotony(nullptr, 0), 0.0f); }

TEST(dissolve_detector, scores_the_share_of_monotone_grid_slots) {
    // Ten rising frames rate 9 / 10 and count; three rate 2 / 3 and do not. The half static window
    // holds 40 six times, then four rises: 4 / 10. Past the end of 12 frames, window 5..15 has six
    // rises and one fall to 0: 6 / 10.
    struct {
        const char* name;
        int width;
        int height;
        std::vector<int> levels;
        int first;
        int last;
        // There are (width / 10 + 1) * (height / 10 + 1) slots in whole numbers: 480 x 360 has 49
        // * 37 = 1813, of which 48 * 36 = 1728 are filled.
        float expected;
    } cases[] = {
        // 64 x 48: 7 x 5 grid pixels fill the 7 x 5 slots.
        {"brightening run", 64, 48, brightening(10), 0, 10, 1.0f},
        {"static run", 64, 48, repeated(120, 10), 0, 10, 0.0f},
        {"first = last reads nothing", 64, 48, brightening(10), 4, 4, 0.0f},
        {"too short to exceed 0.7", 64, 48, brightening(10), 0, 3, 0.0f},
        // 480 x 360 unscaled: 48 x 36 grid pixels, but 49 x 37 slots.
        {"unfilled slots count in the denominator", 480, 360, brightening(10), 0, 10,
         1728.0f / 1813.0f},
        // 720 x 576 scaled to 512 x 410 with h' = 409: 52 x 41 slots, as many grid pixels.
        {"scaled frames", 720, 576, brightening(10), 0, 10, 1.0f},
        // 644 x 251: w' = 511 and h' = 199 give 52 x 20 slots, the 512 x 199 frame has 1060
        // grid pixels; the surplus is dropped.
        {"surplus grid pixels dropped", 644, 251, brightening(10), 0, 10, 1.0f},
        // Frames 5..14 brighten, the others are static.
        {"window on the brightening frames", 64, 48,
         joined({repeated(40, 5), brightening(10), repeated(175, 5)}), 5, 15, 1.0f},
        {"window half on static frames", 64, 48,
         joined({repeated(40, 5), brightening(10), repeated(175, 5)}), 0, 10, 0.0f},
        // Positions 12..14 lie past the end: their entries hold 0, a step down after 6 ups.
        {"frames past the end hold 0", 64, 48, brightening(12), 5, 15, 0.0f},
        {"same video inside its end", 64, 48, brightening(12), 2, 12, 1.0f},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string path = dir.file("run.avi");
        ASSERT_TRUE(write_video(path, grey_frames(c.levels, c.width, c.height))) << c.name;
        const video_source clip(path);
        frame_reader reader(clip);
        frame_cache capture(reader, /*movement_resize=*/false, 1, 1);
        // A clip that did not open also scores 0, so without this check the cases that expect 0
        // would pass unread.
        ASSERT_TRUE(reader.is_opened()) << c.name;
        EXPECT_FLOAT_EQ(dissolve_detector(capture, c.first, c.last), c.expected) << c.name;
    }
}

TEST(dissolve_detector, cross_fade_between_textures_is_a_dissolve) {
    temp_dir dir;
    const cv::Mat from = textured_picture(3, 160, 120);
    const cv::Mat to = textured_picture(4, 160, 120);
    std::vector<cv::Mat> frames;
    for (int j = 0; j < 12; ++j) {
        cv::Mat blend;
        // The weights run from 0 to 1 in elevenths, so frame 0 is purely the first texture and
        // frame 11 purely the second.
        cv::addWeighted(from, 1.0 - j / 11.0, to, j / 11.0, 0, blend);
        frames.push_back(blend);
    }
    const std::string path = dir.file("fade.avi");
    ASSERT_TRUE(write_video(path, frames));
    const video_source clip(path);
    frame_reader reader(clip);
    frame_cache capture(reader, /*movement_resize=*/false, 1, 1);
    // Accepted as a dissolve above 0.15.
    EXPECT_GT(dissolve_detector(capture, 0, 12), 0.15f);
    // The window without the two pure textures has to pass as well. Pixels almost equal in both
    // textures hardly move, so only a lower bound is tested.
    EXPECT_GT(dissolve_detector(capture, 1, 11), 0.15f);
}

TEST(dissolve_detector, unopened_video_scores_zero) {
    temp_dir dir;
    const video_source clip(dir.file("missing.avi"));
    frame_reader reader(clip);
    frame_cache capture(reader, /*movement_resize=*/false, 1, 1);
    // The clip was never written; the score is 0 and no error is raised.
    EXPECT_EQ(dissolve_detector(capture, 0, 10), 0.0f);
}

TEST(dissolve_detector, a_small_cache_gives_the_scores_of_a_large_one) {
    temp_dir dir;
    const std::string path = dir.file("run.avi");
    // Positions 5..14 brighten by 15 a frame, the others are static; 20 frames.
    ASSERT_TRUE(write_video(
        path, grey_frames(joined({repeated(40, 5), brightening(10), repeated(175, 5)}), 64, 48)));
    // The cases run in this order on one cache, moving forwards and back over shared frames.
    // Window 4..14 starts with two frames at 40, then rises eight times: 8 / 10 counts. Window
    // 3..13 has seven rises, 7 / 10, which is not above 0.7. Window 15..25 has one fall, from 175
    // to the 0 of the missing frames.
    struct {
        const char* name;
        int first;
        int last;
        float expected;
    } cases[] = {
        {"on the brightening frames", 5, 15, 1.0f},
        {"back to the static start", 0, 10, 0.0f},
        {"8 of 9 steps up", 4, 14, 1.0f},
        {"7 of 9 steps up is 0.7, not above", 3, 13, 0.0f},
        {"8 of 9 steps up at the end", 6, 16, 1.0f},
        {"7 of 9 steps up at the end", 7, 17, 0.0f},
        {"one step down into the missing frames", 15, 25, 0.0f},
        {"back again", 5, 15, 1.0f},
    };
    // With room for three 64 x 48 frames, the windows also meet frames that were dropped.
    for (const std::size_t budget : {default_frame_cache_bytes, std::size_t{3 * 64 * 48}}) {
        // Each budget has its own reader and cache. The small one holds 3 frames while a window
        // needs 10, so frames are dropped and decoded again, which must not change a score.
        const video_source shared_clip(path);
        frame_reader shared_reader(shared_clip);
        frame_cache cache(shared_reader, /*movement_resize=*/false, 1, 1, budget);
        for (const auto& c : cases) {
            EXPECT_FLOAT_EQ(dissolve_detector(cache, c.first, c.last), c.expected)
                << c.name << ", budget " << budget;
        }
    }
}
