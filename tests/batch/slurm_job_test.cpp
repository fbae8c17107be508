/*
 * Checks what a batch asks of Slurm: the memory for one frame size, the memory for a whole array
 * task, and the text of the job script that carries these requests.
 */
#include "batch/slurm_job.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

TEST(memory_megabytes, measured_peaks_first_else_the_line_through_720p_and_4k) {
    const std::map<std::pair<int, int>, long long> measured = {{{640, 360}, 155443}};
    const struct {
        const char* name;
        int width;
        int height;
        long long expected;
    } cases[] = {
        {"720p: 300 MB and half again", 1280, 720, 450},
        {"4K: 700 MB and half again", 4096, 2160, 1050},
        {"small frames: the line's base, rounded up to 50", 320, 240, 400},
        {"measured here: 151.8 MiB and a quarter again", 640, 360, 200},
    };
    // The line runs over the pixel count: 320x240 gives about 257 MB, half again is 386, rounded
    // up to 400. The measured 151.8 MiB become 189.75, then 200.
    for (const auto& c : cases) {
        EXPECT_EQ(memory_megabytes(c.width, c.height, measured), c.expected) << c.name;
    }
    // The largest need times the jobs, 2 x 450, since both jobs may get large videos at once.
    EXPECT_EQ(array_memory({{320, 240}, {1280, 720}}, {}, /*jobs=*/2), "900M");
    EXPECT_EQ(array_memory({}, {}, /*jobs=*/1), "400M");
}

TEST(sbatch_script, array_resources_logs_and_the_task_command) {
    batch_settings settings;
    settings.tasks = 3;
    settings.jobs = 2;
    settings.threads = 2;
    slurm_request request;
    request.array_limit = 2;
    request.time = "01:00:00";
    request.extra_lines = {"--account=media"};
    // Three tasks are numbered 0-2, two at a time, each with jobs x threads = 4 processors. The
    // folder's % is doubled only in the log path, where sbatch expands patterns; the shell lines
    // quote the folder instead.
    EXPECT_EQ(sbatch_script("/data/o %d", "/usr/bin/vseg-batch", settings, request, "900M"),
              "#!/bin/bash\n"
              "# Written by vseg-batch --slurm: every task of the array runs its share of the "
              "videos\n"
              "# listed in the output folder, skipping those whose results are up to date, and "
              "folds\n"
              "# the summary. Submit it again with: sbatch '/data/o %d/vseg-batch.sbatch'\n"
              "#SBATCH --job-name=vseg-batch\n"
              "#SBATCH --array=0-2%2\n"
              "#SBATCH --cpus-per-task=4\n"
              "#SBATCH --mem=900M\n"
              "#SBATCH --time=01:00:00\n"
              "#SBATCH --output=\"/data/o %%d/.vseg-batch/logs/task-%A_%a.log\"\n"
              "#SBATCH --account=media\n"
              "exec '/usr/bin/vseg-batch' --task \"$SLURM_ARRAY_TASK_ID\" -- '/data/o %d'\n");
}
