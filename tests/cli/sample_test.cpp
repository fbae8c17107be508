// The README's sample: its cut, cross-fade and wipe come out as the README shows them.
#include <gtest/gtest.h>

#include <string>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

TEST(sample, shows_a_cut_a_dissolve_and_a_wipe) {
    temp_dir dir;
    const std::string script = std::string(VSEG_SOURCE_DIR) + "/scripts/make_sample.sh";
    // The script takes the output path as its argument, so the sample is written to the temporary
    // folder.
    const tool_run made = run_program({"bash", script, dir.file("sample.mp4")});
    ASSERT_EQ(made.status, 0) << made.err;
    const tool_run run = run_tool(dir.path(), {"--trans_type", "sample.mp4"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Shot segmentation analysis...\nScene segmentation analysis...\nCompleted!\n");
    // Each row has the first and last frame, three frames between them, and the type of the
    // transition that ends the shot: 0 for a cut or the end of the video, 1 for a dissolve, 2 for
    // a wipe.
    EXPECT_EQ(read_file(dir.file("sample_shots.txt")),
              "1 100 25 49 73 0\n"
              "101 205 127 153 179 1\n"
              "206 284 225 244 263 2\n"
              "285 350 301 317 333 0\n");
    EXPECT_EQ(read_file(dir.file("sample_scenes.txt")), "1 350 49 73 127 153 179");
}
