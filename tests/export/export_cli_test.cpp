// The exporter's command line: what it asks for, and the status and line of every failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

void make_results(const temp_dir& dir) {
    ASSERT_TRUE(write_video(dir.file("clip.avi"), shot_frames({1, 2}, {10, 10})));
    write_file(dir.file("clip_shots.txt"), "1 10 3 5 8 1\n11 20 13 15 18 0\n");
}

}  // namespace

TEST(export_cli, failures_have_their_status_and_one_line) {
    temp_dir dir;
    make_results(dir);
    write_file(dir.file("short_shots.txt"), "1 10 3 5\n");
    ASSERT_TRUE(write_video(dir.file("short.avi"), shot_frames({1}, {10})));
    write_file(dir.file("text_shots.txt"), "1 1 1 1 1\n");
    write_file(dir.file("text.avi"), "not a video\n");
    write_file(dir.file("a_file"), "");
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* line;
    } cases[] = {
        {{"clip.avi"}, 1, "vseg-export: no format asked for"},
        {{"--csv"}, 1, "vseg-export: no video given"},
        {{"--csv", "clip.avi", "other.avi"}, 1, "vseg-export: one video at a time"},
        {{"--bogus", "clip.avi"}, 1, "vseg-export: unknown option or value: --bogus"},
        {{"--csv=yes", "clip.avi"}, 1, "vseg-export: unknown option or value: --csv=yes"},
        {{"--vtt=frames", "clip.avi"}, 1, "vseg-export: --vtt: 'frames' is neither shots nor scenes"},
        {{"--edl", "--transition-frames", "0", "clip.avi"}, 1, "vseg-export: --transition-frames"},
        {{"--csv", "-o"}, 1, "vseg-export: option needs a value: -o"},
        {{"--csv", "missing.avi"}, 2, "vseg-export: missing_shots.txt: No such file or directory"},
        {{"--csv", "short.avi"}, 2, "vseg-export: short_shots.txt:1: 4 numbers"},
        {{"--chapters=scenes", "clip.avi"}, 2, "vseg-export: clip_scenes.txt: No such file or directory"},
        {{"--csv", "text.avi"}, 3, "vseg-export: text.avi: not a video the decoder can open"},
        {{"--csv", "-o", "a_file/out", "clip.avi"}, 4, "vseg-export: cannot create folder a_file/out"},
    };
    for (const auto& c : cases) {
        const tool_run run = run_export(dir.path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << c.line << "\n" << run.err;
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(export_cli, help_lists_every_option_and_writes_where_asked) {
    temp_dir dir;
    make_results(dir);
    const tool_run help = run_export(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--csv", "--json", "--edl", "--chapters", "--vtt", "--otio",
                               "--html", "--split", "--all", "--output", "--split-copy",
                               "--transition-frames", "--help", "--version", "Examples:"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const tool_run version = run_export(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vseg-export ", 0), 0u) << version.out;

    const tool_run beside = run_export(dir.path(), {"--csv", "--vtt", "clip.avi"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.err, "");
    EXPECT_TRUE(file_exists(dir.file("clip.csv")));
    EXPECT_TRUE(file_exists(dir.file("clip.vtt")));
    const tool_run elsewhere =
        run_export(dir.path(), {"--json", "--chapters", "-o", "out/deeper", "clip.avi"});
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_TRUE(file_exists(dir.file("out/deeper/clip.json")));
    // Without a scene list the chapters are the shots.
    EXPECT_TRUE(file_exists(dir.file("out/deeper/clip.ffmetadata")));
}
