// End-to-end runs of vseg-batch on small generated videos: the output folder it builds, the
// summary, resuming, stops and the command line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_folder.h"
#include "common/process_run.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace fs = std::filesystem;

namespace {

// The two-shot fixture of the vseg tests: frames 1..17 and 18..40.
const std::string two_shot_list_with_types = "1 17 5 9 13 0\n18 40 23 28 33 0\n";

// Shots of 17 and 23 frames make the 40 frames that the expected lists and summaries describe. A
// failed assertion here leaves only this helper, so the calling test goes on.
void make_video(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(write_video(path, shot_frames({1, 2}, {17, 23}))) << path;
}

tool_run run_batch_tool(const std::string& folder,
                        const std::vector<std::string>& arguments,
                        bool unprivileged = false) {
    run_options options;
    options.binary = VSEG_BATCH_BINARY;
    options.unprivileged = unprivileged;
    return run_tool(folder, arguments, options);
}

// The summary's lines without their line ends, and each without the three measured figures
// (wall and CPU seconds, peak memory) that differ from run to run.
std::vector<std::string> summary_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::stringstream in(read_file(out + "/summary.csv"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Each turn cuts the last field, so a row ending in \"2,1\" and three figures ends in
        // \"2,1\" again; the header loses its three names the same way. A line with fewer than
        // three commas would make erase throw, as npos lies past its end.
        for (int i = 0; i < 3; ++i) {
            line.erase(line.rfind(','));
        }
        lines.push_back(line);
    }
    return lines;
}

// Starts vseg-batch in the folder without waiting; its console goes to files there.
running_process start_batch(const std::string& folder, const std::vector<std::string>& arguments) {
    // This changes the test process's own environment, so the variable stays unset for the tests
    // that follow.
    unsetenv("VSEG_PROGRESS");
    process_command command;
    command.arguments = {VSEG_BATCH_BINARY};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.folder = folder;
    command.stdout_path = folder + "/batch.out";
    command.stderr_path = folder + "/batch.err";
    return start_process(command);
}

// The processes whose working folder lies inside `folder`: the runs of a batch there.
int processes_inside(const std::string& folder) {
    int count = 0;
    DIR* proc = opendir("/proc");
    // A failed opendir ends the loop at once and gives 0. Entries that are no process have no cwd
    // link, so read_symlink reports an error and they are passed over, as is a process whose link
    // may not be read.
    for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
        std::error_code error;
        const fs::path cwd =
            fs::read_symlink(std::string("/proc/") + entry->d_name + "/cwd", error);
        // The added slash keeps a sibling such as out2 from matching out. It also leaves out a
        // process working in the folder itself.
        if (!error && cwd.string().rfind(folder + "/", 0) == 0) {
            ++count;
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return count;
}

bool eventually(const std::function<bool()>& condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so one that already holds succeeds even with 0
    // seconds, and it gets one more try after the last sleep. The wait can run over by that sleep
    // and the time the condition takes.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Reads the video's own record, not the summary, so it can be polled while a batch is still at
// work.
video_status status_in(const std::string& out, const std::string& relative) {
    return read_record(record_path(out, {relative, relative})).status;
}

}  // namespace

// The names hold a space and a leading dash, at the top level and in a subfolder, to show that
// they pass unharmed from the command line to the run of each video and into the results. One bad
// file among them must cost only its own result.
TEST(batch_cli, mirrors_folders_and_names_the_cause_of_a_corrupt_video) {
    temp_dir dir;
    make_video(dir.file("src/a.avi"));
    make_video(dir.file("src/sub/my clip.avi"));
    make_video(dir.file("src/sub/-dash.avi"));
    make_video(dir.file("-lead.avi"));
    // A regular, readable file, so the path check lets it through and the refusal has to come from
    // the decoder.
    write_file(dir.file("src/sub/corrupt.avi"), "RIFF, but no video follows\n");
    const std::set<std::string> sources = files_in(dir.file("src/sub"));

    // The \"--\" ends the options, so -lead.avi is taken as a video.
    const tool_run run = run_batch_tool(
        dir.path(), {"--trans_type", "--export", "csv", "-o", "out", "src", "--", "-lead.avi"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "5 videos: 4 done, 0 skipped, 1 failed, 0 running, 0 pending\n");
    // Two names for one file: the outer one is the path as the batch found it, the inner one what
    // the run of that video was given.
    EXPECT_EQ(run.err,
              "vseg-batch: src/sub/corrupt.avi: vseg: ./corrupt.avi: not a video the decoder can "
              "open\n");

    // The rows follow the command line, so -lead.avi comes after everything in src though it would
    // sort first. A failed video has its cause filled in and leaves the six columns from frames to
    // scenes empty.
    EXPECT_EQ(summary_lines(dir.file("out")),
              (std::vector<std::string>{
                  "video,output,status,exit_status,cause,frames,fps,width,height,shots,scenes",
                  "src/a.avi,a.avi,done,0,,40,25,320,240,2,1",
                  "src/sub/-dash.avi,sub/-dash.avi,done,0,,40,25,320,240,2,1",
                  "src/sub/corrupt.avi,sub/corrupt.avi,failed,255,"
                  "vseg: ./corrupt.avi: not a video the decoder can open,,,,,,",
                  "src/sub/my clip.avi,sub/my clip.avi,done,0,,40,25,320,240,2,1",
                  "-lead.avi,-lead.avi,done,0,,40,25,320,240,2,1",
              }));
    for (const char* folder :
         {"out/a.avi", "out/sub/my clip.avi", "out/sub/-dash.avi", "out/-lead.avi"}) {
        // The result folder keeps the extension and the files in it drop it: out/a.avi holds
        // a_shots.txt.
        const std::string name = fs::path(folder).filename().string();
        const std::string base = std::string(folder) + "/" + fs::path(name).stem().string();
        EXPECT_EQ(read_file(dir.file(base + "_shots.txt")), two_shot_list_with_types) << folder;
        EXPECT_TRUE(file_exists(dir.file(base + "_scenes.srt"))) << folder;
        EXPECT_TRUE(file_exists(dir.file(base + ".csv"))) << folder;
        EXPECT_TRUE(fs::is_symlink(dir.file(std::string(folder) + "/" + name))) << folder;
    }
    // The link holds the full path of the source, so it does not depend on the folder it is read
    // from.
    EXPECT_EQ(fs::read_symlink(dir.file("out/sub/my clip.avi/my clip.avi")),
              fs::path(dir.file("src/sub/my clip.avi")));
    // Nothing was written beside the sources.
    EXPECT_EQ(files_in(dir.file("src/sub")), sources);
    // Comparing the whole set also catches stray files; src itself leaves no level of its own in
    // the output.
    EXPECT_EQ(files_in(dir.file("out")),
              (std::set<std::string>{".vseg-batch", "-lead.avi", "a.avi", "sub", "summary.csv",
                                     "summary.json"}));
}

// The run has to be unprivileged because root may write whatever the mode bits say. The video can
// then only be analysed if all output lands in the output folder.
TEST(batch_cli, read_only_source_folders_are_read_through_links) {
    temp_dir dir;
    make_video(dir.file("archive/clip.avi"));
    chmod(dir.path().c_str(), 0755);
    fs::create_directory(dir.file("out"));
    // create_directory is subject to the umask, so the mode is set separately; the unprivileged
    // run must be able to write here.
    chmod(dir.file("out").c_str(), 0777);
    chmod(dir.file("archive/clip.avi").c_str(), 0444);
    chmod(dir.file("archive").c_str(), 0555);
    const tool_run run =
        run_batch_tool(dir.path(), {"-o", "out", "archive"}, /*unprivileged=*/true);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Without --trans_type a line has five numbers, not the six of the shared fixture.
    EXPECT_EQ(read_file(dir.file("out/clip.avi/clip_shots.txt")), "1 17 5 9 13\n18 40 23 28 33\n");
    EXPECT_EQ(files_in(dir.file("archive")), std::set<std::string>{"clip.avi"});
    // Deleting the clip needs write permission on its folder, so this gives it back for the
    // clean-up. The checks above are EXPECTs, which do not return early and skip it.
    chmod(dir.file("archive").c_str(), 0755);
}

// Each way of stopping goes through the same course: stop the batch once its first video is done,
// see that no run is left, then start it again with the same arguments and get complete results
// for all four videos.
TEST(batch_cli, resumes_after_a_stop_and_leaves_no_run_behind) {
    const struct {
        const char* name;
        int signal;
        int status;  // of the stopped batch, as 128 + the signal for a kill
    } cases[] = {
        {"Ctrl-C", SIGINT, 130},
        {"SIGTERM", SIGTERM, 143},
        {"kill -9", SIGKILL, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::vector<std::string> names = {"v1.avi", "v2.avi", "v3.avi", "v4.avi"};
        for (const std::string& name : names) {
            make_video(dir.file("src/" + name));
        }
        const std::string out = dir.file("out");
        // One job at a time leaves later videos unfinished when the first is done, so the signal
        // finds work to interrupt.
        const std::vector<std::string> arguments = {"--trans_type", "--jobs", "1",
                                                    "-o",           "out",    "src"};
        const running_process batch = start_batch(dir.path(), arguments);
        ASSERT_GT(batch.pid, 0) << c.name;
        // Waiting for the record, not for a fixed time, makes sure that one finished video is
        // there to be skipped later, however slow the machine.
        ASSERT_TRUE(eventually([&] { return status_in(out, "v1.avi") == video_status::done; }, 60))
            << c.name;
        signal_process(batch, c.signal);
        process_end end;
        ASSERT_TRUE(wait_process(batch, end)) << c.name;
        EXPECT_EQ(end.exit_status, c.status) << c.name;
        // A run may outlive the batch for a moment, above all after SIGKILL, which the batch
        // cannot catch to stop its runs, so this polls.
        EXPECT_TRUE(eventually([&] { return processes_inside(out) == 0; }, 10)) << c.name;
        // Even after a kill nothing is taken to be running any more.
        const tool_run shown = run_batch_tool(dir.path(), {"--status", "out"});
        // Status 4 goes with videos still pending, as in the Slurm test below.
        EXPECT_EQ(shown.status, 4) << c.name;
        // The number of videos done is left out of the match, since another may finish before the
        // signal lands.
        EXPECT_NE(shown.out.find(" done, 0 skipped, 0 failed, 0 running, "), std::string::npos)
            << c.name << shown.out;
        // SIGKILL gives the batch no chance to write a summary, so only the other two signals are
        // held to one.
        if (c.signal != SIGKILL) {
            // A clean stop leaves the video it interrupted pending in the summary.
            const std::string summary = read_file(out + "/summary.csv");
            EXPECT_NE(summary.find("src/v1.avi,v1.avi,done,0,"), std::string::npos) << summary;
            EXPECT_EQ(summary.find(",running,"), std::string::npos) << summary;
            EXPECT_NE(summary.find(",pending,"), std::string::npos) << summary;
        }

        const tool_run again = run_batch_tool(dir.path(), arguments);
        EXPECT_EQ(again.status, 0) << c.name << "\n" << again.err;
        EXPECT_EQ(status_in(out, "v1.avi"), video_status::skipped) << c.name;
        for (const std::string& name : names) {
            const std::string base = out + "/" + name + "/" + fs::path(name).stem().string();
            // This covers the interrupted video as well: its second run must give the full list,
            // whatever the first left behind.
            EXPECT_EQ(read_file(base + "_shots.txt"), two_shot_list_with_types) << c.name << name;
            // Skipped fits a video that finished before the signal, done one that the second batch
            // had to run.
            const video_status now = status_in(out, name);
            EXPECT_TRUE(now == video_status::done || now == video_status::skipped)
                << c.name << name;
        }
    }
}

TEST(batch_cli, a_changed_source_a_missing_one_and_force_are_redone) {
    temp_dir dir;
    make_video(dir.file("src/one.avi"));
    make_video(dir.file("src/two.avi"));
    // The third name has no file, which makes the first two batches end with status 2 although the
    // other videos succeed.
    write_file(dir.file("list"), "src/one.avi\nsrc/two.avi\nsrc/gone.avi\n");
    const std::vector<std::string> arguments = {"-o", "out", "@list"};
    const tool_run first = run_batch_tool(dir.path(), arguments);
    EXPECT_EQ(first.status, 2);
    EXPECT_EQ(first.err, "vseg-batch: src/gone.avi: No such file or directory\n");

    // A new modification time makes the results stale; the missing video is tried again.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    // UTIME_OMIT leaves the access time alone. The modification time becomes a fixed moment far in
    // the past, so it differs from that of the file just written without any waiting.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("src/two.avi").c_str(), times, 0), 0);
    const tool_run second = run_batch_tool(dir.path(), arguments);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "3 videos: 1 done, 1 skipped, 1 failed, 0 running, 0 pending\n");
    // A listed video is looked up under the path in the list, src/one.avi, while the runs over the
    // folder src below put it at out/one.avi.
    EXPECT_EQ(status_in(dir.file("out"), "src/one.avi"), video_status::skipped);
    EXPECT_EQ(status_in(dir.file("out"), "src/two.avi"), video_status::done);

    const tool_run forced = run_batch_tool(dir.path(), {"--force", "-o", "out", "src"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Two videos, not three: the folder is searched for files, so the missing name from the list
    // does not come up.
    EXPECT_EQ(forced.out, "2 videos: 2 done, 0 skipped, 0 failed, 0 running, 0 pending\n");
    // What an older run left goes before a run; folders of other videos stay.
    fs::create_directories(dir.file("out/one.avi/one_Shot_Keyframes"));
    // An image that a run with these options does not make, so it can only be there if it was left
    // over.
    write_file(dir.file("out/one.avi/one_Shot_Keyframes/shot9_1.jpg"), "");
    fs::create_directories(dir.file("out/one.avi/inner.avi"));
    write_file(dir.file("out/one.avi/inner.avi/vseg-batch.json"), "{}");
    // Other options make other results: the same videos with types are redone.
    const tool_run typed = run_batch_tool(dir.path(), {"--trans_type", "-o", "out", "src"});
    EXPECT_EQ(typed.out, "2 videos: 2 done, 0 skipped, 0 failed, 0 running, 0 pending\n");
    EXPECT_EQ(read_file(dir.file("out/one.avi/one_shots.txt")), two_shot_list_with_types);
    // The exact set shows both sides: the planted one_Shot_Keyframes is gone and inner.avi, with a
    // vseg-batch.json of its own, is kept.
    EXPECT_EQ(files_in(dir.file("out/one.avi")),
              (std::set<std::string>{"inner.avi", "one.avi", "one_scenes.srt", "one_scenes.txt",
                                     "one_shots.srt", "one_shots.txt", "vseg-batch.json",
                                     "vseg-batch.log"}));
}

TEST(batch_cli, results_do_not_depend_on_the_threads_a_run_gets) {
    // A cut between frames 10 and 11 of 40, where a split of the video into four equal parts
    // would put a seam.
    temp_dir dir;
    // Four equal parts of 40 frames begin at frames 1, 11, 21 and 31, so the second shot starts
    // exactly on a seam.
    ASSERT_TRUE(write_video(dir.file("seam.avi"), shot_frames({1, 2}, {10, 30})));
    const auto shots_with = [&](const std::string& workers) {
        // Each worker count gets a folder and a link of its own, as the results land beside the
        // name given and would otherwise overwrite each other.
        const std::string folder = dir.file("omp" + workers);
        fs::create_directory(folder);
        fs::create_symlink(dir.file("seam.avi"), folder + "/seam.avi");
        run_options options;
        options.environment = {"OMP_NUM_THREADS=" + workers};
        // An EXPECT, because an ASSERT returns nothing and this lambda has to return a string.
        EXPECT_EQ(run_tool(folder, {"--shots", "seam.avi"}, options).status, 0);
        return read_file(folder + "/seam_shots.txt");
    };
    const std::string alone = shots_with("1");
    // The list is pinned to literal values first; the comparisons below would otherwise pass if
    // every run were wrong in the same way.
    ASSERT_EQ(alone, "1 10 3 5 7\n11 40 18 25 32\n");
    ASSERT_EQ(shots_with("4"), alone);
    for (const char* threads : {"1", "2", "3"}) {
        const std::string out = std::string("out") + threads;
        run_options options;
        options.binary = VSEG_BATCH_BINARY;
        // The variable is removed for these runs, so that --threads and not a value from the
        // caller's shell decides the thread count.
        options.environment = {"-u", "OMP_NUM_THREADS"};
        const tool_run run =
            run_tool(dir.path(), {"--shots", "--threads", threads, "-o", out, "seam.avi"}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir.file(out + "/seam.avi/seam_shots.txt")), alone) << threads;
    }
}

TEST(batch_cli, status_of_a_batch_and_a_slurm_script_written_only) {
    temp_dir dir;
    make_video(dir.file("src/a.avi"));
    make_video(dir.file("src/b.avi"));
    // Five tasks are asked for but there are two videos, so the array shrinks to two tasks,
    // numbered 0 and 1. The dry run writes the script and the batch's records without starting a
    // video, which is why --status finds both pending.
    const tool_run dry =
        run_batch_tool(dir.path(), {"--slurm", "--dry-run", "--threads", "2", "--tasks", "5",
                                    "--time", "0:10:00", "-o", "out", "src"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "wrote " + dir.file("out/vseg-batch.sbatch") + " (2 tasks for 2 videos)\n");
    const std::string script = read_file(dir.file("out/vseg-batch.sbatch"));
    for (const char* line : {"#SBATCH --array=0-1\n", "#SBATCH --cpus-per-task=2\n",
                             "#SBATCH --mem=400M\n", "#SBATCH --time=0:10:00\n"}) {
        EXPECT_NE(script.find(line), std::string::npos) << line << script;
    }
    const tool_run status = run_batch_tool(dir.path(), {"--status", "out"});
    EXPECT_EQ(status.status, 4);
    EXPECT_EQ(status.out, "2 videos: 0 done, 0 skipped, 0 failed, 0 running, 2 pending\n");

    // One task of the array, as Slurm would start it, does its share.
    const tool_run task = run_batch_tool(dir.path(), {"--task", "1", "out"});
    EXPECT_EQ(task.status, 0) << task.err;
    const tool_run later = run_batch_tool(dir.path(), {"--status", "out"});
    EXPECT_EQ(later.out, "2 videos: 1 done, 0 skipped, 0 failed, 0 running, 1 pending\n");
    EXPECT_EQ(status_in(dir.file("out"), "b.avi"), video_status::done);
}

TEST(batch_cli, usage_errors_name_the_problem) {
    temp_dir dir;
    make_video(dir.file("x/clip.avi"));
    make_video(dir.file("y/clip.avi"));
    // Each case gives the arguments, the exit status and the start of the error line. Folders x
    // and y both hold a clip.avi, which would land in the same result folder. The last case
    // expects status 3: x exists but holds no batch, and only the program's name is checked in its
    // message.
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* line;
    } cases[] = {
        {{"x"}, 1, "vseg-batch: no output folder (-o OUT)"},
        {{"-o", "out"}, 1, "vseg-batch: no video, folder or @LIST given"},
        {{"-o", "out", "--jobs", "0", "x"}, 1, "vseg-batch: --jobs: '0' is not a whole number"},
        {{"-o", "out", "--export", "pdf", "x"}, 1, "vseg-batch: --export: 'pdf' is no format"},
        {{"-o", "out", "--dry-run", "x"}, 1, "vseg-batch: --dry-run goes with --slurm"},
        {{"-o", "out", "--tasks", "3", "x"}, 1, "vseg-batch: --tasks, --array-limit"},
        {{"-o", "out", "x", "y"}, 1, "vseg-batch: x/clip.avi and y/clip.avi would share"},
        {{"-o", "out", "@nolist"}, 1, "vseg-batch: @nolist: No such file or directory"},
        {{"-o", "x", "x"}, 1, "vseg-batch: x: is the output folder"},
        {{"--status", "x"}, 3, "vseg-batch: "},
    };
    for (const auto& c : cases) {
        const tool_run run = run_batch_tool(dir.path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << c.line << "\n" << run.err;
        // rfind from position 0 can only match at the very start, so the expected line is a prefix
        // and the rest of the message is free to change.
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "") << c.line;
    }
}
