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

TEST(vseg_export_split, pieces_named_by_a_template_with_the_encoder_asked_for) {
    temp_dir dir;
    make_clip(dir.file("clip.mp4"), 50, "160x120");
    write_file(dir.file("clip_shots.txt"), "1 25 1 2 3\n26 50 26 27 28\n");
    const tool_run run = run_export(
        dir.path(), {"--split", "--name-template", "$NAME-$NUMBER-at-$START_TIME-$START_FRAME",
                     "--split-args", "-c:v mpeg4 -q:v 3", "clip.mp4"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::set<std::string> expected = {"clip.mp4", "clip_shots.txt",
                                            "clip-0001-at-00-00-00.000-1.mp4",
                                            "clip-0002-at-00-00-01.000-26.mp4"};
    EXPECT_EQ(files_in(dir.path()), expected);
    const tool_run codec = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                        "-show_entries", "stream=codec_name,nb_frames", "-of",
                                        "csv=p=0", dir.file("clip-0002-at-00-00-01.000-26.mp4")});
    EXPECT_EQ(codec.out, "mpeg4,25\n");
}

TEST(vseg_export_split, a_stream_copy_carries_the_subtitles) {
    temp_dir dir;
    write_file(dir.file("cues.srt"), "1\n00:00:00,000 --> 00:00:03,500\nhello\n");
    const tool_run made =
        run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=160x120:rate=25", "-i", dir.file("cues.srt"), "-frames:v",
                     "100", "-c:v", "mjpeg", "-c:s", "srt", dir.file("clip.mkv")});
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir.file("clip_shots.txt"), "1 50 1 2 3\n51 100 51 52 53\n");
    const tool_run run = run_export(dir.path(), {"--split", "--split-copy", "clip.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* piece : {"clip-shot-0001.mkv", "clip-shot-0002.mkv"}) {
        const tool_run streams =
            run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                         "csv=p=0", dir.file(piece)});
        EXPECT_EQ(streams.out, "video\nsubtitle\n") << piece;
    }
}

TEST(vseg_export_split, options_that_cannot_work_are_usage_errors) {
    temp_dir dir;
    make_clip(dir.file("clip.mp4"), 10, "64x48");
    write_file(dir.file("clip_shots.txt"), "1 10 1 2 3\n");
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* line;
    } cases[] = {
        {{"--split", "--name-template", "same", "clip.mp4"},
         1,
         "vseg-export: --name-template: 'same' names every piece alike"},
        {{"--split", "--name-template", "a/$NUMBER", "clip.mp4"},
         1,
         "vseg-export: --name-template: 'a/$NUMBER' is not a file name"},
        {{"--name-template", "$NUMBER", "--csv", "clip.mp4"},
         1,
         "vseg-export: --name-template needs --split"},
        {{"--split", "--split-copy", "--split-args", "-c:v mpeg4", "clip.mp4"},
         1,
         "vseg-export: --split-args sets the encoder"},
        {{"--edl", "--start-timecode", "25:61:00:00", "clip.mp4"},
         1,
         "vseg-export: --start-timecode: '25:61:00:00' is not a timecode"},
        {{"--edl", "--reel", "TOO-LONG-NAME", "clip.mp4"},
         1,
         "vseg-export: --reel: 'TOO-LONG-NAME'"},
    };
    for (const auto& c : cases) {
        const tool_run run = run_export(dir.path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << c.line << "\n" << run.err;
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
    }
}
