#include "scenes/break_votes.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scenes/FSTG.h"
#include "scenes/literal_vote.h"
#include "scenes/shot_linking.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

constexpr int columns = 144;

// How the keyframe descriptors of a generated list look.
enum class looks {
    noisy,      // runs of alike shots, every row a little off its look: distances all over 0..0.75
    few_values  // 0, 0.25 or 0.5 in column 0, mostly one per run: distances 0, 0.25, 0.5, many ties
};

struct generated_list {  // a shots list and its descriptors
    std::vector<shot_row> shots;
    cv::Mat descriptors;
};

struct list_shape {
    const char* name;
    unsigned seed;
    int shots;
    int shortest, longest;  // frames per shot
    int widest_hole;        // frames left out between shots: 0..widest_hole
    looks look;
    double first_frame = 1;     // of shot 0
    bool half_frames = false;   // some shots start and end half a frame late
    int overlapping_every = 0;  // every so many shots, one runs on over the next ones
    int swapped_pairs = 0;      // shots whose places are swapped, so first frames are unordered
    int zero_rows_every = 0;    // every so many shots, one whose rows are all 0
};

generated_list generate(const list_shape& shape) {
    std::mt19937 random(shape.seed);
    const auto uniform_int = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto uniform = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    generated_list list;
    list.descriptors = cv::Mat::zeros(3 * shape.shots, columns, CV_32F);
    double frame = shape.first_frame;
    std::vector<float> look(columns);
    int look_value = 0;
    for (int s = 0; s < shape.shots; ++s) {
        const int length = uniform_int(shape.shortest, shape.longest);
        const double shift = shape.half_frames && uniform_int(0, 2) == 0 ? 0.5 : 0.0;
        const double first = frame + shift;
        double last = first + length - 1;
        if (shape.overlapping_every > 0 && s % shape.overlapping_every == 1) {
            last += uniform_int(0, 3000);  // ends after the next shots have begun
        }
        list.shots.push_back({static_cast<float>(first), static_cast<float>(last),
                              static_cast<float>(first), static_cast<float>(first),
                              static_cast<float>(first)});
        frame += length + uniform_int(0, shape.widest_hole);

        if (s == 0 || uniform_int(0, 4) == 0) {
            for (float& v : look) {
                v = uniform(0.0f, 0.1f);
            }
            look_value = uniform_int(0, 2);
        }
        for (int k = 0; k < 3; ++k) {
            float* row = list.descriptors.ptr<float>(3 * s + k);
            if (shape.zero_rows_every > 0 && s % shape.zero_rows_every == 0) {
                continue;
            }
            if (shape.look == looks::few_values) {
                const bool own_value = k == 2 && uniform_int(0, 3) == 0;
                row[0] = 0.25f * static_cast<float>(own_value ? uniform_int(0, 2) : look_value);
                continue;
            }
            for (int c = 0; c < columns; ++c) {
                row[c] = look[static_cast<std::size_t>(c)] + uniform(0.0f, 0.02f);
            }
        }
    }
    for (int p = 0; p < shape.swapped_pairs; ++p) {
        const int a = uniform_int(0, shape.shots - 1);
        const int b = uniform_int(0, shape.shots - 1);
        std::swap(list.shots[static_cast<std::size_t>(a)], list.shots[static_cast<std::size_t>(b)]);
    }
    return list;
}

