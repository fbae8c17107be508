// Pair records filled with a value no step writes, so a test can tell which ones a step wrote.
#pragma once

#include <cstddef>
#include <vector>

#include "shots/shot_records.h"

constexpr float untouched = -7.0f;

inline std::vector<frame_similarity> untouched_records(int count) {
    return std::vector<frame_similarity>(
        static_cast<std::size_t>(count),
        frame_similarity{untouched, untouched, untouched, untouched, untouched});
}
