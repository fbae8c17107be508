// The output folder of a batch. Each video has a folder of its own at its relative path, holding
// a symbolic link to the video (so that vseg writes its results there, whatever the source's
// permissions), the results, the runs' standard error and the video's record. The batch itself
// keeps its settings and its list in OUT/.vseg-batch/, and OUT/summary.csv and OUT/summary.json
// are folded from the records of the list's videos, so that any process of the batch can
// rebuild them.
#pragma once

#include <string>
#include <vector>

#include "batch/batch_records.h"

// OUT/.vseg-batch, where the settings, the list and the lock are.
std::string state_folder(const std::string& out);
// The video's folder, the link in it (named like the video) and its record.
std::string video_folder(const std::string& out, const batch_video& video);
std::string video_link(const std::string& out, const batch_video& video);
std::string record_path(const std::string& out, const batch_video& video);
// Where the standard error of the video's runs is kept.
std::string log_path(const std::string& out, const batch_video& video);

// The path of the video's source from anywhere: a relative source is found from the batch's
// origin, the folder it was started in.
std::string source_path(const batch_settings& settings, const batch_video& video);

// Writes the settings and the list; false after a line on standard error.
bool write_batch(const std::string& out,
                 const batch_settings& settings,
                 const std::vector<batch_video>& videos);
// Reads them back; false after a line on standard error when OUT holds no batch.
bool read_batch(const std::string& out, batch_settings& settings, std::vector<batch_video>& videos);

// The record's text and back; a record that cannot be read is a pending one.
std::string record_text(const video_record& record);
video_record parse_record(const std::string& text);
video_record read_record(const std::string& path);
bool write_record(const std::string& path, const video_record& record);

// The whole content of a file; ok is false when it cannot be read.
std::string read_text(const std::string& path, bool& ok);

// The name of this machine, as records give it.
std::string running_host();

// One summary row per video of the list: its record when this batch wrote it, else pending; a
// running record of this machine whose batch process is gone is pending too.
struct summary_row {
    const batch_video* video;
    video_record record;
};
std::vector<summary_row> summary_rows(const std::string& out,
                                      const batch_settings& settings,
                                      const std::vector<batch_video>& videos);

// The summary as CSV (RFC 4180, a header line) and as JSON.
std::string summary_csv(const std::vector<summary_row>& rows);
std::string summary_json(const batch_settings& settings, const std::vector<summary_row>& rows);

// Rebuilds OUT/summary.csv and OUT/summary.json from the records, holding the batch's lock so
// that processes finishing side by side cannot replace each other's newer summary with an older
// one. Without `wait`, it does nothing and returns false when another process holds the lock
// (that process's summary, or a later one, will hold this one's records as long as every
// process ends with a fold that waits). ok is false after a line on standard error.
bool fold_summary(const std::string& out,
                  const batch_settings& settings,
                  const std::vector<batch_video>& videos,
                  bool wait,
                  bool& ok);

// What --status prints: a line of counts ("12 videos: 9 done, 1 skipped, 1 failed, 0 running,
// 1 pending"), then one line per failed video with its cause.
std::string status_text(const std::vector<summary_row>& rows);

// How many rows have the status.
int count_of(const std::vector<summary_row>& rows, video_status status);

// Holds an exclusive lock on OUT/.vseg-batch/lock for its lifetime; without `wait` only when no
// other process holds it.
class batch_lock {
   public:
    explicit batch_lock(const std::string& out, bool wait = true);
    batch_lock(const batch_lock&) = delete;
    batch_lock& operator=(const batch_lock&) = delete;
    ~batch_lock();

    // False when the lock was not taken (held elsewhere, without `wait`).
    bool held() const { return held_; }

   private:
    int fd_;
    bool held_ = false;
};