// Shots placed so that gaps fall exactly on the smallest window, on 4299 and 4300 frames and on
// one frame either side, between neighbours and between shots further apart; the descriptors
// make every pair alike (distance 0) but shot 3, which is 1 away from every other shot.
generated_list gaps_at_the_edges() {
    const std::vector<std::pair<float, float>> frames = {
        {1, 10},         // 0
        {711, 720},      // 1: 700 after 0
        {1421, 1430},    // 2: 700 after 1, 1410 after 0
        {4310, 4320},    // 3: 4299 after 0
        {4311, 4312},    // 4: 4300 after 0, begins inside 3
        {5021, 5030},    // 5: 4300 after 1
        {5730, 5800},    // 6: 4299 after 2
        {6501, 6510},    // 7: 700 after 6
        {7212, 7220},    // 8: 701 after 7
        {7921, 7930},    // 9: 700 after 8
        {11521, 11600},  // 10: 3590 after 9
        {12301, 12310},  // 11: 700 after 10
        {16611, 16620},  // 12: 4300 after 11, the only pair that could cross boundary 12
        {20920, 20930},  // 13: 4299 after 12, the only pair that can cross boundary 13
    };
    generated_list list;
    list.descriptors = cv::Mat::zeros(3 * static_cast<int>(frames.size()), columns, CV_32F);
    for (const auto& [first, last] : frames) {
        list.shots.push_back({first, last, first, first, first});
    }
    for (int k = 0; k < 3; ++k) {
        list.descriptors.at<float>(9 + k, 5) = 1.0f;
    }
    return list;
}

struct vote_case {
    std::string name;
    generated_list list;
};

std::vector<vote_case> vote_cases() {
    const list_shape shapes[] = {
        {"short shots", 11, 150, 1, 40, 0, looks::noisy},
        {"film-like shots", 12, 120, 20, 200, 0, looks::noisy},
        {"long shots and holes", 13, 60, 200, 2500, 800, looks::noisy},
        {"two-frame shots", 14, 250, 2, 2, 0, looks::noisy},
        {"ties in distance", 15, 120, 50, 1500, 3, looks::few_values},
        {"identical descriptors and zero rows", 16, 100, 30, 800, 0, looks::few_values, 1, false, 0,
         0, 3},
        {"zero rows among noisy ones", 17, 100, 10, 100, 20, looks::noisy, 1, false, 0, 0, 4},
        {"half frames", 18, 100, 10, 150, 5, looks::noisy, 1, true},
        {"frames beyond 2^24", 19, 80, 10, 400, 50, looks::noisy, 30000001},
        {"shots running on over later ones", 20, 100, 5, 120, 0, looks::noisy, 1, false, 7},
        {"unordered list", 21, 120, 5, 300, 10, looks::noisy, 1, false, 0, 6},
        {"unordered list with ties", 22, 100, 50, 900, 0, looks::few_values, 1, false, 5, 10},
    };
    std::vector<vote_case> cases;
    for (const list_shape& shape : shapes) {
        cases.push_back({shape.name, generate(shape)});
    }
    cases.push_back({"gaps at the smallest window and the cutoff", gaps_at_the_edges()});
    generated_list nan_frame = generate(shapes[1]);
    nan_frame.shots[40][0] = std::numeric_limits<float>::quiet_NaN();
    cases.push_back({"a first frame that is NaN", nan_frame});
    generated_list nan_descriptor = generate(shapes[1]);
    nan_descriptor.descriptors.at<float>(100, 7) = std::numeric_limits<float>::quiet_NaN();
    cases.push_back({"a descriptor value that is NaN", nan_descriptor});
    return cases;
}

int shot_count(const vote_case& c) { return static_cast<int>(c.list.shots.size()); }

// The windows and thresholds a list makes interesting: windows at the edges of the vote's range
// and the cutoff with thresholds at the edges of theirs; and for close pairs spread over the
// gaps, the window equal to the pair's gap (eligible) or one less, with the threshold equal to
// the pair's distance (not eligible) or the doubles just beside it. Thresholds stay at most 1,
// where the fast form holds.
std::vector<vote_draw> chosen_draws(const vote_case& c, std::size_t most_pairs) {
    std::vector<vote_draw> draws;
    for (const int window : {-1, 0, 699, 700, 701, 4299, 4300, 4999, 100000}) {
        for (const double threshold : {0.0, 1e-9, 0.75, 1.0}) {
            draws.push_back({window, threshold});
        }
    }
    struct pair_measures {
        double gap;
        double distance;
    };
    std::vector<pair_measures> pairs;
    const int n = shot_count(c);
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            const double gap = shot_gap(c.list.shots, b, a);
            if (gap < 4300) {
                pairs.push_back({gap, estimate_shot_distance(c.list.descriptors, a, b)});
            }
        }
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const pair_measures& x, const pair_measures& y) { return x.gap < y.gap; });
    for (std::size_t i = 0; i < most_pairs && !pairs.empty(); ++i) {
        const pair_measures& p = pairs[i * (pairs.size() - 1) / (most_pairs - 1)];
        const int window = static_cast<int>(std::ceil(p.gap));  // the smallest that admits it
        for (const int w : {window, window - 1}) {
            for (const double t :
                 {std::nextafter(p.distance, -1.0), p.distance, std::nextafter(p.distance, 2.0)}) {
                if (t <= 1.0) {
                    draws.push_back({w, t});
                }
            }
        }
    }
    return draws;
}

