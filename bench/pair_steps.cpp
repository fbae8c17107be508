// CPU milliseconds per frame of each step of the frame-pair analysis, on one thread, over every
// frame of a video: the decode (one decoder thread), the BGR conversion, the reduction, HSV and
// histogram, grey, ORB, the matching and the histogram comparison of each pair. The steps are
// the library's own calls, in the order the analysis makes them.
// Build and run from the repository root after the release build (one command line):
//   g++ -O2 -std=c++17 -Isrc bench/pair_steps.cpp build/libvseg_lib.a
//   $(pkg-config --cflags --libs opencv4 libavformat libavcodec libswscale libavutil) -fopenmp
//   -o bench/out/pair_steps && bench/out/pair_steps bench/out/bench_720p.mp4
#include <time.h>

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "shots/frame_features.h"
#include "shots/seq_anal.h"
#include "video/frame_stream.h"

namespace {

double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

enum step { decode, bgr, reduce, hsv_step, hist_step, grey_step, orb, matching, compare, steps };
const char* const step_names[steps] = {
    "decode (1 thread)", "BGR conversion",      "reduction", "HSV", "histogram", "grey", "ORB",
    "matching",          "histogram comparison"};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pair_steps VIDEO\n");
        return 2;
    }
    cv::setNumThreads(1);
    frame_stream stream(argv[1], 1);
    working_scale working{false, 1.0};
    orb_features detector;
    double ms[steps] = {};
    cv::Mat frame, reduced, hsv, grey, histogram[2], descriptors[2];
    std::vector<cv::KeyPoint> keypoints[2];
    std::vector<frame_similarity> pair(1);
    long frames = 0;
    for (;;) {
        double t = thread_ms();
        auto lap = [&](step s) {
            const double now = thread_ms();
            ms[s] += now - t;
            t = now;
        };
        if (!stream.grab()) {
            break;
        }
        stream_frame decoded;
        stream.retrieve(decoded);
        lap(decode);
        if (!to_bgr(decoded, frame)) {
            break;
        }
        lap(bgr);
        if (frames == 0) {
            working = decide_working_scale(frame.cols);
        }
        const int k = static_cast<int>(frames % 2);
        const cv::Mat* analysed = &frame;
        if (working.resize && frames > 0) {
            scale_frame(frame, reduced, working.scale, working.scale);
            analysed = &reduced;
        }
        lap(reduce);
        cv::cvtColor(*analysed, hsv, cv::COLOR_BGR2HSV);
        lap(hsv_step);
        hue_saturation_histogram(hsv, histogram[k]);
        lap(hist_step);
        cv::cvtColor(*analysed, grey, cv::COLOR_RGB2GRAY);
        lap(grey_step);
        detect_keypoints(detector, grey, keypoints[k], descriptors[k]);
        lap(orb);
        if (frames > 0) {
            perform_matching(keypoints[1 - k], keypoints[k], descriptors[1 - k], descriptors[k],
                             pair, 0);
            lap(matching);
            pair[0].hist_correlation = static_cast<float>(
                cv::compareHist(histogram[1 - k], histogram[k], cv::HISTCMP_CORREL));
            pair[0].hist_affinity = static_cast<float>(
                cv::compareHist(histogram[1 - k], histogram[k], cv::HISTCMP_BHATTACHARYYA));
            lap(compare);
        }
        ++frames;
    }
    double total = 0;
    std::printf("%ld frames of %s\n", frames, argv[1]);
    for (int s = 0; s < steps; ++s) {
        std::printf("%-22s %7.3f ms/frame\n", step_names[s], ms[s] / static_cast<double>(frames));
        total += ms[s];
    }
    std::printf("%-22s %7.3f ms/frame\n", "total", total / static_cast<double>(frames));
    return 0;
}
