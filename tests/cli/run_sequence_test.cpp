// The run sequence as an in-process caller sees it: the lines, measures and progress it hands
// over, its failures with their kind, a stop, and runs that draw as a fresh process does.
#include "cli/run_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/run_stop.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// The 20001st value of glibc's unseeded rand: the scene stage draws 20000 before it.
constexpr int after_one_scene_stage = 851227066;

// What a run hands over, in order of arrival: its status lines, and its failures with their kind.
struct captured {
    std::vector<std::string> status;
    std::vector<std::pair<failure_kind, std::string>> failures;
};

// The hooks keep a reference to lines, so it must outlive every run that uses them.
run_hooks capturing(captured& lines) {
    run_hooks hooks;
    hooks.console.status = [&lines](const char* line) { lines.status.emplace_back(line); };
    hooks.console.failure = [&lines](failure_kind kind, const std::string& message) {
        lines.failures.emplace_back(kind, message);
    };
    return hooks;
}

// Makes 17 + 16 + 14 + 33 = 80 frames, with cuts after frames 17, 33 and 47. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::string make_clip(const temp_dir& dir) {
    const std::string video = dir.file("clip.avi");
    EXPECT_TRUE(write_video(video, shot_frames({1, 2, 3, 4}, {17, 16, 14, 33})));
    return video;
}

}  // namespace

TEST(run_sequence, every_run_draws_as_the_first_run_of_a_fresh_process) {
    temp_dir dir;
    const std::string video = make_clip(dir);
    captured lines;
    const run_hooks hooks = capturing(lines);
    // The second turn starts after a complete run, so state left by the first would show.
    for (int run = 0; run < 2; ++run) {
        // Whatever drew before, the run starts both generators afresh.
        for (int i = 0; i < 3; ++i) {
            static_cast<void>(std::rand());
        }
        cv::theRNG().state = 12345;
        ASSERT_EQ(run_sequence(video, vseg_options{}, hooks), 0) << run;
        // Checks the seed and the number of draws at once: one draw more or less in the run would
        // give another value here.
        EXPECT_EQ(std::rand(), after_one_scene_stage) << run;
    }
    // Read on this thread, since OpenCV keeps one generator for each thread.
    const std::uint64_t main_thread_state = cv::theRNG().state;
    std::uint64_t new_thread_state = 0;
    // The new thread has a generator of its own that nothing has drawn from. An equal end state
    // shows that the run does not depend on its thread's history. An ASSERT inside the lambda
    // leaves only the lambda, and the join makes the value ready to read.
    std::thread([&] {
        ASSERT_EQ(run_sequence(video, vseg_options{}, hooks), 0);
        new_thread_state = cv::theRNG().state;
    }).join();
    EXPECT_EQ(main_thread_state, new_thread_state);
}