std::string draw_text(const vote_draw& draw) {
    char text[64];
    std::snprintf(text, sizeof text, "window %d, threshold %.17g", draw.search_window,
                  draw.similarity_threshold);
    return text;
}

}  // namespace

TEST(find_close_pairs, every_pair_below_4300_frames_once_with_its_distance) {
    for (const vote_case& c : vote_cases()) {
        const int n = shot_count(c);
        const close_pairs pairs = find_close_pairs(c.list.shots, c.list.descriptors, n);
        ASSERT_EQ(pairs.row_start.size(), static_cast<std::size_t>(n) + 1) << c.name;
        ASSERT_EQ(pairs.distance.size(), pairs.row_start.back()) << c.name;
        for (int a = 0; a < n; ++a) {
            std::vector<int> expected;
            for (int b = a + 1; b < n; ++b) {
                if (shot_gap(c.list.shots, b, a) < 4300) {
                    expected.push_back(b);
                }
            }
            std::vector<int> found;
            double previous_gap = -std::numeric_limits<double>::infinity();
            for (std::size_t e = pairs.row_start[a]; e < pairs.row_start[a + 1]; ++e) {
                const int b = pairs.later_shot(a, e);
                found.push_back(b);
                const double gap = shot_gap(c.list.shots, b, a);
                EXPECT_GE(gap, previous_gap) << c.name << ": row " << a << " out of gap order";
                previous_gap = gap;
                // Bit for bit the scalar measure.
                EXPECT_EQ(pairs.distance[e], estimate_shot_distance(c.list.descriptors, a, b))
                    << c.name << ": pair " << a << ", " << b;
            }
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, expected) << c.name << ": row " << a;
        }
    }
}

TEST(break_votes, equal_to_the_literal_vote_over_10000_drawn_iterations) {
    // Drawn once and handed to both forms, so that each sees the same iterations.
    const std::vector<vote_draw> draws = draw_vote_iterations(10000);
    for (const vote_case& c : vote_cases()) {
        const int N = shot_count(c) - 1;  // as the scene stage calls it
        const std::vector<int> literal =
            literal_break_votes(c.list.shots, c.list.descriptors, N, draws);
        EXPECT_EQ(break_votes(c.list.shots, c.list.descriptors, N, draws), literal) << c.name;
        // Blocks of 7 shots: pairs reach across several blocks, and rows begin before them.
        EXPECT_EQ(break_votes_in_blocks(c.list.shots, c.list.descriptors, N, draws, 7), literal)
            << c.name << ", blocks of 7";
        // The vote is not trivial: some shot gets some votes but not all.
        EXPECT_TRUE(std::any_of(literal.begin(), literal.end(), [](int v) {
            return v > 0 && v < 10000;
        })) << c.name;
    }
}

TEST(break_votes, equal_to_the_literal_vote_in_single_chosen_iterations) {
    for (const vote_case& c : vote_cases()) {
        const int N = shot_count(c);
        const std::vector<vote_draw> draws = chosen_draws(c, 12);
        for (const vote_draw& draw : draws) {
            EXPECT_EQ(break_votes(c.list.shots, c.list.descriptors, N, {draw}),
                      literal_break_votes(c.list.shots, c.list.descriptors, N, {draw}))
                << c.name << ": " << draw_text(draw);
        }
        // All of them as one run, in which the literal form keeps its distance cache.
        EXPECT_EQ(break_votes(c.list.shots, c.list.descriptors, N, draws),
                  literal_break_votes(c.list.shots, c.list.descriptors, N, draws))
            << c.name << ": " << draws.size() << " chosen iterations";
    }
}

