// The tool's status lines on standard output and its failure lines on standard error. A status
// line that cannot be written (standard output on a full device, a closed descriptor) is
// remembered, so that the run ends as failed instead of seeming to succeed.
#pragma once

#include <string>

// Writes the line and a line feed, flushed.
void print_status(const char* line);

// The cause (an errno value) of the first status line that could not be written; 0 when every
// line was written.
int status_output_error();

// Writes the program's name, ": " and the message as one line on standard error.
void print_error(const std::string& message);

// The name failure and progress lines begin with; "vseg" unless set.
void set_program_name(const char* name);
const char* program_name();
