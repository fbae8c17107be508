// The run sequence of vseg, shared by the command line and the Python module: the shot stage,
// then, unless only shots are asked for, the scene stage, with the command line's status lines,
// failure lines and exit status.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/console.h"
#include "shots/shot_records.h"

constexpr int run_failure_status = 255;

struct vseg_options {
    bool kf_shot = false;
    bool kf_scene = false;
    bool shots = false;  // the shot stage only
    bool trans_type = false;
    int kf_num = 3;  // passed to the shot stage, which does not use it
    std::string kf_path;
};

// What a caller running the sequence in its own process takes in place of the console; the
// defaults are the command line's.
struct run_hooks {
    // Receives the shot stage's measures of every pair (frame count - 1 records) unless null.
    std::vector<frame_similarity>* similarity = nullptr;
    console_listener console;  // status and failure lines
    progress_route progress;
    const std::atomic<bool>* stop = nullptr;  // ends the run with run_stopped once set
};

// Runs the sequence on the video and returns the exit status: 0, or run_failure_status after
// the failure's line. Runs one at a time in a process (a second caller waits for the first), and
// each draws the scene stage's random numbers as the first run of a fresh process does, so that
// every run of the same video and options writes the same files. A stop through hooks.stop
// throws run_stopped.
int run_sequence(const std::string& video_file,
                 const vseg_options& options,
                 const run_hooks& hooks = {});

// The status, or run_failure_status after a line when a status line could not be written.
int checked_exit_status(int status);

// Inside a catch block: names what was caught in one line, after the video's path unless it is
// empty, and returns run_failure_status.
int report_caught_failure(const std::string& video_file);
