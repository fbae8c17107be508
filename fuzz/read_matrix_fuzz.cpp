// Read_Matrix on any text. First byte: bits 0-2 give N (1..8); the rest is the file.
// Both readers take the same numbers in the same order until the first failed read, so
// Read_Txt_Matrix on the same file serves as a second opinion.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int width = width_of(data[0]);
    const std::string& path = input_file(data + 1, size - 1);
    std::vector<std::vector<float>> table;
    const int rows = Read_Matrix(path.c_str(), table, width);

    FUZZ_CHECK(rows >= 0);
    FUZZ_CHECK(table.size() == static_cast<std::size_t>(rows));
    for (const std::vector<float>& row : table) {
        FUZZ_CHECK(row.size() == 2);
        for (const float value : row) {
            check_frame_of(value);
        }
    }

    // Every row started is a row Read_Txt_Matrix stored, whole or in part, with the same first
    // numbers; a row of N == 1 keeps 0 in its second column.
    std::vector<std::vector<float>> all;
    Read_Txt_Matrix(path.c_str(), all, width);
    FUZZ_CHECK(all.size() == table.size());
    const std::size_t kept = std::min<std::size_t>(2, static_cast<std::size_t>(width));
    for (std::size_t r = 0; r < table.size(); ++r) {
        for (std::size_t c = 0; c < kept; ++c) {
            const float a = table[r][c];
            const float b = all[r][c];
            FUZZ_CHECK(a == b || (std::isnan(a) && std::isnan(b)));
        }
        if (kept < 2) {
            FUZZ_CHECK(table[r][1] == 0.0f);
        }
    }
    return 0;
}
