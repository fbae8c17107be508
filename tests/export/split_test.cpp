// The split as a whole: interrupted by real signals while ffmpeg works, and replacing what an
// earlier split left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

void make_clip(const std::string& path, int frames, const std::string& size) {
    const tool_run made =
        run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=" + size + ":rate=25", "-frames:v", std::to_string(frames),
                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
    ASSERT_EQ(made.status, 0) << made.err;
}

bool has_temporary(const std::string& folder) {
    for (const std::string& name : files_in(folder)) {
        if (name.rfind(".vseg-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Whether a piece is being written in a temporary folder of the split.
bool encoding(const std::string& folder) {
    for (const std::string& name : files_in(folder)) {
        if (name.rfind(".vseg-", 0) == 0 && !files_in(folder + "/" + name).empty()) {
            return true;
        }
    }
    return false;
}

template <typename Condition>
bool within(int seconds, const Condition& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return holds();
}

}  // namespace

TEST(vseg_export_split, an_interruption_stops_ffmpeg_and_leaves_no_temporary_and_nothing_new) {
    temp_dir dir;
    make_clip(dir.file("clip.mkv"), 300, "640x360");
    write_file(dir.file("clip_shots.txt"),
               "1 100 1 2 3\n101 200 101 102 103\n201 300 201 202 203\n");
    // An earlier split's piece, which an interrupted split must leave as it was.
    write_file(dir.file("clip-shot-0001.mkv"), "earlier piece");
    const std::set<std::string> before = files_in(dir.path());
    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    for (const int signal_number : signals) {
        const std::string name = strsignal(signal_number);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A group of its own, so that whatever it started can be looked for afterwards.
            setpgid(0, 0);
            freopen("/dev/null", "w", stderr);
            // The slowest preset keeps ffmpeg busy long enough to be interrupted.
            execl(VSEG_EXPORT_BINARY, VSEG_EXPORT_BINARY, "--split", "--split-args",
                  "-c:v libx264 -preset placebo", "-o", dir.path().c_str(),
                  dir.file("clip.mkv").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(child, child);
        ASSERT_TRUE(within(30, [&] { return encoding(dir.path()); })) << name;
        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child) << name;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << name;
        // Nothing of the run lives on: not ffmpeg, not the watcher once it has cleaned up.
        EXPECT_TRUE(within(10, [&] { return kill(-child, 0) != 0 && errno == ESRCH; })) << name;
        kill(-child, SIGKILL);
        EXPECT_FALSE(has_temporary(dir.path())) << name;
        EXPECT_EQ(files_in(dir.path()), before) << name;
        EXPECT_EQ(read_file(dir.file("clip-shot-0001.mkv")), "earlier piece") << name;
    }
}

TEST(vseg_export_split, a_new_split_replaces_the_pieces_and_thumbnails_of_an_earlier_one) {
    temp_dir dir;
    make_clip(dir.file("clip.mp4"), 60, "160x120");
    std::string many;
    for (int k = 0; k < 6; ++k) {
        const int first = k * 10 + 1;
        many += std::to_string(first) + " " + std::to_string(first + 9) + " " +
                std::to_string(first) + " " + std::to_string(first + 1) + " " +
                std::to_string(first + 2) + "\n";
    }
    write_file(dir.file("clip_shots.txt"), many);
    ASSERT_EQ(run_export(dir.path(), {"--split", "--html", "clip.mp4"}).status, 0);
    EXPECT_EQ(files_in(dir.file("clip_thumbnails")).size(), 18u);
    write_file(dir.file("clip-shot-0099.mov"), "an older split's piece in another container");
    write_file(dir.file("clip-shot-notes.txt"), "not a piece");
    write_file(dir.file("clip_shots.txt"), "1 30 1 2 3\n31 60 31 32 33\n");
    const tool_run again = run_export(dir.path(), {"--split", "--html", "clip.mp4"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::set<std::string> expected = {
        "clip.mp4",           "clip_shots.txt",     "clip.html",          "clip_thumbnails",
        "clip-shot-0001.mp4", "clip-shot-0002.mp4", "clip-shot-notes.txt"};
    EXPECT_EQ(files_in(dir.path()), expected);
    EXPECT_EQ(files_in(dir.file("clip_thumbnails")).size(), 6u);
}
