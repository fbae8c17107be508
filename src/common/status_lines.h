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

// Writes the program's name, ": " and the message, escaped by one_line, as one line on standard
// error.
void print_error(const std::string& message);

// The text with a backslash written as \\, a tab as \t, a line feed as \n, a carriage return as \r
// and every other control character (C0, DEL, and C1 in UTF-8) byte by byte as \xHH, so that a
// file name of any bytes stays on its line and reads back unambiguously.
std::string one_line(const std::string& text);

// The name failure and progress lines begin with; "vseg" unless set.
void set_program_name(const char* name);
const char* program_name();
