// Runs of other programs, for the tools (ffmpeg, ffprobe, vseg from vseg-batch, sbatch) and their
// tests alike: argument vectors without a shell, standard input from /dev/null, and a child that
// never outlives its caller.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

// What to run and how its process is set up.
struct process_command {
    std::vector<std::string> arguments;  // the program first: a path, or a name looked up on PATH
    // NAME=value settings in place of NAME in this process's environment.
    std::vector<std::string> environment;
    std::string folder;       // where it runs; "": here
    std::string stdout_path;  // written anew; "": a pipe to the caller
    std::string stderr_path;  // appended to; "": a pipe to the caller
    // A process group of its own, so that a signal reaches whatever it started (a browser's
    // helpers, the decoders of a run).
    bool own_group = false;
    std::vector<int> cpus;  // the processors it may run on; none: this process's
};

// A program that start_process started.
struct running_process {
    pid_t pid = 0;        // 0: it could not be started
    int start_error = 0;  // then the errno of the cause, from the child up to the exec
    bool own_group = false;
    int out = -1;  // the reading ends of its piped standard output and error, or -1; the caller
    int err = -1;  // closes them
};

// How a program ended, with what the system counted for it.
struct process_end {
    int status = 0;          // waitpid's status
    int exit_status = -1;    // the status it exited with, or 128 + the signal that ended it
    int signal = 0;          // the signal that ended it, 0 when it exited
    double cpu_seconds = 0;  // user and system time
    long long peak_kib = 0;  // its largest resident size
};

// Starts the program and returns once it runs, or could not be started. The child gets the
// parent-death signal SIGKILL, so a caller killed outright does not leave it running; it starts
// as from a shell, with no signal blocked and SIGPIPE's default action.
running_process start_process(const process_command& command);

// Sends the signal to the program, or to its whole group when it has one of its own.
void signal_process(const running_process& process, int signal);

// Collects the program once it has ended, waiting for that when `block`: true with `end` filled,
// false while it runs.
bool wait_process(const running_process& process, process_end& end, bool block = true);

// How run_process treats what the program writes and how long it may take.
struct process_options {
    // Each line of standard output as it comes (out then stays empty); none: out keeps it all.
    std::function<void(const std::string&)> on_line;
    // How much of standard error is kept, the last bytes; 0: all of it.
    std::size_t kept_error_bytes = 0;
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

// Runs the program to its end, reading the streams the command leaves to pipes; the limit and
// the stop are watched while one of them is open. A program with a group of its own has the
// whole group stopped once it has ended, so that helpers it started do not hold the streams open.
process_result run_process(const process_command& command, const process_options& options = {});

// The path of a program: `name` beside this executable when it is there, else the first on PATH;
// "" when there is none.
std::string find_program(const std::string& name);
