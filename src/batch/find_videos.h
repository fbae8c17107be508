// The videos of a batch, from the paths on the command line: videos, folders searched
// recursively, and lists of paths. Each video gets the relative path its results are kept under.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch_records.h"

// An input that cannot make a batch; what() names it and the cause.
class input_error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
};

// Whether a file found in a folder is taken: its name matches one of the globs (fnmatch), or,
// without globs, it ends in one of the usual video extensions, in any case.
bool is_video_name(const std::string& file_name, const std::vector<std::string>& globs);

// The relative path of a video named on the command line or in a list: the path made lexically
// normal, kept as it is when it is relative and stays below the current folder, else the
// absolute path less its leading "/".
std::string mirrored_path(const std::string& path);

// Every video of the inputs, in the order of the inputs, each folder's in the byte order of
// their relative paths (the path below that folder). An input "@LIST" reads one input per line
// of the file LIST ("@-": standard input), blank lines skipped. Named videos are taken as they
// are, whether they exist or not, so that a missing one fails in the summary; hidden files and
// folders, symbolic links to folders and the folder `skip` are not searched. Throws input_error
// for a folder or list that cannot be read, and for two videos that would share a relative path.
std::vector<batch_video> find_videos(const std::vector<std::string>& inputs,
                                     const std::vector<std::string>& globs,
                                     const std::string& skip);
