// The console of both tools: the status lines on standard output, the failure lines on standard
// error, and the progress line.
//
// A status line that cannot be written (standard output on a full device, a closed descriptor)
// is remembered, so that the run ends as failed instead of seeming to succeed.
//
// The progress line on standard error tells how far the running stage is, for people watching a
// long run: redrawn in place a few times a second, and only when standard error is a terminal
// (VSEG_PROGRESS=0 never shows it, VSEG_PROGRESS=1 always), so that scripts and logs see none of
// it. The line is taken away when its stage ends and before any other line is written. A caller
// running the steps in its own process may take the reports instead.
#pragma once

#include <functional>
#include <optional>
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

class progress_stage {
   public:
    // Shows `name` with `total` `unit` to do; one stage runs at a time.
    progress_stage(const char* name, long long total, const char* unit);
    progress_stage(const progress_stage&) = delete;
    progress_stage& operator=(const progress_stage&) = delete;
    ~progress_stage();

    // `count` more done. Safe from any thread; it costs a branch when no line is shown.
    void advance(long long count = 1);
};

// Whether progress lines are shown: VSEG_PROGRESS=0 never, VSEG_PROGRESS=1 always, else when
// standard error is a terminal.
bool progress_wanted();

// The width of the terminal on standard error, 80 when it tells none.
int progress_width();

// A duration as the lines show it: "0:07", "12:30", "1:02:03".
std::string clock_text(double seconds);
// Where the stages' progress goes. A listener, when set, receives each stage's start (done 0), its
// progress a few times a second and its end (the count reached), from whichever thread advanced
// it, and no line is drawn. Without one the line is drawn when `line` says so, or as
// VSEG_PROGRESS and the terminal decide when it is unset. Set between runs, not during one.
struct progress_route {
    std::function<void(const char* stage, long long done, long long total)> listener;
    std::optional<bool> line;
};
void route_progress(progress_route route);

// Takes the line off the terminal, so that the next output starts a clean line; the next update
// draws it again.
void interrupt_progress();

// The text of the line, at most `width` characters.
std::string progress_text(const std::string& name,
                          long long done,
                          long long total,
                          const std::string& unit,
                          double elapsed_seconds,
                          int width);
