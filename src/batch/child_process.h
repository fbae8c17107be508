// The programs a batch runs, started without a shell: each in a process group of its own (so
// that a stop reaches whatever it started), killed when the batch process dies, on the
// processors it was given, with its standard output discarded and its standard error appended
// to a file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct child_command {
    std::vector<std::string> arguments;    // the program's path first
    std::vector<std::string> environment;  // NAME=value, the whole environment
    std::string folder;                    // where it runs
    std::string stderr_path;               // appended to
    std::string stdout_path;               // written anew; "": discarded
    std::vector<int> cpus;                 // the processors it may run on; none: the parent's
};

// Starts the program; 0 and the cause when it cannot be started. The signals the caller blocks
// are unblocked in the child.
pid_t start_child(const child_command& command, std::string& cause);

// How a child ended, with what the system counted for it.
struct child_end {
    int exit_status = -1;  // the status it exited with, or 128 + the signal that ended it
    int signal = 0;        // the signal that ended it, 0 when it exited
    double cpu_seconds = 0;
    long long peak_kib = 0;  // its largest resident size
};

// Waits for the child to end.
child_end wait_child(pid_t pid);

// Collects one child that has ended without waiting: its pid, or 0 when none has ended.
pid_t collect_child(child_end& end);

// The environment of this process with each NAME=value of `settings` in place of NAME.
std::vector<std::string> environment_with(const std::vector<std::string>& settings);

// The processors this process may run on, in order.
std::vector<int> usable_cpu_list();

// The path of a program: `name` beside this executable when it is there, else the first on PATH;
// "" when there is none.
std::string find_program(const std::string& name);
