// Decodes every frame of a video through cv::VideoCapture::read() and prints how many it got:
// the floor that any tool reading its frames through OpenCV pays, for the speed benchmark.
// Built by bench/shots_speed.py:
//   g++ -O2 bench/read_loop.cpp -o bench/out/read_loop $(pkg-config --cflags --libs opencv4)
// Usage: read_loop VIDEO
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_loop VIDEO\n");
        return 2;
    }
    cv::VideoCapture capture(argv[1], cv::CAP_FFMPEG);
    if (!capture.isOpened()) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    cv::Mat frame;
    long frame_count = 0;
    while (capture.read(frame)) ++frame_count;
    std::printf("%ld\n", frame_count);
    return 0;
}
