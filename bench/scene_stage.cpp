// Times the scene stage on a generated shots list (see scene_fixture.h): runs FSTG once and prints
// its wall time, the peak resident memory of the process, and that peak before the stage began
// (the generated inputs).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "scene_fixture.h"
#include "scenes/FSTG.h"

namespace {

double peak_megabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    scene_fixture_case c;
    if (argc != 3 || !parse_scene_fixture_case(argv[1], c)) {
        std::fprintf(stderr, "usage: %s [film:|two:]SHOT_COUNT FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    const cv::Mat descriptors = write_scene_fixture(c, folder);
    const double inputs_megabytes = peak_megabytes();

    const auto start = std::chrono::steady_clock::now();
    const int result = FSTG(folder + "/bench.avi", descriptors, /*kf_scene=*/false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double megabytes = peak_megabytes();
    int scenes = 0;
    std::ifstream list(folder + "/bench_scenes.txt");
    for (std::string line; std::getline(list, line);) {
        ++scenes;
    }
    std::printf(
        "%-4s shots %6d  scenes %5d  time %8.2f s  peak memory %7.1f MB (inputs %6.1f MB)  "
        "result %d\n",
        c.shape.c_str(), c.shot_count, scenes, seconds, megabytes, inputs_megabytes, result);
    return result == 0 ? 0 : 1;
}