TEST(run_sequence, hands_over_the_status_lines_the_measures_and_the_progress) {
    temp_dir dir;
    const std::string video = make_clip(dir);
    captured lines;
    run_hooks hooks = capturing(lines);
    std::vector<frame_similarity> similarity;
    // The run fills this vector through the pointer, so it must live until the run returns.
    hooks.similarity = &similarity;
    std::vector<std::string> stages;
    long long frames_reported = 0;
    hooks.progress.listener = [&](const char* stage, long long done, long long total) {
        // A new name opens a stage, and its first report must be zero done. The comparison is by
        // text, not by pointer.
        if (stages.empty() || stages.back() != stage) {
            EXPECT_EQ(done, 0) << stage;
            stages.emplace_back(stage);
        }
        if (std::string(stage) == "shots") {
            EXPECT_EQ(total, 80);
            // Overwritten by each report, so after the run it holds the last one, which must have
            // reached all 80 frames.
            frames_reported = done;
        }
    };
    vseg_options options;
    options.trans_type = true;
    ASSERT_EQ(run_sequence(video, options, hooks), 0);
    EXPECT_EQ(lines.status,
              (std::vector<std::string>{"Shot segmentation analysis...",
                                        "Scene segmentation analysis...", "Completed!"}));
    EXPECT_TRUE(lines.failures.empty());
    // 80 frames make 79 neighbouring pairs. Index 16 is the pair of frames 17 and 18, the first
    // cut. An ASSERT, because the loop below reads up to index 47.
    ASSERT_EQ(similarity.size(), 79u);
    // The cuts after frames 17, 33 and 47 are the pairs 16, 32 and 46, none at a seam between
    // worker ranges.
    for (const int cut : {16, 32, 46}) {
        // Low across the cut, high again one pair later, inside the next shot.
        EXPECT_LT(similarity[cut].combined_similarity, 0.03) << cut;
        EXPECT_GT(similarity[cut + 1].combined_similarity, 0.3) << cut;
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"shots", "verification", "descriptors", "scenes",
                                                "keyframes"}));
    EXPECT_EQ(frames_reported, 80);
    // The first shot covers frames 1 to 17; the columns after that are not checked here.
    EXPECT_EQ(read_file(dir.file("clip_shots.txt")).substr(0, 5), "1 17 ");
}

TEST(run_sequence, failures_come_with_their_kind_and_the_command_lines_cause) {
    temp_dir dir;
    make_clip(dir);
    // An ordinary file where the keyframe path needs a folder, so "blocker/frames" cannot be
    // created.
    write_file(dir.file("blocker"), "");
    // The same settings as the arguments of the second case, for the in-process run.
    vseg_options keyframes_under_a_file;
    keyframes_under_a_file.shots = true;
    keyframes_under_a_file.kf_shot = true;
    keyframes_under_a_file.kf_path = "blocker/frames";
    struct {
        const char* name;
        std::vector<std::string> arguments;  // of the command line
        std::string video;
        vseg_options options;
        failure_kind kind;
    } cases[] = {
        {"missing video", {"missing.avi"}, "missing.avi", {}, failure_kind::video},
        {"folder under a file",
         {"--shots", "--kf_shot", "-p", "blocker/frames", "clip.avi"},
         "clip.avi",
         keyframes_under_a_file,
         failure_kind::output},
    };
    for (const auto& c : cases) {
        // The tool runs first as a process of its own; its error text is the yardstick for the
        // in-process failure.
        const tool_run command_line = run_tool(dir.path(), c.arguments);
        ASSERT_EQ(command_line.status, run_failure_status) << c.name;
        captured lines;
        // The run sequence takes the video's path as given, here relative to the folder.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        EXPECT_EQ(run_sequence(c.video, c.options, capturing(lines)), run_failure_status) << c.name;
        ASSERT_EQ(lines.failures.size(), 1u) << c.name;
        EXPECT_EQ(lines.failures[0].first, c.kind) << c.name;
        // The hook gets the bare message; the command line shows it with "vseg: " in front and a
        // line feed behind.
        EXPECT_EQ("vseg: " + lines.failures[0].second + "\n", command_line.err) << c.name;
    }
}

TEST(run_sequence, a_stop_ends_the_run_and_leaves_the_folder_as_it_was) {
    temp_dir dir;
    const std::string video = make_clip(dir);
    captured lines;
    run_hooks hooks = capturing(lines);
    // Set before the run begins, yet the first status line still comes out before the run ends.
    std::atomic<bool> stop{true};
    hooks.stop = &stop;
    // A stop leaves by exception, not by a return status.
    EXPECT_THROW(run_sequence(video, vseg_options{}, hooks), run_stopped);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"clip.avi"});
    EXPECT_EQ(lines.status, std::vector<std::string>{"Shot segmentation analysis..."});
    // The flag belongs to that run: the next one runs to its end.
    EXPECT_EQ(run_sequence(video, vseg_options{}, capturing(lines)), 0);
}
