// Times the scene stage on a generated shots list of N shots: writes a tiny video (for the frame
// rate and count), a shots list of N shots of 20 to 200 frames, and descriptors that group the
// shots into runs of alike pictures, then runs FSTG once and prints its wall time and the peak
// resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>

#include "scenes/FSTG.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SHOT_COUNT FOLDER\n", argv[0]);
        return 2;
    }
    const int shot_count = std::atoi(argv[1]);
    const std::string folder = argv[2];
    const std::string video = folder + "/bench.avi";

    {
        cv::VideoWriter writer(video, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                               25.0, cv::Size(64, 48));
        for (int f = 0; f < 10; ++f) {
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(20 * f, 100, 200)));
        }
    }

    // A generator of its own: the scene stage's generators must start untouched.
    cv::RNG rng(20240601);
    std::ofstream shots(folder + "/bench_shots.txt");
    cv::Mat descriptors = cv::Mat::zeros(3 * shot_count, 144, CV_32F);
    int frame = 1;
    cv::Mat look(1, 144, CV_32F);
    for (int s = 0; s < shot_count; ++s) {
        const int length = rng.uniform(20, 201);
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
    shots.close();

    const auto start = std::chrono::steady_clock::now();
    const int result = FSTG(video, descriptors, /*kf_scene=*/false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    int scenes = 0;
    std::ifstream list(folder + "/bench_scenes.txt");
    for (std::string line; std::getline(list, line);) {
        ++scenes;
    }
    std::printf("shots %5d  scenes %4d  time %8.2f s  peak memory %7.1f MB  result %d\n",
                shot_count, scenes, seconds, usage.ru_maxrss / 1024.0, result);
    return result == 0 ? 0 : 1;
}
