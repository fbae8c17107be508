// The records of a batch: the videos it covers, the settings every process of it runs with, and
// what became of each video.
#pragma once

#include <string>
#include <vector>

struct batch_video {
    std::string source;    // the path as given or as found under a given folder
    std::string relative;  // its folder under the output folder, the video's relative path
};

// Written once into the output folder when a batch starts, so that the processes of a cluster
// job array, and --status, work from the same list and options.
struct batch_settings {
    std::string id;                           // tells this batch's video records from older ones
    std::string origin;                       // the folder relative sources are found from
    std::vector<std::string> vseg_options;    // passed to every vseg run, e.g. "--trans_type"
    std::vector<std::string> export_options;  // passed to vseg-export, e.g. "--csv"; none: no run
    int jobs = 1;                             // videos at once, per process
    int threads = 1;                          // processors each run may use
    std::string omp_threads;                  // OMP_NUM_THREADS of every run
    bool force = false;                       // redo videos whose results are up to date
    int tasks = 1;                            // processes sharing the list: the array's size
    std::string job_id;                       // the cluster's job id once submitted, else ""
};

enum class video_status { pending, running, done, skipped, failed };

// "pending", "running", "done", "skipped", "failed"; the reverse gives pending for anything else.
const char* status_name(video_status status);
video_status status_of_name(const std::string& name);

// Kept beside each video's results, and folded into the summary. Numbers that are not known are
// -1 (a failed video has no shots).
struct video_record {
    std::string batch;  // the batch that wrote it
    video_status status = video_status::pending;
    std::string source;
    long long size = -1;      // bytes of the source video when its results were made
    long long mtime_ns = -1;  // its modification time, nanoseconds since the epoch
    std::vector<std::string> vseg_options;
    std::vector<std::string> export_options;
    int exit_status = -1;  // of the run that failed or the last run that succeeded; 128 + signal
    std::string cause;     // the failure line of that run
    int frames = -1;
    double fps = -1;
    int width = -1;
    int height = -1;
    int shots = -1;
    int scenes = -1;  // -1 also with --shots
    double wall_seconds = -1;
    double cpu_seconds = -1;
    long long peak_kib = -1;  // the largest resident size of one run
    std::string host;         // where it runs or ran
    int pid = -1;             // the batch process that runs it
};
