/*
 * Makes videos whose content and length a test knows beforehand, and measures files through
 * ffprobe. There are two ways to a video: shot_frames cuts panned windows out of textured_picture
 * and write_video encodes such frames through OpenCV, while ffmpeg_picture and make_video have the
 * ffmpeg program draw and encode its own test sources. The ffmpeg and ffprobe helpers go through
 * run_program, so they need those programs installed, which have_ffmpeg tells for ffmpeg.
 * make_video counts the frames of its result, so a fixture of the wrong length fails where it is
 * made.
 */
#include "support/synthetic_video.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "support/tool_run.h"

cv::Mat textured_picture(int seed, int width, int height) {
    // A deterministic generator of its own, so that nothing here moves cv::theRNG().
    cv::RNG rng(static_cast<uint64_t>(seed) * 7919u + 17u);
    cv::Mat picture(height, width, CV_8UC3,
                    cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
    // The number of shapes grows with the area: 320x240 gets 40 + 51 = 91.
    const int shapes = 40 + (width * height) / 1500;
    for (int i = 0; i < shapes; ++i) {
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        // The upper bound is excluded and has to lie above 3; max keeps it there for pictures
        // narrower than 32, where width / 8 would be 3 or less.
        const int size = rng.uniform(3, std::max(4, width / 8));
        // Circles, rectangles and lines take turns; what reaches over the edge is clipped by
        // OpenCV.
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
    // The size comes from the first frame, so the others must match it, and fourcc must have four
    // characters. The file is completed when the writer is destroyed on return.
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
        // The picture is 64 columns wider than a frame, so a window shifted by 0 to 63 columns
        // still fits.
        const cv::Mat big = textured_picture(seeds[s], width + 64, height);
        for (int i = 0; i < lengths[s]; ++i) {
            // The window moves one pixel a frame and jumps back to the left edge at every 64th.
            // clone gives the frame pixels of its own in place of a view into the wide picture.
            frames.push_back(big(cv::Rect(i % 64, 0, width, height)).clone());
        }
    }
    return frames;
}

cv::VideoCapture opencv_capture(const std::string& path) {
    // Set before the capture is opened, so that the backend finds it; the final 0 leaves a value
    // that the environment already has.
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    return cv::VideoCapture(path, cv::CAP_FFMPEG);
}

// A missing ffmpeg comes back from run_program as status 127, so it reads as false.
bool have_ffmpeg() { return run_program({"ffmpeg", "-version"}).status == 0; }

std::string probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> a = {"ffprobe", "-v", "error"};
    a.insert(a.end(), arguments.begin(), arguments.end());
    const tool_run run = run_program(a);
    // A failed probe marks the test as failed but still returns the output, so callers must cope
    // with an empty string.
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

int frames_in(const std::string& path) {
    // Counting decodes the whole stream. The csv form without its section name starts with the
    // number itself, as atoi needs; empty output gives 0.
    return std::atoi(probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", path})
                         .c_str());
}

tool_run ffmpeg_picture(const std::string& path,
                        int frames,
                        const std::vector<std::string>& settings,
                        const std::string& size,
                        const std::string& rate) {
    std::vector<std::string> a = {"ffmpeg",    "-v",
                                  "error",     "-y",
                                  "-f",        "lavfi",
                                  "-i",        "testsrc2=size=" + size + ":rate=" + rate,
                                  "-frames:v", std::to_string(frames)};
    // Placed after the input and before the path, the settings apply to the output file.
    a.insert(a.end(), settings.begin(), settings.end());
    a.push_back(path);
    return run_program(a);
}

void make_video(const std::string& path,
                int frames,
                const std::string& rate,
                const std::vector<std::string>& codec,
                const std::string& audio,
                const std::string& size) {
    tool_run made;
    if (audio.empty()) {
        made = ffmpeg_picture(path, frames, codec, size, rate);
    } else {
        // A frame limit would end the audio where the video reaches it, so both sources end
        // by time, at 25 fps.
        const std::string seconds = std::to_string(frames / 25.0);
        // Both sources last frames / 25 seconds: 50 frames give 2.000000. At another rate the
        // picture would have another number of frames, such as 60 at 30 fps, and the count at the
        // end would fail.
        std::vector<std::string> a = {
            "ffmpeg", "-v",
            "error",  "-y",
            "-f",     "lavfi",
            "-i",     "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + seconds,
            "-f",     "lavfi",
            "-i",     "sine=frequency=440:sample_rate=48000:duration=" + seconds,
            "-c:a",   audio};
        a.insert(a.end(), codec.begin(), codec.end());
        a.push_back(path);
        made = run_program(a);
    }
    // A fatal assertion returns from this function only, which is why it returns void; the
    // caller's test runs on unless it checks for the failure.
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(frames_in(path), frames) << path;
}

// A const at namespace scope would be private to this file; the extern declaration in the header
// is what lets the tests link to it.
const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
