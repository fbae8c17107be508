// Checks frame_reader against the sequential decode: every video is read once with a
// cv::VideoCapture read loop, then 150 random positions are read with frame_reader three times
// (in increasing order with the frame after each, in increasing order as one of three readers
// side by side, and in random order), and each picture is compared with the sequential frame at
// its position. Prints the reads and the wrong ones per video; exits with 1 when any is wrong.
// Build and run from the repository root after the release build (one command line), into build/,
// where the capture module lies beside it:
//   g++ -O2 -std=c++17 -Isrc bench/reader_check.cpp build/libvseg_lib.a
//   $(pkg-config --cflags --libs opencv4 libavformat libavcodec libswscale libavutil) -ljpeg
//   -fopenmp -o build/reader_check && build/reader_check VIDEO...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <vector>

#include "video/frame_reader.h"

namespace {

// FNV-1a over the pixels: the sequential frames of a long video need not be held.
std::uint64_t picture_hash(const cv::Mat& picture) {
    std::uint64_t hash = 1469598103934665603ull;
    for (int r = 0; r < picture.rows; ++r) {
        const uchar* row = picture.ptr(r);
        for (std::size_t i = 0; i < picture.cols * picture.elemSize(); ++i) {
            hash = (hash ^ row[i]) * 1099511628211ull;
        }
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int reads_per_order = 150;
    bool all_right = true;
    for (int a = 1; a < argc; ++a) {
        const std::string path = argv[a];
        std::vector<std::uint64_t> sequential;
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        cv::Mat frame;
        while (capture.read(frame)) {
            sequential.push_back(picture_hash(frame));
        }
        const video_source video(path);
        const int frames =
            std::min(static_cast<int>(sequential.size()), std::max(video.frame_count(), 0));
        if (frames == 0) {
            std::printf("%s: no frame\n", path.c_str());
            continue;
        }
        std::mt19937 random(11);
        int reads = 0;
        int wrong = 0;
        const auto check = [&](bool found, const cv::Mat& picture, int position) {
            ++reads;
            if (!found || picture_hash(picture) != sequential[static_cast<std::size_t>(position)]) {
                ++wrong;
                std::printf("  %s: wrong frame at %d\n", path.c_str(), position);
            }
        };
        for (int order = 0; order < 3; ++order) {
            std::vector<int> positions;
            for (int i = 0; i < reads_per_order; ++i) {
                positions.push_back(std::uniform_int_distribution<int>(0, frames - 1)(random));
            }
            if (order < 2) {
                std::sort(positions.begin(), positions.end());
            }
            frame_reader reader(video, order == 1 ? 3 : 1);
            for (const int position : positions) {
                check(reader.read_at(position, frame), frame, position);
                if (order == 0 && position + 1 < frames) {
                    check(reader.read_next(frame), frame, position + 1);
                }
            }
        }
        std::printf("%s: %d frames, %d reads, %d wrong\n", path.c_str(), frames, reads, wrong);
        all_right = all_right && wrong == 0;
    }
    return all_right ? 0 : 1;
}
