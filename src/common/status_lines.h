// The tool's status lines on standard output and its failure lines on standard error. A status
// line that cannot be written (standard output on a full device, a closed descriptor) is
// remembered, so that the run ends as failed instead of seeming to succeed.
#pragma once

#include <functional>
#include <string>

// What a failure line is about, for a caller that handles the kinds apart.
enum class failure_kind {
    video,   // the video cannot be read
    output,  // a result file or folder cannot be written
    other,   // anything else that ends a run
};

// Writes the line and a line feed, flushed.
void print_status(const char* line);

// The cause (an errno value) of the first status line that could not be written; 0 when every
// line was written.
int status_output_error();

// Writes the program's name, ": " and the message, escaped by one_line, as one line on standard
// error.
void print_error(const std::string& message, failure_kind kind = failure_kind::other);

// Where the lines go instead of the standard streams, for a caller that runs the tool's steps in
// its own process: each function that is set receives its lines (a failure without the program's
// name) in place of the stream; an empty listener gives the streams back. Lines come from the
// thread that runs the steps.
struct console_listener {
    std::function<void(const char* line)> status;
    std::function<void(failure_kind kind, const std::string& message)> failure;
};
void set_console_listener(console_listener listener);

// The text with a backslash written as \\, a tab as \t, a line feed as \n, a carriage return as \r
// and every other control character (C0, DEL, and C1 in UTF-8) byte by byte as \xHH, so that a
// file name of any bytes stays on its line and reads back unambiguously.
std::string one_line(const std::string& text);

// The name failure and progress lines begin with; "vseg" unless set.
void set_program_name(const char* name);
const char* program_name();
