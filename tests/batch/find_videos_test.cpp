/*
 * Checks how the inputs of a batch become a list of videos: which names count as videos, which
 * relative path each one gets for its output, and what a search over folders, lists and named
 * files returns. The tests that touch files build a small tree in a temporary folder and make it
 * the current one through inside, because relative inputs depend on the process's current folder.
 */
#include "batch/find_videos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

std::vector<std::string> relatives_of(const std::vector<batch_video>& videos) {
    std::vector<std::string> relatives;
    for (const batch_video& video : videos) {
        relatives.push_back(video.relative);
    }
    return relatives;
}

// Runs in the folder, so that relative inputs are found from there.
struct inside {
    // The old folder is saved before the change, as members are initialised ahead of the
    // constructor's body.
    explicit inside(const std::string& folder) : before(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // Declare an inside after its temp_dir: it is then destroyed first, and the process has left
    // the folder before the temp_dir goes.
    ~inside() { std::filesystem::current_path(before); }
    std::filesystem::path before;
};

}  // namespace

// Given globs replace the usual extensions instead of adding to them, so clip.mp4 is refused under
// *.mov; one matching glob is enough. A bare .mp4 is a name without an extension.
TEST(is_video_name, usual_extensions_in_any_case_or_the_globs) {
    const struct {
        const char* name;
        std::vector<std::string> globs;
        bool taken;
    } cases[] = {
        {"clip.mp4", {}, true},
        {"CLIP.MKV", {}, true},
        {"my clip.part2.avi", {}, true},
        {"notes.txt", {}, false},
        {"mp4", {}, false},
        {".mp4", {}, false},
        {"clip.mp4", {"*.mov"}, false},
        {"clip.mov", {"*.mov"}, true},
        {"take_01.raw", {"*.mov", "take_*"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_video_name(c.name, c.globs), c.taken) << c.name;
    }
}

TEST(mirrored_path, relative_paths_stay_others_lose_their_root) {
    temp_dir dir;
    const inside here(dir.path());
    // Without its root, as expected of a path that leaves the folder: from /tmp/t1, ../up.mp4
    // becomes tmp/up.mp4.
    const std::string cwd = std::filesystem::current_path().relative_path().string();
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"clip.mp4", "clip.mp4"},
        {"./a/./b/../clip.mp4", "a/clip.mp4"},
        {"-dash.mp4", "-dash.mp4"},
        {"/mnt/archive/clip.mp4", "mnt/archive/clip.mp4"},
        {"../up.mp4", std::filesystem::path(cwd).parent_path().string() + "/up.mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirrored_path(c.path), c.expected) << c.path;
    }
}

TEST(find_videos, folders_recursively_in_order_lists_and_named_videos) {
    temp_dir dir;
    const inside here(dir.path());
    for (const char* folder : {"archive/b", "archive/a", "archive/.hidden", "archive/out"}) {
        std::filesystem::create_directories(folder);
    }
    for (const char* file : {"archive/b/z.mp4", "archive/a/my clip.mkv", "archive/a/-dash.avi",
                             "archive/top.mov", "archive/notes.txt", "archive/.hidden/h.mp4",
                             "archive/.dot.mp4", "archive/out/result.mp4"}) {
        write_file(file, "");
    }
    // The link leads to archive/a; following it would list that folder's videos a second time
    // under loop/.
    std::filesystem::create_directory_symlink("a", "archive/loop");
    // The blank line and the carriage return must be dropped. Listed names are taken as they are,
    // whatever their extension and even if no such file exists.
    write_file("list.txt", "archive/notes.txt\n\nmissing.mp4\r\n");
    const std::vector<batch_video> videos =
        find_videos({"archive", "@list.txt", "named.bin"}, {}, dir.path() + "/archive/out");
    const std::vector<std::string> expected = {"a/-dash.avi", "a/my clip.mkv",     "b/z.mp4",
                                               "top.mov",     "archive/notes.txt", "missing.mp4",
                                               "named.bin"};
    EXPECT_EQ(relatives_of(videos), expected);
    EXPECT_EQ(videos[0].source, "archive/a/-dash.avi");
}

TEST(find_videos, two_videos_on_one_relative_path_are_refused) {
    temp_dir dir;
    const inside here(dir.path());
    std::filesystem::create_directories("x");
    std::filesystem::create_directories("y");
    write_file("x/clip.mp4", "");
    write_file("y/clip.mp4", "");
    // Both would be clip.mp4 relative to their own folder, so their results would share one place.
    EXPECT_THROW(find_videos({"x", "y"}, {}, ""), input_error);
    // The same video twice is one video.
    EXPECT_EQ(find_videos({"x", "x"}, {}, "").size(), 1u);
    EXPECT_THROW(find_videos({"@missing-list"}, {}, ""), input_error);
}
