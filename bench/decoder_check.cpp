// Checks frame_decoder against cv::VideoCapture by hand, and times both.
//
//   decoder_check compare [-t THREADS] [-v] VIDEO...
//       Compares what each capture reports at its open (frame rate, frame count, size) with
//       frame_decoder::opencv_facts, then reads every video with a cv::VideoCapture(path,
//       CAP_FFMPEG) read loop and with frame_decoder (THREADS decoder threads, default OpenCV's
//       count) + to_bgr, one frame of each at a time, and prints per video the frame counts, the
//       frames whose pictures differ, those whose msec() differs from CAP_PROP_POS_MSEC (expected 0
//       with OpenCV's thread count only) and those whose frame_msec() differs where OpenCV's time
//       is not 0 (expected 0 always). -v lists each such frame. Exit status 1 when a video differs.
//   decoder_check speed [-t THREADS] [-p POOL] [-q QUEUE] [-r RUNS] VIDEO
//       Frames per second of (a) the read loop, (a') frame_decoder::grab + to_bgr on one thread,
//       (b) grab alone, (c) grab on this thread + to_bgr on POOL threads (default 6) fed through a
//       queue of QUEUE frames (default 12), RUNS times each (default 3).
//
// Built by hand from the worktree root (the project's CMake does not build it):
//   g++ -std=c++17 -O2 -Isrc bench/decoder_check.cpp src/video/frame_decoder.cpp
//       $(pkg-config --cflags --libs opencv4 libavformat libavcodec libswscale libavutil)
//       -pthread -o build/decoder_check
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "video/frame_decoder.h"

namespace {

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Reads both in step, so that only one frame of each is held at a time.
bool compare(const std::string& path, int threads, bool verbose) {
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    frame_decoder decoder(path, threads);
    const frame_decoder::capture_facts facts = decoder.opencv_facts();
    const double expected_facts[] = {
        capture.get(cv::CAP_PROP_FPS), capture.get(cv::CAP_PROP_FRAME_COUNT),
        capture.get(cv::CAP_PROP_FRAME_WIDTH), capture.get(cv::CAP_PROP_FRAME_HEIGHT)};
    const double actual_facts[] = {facts.fps, facts.frame_count, static_cast<double>(facts.width),
                                   static_cast<double>(facts.height)};
    const bool same_facts =
        !decoder.matches_opencv() ||
        std::equal(std::begin(actual_facts), std::end(actual_facts), std::begin(expected_facts));
    if (!same_facts || verbose) {
        std::printf("  fps %.17g, frames %.17g, %gx%g; OpenCV %.17g, %.17g, %gx%g\n",
                    actual_facts[0], actual_facts[1], actual_facts[2], actual_facts[3],
                    expected_facts[0], expected_facts[1], expected_facts[2], expected_facts[3]);
    }
    long opencv_frames = 0, decoder_frames = 0;
    long differing_pictures = 0, differing_msec = 0, differing_frame_msec = 0;
    cv::Mat expected, actual;
    decoded_frame frame;
    for (;;) {
        const bool have_expected = capture.read(expected);
        const bool have_actual = decoder.grab(frame);
        opencv_frames += have_expected;
        decoder_frames += have_actual;
        if (!have_expected || !have_actual) {
            // Count what the other one still gives.
            while (have_expected && capture.read(expected)) {
                ++opencv_frames;
            }
            while (have_actual && decoder.grab(frame)) {
                ++decoder_frames;
            }
            break;
        }
        const long index = opencv_frames - 1;
        const double expected_msec = capture.get(cv::CAP_PROP_POS_MSEC);
        const bool converted = to_bgr(frame, actual);
        if (!converted || !same_picture(expected, actual)) {
            ++differing_pictures;
            if (verbose) {
                std::printf("  frame %ld: picture differs%s\n", index,
                            converted ? "" : " (no conversion)");
            }
        }
        if (frame.msec() != expected_msec) {
            ++differing_msec;
            if (verbose) {
                std::printf("  frame %ld: msec %.3f, OpenCV %.3f\n", index, frame.msec(),
                            expected_msec);
            }
        }
        if (expected_msec != 0 && frame.frame_msec() != expected_msec) {
            ++differing_frame_msec;
            if (verbose) {
                std::printf("  frame %ld: frame_msec %.3f, OpenCV %.3f\n", index,
                            frame.frame_msec(), expected_msec);
            }
        }
    }
    const bool same = same_facts && opencv_frames == decoder_frames && differing_pictures == 0 &&
                      differing_frame_msec == 0 &&
                      (differing_msec == 0 || threads != opencv_decoder_threads());
    std::printf(
        "%s: %s, %sframes %ld (OpenCV %ld), differing: pictures %ld, msec %ld, frame_msec %ld%s\n",
        path.c_str(), same ? "same" : "DIFFERENT", same_facts ? "" : "probe differs, ",
        decoder_frames, opencv_frames, differing_pictures, differing_msec, differing_frame_msec,
        decoder.matches_opencv() ? "" : "; the reader says it does not match OpenCV");
    return same;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long read_loop(const std::string& path) {
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat frame;
    long frames = 0;
    while (capture.read(frame)) {
        ++frames;
    }
    return frames;
}

long grab_loop(const std::string& path, int threads) {
    frame_decoder decoder(path, threads);
    decoded_frame frame;
    long frames = 0;
    while (decoder.grab(frame)) {
        ++frames;
    }
    return frames;
}

// What the read loop does, with this reader: grab and to_bgr on one thread.
long serial_loop(const std::string& path, int threads) {
    frame_decoder decoder(path, threads);
    decoded_frame frame;
    cv::Mat bgr;
    long frames = 0;
    while (decoder.grab(frame)) {
        frames += to_bgr(frame, bgr);
    }
    return frames;
}

// Grab on this thread, to_bgr on `pool` threads through a queue of `capacity` frames.
long pipeline(const std::string& path, int threads, int pool, size_t capacity) {
    frame_decoder decoder(path, threads);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<decoded_frame> queue;
    bool done = false;
    long converted = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < pool; ++i) {
        workers.emplace_back([&] {
            cv::Mat bgr;
            long mine = 0;
            for (;;) {
                decoded_frame frame;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return done || !queue.empty(); });
                    if (queue.empty()) {
                        break;
                    }
                    frame = std::move(queue.front());
                    queue.pop_front();
                }
                changed.notify_all();
                mine += to_bgr(frame, bgr);
            }
            std::lock_guard<std::mutex> lock(mutex);
            converted += mine;
        });
    }
    for (;;) {
        decoded_frame frame;
        if (!decoder.grab(frame)) {
            break;
        }
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return queue.size() < capacity; });
        queue.push_back(std::move(frame));
        lock.unlock();
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return converted;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// CPU time of the calling thread: the reading thread, whose serial work bounds the frame rate.
double thread_cpu_seconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return time.tv_sec + time.tv_nsec * 1e-9;
}

