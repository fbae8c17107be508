// The exporter's command line: what it asks for, and the status and line of every failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// Builds the smallest input a plain export accepts: a video of two ten-frame shots and a list
// beside it named after the video, clip.avi with clip_shots.txt. Each row gives a shot's first and
// last frame, counted from 1 with both ends included, then three keyframes and an optional sixth
// number. A failed ASSERT_TRUE leaves only this helper, so the calling test would still go on.
void make_results(const temp_dir& dir) {
    ASSERT_TRUE(write_video(dir.file("clip.avi"), shot_frames({1, 2}, {10, 10})));
    write_file(dir.file("clip_shots.txt"), "1 10 3 5 8 1\n11 20 13 15 18 0\n");
}

}  // namespace

// Each case gets its own video and list with a single defect, so that the failure it expects is
// the first one the tool can meet. Names in the arguments and messages are relative to the
// temporary folder.
TEST(export_cli, failures_have_their_status_and_one_line) {
    temp_dir dir;
    make_results(dir);
    write_file(dir.file("short_shots.txt"), "1 10 3 5\n");
    ASSERT_TRUE(write_video(dir.file("short.avi"), shot_frames({1}, {10})));
    // This list is well formed, with the five numbers a row needs, so the failure reported for
    // text.avi has to come from opening the video.
    write_file(dir.file("text_shots.txt"), "1 1 1 1 1\n");
    write_file(dir.file("text.avi"), "not a video\n");
    // An ordinary file standing where a folder is wanted. It serves two cases: as the output
    // folder itself, and as the parent of a folder that then can't be created.
    write_file(dir.file("a_file"), "");
    for (const char* name : {"listless", "folder", "fifo", "outside", "zero"}) {
        ASSERT_TRUE(write_video(dir.file(std::string(name) + ".avi"), shot_frames({1}, {10})));
    }
    // A folder can exist under the list's name, so checking for existence alone would let this
    // case through.
    ASSERT_EQ(mkdir(dir.file("folder_shots.txt").c_str(), 0777), 0);
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // here does, so the tool must refuse it by its kind or the test would hang.
    ASSERT_EQ(mkfifo(dir.file("fifo_shots.txt").c_str(), 0666), 0);
    // The first row is valid and the second is not, which makes the expected message prove that
    // rows are counted from 1: it names row 2 and the range 6 to 10.
    write_file(dir.file("outside_shots.txt"), "1 5 1 2 3\n6 10 7 8 999999999\n");
    // Zero is just below the first legal frame, so this catches a reader that counts frames from
    // 0.
    write_file(dir.file("zero_shots.txt"), "1 10 0 5 7\n");
    // The status tells a script what to put right: 1 for the command line, 2 for a shot or scene
    // list, 3 for the video and 4 for the output folder. A new case should keep to this grouping.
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
        {{"--vtt=frames", "clip.avi"},
         1,
         "vseg-export: --vtt: 'frames' is neither shots nor scenes"},
        {{"--edl", "--transition-frames", "0", "clip.avi"}, 1, "vseg-export: --transition-frames"},
        {{"--csv", "-o"}, 1, "vseg-export: option needs a value: -o"},
        {{"--csv", "missing.avi"}, 3, "vseg-export: missing.avi: No such file or directory"},
        {{"--csv", "listless.avi"},
         2,
         "vseg-export: listless_shots.txt: No such file or directory"},
        {{"--csv", "folder.avi"}, 2, "vseg-export: folder_shots.txt: a folder, not a result file"},
        {{"--csv", "fifo.avi"}, 2, "vseg-export: fifo_shots.txt: not a regular file"},
        {{"--csv", "outside.avi"},
         2,
         "vseg-export: outside_shots.txt:2: keyframe 999999999 lies outside the shot's frames 6 "
         "to 10"},
        {{"--csv", "zero.avi"},
         2,
         "vseg-export: zero_shots.txt:1: keyframe 0 lies outside the shot's frames 1 to 10"},
        {{"--csv", "-o", "a_file", "clip.avi"}, 4, "vseg-export: a_file: not a folder"},
        {{"--split-copy", "--csv", "clip.avi"}, 1, "vseg-export: --split-copy needs --split"},
        {{"--csv", "short.avi"}, 2, "vseg-export: short_shots.txt:1: 4 numbers"},
        {{"--chapters=scenes", "clip.avi"},
         2,
         "vseg-export: clip_scenes.txt: No such file or directory"},
        {{"--csv", "text.avi"}, 3, "vseg-export: text.avi: not a video the decoder can open"},
        {{"--csv", "-o", "a_file/out", "clip.avi"},
         4,
         "vseg-export: cannot create folder a_file/out"},
    };
    for (const auto& c : cases) {
        const tool_run run = run_export(dir.path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << c.line << "\n" << run.err;
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // exactly when the error text begins with the expected line. Cases may therefore give just
        // a prefix, as the one for --transition-frames does.
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
        // Failures must leave standard output empty, so that a caller reading it never takes an
        // error for a result.
        EXPECT_EQ(run.out, "");
    }
}

