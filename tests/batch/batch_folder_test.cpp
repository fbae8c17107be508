/*
 * Checks that what a batch keeps in its output folder can be read back and summed up: one video's
 * record as text, the CSV and status texts built from rows, and the folding of records into
 * summary files. The figures in done_record reach the expected CSV row after rounding, so changing
 * one there changes the text expected here. The folding test works on real files: it writes the
 * batch, makes each video's folder, stores the records, and then folds and compares the summary
 * with rows gathered afresh.
 */
#include "batch/batch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

video_record done_record() {
    video_record record;
    record.batch = "b1";
    record.status = video_status::done;
    record.source = "src/clip.mp4";
    record.size = 1234;
    // Nineteen digits are more than a double holds exactly, so the round trip fails if the time
    // passes through floating point.
    record.mtime_ns = 1700000000123456789LL;
    record.vseg_options = {"--trans_type"};
    record.export_options = {"--csv"};
    record.exit_status = 0;
    record.frames = 350;
    // About 29.97003: the CSV rounds it to 29.97, while the record's text must keep nearly full
    // double precision.
    record.fps = 30000.0 / 1001.0;
    record.width = 640;
    record.height = 360;
    record.shots = 4;
    record.scenes = 1;
    record.wall_seconds = 3.046;
    record.cpu_seconds = 2.7149;
    // In KiB: 155443 / 1024 gives the 151.8 MiB of the CSV row.
    record.peak_kib = 155443;
    return record;
}

}  // namespace

TEST(video_record, survives_its_text_and_a_broken_one_is_pending) {
    const video_record record = done_record();
    const video_record back = parse_record(record_text(record));
    EXPECT_EQ(back.batch, "b1");
    EXPECT_EQ(back.status, video_status::done);
    EXPECT_EQ(back.mtime_ns, record.mtime_ns);
    EXPECT_EQ(back.vseg_options, record.vseg_options);
    EXPECT_EQ(back.export_options, record.export_options);
    EXPECT_EQ(back.peak_kib, record.peak_kib);
    EXPECT_DOUBLE_EQ(back.fps, record.fps);
    // Empty, cut short, not an object, and an unknown status: none is an error, each reads as
    // pending.
    for (const char* broken : {"", "{\"status\": \"done\"", "[1, 2]", "{\"status\": \"odd\"}"}) {
        EXPECT_EQ(parse_record(broken).status, video_status::pending) << broken;
    }
}

TEST(summary_csv, one_row_per_video_with_unknown_figures_empty) {
    const batch_video clip{"src/clip.mp4", "clip.mp4"};
    const batch_video odd{"src/a, \"b\".avi", "a, \"b\".avi"};
    const batch_video later{"src/later.mp4", "later.mp4"};
    video_record failed;
    failed.status = video_status::failed;
    failed.exit_status = 255;
    failed.cause = "vseg: ./a, \"b\".avi: no frame decodes";
    failed.wall_seconds = 0.5;
    failed.cpu_seconds = 0.25;
    failed.peak_kib = 51200;
    // The rows point at the videos, so these must outlive them.
    const std::vector<summary_row> rows = {
        {&clip, done_record()}, {&odd, failed}, {&later, video_record{}}};
    // Figures never set give empty fields, not zeros, while the done row's exit status 0 is
    // printed. A field with a comma or quote is quoted and its quotes are doubled.
    EXPECT_EQ(summary_csv(rows),
              "video,output,status,exit_status,cause,frames,fps,width,height,shots,scenes,"
              "wall_seconds,cpu_seconds,peak_memory_mib\r\n"
              "src/clip.mp4,clip.mp4,done,0,,350,29.97,640,360,4,1,3.05,2.71,151.8\r\n"
              "\"src/a, \"\"b\"\".avi\",\"a, \"\"b\"\".avi\",failed,255,"
              "\"vseg: ./a, \"\"b\"\".avi: no frame decodes\",,,,,,,0.5,0.25,50\r\n"
              "src/later.mp4,later.mp4,pending,,,,,,,,,,,\r\n");
    EXPECT_EQ(status_text(rows),
              "3 videos: 1 done, 0 skipped, 1 failed, 0 running, 1 pending\n"
              "failed: src/a, \"b\".avi: vseg: ./a, \"b\".avi: no frame decodes\n");
}

TEST(fold_summary, takes_only_the_records_of_this_batch) {
    temp_dir dir;
    batch_settings settings;
    settings.id = "b1";
    const std::vector<batch_video> videos = {{"one.mp4", "one.mp4"}, {"two.mp4", "two.mp4"}};
    ASSERT_TRUE(write_batch(dir.path(), settings, videos));
    for (const batch_video& video : videos) {
        std::filesystem::create_directories(video_folder(dir.path(), video));
    }
    video_record mine = done_record();
    video_record older = done_record();
    // Its status is done, but under another batch's id, so the second row must come out pending.
    older.batch = "b0";
    ASSERT_TRUE(write_record(record_path(dir.path(), videos[0]), mine));
    ASSERT_TRUE(write_record(record_path(dir.path(), videos[1]), older));
    bool ok = false;
    {
        // While another process folds, a fold that does not wait leaves the summary to it.
        const batch_lock elsewhere(dir.path());
        EXPECT_FALSE(fold_summary(dir.path(), settings, videos, /*wait=*/false, ok));
        // Leaving the work to the lock's holder is no failure: the result is false, yet ok is set
        // to true.
        EXPECT_TRUE(ok);
        EXPECT_FALSE(file_exists(dir.file("summary.csv")));
    }
    EXPECT_TRUE(fold_summary(dir.path(), settings, videos, /*wait=*/false, ok));
    EXPECT_TRUE(ok);
    const std::vector<summary_row> rows = summary_rows(dir.path(), settings, videos);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].record.status, video_status::done);
    EXPECT_EQ(rows[1].record.status, video_status::pending);
    EXPECT_EQ(read_file(dir.file("summary.csv")), summary_csv(rows));
    EXPECT_EQ(read_file(dir.file("summary.json")), summary_json(settings, rows));

    batch_settings settings_back;
    std::vector<batch_video> videos_back;
    ASSERT_TRUE(read_batch(dir.path(), settings_back, videos_back));
    EXPECT_EQ(settings_back.id, "b1");
    ASSERT_EQ(videos_back.size(), 2u);
    EXPECT_EQ(videos_back[1].source, "two.mp4");
}
