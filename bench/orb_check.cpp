// Checks orb_features against OpenCV's cv::ORB with the same settings on every frame of a video,
// as the frame-pair analysis makes its grey frames (the first at its decoded size, the others
// reduced when wide; every 50th also at its decoded size), and prints the CPU milliseconds per
// frame of both. Exits with 1 at the first frame where the keypoints or descriptors differ in any
// bit.
// Build and run from the repository root after the release build (one command line):
//   g++ -O2 -std=c++17 -Isrc bench/orb_check.cpp build/libvseg_lib.a
//   $(pkg-config --cflags --libs opencv4 libavformat libavcodec libswscale libavutil) -fopenmp
//   -o bench/out/orb_check && bench/out/orb_check bench/out/bench_720p.mp4
#include <time.h>

#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "shots/frame_features.h"
#include "shots/orb_features.h"
#include "shots/seq_anal.h"
#include "video/frame_stream.h"

namespace {

double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first difference between the two results, or an empty text.
std::string difference(const std::vector<cv::KeyPoint>& keypoints,
                       const cv::Mat& descriptors,
                       const std::vector<cv::KeyPoint>& expected_keypoints,
                       const cv::Mat& expected_descriptors) {
    if (keypoints.size() != expected_keypoints.size()) {
        return "keypoint count " + std::to_string(keypoints.size()) + " instead of " +
               std::to_string(expected_keypoints.size());
    }
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        const cv::KeyPoint& k = keypoints[i];
        const cv::KeyPoint& e = expected_keypoints[i];
        if (!same_bits(k.pt.x, e.pt.x) || !same_bits(k.pt.y, e.pt.y) ||
            !same_bits(k.size, e.size) || !same_bits(k.angle, e.angle) ||
            !same_bits(k.response, e.response) || k.octave != e.octave ||
            k.class_id != e.class_id) {
            return "keypoint " + std::to_string(i);
        }
    }
    if (descriptors.size() != expected_descriptors.size() ||
        descriptors.type() != expected_descriptors.type()) {
        return "descriptor matrix size or type";
    }
    for (int r = 0; r < descriptors.rows; ++r) {
        if (std::memcmp(descriptors.ptr(r), expected_descriptors.ptr(r),
                        descriptors.cols * descriptors.elemSize()) != 0) {
            return "descriptor " + std::to_string(r);
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orb_check VIDEO\n");
        return 2;
    }
    cv::setNumThreads(1);
    frame_stream stream(argv[1], 1);
    working_scale working{false, 1.0};
    const cv::Ptr<cv::ORB> reference = cv::ORB::create(
        orb_settings::max_features, orb_settings::pyramid_scale, orb_settings::pyramid_levels,
        orb_settings::edge_threshold, orb_settings::first_level,
        orb_settings::points_per_descriptor_test, cv::ORB::HARRIS_SCORE, orb_settings::patch_size,
        orb_settings::fast_threshold);
    orb_features detector;
    double reference_ms = 0;
    double own_ms = 0;
    long frames = 0;
    long checked = 0;
    long keypoint_total = 0;
    cv::Mat frame, reduced, grey;
    std::vector<cv::KeyPoint> keypoints, expected_keypoints;
    cv::Mat descriptors, expected_descriptors;
    for (;;) {
        if (!stream.grab()) {
            break;
        }
        stream_frame decoded;
        stream.retrieve(decoded);
        if (!to_bgr(decoded, frame)) {
            break;
        }
        if (frames == 0) {
            working = decide_working_scale(frame.cols);
        }
        std::vector<const cv::Mat*> analysed;
        if (working.resize && frames > 0) {
            scale_frame(frame, reduced, working.scale, working.scale);
            analysed.push_back(&reduced);
        }
        if (analysed.empty() || frames % 50 == 0) {
            analysed.push_back(&frame);
        }
        for (const cv::Mat* picture : analysed) {
            cv::cvtColor(*picture, grey, cv::COLOR_RGB2GRAY);
            const bool timed = picture != &frame || !working.resize;
            double t = thread_ms();
            reference->detectAndCompute(grey, cv::noArray(), expected_keypoints,
                                        expected_descriptors);
            double now = thread_ms();
            if (timed) {
                reference_ms += now - t;
            }
            t = now;
            detector.detect_and_compute(grey, keypoints, descriptors);
            now = thread_ms();
            if (timed) {
                own_ms += now - t;
            }
            const std::string different =
                difference(keypoints, descriptors, expected_keypoints, expected_descriptors);
            if (!different.empty()) {
                std::fprintf(stderr, "%s: frame %ld (%dx%d): %s differs\n", argv[1], frames,
                             grey.cols, grey.rows, different.c_str());
                return 1;
            }
            ++checked;
            keypoint_total += static_cast<long>(keypoints.size());
        }
        ++frames;
    }
    const double timed_frames = static_cast<double>(frames);
    std::printf("%s: %ld frames, %ld images checked, %ld keypoints, 0 differences\n", argv[1],
                frames, checked, keypoint_total);
    std::printf("cv::ORB %.3f ms/frame, orb_features %.3f ms/frame (%.2fx)\n",
                reference_ms / timed_frames, own_ms / timed_frames, reference_ms / own_ms);
    return 0;
}
