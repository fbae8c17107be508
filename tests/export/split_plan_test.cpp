// The plan of a split's ffmpeg runs.
#include "export/split_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(split_plan, runs_of_at_most_the_limit_and_a_stream_copy_goes_on_from_the_rest) {
    const std::vector<split_piece> pieces = {
        {1, 0, 5}, {2, 5, 9}, {3, 9, 12}, {4, 12, 20}, {5, 20, 21}};
    const struct {
        const char* name;
        bool stream_copy;
        std::size_t per_run;
        int frame_count;
        std::vector<std::vector<int>> runs;  // input_run, input_start, first, count, rest_start
    } cases[] = {
        {"one run", false, 4000, 21, {{-1, 0, 0, 5, -1}}},
        {"re-encode: every run from the video",
         false,
         2,
         21,
         {{-1, 0, 0, 2, -1}, {-1, 0, 2, 2, -1}, {-1, 0, 4, 1, -1}}},
        {"stream copy: from the rest of the run before",
         true,
         2,
         21,
         {{-1, 0, 0, 2, 9}, {0, 9, 2, 2, 20}, {1, 20, 4, 1, -1}}},
        {"stream copy that ends before the video: a rest no run takes",
         true,
         2,
         30,
         {{-1, 0, 0, 2, 9}, {0, 9, 2, 2, 20}, {1, 20, 4, 1, 21}}},
        {"a limit of 0 is 1",
         false,
         0,
         21,
         {{-1, 0, 0, 1, -1},
          {-1, 0, 1, 1, -1},
          {-1, 0, 2, 1, -1},
          {-1, 0, 3, 1, -1},
          {-1, 0, 4, 1, -1}}},
    };
    for (const auto& c : cases) {
        const std::vector<split_run> runs =
            plan_split(pieces, c.stream_copy, c.per_run, c.frame_count);
        ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const std::vector<int> got = {runs[r].input_run, runs[r].input_start,
                                          static_cast<int>(runs[r].first),
                                          static_cast<int>(runs[r].count), runs[r].rest_start};
            EXPECT_EQ(got, c.runs[r]) << c.name << " run " << r;
        }
    }
}

TEST(split_plan, a_stream_copy_cuts_at_the_nearest_key_frames_and_never_ends_at_the_first) {
    const std::vector<key_frame> keys = {{0, 0}, {12, 10}, {24, 22}, {36, 34}};
    const struct {
        const char* name;
        int frame_count;
        std::vector<split_piece> pieces;
        std::vector<split_piece> snapped;
    } cases[] = {
        {"starts to the nearest, a tie to the later",
         48,
         {{1, 0, 6}, {2, 6, 18}, {3, 18, 48}},
         {{1, 0, 12}, {2, 12, 24}, {3, 24, 48}}},
        {"two starts nearest one key frame leave an empty piece",
         48,
         {{1, 0, 10}, {2, 10, 14}, {3, 14, 48}},
         {{1, 0, 12}, {2, 12, 12}, {3, 12, 48}}},
        {"an end before the video's to its nearest key frame",
         48,
         {{1, 0, 10}, {2, 10, 33}},
         {{1, 0, 12}, {2, 12, 36}}},
        {"an end before the video's to the end nearer it",
         48,
         {{1, 0, 10}, {2, 10, 45}},
         {{1, 0, 12}, {2, 12, 48}}},
        {"an end near the first frame to the first key frame after it",
         48,
         {{1, 0, 3}},
         {{1, 0, 12}}},
        {"starts past a moved end stop at it",
         48,
         {{1, 0, 10}, {2, 10, 22}, {3, 22, 26}},
         {{1, 0, 12}, {2, 12, 24}, {3, 24, 24}}},
    };
    for (const auto& c : cases) {
        std::vector<split_piece> pieces = c.pieces;
        snap_to_key_frames(pieces, keys, c.frame_count);
        ASSERT_EQ(pieces.size(), c.snapped.size()) << c.name;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].start, c.snapped[i].start) << c.name << " piece " << i;
            EXPECT_EQ(pieces[i].end, c.snapped[i].end) << c.name << " piece " << i;
        }
    }
}

// In an open GOP a key packet comes before frames that show before its picture: the segment
// muxer counts packets, so a cut at the key frame of position 24 is one at packet 22; a run from
// the rest counts from the rest's first packet; a copy that ends before the video cuts there too
// and copies only a little past it, timed by the stamps.
TEST(split_plan, a_stream_copy_counts_key_packets_and_times_by_the_stamps) {
    const std::vector<key_frame> keys = {{0, 0}, {12, 10}, {24, 22}, {36, 34}};
    const std::vector<split_piece> pieces = {{1, 0, 12}, {2, 12, 24}, {3, 24, 36}};
    video_facts video;
    video.rate = {25, 1};
    video.frame_count = 48;
    // Two frames missing in time after position 20.
    for (int p = 0; p < video.frame_count; ++p) {
        video.frame_msec.push_back((p < 20 ? p : p + 2) * 40.0);
    }
    video.off_grid = true;
    const std::vector<split_run> runs = plan_split(pieces, true, 2, video.frame_count);
    ASSERT_EQ(runs.size(), 2u);
    const auto arguments = [&](std::size_t r) {
        const run_paths paths = {"in.mp4", "out/" + std::to_string(r) + "-", "mp4"};
        std::string text;
        for (const std::string& word :
             run_arguments(runs[r], pieces, video, keys, paths, true, {})) {
            text += word + " ";
        }
        return text;
    };
    const std::string first = arguments(0);
    EXPECT_NE(first.find(" -segment_frames 10,22 "), std::string::npos) << first;
    EXPECT_EQ(first.find(" -t "), std::string::npos) << first;
    const std::string second = arguments(1);
    EXPECT_NE(second.find(" -segment_frames 12 "), std::string::npos) << second;
    // From position 24 (at 1.04 s) to 36 (1.52 s), and the rest copied for 5 s more.
    EXPECT_NE(second.find(" -t 5.480000 "), std::string::npos) << second;
}
