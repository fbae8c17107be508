// The tool's status lines on standard output. A line that cannot be written (standard output on a
// full device, a closed descriptor) is remembered, so that the run ends as failed instead of
// seeming to succeed.
#pragma once

// Writes the line and a line feed, flushed.
void print_status(const char* line);

// The cause (an errno value) of the first status line that could not be written; 0 when every
// line was written.
int status_output_error();
