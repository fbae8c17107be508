// Scene boundaries of one iteration of the scene vote.
#pragma once

#include <vector>

#include "scenes/scene_tables.h"

// A scene begins at shot s (1..N-1) when no link joins any shot before s to s or to any shot
// after it. link_matrix is N x N; only a cell holding exactly 1 is a link. Writes the shots at
// which a scene begins to break_list[0..B), ascending, and returns B (at most N - 1;
// break_list grows if it holds fewer).
int Compute_Breaks(const square_table<int>& link_matrix, int N, std::vector<int>& break_list);
