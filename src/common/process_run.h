// Runs of other programs, for the tool (ffmpeg, ffprobe) and its tests alike: argument vectors
// without a shell, standard input from /dev/null, and a child that never outlives its caller.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

struct process_options {
    std::string folder;       // where it runs; "": here
    std::string stdout_path;  // where standard output goes; "": captured (or given to on_line)
    // Each line of standard output as it comes (out then stays empty); none: out keeps it all.
    std::function<void(const std::string&)> on_line;
    // How much of standard error is kept, the last bytes; 0: all of it.
    std::size_t kept_error_bytes = 0;
    // A process group of its own, stopped as a whole when the program has ended, so that
    // helpers it started (a browser's) go with it.
    bool own_group = false;
    int limit_seconds = 0;  // 0: no limit; past it the program is killed and timed_out set
    // When this becomes non-zero (a signal handler sets it), the program is killed and stopped
    // set: an interrupted caller must not leave it running.
    const volatile std::sig_atomic_t* stop = nullptr;
};

struct process_result {
    int spawn_error = 0;  // errno of a program that could not be started
    int status = 0;       // waitpid status
    bool timed_out = false;
    bool stopped = false;
    std::string out;
    std::string err;

    bool succeeded() const;
    // "ffmpeg exited with status 1: <its last line that names a cause>", for a failure line.
    std::string failure(const std::string& program) const;
};

// Runs the program (looked up on PATH) with each argument as one word. The child gets the
// parent-death signal SIGKILL, so a caller killed outright does not leave it running.
process_result run_process(const std::vector<std::string>& arguments,
                           const process_options& options = {});
