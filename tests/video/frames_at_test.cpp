#include "video/frames_at.h"

#include <gtest/gtest.h>

TEST(pass_readers, one_per_four_processors_up_to_four) {
    const struct {
        int cpus;
        int readers;
    } cases[] = {{1, 1}, {2, 1}, {7, 1}, {8, 2}, {15, 3}, {16, 4}, {64, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(pass_readers(c.cpus), c.readers) << c.cpus;
    }
}
