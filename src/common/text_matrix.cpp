#include "common/text_matrix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>

#include "common/console.h"

namespace {

constexpr int shot_columns = 5;

bool is_blank(const std::string& line) {
    for (const char c : line) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

void store(std::vector<std::vector<float>>& table,
           std::size_t row,
           std::size_t column,
           std::size_t width,
           float value) {
    if (table.size() <= row) {
        table.resize(row + 1);
    }
    if (table[row].size() < width) {
        table[row].resize(width, 0.0f);
    }
    table[row][column] = value;
}

std::vector<shot_row> shot_rows(std::istream& in) {
    std::vector<shot_row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (is_blank(line)) {
            continue;
        }
        std::istringstream numbers(line);
        numbers.imbue(std::locale::classic());
        shot_row row{};
        int read = 0;
        while (read < shot_columns && numbers >> row[static_cast<std::size_t>(read)]) {
            ++read;
        }
        if (read < shot_columns) {
            break;
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

int Read_Txt_Matrix(const char* file_name, std::vector<std::vector<float>>& table, int N) {
    if (N <= 0) {
        return 0;
    }
    std::ifstream in(file_name);
    in.imbue(std::locale::classic());
    const std::size_t width = static_cast<std::size_t>(N);
    std::size_t count = 0;
    float value = 0;
    while (in >> value) {
        store(table, count / width, count % width, width, value);
        ++count;
    }
    return static_cast<int>(count / width);
}

int Read_Matrix(const char* file_name, std::vector<std::vector<float>>& table, int N) {
    if (N <= 0) {
        return 0;
    }
    std::ifstream in(file_name);
    in.imbue(std::locale::classic());
    constexpr std::size_t kept_columns = 2;
    std::size_t rows = 0;
    bool reading = static_cast<bool>(in);
    // The end test comes before each row only: the file's last number runs into the end, so a
    // file that ends right after its last digit gives exactly its number of lines.
    while (reading && !in.eof()) {
        int numbers_read = 0;
        for (int i = 0; i < N; ++i) {
            float value = 0;
            if (!(in >> value)) {
                reading = false;
                break;
            }
            ++numbers_read;
            if (i < static_cast<int>(kept_columns)) {
                store(table, rows, static_cast<std::size_t>(i), kept_columns, value);
            }
        }
        if (numbers_read == 0) {
            break;  // white space after the last row, or nothing readable: no row
        }
        ++rows;
    }
    return static_cast<int>(rows);
}

std::vector<shot_row> read_shots_list(const std::string& file_name) {
    std::ifstream in(file_name);
    return shot_rows(in);
}

bool read_own_shots_list(const std::string& file_name,
                         const std::string& written,
                         std::vector<shot_row>& rows) {
    rows.clear();
    // Not blocking, so that a pipe put in the list's place is refused rather than waited on.
    const int fd = open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        print_error("cannot read " + file_name + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Compared piece by piece, so that whatever took the list's place is never held whole.
    std::vector<char> piece(1 << 16);
    std::size_t matched = 0;
    int error = 0;
    while (same) {
        const ssize_t got = read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(got);
        same = size <= written.size() - matched &&
               written.compare(matched, size, piece.data(), size) == 0;
        matched += size;
    }
    close(fd);
    if (error != 0) {
        print_error("cannot read " + file_name + ": " + std::strerror(error));
        return false;
    }
    if (!same || matched != written.size()) {
        print_error(file_name + ": the shots list changed after this run wrote it");
        return false;
    }
    std::istringstream text(written);
    rows = shot_rows(text);
    return true;
}

int frame_of(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Every float at or above 2^31 is out of range; the largest float below it converts exactly.
    if (value >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    if (value <= -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}
