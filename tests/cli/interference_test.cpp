// End-to-end runs of the built tool while something else acts on its streams and files: a reader
// that goes away, another process changing the shots list between the stages, runs killed while
// they wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// Expected standard output is compared as a whole string, so the texts here must match the tool's
// to the last newline.
const std::string first_line = "Shot segmentation analysis...\n";
// Built from first_line, so it must stay below it: objects at namespace scope in one source file
// are initialized in the order of their definitions.
const std::string full_run_lines = first_line + "Scene segmentation analysis...\nCompleted!\n";
const std::vector<std::string> scene_files = {"clip_scenes.txt", "clip_scenes.srt"};

// The lengths add up to 60 frames, the last frame in the hand-written line "1 60 15 30 45" further
// down. A failed ASSERT leaves only this helper; the calling test goes on.
void make_clip(const std::string& path) {
    ASSERT_TRUE(write_video(path, shot_frames({1, 2, 3}, {17, 23, 20}))) << path;
}

// Waits up to a minute for the file to appear.
bool appears(const std::string& path) {
    // 6000 passes of 10 ms make the minute. The file is looked for before each sleep, so one that
    // is already there costs no wait.
    for (int i = 0; i < 6000 && !file_exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Looks once more, because the file may have come during the last sleep.
    return file_exists(path);
}

// Tells a replaced file from an untouched one even when both hold the same bytes. A file rewritten
// in place keeps its number and would not be noticed. 0 stands for a file that cannot be examined.
ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(interference, a_reader_that_goes_away_fails_the_run_but_not_its_files) {
    temp_dir reference;
    make_clip(reference.file("clip.avi"));
    // This undisturbed run supplies the names and contents that the interrupted run must
    // reproduce.
    const tool_run good = run_tool(reference.path(), {"--kf_scene", "clip.avi"});
    ASSERT_EQ(good.status, 0) << good.err;

    temp_dir dir;
    make_clip(dir.file("clip.avi"));
    // As `vseg --kf_scene clip.avi | head -1`.
    const tool_run run = run_tool_held_at_second_line(
        dir.path(), {"--kf_scene", "clip.avi"}, [] {}, /*close_reader=*/true);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, first_line);
    // This line can be printed only if the tool outlives the failed write; an unhandled SIGPIPE
    // would have ended it without a word.
    EXPECT_EQ(run.err, "vseg: cannot write standard output: Broken pipe\n");
    EXPECT_EQ(files_in(dir.path()), files_in(reference.path()));
    for (const char* name : {"clip_shots.txt", "clip_scenes.txt", "clip_scenes.srt"}) {
        EXPECT_EQ(read_file(dir.file(name)), read_file(reference.file(name))) << name;
    }
    // The images are compared by name only, not by content.
    EXPECT_EQ(files_in(dir.file("clip_Scene_Keyframes")),
              files_in(reference.file("clip_Scene_Keyframes")));
}

