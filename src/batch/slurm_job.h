// A batch as a Slurm job array: the sbatch script written into the output folder, and its
// submission. Every array task runs `vseg-batch --task N OUT` on its share of the batch's list,
// so resuming and the summary work as in a local run.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_records.h"

struct slurm_request {
    int array_limit = 0;                   // tasks at once (the %N of --array); 0: no limit
    std::string time;                      // --time, "" for the partition's default
    std::string partition;                 // "" for the default partition
    std::string memory;                    // --mem as given; "": estimated
    std::vector<std::string> extra_lines;  // more #SBATCH options, each as sbatch takes it
};

// Megabytes one vseg run on frames of width x height needs at most: the largest peak measured
// for that size in this output folder when there is one (`measured`, in KiB per size), else
// the peaks measured for the tool at 1280x720 and 4096x2160 taken as a line in the pixel count,
// with room to spare either way.
long long memory_megabytes(int width,
                           int height,
                           const std::map<std::pair<int, int>, long long>& measured);

// The --mem of the array: the largest need among the videos (by their frame sizes) times the
// videos a task runs at once.
std::string array_memory(const std::vector<std::pair<int, int>>& frame_sizes,
                         const std::map<std::pair<int, int>, long long>& measured,
                         int jobs);

// The text of the sbatch script for the batch in `out` (an absolute path), run by `self`.
std::string sbatch_script(const std::string& out,
                          const std::string& self,
                          const batch_settings& settings,
                          const slurm_request& request,
                          const std::string& memory);

// Where the script is written, and where the tasks' logs go.
std::string sbatch_script_path(const std::string& out);

// Submits the script with sbatch from `out`; the job id, or "" after a line on standard error.
std::string submit_script(const std::string& out, const std::string& script);
