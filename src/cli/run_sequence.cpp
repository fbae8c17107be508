#include "cli/run_sequence.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>
#include <thread>

#include "common/run_stop.h"
#include "scenes/FSTG.h"
#include "scenes/hist_extraction.h"
#include "shots/shot_segmentation.h"
#include "video/video_source.h"

namespace {

// The hooks stay in place for one run, and the console, the progress line and the stop flag are
// the command line's again after it, however it ends.
class hooks_in_place {
   public:
    explicit hooks_in_place(const run_hooks& hooks) {
        set_console_listener(hooks.console);
        route_progress(hooks.progress);
        set_stop_flag(hooks.stop);
    }
    ~hooks_in_place() {
        set_stop_flag(nullptr);
        route_progress({});
        set_console_listener({});
    }
    hooks_in_place(const hooks_in_place&) = delete;
    hooks_in_place& operator=(const hooks_in_place&) = delete;
};

// The scenes depend on the sequence of rand, unseeded as in a fresh process, and the scene
// keyframes on OpenCV's generator, which is per thread and new on each: a run on any thread,
// after any number of runs, starts both where a fresh process's main thread has them. The C
// library's sequence without a seed is, by definition, that of seed 1.
void start_random_sequences() {
    static const std::uint64_t fresh_state = [] {
        std::uint64_t state = 0;
        std::thread([&state] { state = cv::theRNG().state; }).join();
        return state;
    }();
    std::srand(1);
    cv::theRNG().state = fresh_state;
}

int run_stages(const std::string& video_file, const vseg_options& options, const run_hooks& hooks) {
    start_random_sequences();
    // Probed once for the run; the shot stage's decode tells every later read where each frame
    // lies.
    video_source video(video_file);
    // The scene stage takes in only the shots list this run wrote; the shot keyframe pass reads
    // the scene stage's descriptor frames too, and keeps them as the scene stage's images.
    std::string shots_list;
    keyframes_read keyframes;
    keyframes.keep_images = options.kf_scene;
    shot_stage_outputs outputs;
    outputs.shots_list = &shots_list;
    outputs.similarity = hooks.similarity;
    outputs.keyframes = options.shots ? nullptr : &keyframes;
    if (shot_segmentation(video, options.kf_shot, options.kf_num, options.kf_path,
                          options.trans_type, outputs) != 0) {
        return run_failure_status;
    }
    if (!options.shots) {
        print_status("Scene segmentation analysis...");
        const cv::Mat descriptors = hist_extraction(video, &keyframes, &shots_list);
        // A list this run wrote always has a shot: no descriptors means it could not be read.
        if (descriptors.empty() ||
            FSTG(video, descriptors, options.kf_scene, &shots_list, &keyframes) != 0) {
            return run_failure_status;
        }
    }
    if (status_output_error() == 0) {
        print_status("Completed!");
    }
    return checked_exit_status(0);
}

// One line on standard error for a run that cannot go on.
void report_failure(const std::string& video_file, const std::string& cause) {
    print_error((video_file.empty() ? "" : video_file + ": ") + cause);
}

}  // namespace

int run_sequence(const std::string& video_file,
                 const vseg_options& options,
                 const run_hooks& hooks) {
    static std::mutex one_run;
    const std::lock_guard<std::mutex> lock(one_run);
    const hooks_in_place in_place(hooks);
    // Whatever escapes the stages ends the run with one line, never with an abort.
    try {
        return run_stages(video_file, options, hooks);
    } catch (const run_stopped&) {
        throw;
    } catch (...) {
        return report_caught_failure(video_file);
    }
}

int checked_exit_status(int status) {
    const int error = status_output_error();
    if (error != 0) {
        print_error(std::string("cannot write standard output: ") + std::strerror(error),
                    failure_kind::output);
        return run_failure_status;
    }
    return status;
}

int report_caught_failure(const std::string& video_file) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        report_failure(video_file, "out of memory");
    } catch (const cv::Exception& e) {
        report_failure(video_file, e.code == cv::Error::StsNoMem ? "out of memory" : e.err);
    } catch (const std::exception& e) {
        report_failure(video_file, e.what());
    } catch (...) {
        report_failure(video_file, "unexpected failure");
    }
    return run_failure_status;
}
