#include "scenes/Compute_Breaks.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr int scan_chunk = 32;  // cells tested together before one is looked at

bool any_link(const int* cells, int count) {
    int found = 0;
    for (int j = 0; j < count; ++j) {
        found |= cells[j] == 1 ? 1 : 0;
    }
    return found != 0;
}

// The smallest column holding a link, or n when none does.
int first_link(const int* row, int n) {
    for (int from = 0; from < n; from += scan_chunk) {
        const int count = std::min(scan_chunk, n - from);
        if (!any_link(row + from, count)) {
            continue;
        }
        for (int j = from;; ++j) {
            if (row[j] == 1) {
                return j;
            }
        }
    }
    return n;
}

// The largest column holding a link, or 0 when none does.
int last_link(const int* row, int n) {
    for (int end = n; end > 0; end -= scan_chunk) {
        const int from = std::max(0, end - scan_chunk);
        if (!any_link(row + from, end - from)) {
            continue;
        }
        for (int j = end - 1;; --j) {
            if (row[j] == 1) {
                return j;
            }
        }
    }
    return 0;
}

}  // namespace

int Compute_Breaks(const square_table<int>& link_matrix, int N, std::vector<int>& break_list) {
    const int n = std::max(0, std::min(N, link_matrix.size()));
    // farthest_reach[i]: the largest shot linked to any of the shots 0..i; one entry more than
    // shots, because each row hands its reach on to the next.
    std::vector<int> farthest_reach(static_cast<std::size_t>(n) + 1, 0);
    // nearest_reach[i]: the smallest shot linked to shot i, or n when none is.
    std::vector<int> nearest_reach(static_cast<std::size_t>(n), n);
    for (int i = 0; i < n; ++i) {
        const int* links = link_matrix.row(i);
        const int nearest = first_link(links, n);
        const int farthest_in_row = last_link(links, n);
        const int farthest = std::max(farthest_reach[static_cast<std::size_t>(i)], farthest_in_row);
        farthest_reach[static_cast<std::size_t>(i)] = farthest;
        farthest_reach[static_cast<std::size_t>(i) + 1] = farthest;
        nearest_reach[static_cast<std::size_t>(i)] = nearest;
    }

    int breaks = 0;
    for (int i = 0; i + 1 < n; ++i) {
        if (farthest_reach[static_cast<std::size_t>(i)] == i &&
            nearest_reach[static_cast<std::size_t>(i) + 1] == i + 1) {
            if (static_cast<std::size_t>(breaks) < break_list.size()) {
                break_list[static_cast<std::size_t>(breaks)] = i + 1;
            } else {
                break_list.push_back(i + 1);
            }
            ++breaks;
        }
    }
    return breaks;
}
