// Generated inputs of the scene stage benchmarks: a tiny video (for the frame rate and count), a
// shots list and descriptors that group the shots into runs of alike pictures. Two shapes:
// "film", shots of 20 to 200 frames (about 4 s at 25 fps), and "two", shots of 2 frames each,
// the most shots that can lie within the vote's 4300-frame reach of one another.
#pragma once

#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>

struct scene_fixture_case {
    std::string shape;  // "film" or "two"
    int shot_count = 0;
};

// "film:3000", "two:20000" or a bare count (film). Returns false when the text is neither.
inline bool parse_scene_fixture_case(const std::string& text, scene_fixture_case& parsed) {
    const std::size_t colon = text.find(':');
    parsed.shape = colon == std::string::npos ? "film" : text.substr(0, colon);
    const std::string count = colon == std::string::npos ? text : text.substr(colon + 1);
    if (parsed.shape != "film" && parsed.shape != "two") {
        return false;
    }
    char* end = nullptr;
    const long value = std::strtol(count.c_str(), &end, 10);
    parsed.shot_count = static_cast<int>(value);
    return !count.empty() && *end == '\0' && value > 0 && value <= 1000000;
}

// Writes FOLDER/bench.avi and FOLDER/bench_shots.txt and returns the descriptors (3 rows per
// shot, 144 columns). The generator is cv::RNG, so that the rand sequence the vote draws from is
// left untouched.
inline cv::Mat write_scene_fixture(const scene_fixture_case& c, const std::string& folder) {
    {
        cv::VideoWriter writer(folder + "/bench.avi", cv::CAP_FFMPEG,
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0, cv::Size(64, 48));
        for (int f = 0; f < 10; ++f) {
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(20 * f, 100, 200)));
        }
    }
    cv::RNG rng(20240601);
    std::ofstream shots(folder + "/bench_shots.txt");
    cv::Mat descriptors = cv::Mat::zeros(3 * c.shot_count, 144, CV_32F);
    int frame = 1;
    cv::Mat look(1, 144, CV_32F);
    for (int s = 0; s < c.shot_count; ++s) {
        const int length = c.shape == "two" ? 2 : rng.uniform(20, 201);
        const int q = (length - 1) / 4;
        shots << frame << " " << frame + length - 1 << " " << frame + q << " " << frame + 2 * q
              << " " << frame + 3 * q << "\n";
        frame += length;
        // A new look after six shots on average; the keyframes of a shot vary a little around it.
        if (s == 0 || rng.uniform(0, 6) == 0) {
            rng.fill(look, cv::RNG::UNIFORM, 0.0, 1.0);
        }
        for (int k = 0; k < 3; ++k) {
            cv::Mat row = descriptors.row(3 * s + k);
            rng.fill(row, cv::RNG::UNIFORM, 0.0, 0.05);
            row += look;
            for (int h = 0; h < 3; ++h) {
                cv::Mat part = row.colRange(48 * h, 48 * h + 48);
                part /= cv::sum(part)[0];
            }
        }
    }
    return descriptors;
}