// Per run: frames per second, and per frame the CPU time of the process and of the reading thread.
template <typename Run>
void time_runs(const char* name, int runs, Run run) {
    std::printf("%s\n", name);
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        const double thread_start = thread_cpu_seconds();
        const long frames = run();
        const double wall = seconds_since(start);
        std::printf("    %5.0f fps, CPU per frame %.2f ms, of which the reading thread %.2f ms\n",
                    frames / wall, (cpu_seconds() - cpu_start) * 1e3 / frames,
                    (thread_cpu_seconds() - thread_start) * 1e3 / frames);
        std::fflush(stdout);
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: decoder_check compare [-t THREADS] [-v] VIDEO...\n"
                 "       decoder_check speed [-t THREADS] [-p POOL] [-q QUEUE] [-r RUNS] VIDEO\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string mode = argv[1];
    int threads = opencv_decoder_threads(), pool = 6, runs = 3, capacity = 12;
    bool verbose = false;
    std::vector<std::string> videos;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-t" || arg == "-p" || arg == "-r" || arg == "-q") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            (arg == "-t" ? threads : arg == "-p" ? pool : arg == "-r" ? runs : capacity) = value;
        } else if (arg == "-v") {
            verbose = true;
        } else {
            videos.push_back(arg);
        }
    }
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    if (mode == "compare" && !videos.empty()) {
        bool all_same = true;
        for (const std::string& video : videos) {
            all_same = compare(video, threads, verbose) && all_same;
        }
        return all_same ? 0 : 1;
    }
    if (mode == "speed" && videos.size() == 1) {
        const std::string& video = videos[0];
        std::printf("%s, decoder threads %d, pool %d, queue %d\n", video.c_str(), threads, pool,
                    capacity);
        time_runs("(a) cv::VideoCapture read loop", runs, [&] { return read_loop(video); });
        time_runs("(a') frame_decoder grab + to_bgr on the reading thread", runs,
                  [&] { return serial_loop(video, threads); });
        time_runs("(b) frame_decoder grab loop", runs, [&] { return grab_loop(video, threads); });
        const std::string name = "(c) grab + to_bgr on " + std::to_string(pool) + " threads";
        time_runs(name.c_str(), runs, [&] { return pipeline(video, threads, pool, capacity); });
        return 0;
    }
    return usage();
}
