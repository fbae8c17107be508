// Read_Txt_Matrix on any text. First byte: bits 0-2 give N (1..8); bit 3 starts the table with
// three rows, of 1..8 columns by bits 4-6, to fuzz the growth of rows that exist already.
// The rest is the file.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"

namespace {

constexpr float untouched = -7.25f;
constexpr std::size_t prefilled_rows = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t width = static_cast<std::size_t>(width_of(data[0]));
    const std::size_t old_rows = (data[0] & 8) != 0 ? prefilled_rows : 0;
    const std::size_t old_width = static_cast<std::size_t>(1 + ((data[0] >> 4) & 7));
    std::vector<std::vector<float>> table(old_rows, std::vector<float>(old_width, untouched));

    const int rows =
        Read_Txt_Matrix(input_file(data + 1, size - 1).c_str(), table, static_cast<int>(width));

    // Rows below the count are complete, at most one more is filled in part, none is dropped.
    FUZZ_CHECK(rows >= 0);
    const std::size_t complete = static_cast<std::size_t>(rows);
    FUZZ_CHECK(table.size() >= std::max(old_rows, complete));
    FUZZ_CHECK(table.size() <= std::max(old_rows, complete + 1));
    for (std::size_t r = 0; r < table.size(); ++r) {
        for (const float value : table[r]) {
            check_frame_of(value);
        }
        if (r >= old_rows) {
            FUZZ_CHECK(table[r].size() == width);
            continue;
        }
        const std::size_t grown = std::max(old_width, width);
        if (r < complete) {
            FUZZ_CHECK(table[r].size() == grown);
        } else if (r == complete) {
            FUZZ_CHECK(table[r].size() == grown || table[r].size() == old_width);
        } else {
            FUZZ_CHECK(table[r].size() == old_width);
        }
        // Nothing is stored past column N, nor past the row being filled.
        for (std::size_t c = 0; c < old_width; ++c) {
            if (c >= width || r > complete) {
                FUZZ_CHECK(table[r][c] == untouched);
            }
        }
    }
    return 0;
}
