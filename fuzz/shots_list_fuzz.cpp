// read_shots_list on any text.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<shot_row> rows = read_shots_list(input_file(data, size));
    // Each row comes from a line of its own.
    const auto line_feeds = std::count(data, data + size, '\n');
    FUZZ_CHECK(rows.size() <= static_cast<std::size_t>(line_feeds) + 1);
    for (const shot_row& row : rows) {
        for (const float value : row) {
            check_frame_of(value);
        }
    }
    return 0;
}
