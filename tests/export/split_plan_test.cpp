// The plan of a split's ffmpeg runs.
#include "export/split_plan.h"

#include <gtest/gtest.h>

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
