/*
 * Checks the progress line of a batch, whose time left is the average time of the videos actually
 * run, times those still to come.
 */
#include "batch/run_batch.h"

#include <gtest/gtest.h>

#include "common/console.h"

TEST(batch_progress_text, videos_failures_and_the_time_left_of_the_videos_run) {
    set_program_name("vseg-batch");
    const struct {
        const char* name;
        int finished;
        int skipped;
        int failed;
        int total;
        double elapsed;
        int width;
        const char* expected;
    } cases[] = {
        {"nothing finished", 0, 0, 0, 40, 5, 80, "vseg-batch: 0/40 videos"},
        {"ten seconds a video", 3, 0, 1, 40, 30, 80,
         "vseg-batch: 3/40 videos, 1 failed, 6:10 left"},
        {"skipped ones take no time", 12, 10, 0, 40, 20, 80, "vseg-batch: 12/40 videos, 4:40 left"},
        {"only skipped so far", 10, 10, 0, 40, 1, 80, "vseg-batch: 10/40 videos"},
        {"all finished", 40, 0, 2, 40, 400, 80, "vseg-batch: 40/40 videos, 2 failed"},
        {"a narrow terminal", 3, 0, 1, 40, 30, 23, "vseg-batch: 3/40 videos"},
    };
    // Three finished in 30 s make 10 s each, so 37 more take 370 s, or 6:10. With 10 of 12
    // skipped, 20 s cover two videos and 28 remain: 4:40.
    for (const auto& c : cases) {
        EXPECT_EQ(batch_progress_text(c.finished, c.skipped, c.failed, c.total, c.elapsed, c.width),
                  c.expected)
            << c.name;
    }
    // The name is shared by the whole process, so it is put back for later tests.
    set_program_name("vseg");
}
