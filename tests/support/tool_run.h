// Runs of the built tool for the end-to-end tests: exit status and both console streams.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct tool_run {
    int status;
    std::string out;
    std::string err;
};

struct run_options {
    // Runs the tool as an unprivileged user (when the tests run as root), so that permissions
    // hold; the folders it works in must then be open to that user.
    bool unprivileged = false;
    std::string stdout_path;  // where standard output goes instead of being captured
    // NAME=value settings for the run; VSEG_PROGRESS is unset unless set here.
    std::vector<std::string> environment;
    std::string binary = VSEG_BINARY;  // the tool to run
};

struct program_options {
    std::string folder;       // where it runs; "" : here
    std::string stdout_path;  // where standard output goes instead of being captured
    int limit_seconds = 60;
};

// Runs a program (looked up on PATH) with each argument as one word and standard input from
// /dev/null, in a process group of its own: the program and whatever it started are stopped once
// it has ended, or after the time limit with status 124 (a program killed by a signal: 128 + it).
tool_run run_program(const std::vector<std::string>& arguments,
                     const program_options& options = {});

// Runs the tool (vseg unless options.binary says otherwise) in the folder with each argument
// passed as one word; a run that has not ended
// after a minute is stopped and reported with status 124.
tool_run run_tool(const std::string& folder,
                  const std::vector<std::string>& arguments,
                  const run_options& options = {});

// Runs the tool as run_tool does, with standard output on a pipe that has room for the first
// status line only, so that the tool, once it has written that line, waits to write its second.
// Then `meanwhile` runs, and the pipe is read to its end, or, with close_reader, closed after the
// first line as `vseg ... | head -1` closes it. `out` is what the pipe gave.
tool_run run_tool_held_at_second_line(const std::string& folder,
                                      const std::vector<std::string>& arguments,
                                      const std::function<void()>& meanwhile,
                                      bool close_reader = false);

// Runs vseg-export as run_tool runs vseg.
tool_run run_export(const std::string& folder, const std::vector<std::string>& arguments);

// Why no pseudo-terminal can be opened here (a system without /dev/pts, say), or "" when one can.
// A test that needs one skips with this reason.
std::string terminal_unavailable();

// Runs the tool as run_tool does, with standard error on a pseudo-terminal of the given width;
// `err` is everything the terminal received.
tool_run run_tool_on_terminal(const std::string& folder,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {},
                              int columns = 80);

// A process that holds an exclusive lock (flock) on the file, which it creates if missing, as a
// running vseg holds its temporary files. It ends with the object, or at kill(), which ends it
// as a kill -9 would.
class lock_holder {
   public:
    explicit lock_holder(const std::string& path);
    ~lock_holder();
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;

    bool holding() const { return pid_ > 0; }
    void kill();

   private:
    int pid_ = -1;
};

bool contains(const std::string& text, const std::string& part);

// The words of a text separated by blanks, as arguments: "-c:v libx264 -g 10".
std::vector<std::string> words_of(const std::string& text);