TEST(break_votes, short_lists_and_no_iterations) {
    const vote_case c = vote_cases()[0];
    const std::vector<vote_draw> draws = {{700, 0.5}, {4999, 0.75}};
    for (const int N : {-1, 0, 1, 2, 3, 1000}) {
        EXPECT_EQ(break_votes(c.list.shots, c.list.descriptors, N, draws),
                  literal_break_votes(c.list.shots, c.list.descriptors, N, draws))
            << "N = " << N;
    }
    EXPECT_EQ(break_votes(c.list.shots, c.list.descriptors, 10, {}), std::vector<int>(10, 0));
}

TEST(break_votes, the_same_on_any_number_of_threads_and_blocks) {
    const std::vector<vote_draw> draws = draw_vote_iterations(2000);
    const vote_case c = vote_cases()[3];  // two-frame shots: every pair is close
    const int n = shot_count(c);
    const std::vector<int> expected = break_votes(c.list.shots, c.list.descriptors, n, draws);
    const int threads = omp_get_max_threads();
    for (const int t : {1, 3, 16}) {
        omp_set_num_threads(t);
        for (const int block_shots : {1, 7, 64, n}) {
            EXPECT_EQ(
                break_votes_in_blocks(c.list.shots, c.list.descriptors, n, draws, block_shots),
                expected)
                << t << " threads, blocks of " << block_shots;
        }
    }
    omp_set_num_threads(threads);
}

namespace {

constexpr const char* vote_run_variable = "VSEG_VOTE_RUN";  // "fast FILE" or "literal FILE"

// A list of 90 shots whose vote depends on the draws: film-like shots with holes.
vote_case fresh_process_case() { return {"", generate({"", 31, 90, 20, 300, 100, looks::noisy})}; }

}  // namespace

// Run in a process of its own by the test below: a fresh process starts rand at its initial
// state, so that both forms see the vote's real draws.
TEST(count_break_votes, DISABLED_votes_of_a_fresh_process) {
    const char* run = std::getenv(vote_run_variable);
    ASSERT_NE(run, nullptr);
    const std::string form(run, std::string(run).find(' '));
    const std::string file = std::string(run).substr(form.size() + 1);
    const vote_case c = fresh_process_case();
    const int N = shot_count(c) - 1;
    const std::vector<int> votes =
        form == "fast" ? count_break_votes(c.list.shots, c.list.descriptors, N)
                       : literal_count_break_votes(c.list.shots, c.list.descriptors, N);
    // Exactly 20000 draws: the next is the 20001st of glibc's unseeded sequence.
    EXPECT_EQ(std::rand(), 851227066);
    std::ofstream out(file);
    for (const int v : votes) {
        out << v << "\n";
    }
}

TEST(count_break_votes, equal_to_the_literal_form_on_the_real_draws) {
    temp_dir dir;
    // The test binary runs itself, named by its path.
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    ASSERT_GT(length, 0);
    self.resize(static_cast<std::size_t>(length));
    std::vector<std::string> votes;
    for (const std::string form : {"fast", "literal"}) {
        const std::string file = dir.file(form + "_votes.txt");
        const tool_run run =
            run_program({"env", std::string(vote_run_variable) + "=" + form + " " + file, self,
                         "--gtest_also_run_disabled_tests",
                         "--gtest_filter=count_break_votes.DISABLED_votes_of_a_fresh_process"});
        ASSERT_EQ(run.status, 0) << form << "\n" << run.out;
        votes.push_back(read_file(file));
    }
    EXPECT_EQ(votes[0], votes[1]);
    // 89 shots' votes, some of them neither 0 nor 10000.
    EXPECT_EQ(std::count(votes[0].begin(), votes[0].end(), '\n'), 89);
    bool some_in_between = false;
    std::istringstream lines(votes[0]);
    for (int v; lines >> v;) {
        some_in_between = some_in_between || (v > 0 && v < 10000);
    }
    EXPECT_TRUE(some_in_between) << votes[0];
}
