// Runs vseg, and vseg-export when asked, over the videos of a batch, several at once, each with
// the processors it was given, and keeps every video's record and the summary up to date as
// videos finish. A failure never stops the batch; SIGINT, SIGTERM and SIGHUP stop the runs in
// progress and leave every finished video's results and record intact.
#pragma once

#include <string>
#include <vector>

#include "batch/batch_records.h"

// Exit statuses of the tool.
constexpr int batch_usage_status = 1;
constexpr int batch_failed_status = 2;   // one video or more failed
constexpr int batch_error_status = 3;    // the batch itself could not go on
constexpr int batch_pending_status = 4;  // --status: videos still to run

struct batch_tools {
    std::string vseg;
    std::string vseg_export;  // needed only with export options
};

// The progress line of a batch: "vseg-batch: 3/40 videos, 1 failed, 0:35 left", at most `width`
// characters. The time left is reckoned from the videos run so far, not those skipped.
std::string batch_progress_text(
    int finished, int skipped, int failed, int total, double elapsed_seconds, int width);

// Whether the video's results are complete and were made by this batch's options from the file
// as it is now (the same size and modification time).
bool results_are_current(const std::string& out,
                         const batch_settings& settings,
                         const batch_video& video);

// Runs the videos of the list whose index i has i % settings.tasks == task (all of them with one
// task), settings.jobs at once, and folds the summary of the whole list as they finish. Returns
// 0 when every one is done or up to date, batch_failed_status when one failed,
// batch_error_status when the batch could not go on, 128 + the signal when stopped by one.
int run_batch(const std::string& out,
              const batch_settings& settings,
              const std::vector<batch_video>& videos,
              int task,
              const batch_tools& tools);
