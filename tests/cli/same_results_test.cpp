// End-to-end: the results of a video do not depend on the machine's processors or on
// OMP_NUM_THREADS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// 180 frames at 29.97: test pattern for 90 frames, then a fractal, so the one cut is the pair of
// frames 90 and 91, the middle of the video, where a split into two or four equal parts would
// put a seam.
std::string seam_clip(const temp_dir& dir) {
    const std::string path = dir.file("seam.avi");
    const tool_run made =
        run_program({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                     "testsrc=size=320x240:rate=30000/1001:duration=3", "-f", "lavfi", "-i",
                     "mandelbrot=size=320x240:rate=30000/1001", "-filter_complex",
                     "[1]trim=end_frame=90,setpts=PTS-STARTPTS[b];[0][b]concat=n=2", "-c:v",
                     "mpeg4", "-q:v", "3", path});
    return made.status == 0 ? path : "";
}

// Every file under the folder, by path relative to it, with its bytes.
void collect_files(const std::string& folder,
                   const std::string& prefix,
                   std::map<std::string, std::string>& files) {
    for (const std::string& name : files_in(folder)) {
        const std::string path = folder + "/" + name;
        const std::set<std::string> inside = files_in(path);
        if (!inside.empty()) {
            collect_files(path, prefix + name + "/", files);
        } else {
            files[prefix + name] = read_file(path);
        }
    }
}

struct thread_setting {
    std::string name;
    std::string threads;  // OMP_NUM_THREADS; "": unset
    std::string cpus;     // the affinity mask, as taskset takes it; "": all
};

// OMP_NUM_THREADS and the affinity mask, alone and together.
std::vector<thread_setting> thread_settings() {
    std::vector<thread_setting> settings;
    for (const char* threads : {"1", "2", "3", "4", "8"}) {
        settings.push_back({std::string("OMP_NUM_THREADS=") + threads, threads, ""});
    }
    settings.push_back({"OMP_NUM_THREADS unset", "", ""});
    settings.push_back({"one CPU", "", "0"});
    if (std::thread::hardware_concurrency() >= 2) {
        settings.push_back({"two CPUs", "", "0,1"});
        settings.push_back({"two CPUs, four threads", "4", "0,1"});
    }
    return settings;
}

tool_run run_with(const thread_setting& setting,
                  const std::string& folder,
                  const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"env", "-u", "VSEG_PROGRESS", "-u", "OMP_NUM_THREADS"};
    if (!setting.threads.empty()) {
        words.push_back("OMP_NUM_THREADS=" + setting.threads);
    }
    if (!setting.cpus.empty()) {
        words.insert(words.end(), {"taskset", "-c", setting.cpus});
    }
    words.push_back(VSEG_BINARY);
    words.insert(words.end(), arguments.begin(), arguments.end());
    program_options options;
    options.folder = folder;
    return run_program(words, options);
}

}  // namespace

TEST(same_results, the_cut_in_the_middle_stays_with_every_thread_setting) {
    temp_dir dir;
    const std::string video = seam_clip(dir);
    ASSERT_FALSE(video.empty()) << "ffmpeg could not make the clip";
    for (const thread_setting& setting : thread_settings()) {
        const tool_run run = run_with(setting, dir.path(), {"--shots", video});
        ASSERT_EQ(run.status, 0) << setting.name << ": " << run.err;
        EXPECT_EQ(read_file(dir.file("seam_shots.txt")),
                  "1 90 23 45 67\n"
                  "91 180 113 135 157\n")
            << setting.name;
    }
}

TEST(same_results, every_file_is_the_same_with_every_thread_setting) {
    // Shots of 23 to 41 frames, so that cuts fall on and beside the middle and the quarters of
    // the video, with a one-frame flash beside the middle.
    temp_dir source;
    std::vector<cv::Mat> frames = shot_frames({1, 2, 3, 4, 5, 6}, {41, 23, 25, 31, 29, 31});
    frames[89] = textured_picture(9, 320, 240);
    const std::string video = source.file("clip.avi");
    ASSERT_TRUE(write_video(video, frames));
    std::map<std::string, std::string> first;
    std::string first_name;
    for (const thread_setting& setting : thread_settings()) {
        temp_dir dir;
        const std::string link = dir.file("clip.avi");
        ASSERT_EQ(symlink(video.c_str(), link.c_str()), 0);
        const tool_run run =
            run_with(setting, dir.path(), {"--trans_type", "--kf_shot", "--kf_scene", link});
        ASSERT_EQ(run.status, 0) << setting.name << ": " << run.err;
        std::map<std::string, std::string> files;
        collect_files(dir.path(), "", files);
        files["standard output"] = run.out;
        if (first.empty()) {
            first = files;
            first_name = setting.name;
            EXPECT_GT(first.size(), 10u) << "shot and scene keyframes expected";
            continue;
        }
        ASSERT_EQ(files.size(), first.size()) << setting.name << " against " << first_name;
        for (const auto& [name, bytes] : first) {
            EXPECT_TRUE(files[name] == bytes)
                << name << ": " << setting.name << " against " << first_name;
        }
    }
}

TEST(same_results, a_truncated_file_ends_at_the_same_frame_with_every_thread_setting) {
    // The last packet is cut short. A decoder on several threads reports it among the frames it
    // still holds when the end of the file is sent, one thread when the packet is sent: the frames
    // after the report are the file's either way.
    temp_dir source;
    const std::string full = source.file("full.mp4");
    const tool_run made =
        run_program({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                     "testsrc2=size=320x240:rate=25", "-frames:v", "150", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p", "-movflags", "+faststart", full});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string bytes = read_file(full);
    const std::string video = source.file("cut.mp4");
    write_file(video, bytes.substr(0, bytes.size() / 3));
    std::string first_shots;
    std::string first_err;
    std::string first_name;
    for (const thread_setting& setting : thread_settings()) {
        temp_dir dir;
        const std::string link = dir.file("cut.mp4");
        ASSERT_EQ(symlink(video.c_str(), link.c_str()), 0);
        const tool_run run = run_with(setting, dir.path(), {"--shots", link});
        ASSERT_EQ(run.status, 0) << setting.name << ": " << run.err;
        const std::string shots = read_file(dir.file("cut_shots.txt"));
        // What it says of the video, without the run's own folder.
        const std::string err = run.err.substr(std::min(run.err.find("cut.mp4:"), run.err.size()));
        if (first_name.empty()) {
            first_shots = shots;
            first_err = err;
            first_name = setting.name;
            EXPECT_NE(run.err.find("the file ends after frame"), std::string::npos) << run.err;
            continue;
        }
        EXPECT_EQ(shots, first_shots) << setting.name << " against " << first_name;
        EXPECT_EQ(err, first_err) << setting.name << " against " << first_name;
    }
}
