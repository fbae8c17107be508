/*
 * Feeds small number files to four readers and checks the rows they give, then checks how frame_of
 * turns a float into an int. Read_Txt_Matrix cuts the stream of numbers into rows of the given
 * width, whatever the line breaks, and counts the complete ones; Read_Matrix also counts a last
 * row that was cut short. read_shots_list goes line by line and keeps five numbers of each.
 * read_own_shots_list gives those rows only if the file still holds the bytes passed to it.
 */
#include "common/text_matrix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using table = std::vector<std::vector<float>>;

// Writes the text into a fresh file of the folder and returns its path.
std::string file_with(const temp_dir& dir, const std::string& text) {
    // The name is fixed, so a second call on the same folder would replace the first text; the
    // tests take a fresh folder for each text.
    const std::string path = dir.file("numbers.txt");
    write_file(path, text);
    return path;
}

}  // namespace

TEST(Read_Txt_Matrix, counts_complete_rows_and_stores_the_rest) {
    struct {
        const char* name;
        const char* text;
        int expected_rows;
        std::vector<float> expected_values;  // rows laid end to end, five per row
    } cases[] = {
        {"three lines of five",
         "1 40 10 19 28\n41 100 55 69 83\n101 120 105 110 115\n",
         3,
         {1, 40, 10, 19, 28, 41, 100, 55, 69, 83, 101, 120, 105, 110, 115}},
        {"eleven numbers", "1 2 3 4 5 6 7 8 9 10 11", 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"two lines of six",
         "1 40 10 19 28 0\n41 100 55 69 83 1\n",
         2,
         {1, 40, 10, 19, 28, 0, 41, 100, 55, 69, 83, 1}},
        {"decimals and tabs", "0.125\t-2 3e2\n4 5", 1, {0.125f, -2, 300, 4, 5}},
        {"a token that is no number ends the reading",
         "1 2 3 4 5 6 x 7 8 9",
         1,
         {1, 2, 3, 4, 5, 6}},
        {"empty file", "", 0, {}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        table rows;
        // The result counts complete rows, yet the numbers left over are stored as well: eleven
        // numbers give 2, and the eleventh stands at rows[2][0].
        EXPECT_EQ(Read_Txt_Matrix(file_with(dir, c.text).c_str(), rows, 5), c.expected_rows)
            << c.name;
        for (std::size_t i = 0; i < c.expected_values.size(); ++i) {
            // Number i belongs in row i / 5, column i % 5. The row may lie beyond the returned
            // count, so its existence is asserted before it is indexed.
            ASSERT_LT(i / 5, rows.size()) << c.name;
            EXPECT_EQ(rows[i / 5][i % 5], c.expected_values[i]) << c.name << " number " << i;
        }
    }
}

TEST(Read_Txt_Matrix, six_number_lines_shift_the_groups_of_five) {
    temp_dir dir;
    table rows;
    // A line end starts no new row here: twelve numbers in fives are 2 complete rows with 2
    // numbers over.
    ASSERT_EQ(
        Read_Txt_Matrix(file_with(dir, "1 40 10 19 28 0\n41 100 55 69 83 1\n").c_str(), rows, 5),
        2);
    // Row 1 begins with the sixth number of the file, and the last two form row 2.
    EXPECT_EQ(rows[1], (std::vector<float>{0, 41, 100, 55, 69}));
    EXPECT_EQ(rows[2][0], 83);
    EXPECT_EQ(rows[2][1], 1);
}

TEST(Read_Txt_Matrix, missing_file_gives_no_rows) {
    temp_dir dir;
    table rows;
    EXPECT_EQ(Read_Txt_Matrix(dir.file("absent.txt").c_str(), rows, 5), 0);
    EXPECT_TRUE(rows.empty());
}

TEST(Read_Matrix, counts_rows_and_keeps_their_first_two_numbers) {
    struct {
        const char* name;
        const char* text;
        int expected_rows;
        std::vector<float> expected_pairs;  // first two numbers of each row counted
    } cases[] = {
        {"four lines, no white space at the end",
         "1 100 10 20 30 40 50\n101 250 110 120 130 140 150\n251 400 260 270 280 0 0\n"
         "401 500 410 420 430 440 450",
         4,
         {1, 100, 101, 250, 251, 400, 401, 500}},
        {"one line", "1 400 10 20 30 0 0", 1, {1, 400}},
        {"a line feed after the last number starts no row",
         "1 100 2 3 4 5 6\n7 200 8 9 1 2 3\n",
         2,
         {1, 100, 7, 200}},
        {"a row cut short by the end still counts",
         "1 100 2 3 4 5 6\n7 200 8",
         2,
         {1, 100, 7, 200}},
        {"a token that is no number ends the reading", "1 100 2 3 4 5 6\nx 7 8", 1, {1, 100}},
        {"empty file", "", 0, {}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        table rows;
        // A row counts as soon as its first number is read: ten numbers at width 7 give 2,
        // although only 1 row is complete. White space at the end begins no row.
        EXPECT_EQ(Read_Matrix(file_with(dir, c.text).c_str(), rows, 7), c.expected_rows) << c.name;
        for (std::size_t i = 0; i < c.expected_pairs.size(); ++i) {
            ASSERT_LT(i / 2, rows.size()) << c.name;
            // Two expected numbers stand for each row, so i / 2 is the row and i % 2 the column;
            // the other five columns are not compared.
            EXPECT_EQ(rows[i / 2][i % 2], c.expected_pairs[i]) << c.name << " number " << i;
        }
    }
}

TEST(Read_Matrix, missing_file_ends_the_reading) {
    temp_dir dir;
    table rows;
    // The count alone is pinned; unlike the Read_Txt_Matrix test, this one leaves open what the
    // table holds afterwards.
    EXPECT_EQ(Read_Matrix(dir.file("absent.txt").c_str(), rows, 7), 0);
}

TEST(read_shots_list, takes_the_first_five_numbers_of_each_line) {
    // Files with five and with six numbers a line must both give these rows. The sixth number is
    // dropped with its line, so it cannot shift the next row as it does in Read_Txt_Matrix.
    const std::vector<shot_row> two_shots = {{1, 40, 10, 19, 28}, {41, 100, 55, 69, 83}};
    struct {
        const char* name;
        const char* text;
        std::vector<shot_row> expected;
    } cases[] = {
        {"five numbers a line", "1 40 10 19 28\n41 100 55 69 83\n", two_shots},
        {"six numbers a line", "1 40 10 19 28 0\n41 100 55 69 83 1\n", two_shots},
        {"no line feed at the end", "1 40 10 19 28\n41 100 55 69 83", two_shots},
        {"blank lines are skipped", "\n1 40 10 19 28\n  \t\n41 100 55 69 83\n\n", two_shots},
        {"carriage returns", "1 40 10 19 28\r\n41 100 55 69 83\r\n", two_shots},
        {"a short line ends the reading",
         "1 40 10 19 28\n41 100 55 69 83\n101 120 105\n7 8 9 10 11\n", two_shots},
        {"a line of text ends the reading", "1 40 10 19 28\n41 100 55 69 83\nend\n7 8 9 10 11\n",
         two_shots},
        {"a short first line gives nothing", "1 40\n41 100 55 69 83\n", {}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // Blank lines are passed over, but the first line with too few numbers stops the reading:
        // 7 8 9 10 11 is well formed and still left out when it follows such a line.
        EXPECT_EQ(read_shots_list(file_with(dir, c.text)), c.expected) << c.name;
    }
}

TEST(read_shots_list, reads_a_long_list_whole) {
    temp_dir dir;
    std::string text;
    for (int s = 0; s < 7000; ++s) {
        // Row s starts at 10 * s + 1 and its other numbers are fixed offsets from that, so a lost
        // or doubled row would shift the last one. For s = 6999 the first number is 69991.
        const int first = 10 * s + 1;
        text += std::to_string(first) + " " + std::to_string(first + 9) + " " +
                std::to_string(first + 2) + " " + std::to_string(first + 4) + " " +
                std::to_string(first + 6) + "\n";
    }
    const std::vector<shot_row> rows = read_shots_list(file_with(dir, text));
    ASSERT_EQ(rows.size(), 7000u);
    EXPECT_EQ(rows[6999], (shot_row{69991, 70000, 69993, 69995, 69997}));
}

TEST(read_shots_list, missing_file_gives_no_rows) {
    temp_dir dir;
    EXPECT_TRUE(read_shots_list(dir.file("absent.txt")).empty());
}

TEST(read_own_shots_list, takes_only_the_bytes_this_run_wrote) {
    // The sixth number of a line is part of the bytes compared, but not of the rows given back.
    const std::string written = "1 17 5 9 13 0\n18 40 23 28 33 0\n";
    // The outcome decides three checks at once: the returned bool, whether rows are filled or
    // empty, and which message appears on stderr.
    enum outcome { read, changed, missing };
    struct {
        const char* name;
        std::function<void(const std::string&)> make;
        outcome expected;
    } cases[] = {
        {"the same bytes", [&](const std::string& p) { write_file(p, written); }, read},
        {"one number changed",
         [&](const std::string& p) { write_file(p, "1 17 5 9 13 0\n18 40 23 29 33 0\n"); },
         changed},
        {"a line more",
         [&](const std::string& p) { write_file(p, written + "41 50 43 45 47 0\n"); }, changed},
        {"cut short", [&](const std::string& p) { write_file(p, written.substr(0, 14)); }, changed},
        {"empty", [](const std::string& p) { write_file(p, ""); }, changed},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, changed},
        // Refused at once rather than waited on.
        {"a named pipe", [](const std::string& p) { mkfifo(p.c_str(), 0666); }, changed},
        {"missing", [](const std::string&) {}, missing},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string path = dir.file("clip_shots.txt");
        // The text cut short keeps 14 characters, exactly the first line with its line feed. That
        // is a well-formed list of one row, so only the comparison with the written bytes can tell
        // that it changed.
        c.make(path);
        // One row is put in beforehand so that the failing cases show the vector being emptied;
        // otherwise a caller could take old rows for the file's.
        std::vector<shot_row> rows = {shot_row{}};
        testing::internal::CaptureStderr();
        // A plain open of a named pipe for reading blocks until a writer comes, and here none
        // does, so a reader that waited would hang the test at this call. The capture spans this
        // call alone, which lets err be compared whole.
        const bool done = read_own_shots_list(path, written, rows);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(done, c.expected == read) << c.name;
        if (c.expected == read) {
            EXPECT_EQ(rows, (std::vector<shot_row>{{1, 17, 5, 9, 13}, {18, 40, 23, 28, 33}}))
                << c.name;
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_TRUE(rows.empty()) << c.name;
            // Only the missing file is reported with the system's error text. The folder and the
            // pipe share the message for changed content, since something does stand at the path.
            EXPECT_EQ(err,
                      c.expected == missing
                          ? "vseg: cannot read " + path + ": No such file or directory\n"
                          : "vseg: " + path + ": the shots list changed after this run wrote it\n")
                << c.name;
        }
    }
}

TEST(frame_of, truncates_and_clamps) {
    struct {
        const char* name;
        float value;
        int expected;
    } cases[] = {
        {"whole number", 42.0f, 42},
        {"fraction", 42.9f, 42},
        {"negative fraction", -1.5f, -1},
        {"beyond the int range", 1e30f, INT_MAX},
        {"below the int range", -1e30f, INT_MIN},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        // Converting NaN or a float outside the int range is undefined in C++, so frame_of has to
        // settle those values itself: 1e30 becomes INT_MAX and NaN 0. Truncation goes towards
        // zero, so -1.5 gives -1, not -2.
        EXPECT_EQ(frame_of(c.value), c.expected) << c.name;
    }
}
