// Checks the fast vote against the literal one (the reference of the tests) on a generated shots
// list (see scene_fixture.h): both over the same draws, the first ITERATIONS (10000 by default)
// of the rand sequence, shot by shot. Prints both times and whether every vote is equal; exits
// with 1 when one differs. The literal form needs three N x N tables and O(N^2) per iteration.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "scenes/break_votes.h"
#include "scenes/literal_vote.h"

namespace {

template <typename F>
double seconds_of(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    scene_fixture_case c;
    if (argc < 3 || argc > 4 || !parse_scene_fixture_case(argv[1], c)) {
        std::fprintf(stderr, "usage: %s [film:|two:]SHOT_COUNT FOLDER [ITERATIONS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    const int iterations = argc == 4 ? std::atoi(argv[3]) : 10000;
    const cv::Mat descriptors = write_scene_fixture(c, folder);
    // As the scene stage reads it: the last row of the list takes no part in the vote.
    const std::vector<shot_row> shots = read_shots_list(folder + "/bench_shots.txt");
    const int N = static_cast<int>(shots.size()) - 1;
    const std::vector<vote_draw> draws = draw_vote_iterations(iterations);

    std::vector<int> fast;
    std::vector<int> literal;
    const double fast_seconds =
        seconds_of([&] { fast = break_votes(shots, descriptors, N, draws); });
    const double literal_seconds =
        seconds_of([&] { literal = literal_break_votes(shots, descriptors, N, draws); });
    int differing = 0;
    for (std::size_t s = 0; s < fast.size() || s < literal.size(); ++s) {
        if (s >= fast.size() || s >= literal.size() || fast[s] != literal[s]) {
            ++differing;
        }
    }
    long long total = 0;
    for (const int v : fast) {
        total += v;
    }
    std::printf(
        "%-4s shots %6d  iterations %5d  fast %8.3f s  literal %9.2f s  votes in all %lld  "
        "%s\n",
        c.shape.c_str(), c.shot_count, iterations, fast_seconds, literal_seconds, total,
        differing == 0 ? "identical" : (std::to_string(differing) + " shots differ").c_str());
    return differing == 0 ? 0 : 1;
}
