#include "support/synthetic_video.h"

#include <sys/wait.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

cv::Mat textured_picture(int seed, int width, int height) {
    // A deterministic generator of its own, so that nothing here moves cv::theRNG().
    cv::RNG rng(static_cast<uint64_t>(seed) * 7919u + 17u);
    cv::Mat picture(height, width, CV_8UC3,
                    cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
    const int shapes = 40 + (width * height) / 1500;
    for (int i = 0; i < shapes; ++i) {
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        const int size = rng.uniform(3, std::max(4, width / 8));
        if (i % 3 == 0) {
            cv::circle(picture, centre, size, colour, cv::FILLED);
        } else if (i % 3 == 1) {
            cv::rectangle(picture, centre, centre + cv::Point(size, size / 2 + 2), colour,
                          cv::FILLED);
        } else {
            cv::line(picture, centre, centre + cv::Point(size, -size), colour, 2);
        }
    }
    return picture;
}

cv::Mat flat_picture(const cv::Scalar& bgr, int width, int height) {
    return cv::Mat(height, width, CV_8UC3, bgr);
}

bool write_video(const std::string& path,
                 const std::vector<cv::Mat>& frames,
                 double fps,
                 const std::string& fourcc) {
    if (frames.empty()) {
        return false;
    }
    cv::VideoWriter writer(path, cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), fps,
                           frames[0].size());
    if (!writer.isOpened()) {
        return false;
    }
    for (const cv::Mat& frame : frames) {
        writer.write(frame);
    }
    return true;
}

std::vector<cv::Mat> shot_frames(const std::vector<int>& seeds,
                                 const std::vector<int>& lengths,
                                 int width,
                                 int height) {
    std::vector<cv::Mat> frames;
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const cv::Mat big = textured_picture(seeds[s], width + 64, height);
        for (int i = 0; i < lengths[s]; ++i) {
            frames.push_back(big(cv::Rect(i % 64, 0, width, height)).clone());
        }
    }
    return frames;
}

int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}
