// Reading the tool's own numeric text files back into tables. Numbers are decimal floats in the
// classic locale, separated by any white space. Tables grow to hold what was read: there is no
// fixed capacity and nothing is stored past the end of a row.
#pragma once

#include <array>
#include <string>
#include <vector>

// The general reader of number tables: the tool reads through the readers below, and the fuzz
// targets check those against this one.
// Stores every number of the file in reading order, N to a row (row count / N, column count mod
// N), growing the table as needed; a row that exists already keeps its other columns. Returns
// the number of complete rows: a trailing incomplete row is stored but not counted. Reading
// ends at the end of the file or at the first token that is no number; a file that cannot be
// opened gives 0.
int Read_Txt_Matrix(const char* file_name, std::vector<std::vector<float>>& table, int N);

// Reads rows of N numbers and keeps the first two of each (columns 0 and 1; a row is grown to
// two columns when shorter). Returns the number of rows started: a row that holds at least one
// number counts, even when the file ends inside it. Reading ends at the end of the file and at
// any failed read, so a missing file or a token that is no number ends it too.
int Read_Matrix(const char* file_name, std::vector<std::vector<float>>& table, int N);

// One line of the shots list file: first_frame, last_frame, keyframe_1, keyframe_2, keyframe_3.
using shot_row = std::array<float, 5>;

// The shots list file as the scene stage reads it: line by line, the first five numbers of each
// line (a sixth, the transition type, is ignored). Blank lines are skipped; the first line with
// fewer than five numbers ends the reading and is not part of the result.
std::vector<shot_row> read_shots_list(const std::string& file_name);

// The shots list file read as read_shots_list reads it, provided it holds exactly `written`, the
// bytes this run wrote there. Otherwise (an edit, another run's list, no file) returns false,
// after one line on standard error naming the file and the cause, and leaves `rows` empty.
bool read_own_shots_list(const std::string& file_name,
                         const std::string& written,
                         std::vector<shot_row>& rows);

// A frame number held in a float table as an int, by truncation; values beyond the int range
// are clamped and a NaN gives 0, so that a damaged file cannot cause undefined behaviour.
int frame_of(float value);
