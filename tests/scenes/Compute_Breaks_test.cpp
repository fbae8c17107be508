/*
 * Checks Compute_Breaks on small hand-made link matrices. A break b is expected exactly when no
 * link joins a shot before b to shot b or a later one, so b runs from 1 to n - 1. The tests
 * compare both the returned count and the entries written to the break list.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "scenes/literal_vote.h"

namespace {

// A link matrix as the scene stage builds it: the diagonal and both cells of every link set to 1.
square_table<int> links_of(int n, const std::vector<std::pair<int, int>>& links) {
    square_table<int> matrix(n);
    for (int i = 0; i < n; ++i) {
        matrix(i, i) = 1;
    }
    for (const auto& [a, b] : links) {
        matrix(a, b) = 1;
        matrix(b, a) = 1;
    }
    return matrix;
}

}  // namespace

TEST(literal_vote_Compute_Breaks, a_scene_begins_where_no_link_crosses) {
    struct {
        const char* name;
        int n;
        std::vector<std::pair<int, int>> links;
        std::vector<int> expected;
    } cases[] = {
        {"no shots", 0, {}, {}},
        {"one shot", 1, {}, {}},
        {"no link", 5, {}, {1, 2, 3, 4}},
        {"one link spanning every shot", 6, {{0, 5}}, {}},
        {"two separate blocks", 6, {{0, 2}, {3, 5}}, {3}},
        {"two blocks sharing a shot", 6, {{0, 2}, {2, 4}}, {5}},
        {"a link in the middle", 6, {{2, 4}}, {1, 2, 5}},
    };
    for (const auto& c : cases) {
        // n shots have at most n - 1 breaks; the conditional keeps n = 0 from giving a negative
        // size.
        std::vector<int> break_list(static_cast<std::size_t>(c.n > 0 ? c.n - 1 : 0), -1);
        const int breaks = Compute_Breaks(links_of(c.n, c.links), c.n, break_list);
        ASSERT_EQ(breaks, static_cast<int>(c.expected.size())) << c.name;
        // Entries past the count are not part of the result, so they are cut off before the
        // comparison.
        break_list.resize(static_cast<std::size_t>(breaks));
        EXPECT_EQ(break_list, c.expected) << c.name;
    }
}

TEST(literal_vote_Compute_Breaks, only_a_cell_holding_one_is_a_link) {
    square_table<int> matrix = links_of(4, {});
    // If any nonzero cell counted, this pair would cross boundaries 1, 2 and 3 and leave no break.
    matrix(0, 3) = 2;
    matrix(3, 0) = 2;
    matrix(1, 2) = -1;
    std::vector<int> break_list(3);
    ASSERT_EQ(Compute_Breaks(matrix, 4, break_list), 3);
    EXPECT_EQ(break_list, (std::vector<int>{1, 2, 3}));
}

TEST(literal_vote_Compute_Breaks, long_rows_and_a_short_break_list) {
    // Rows longer than any scan step, links near both ends of a row.
    const int n = 100;
    // The links cross boundaries 1 to 40 and 42 to 98, leaving 41 and 99.
    const square_table<int> matrix = links_of(n, {{0, 40}, {41, 98}});
    std::vector<int> break_list;  // grows as breaks are found
    ASSERT_EQ(Compute_Breaks(matrix, n, break_list), 2);
    EXPECT_EQ(break_list, (std::vector<int>{41, 99}));
}