TEST(interference, the_scene_stage_takes_in_only_the_shots_list_of_its_run) {
    struct {
        const char* name;
        std::function<void(const temp_dir&)> change;
        const char* err;  // nullptr: the run succeeds
    } cases[] = {
        {"edited",
         [](const temp_dir& d) { write_file(d.file("clip_shots.txt"), "1 60 15 30 45\n"); },
         "vseg: clip_shots.txt: the shots list changed after this run wrote it\n"},
        {"written by a run on another video of the same name",
         [](const temp_dir& d) {
             // Both videos share the stem "clip", so this run writes to the same clip_shots.txt.
             const tool_run other = run_tool(d.path(), {"--shots", "clip.mkv"});
             ASSERT_EQ(other.status, 0) << other.err;
         },
         "vseg: clip_shots.txt: the shots list changed after this run wrote it\n"},
        {"removed", [](const temp_dir& d) { std::filesystem::remove(d.file("clip_shots.txt")); },
         "vseg: cannot read clip_shots.txt: No such file or directory\n"},
        {"written again by a run on the same video",
         [](const temp_dir& d) {
             const tool_run again = run_tool(d.path(), {"--shots", "clip.avi"});
             ASSERT_EQ(again.status, 0) << again.err;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        make_clip(dir.file("clip.avi"));
        // 30 + 30 gives 60 frames, as many as clip.avi has, so the frame total cannot tell the two
        // lists apart.
        ASSERT_TRUE(write_video(dir.file("clip.mkv"), shot_frames({4, 5}, {30, 30})));
        // Leaves a full set of results, so that there are scene files which a failing run could
        // wrongly replace.
        const tool_run earlier = run_tool(dir.path(), {"clip.avi"});
        ASSERT_EQ(earlier.status, 0) << earlier.err;
        std::vector<ino_t> scene_inodes;
        for (const std::string& name : scene_files) {
            scene_inodes.push_back(inode_of(dir.file(name)));
        }
        // The subtitle file is the shot stage's last; the scene stage waits for the pipe.
        std::filesystem::remove(dir.file("clip_shots.srt"));
        const tool_run run = run_tool_held_at_second_line(dir.path(), {"clip.avi"}, [&] {
            // Without this wait the change could come before the shot stage's own writing and be
            // overwritten by it. A failed ASSERT leaves only the lambda, and the change is then
            // not made.
            ASSERT_TRUE(appears(dir.file("clip_shots.srt"))) << c.name;
            c.change(dir);
        });
        if (c.err == nullptr) {
            EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
            EXPECT_EQ(run.out, full_run_lines) << c.name;
            EXPECT_EQ(run.err, "") << c.name;
            // A successful run may replace the scene files, so their inodes are not compared.
            continue;
        }
        EXPECT_EQ(run.status, 255) << c.name;
        EXPECT_EQ(run.out, first_line + "Scene segmentation analysis...\n") << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        for (std::size_t i = 0; i < scene_files.size(); ++i) {
            EXPECT_EQ(inode_of(dir.file(scene_files[i])), scene_inodes[i])
                << c.name << ": " << scene_files[i] << " was replaced";
        }
    }
}

TEST(interference, a_later_run_removes_what_killed_runs_left_and_keeps_what_live_ones_hold) {
    temp_dir dir;
    make_clip(dir.file("clip.avi"));
    // Made beforehand so that a leftover can be put inside it; the run then has to work with a
    // folder that already exists.
    std::filesystem::create_directory(dir.file("clip_Shot_Keyframes"));
    for (const char* left : {".vseg-Dead01", "clip_Shot_Keyframes/.vseg-Dead02"}) {
        // Killed in the instant between link and rename: a complete, hidden file.
        lock_holder killed(dir.file(left));
        ASSERT_TRUE(killed.holding()) << left;
        write_file(dir.file(left), "1 60 15 30 45\n");
        killed.kill();
    }
    // Declared outside the loop, so this holder is still there during the run, while each killed
    // one ends within its own pass.
    lock_holder live(dir.file(".vseg-Live01"));
    ASSERT_TRUE(live.holding());
    const tool_run run = run_tool(dir.path(), {"--kf_shot", "clip.avi"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, full_run_lines);
    // The exact set shows both halves of the rule: .vseg-Dead01 is gone and .vseg-Live01 is still
    // there.
    EXPECT_EQ(
        files_in(dir.path()),
        (std::set<std::string>{"clip.avi", "clip_shots.txt", "clip_shots.srt", "clip_scenes.txt",
                               "clip_scenes.srt", "clip_Shot_Keyframes", ".vseg-Live01"}));
    const std::set<std::string> images = files_in(dir.file("clip_Shot_Keyframes"));
    // Three shots with three images each; a leftover hidden file would make it ten.
    EXPECT_EQ(images.size(), 9u);
    EXPECT_EQ(images.count(".vseg-Dead02"), 0u);
}
