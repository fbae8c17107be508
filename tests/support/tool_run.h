// Runs of the built tool for the end-to-end tests: exit status and both console streams.
#pragma once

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

// Runs vseg-export as run_tool runs vseg.
tool_run run_export(const std::string& folder, const std::vector<std::string>& arguments);

// Runs the tool as run_tool does, with standard error on a pseudo-terminal of the given width;
// `err` is everything the terminal received.
tool_run run_tool_on_terminal(const std::string& folder,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {},
                              int columns = 80);

bool contains(const std::string& text, const std::string& part);

// The words of a text separated by blanks, as arguments: "-c:v libx264 -g 10".
std::vector<std::string> words_of(const std::string& text);