TEST(export_cli, help_lists_every_option_and_writes_where_asked) {
    temp_dir dir;
    make_results(dir);
    const tool_run help = run_export(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--csv",
                               "--json",
                               "--edl",
                               "--chapters",
                               "--vtt",
                               "--otio",
                               "--fcp-xml",
                               "--html",
                               "--split",
                               "--all",
                               "--output",
                               "--split-copy",
                               "--split-args",
                               "--name-template",
                               "--transition-frames",
                               "--start-timecode",
                               "--reel",
                               "--title",
                               "--help",
                               "--version",
                               "Examples:"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const tool_run version = run_export(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the prefix is compared, so a new version number doesn't break the test.
    EXPECT_EQ(version.out.rfind("vseg-export ", 0), 0u) << version.out;

    // With no -o the exports land next to the video and take its name without the extension.
    const tool_run beside = run_export(dir.path(), {"--csv", "--vtt", "clip.avi"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.err, "");
    EXPECT_TRUE(file_exists(dir.file("clip.csv")));
    EXPECT_TRUE(file_exists(dir.file("clip.vtt")));
    // Neither out nor out/deeper exists yet, so the tool has to create both levels.
    const tool_run elsewhere =
        run_export(dir.path(), {"--json", "--chapters", "-o", "out/deeper", "clip.avi"});
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_TRUE(file_exists(dir.file("out/deeper/clip.json")));
    // Without a scene list the chapters are the shots.
    EXPECT_TRUE(file_exists(dir.file("out/deeper/clip.ffmetadata")));
}

// The mark and the first row are separate string literals because a hex escape takes in every hex
// digit that follows: joined, \xBF and the 1 of the first row would be read as one escape.
TEST(export_cli, takes_options_after_the_video_a_byte_order_mark_and_both_cue_files) {
    temp_dir dir;
    ASSERT_TRUE(write_video(dir.file("clip.avi"), shot_frames({1, 2}, {10, 10})));
    // Saved by an editor that marks UTF-8 text.
    write_file(dir.file("clip_shots.txt"),
               "\xEF\xBB\xBF"
               "1 10 3 5 8\n11 20 13 15 18\n");
    write_file(dir.file("clip_scenes.txt"), "1 20 1 3 5 7 9\n");
    // Asking for --vtt twice adds up instead of the last one winning: the bare form writes
    // clip.vtt from the shots and the scenes form writes clip_scenes.vtt.
    const tool_run run =
        run_export(dir.path(), {"clip.avi", "--vtt=scenes", "--vtt", "-o", "out", "--csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* file : {"out/clip.vtt", "out/clip_scenes.vtt", "out/clip.csv"}) {
        EXPECT_TRUE(file_exists(dir.file(file))) << file;
    }

    // A list that stops before the video ends is said, and what it lists is exported.
    write_file(dir.file("clip_shots.txt"), "1 10 3 5 8\n11 15 12 13 14\n");
    // The old scene list runs to frame 20, past the new last shot at 15. Removing it leaves the
    // short shot list as the only thing for the next run to remark on.
    std::remove(dir.file("clip_scenes.txt").c_str());
    const tool_run shorter = run_export(dir.path(), {"--csv", "clip.avi"});
    EXPECT_EQ(shorter.status, 0) << shorter.err;
    // The whole text is compared, newline included, so this notice must be the only one. The video
    // has 2 x 10 = 20 frames and the list stops at 15, yet the status stays 0.
    EXPECT_EQ(shorter.err,
              "vseg-export: clip_shots.txt: the shots end at frame 15, the video at frame 20; "
              "the exports cover the listed frames only\n");
}
