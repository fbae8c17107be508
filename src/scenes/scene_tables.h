// Work tables of the scene stage. The driver sizes them once from the shots list it read and
// every step addresses them by 0-based shot index.
#pragma once

#include <cstddef>
#include <vector>

// An n x n table of numbers, row-major, addressed (row, column).
template <typename T>
class square_table {
   public:
    explicit square_table(int n = 0)
        : n_(n > 0 ? n : 0), cells_(static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_)) {}

    int size() const { return n_; }

    T& operator()(int row, int column) { return cells_[index(row, column)]; }
    const T& operator()(int row, int column) const { return cells_[index(row, column)]; }

    T* row(int r) { return cells_.data() + index(r, 0); }
    const T* row(int r) const { return cells_.data() + index(r, 0); }

    void fill(T value) { cells_.assign(cells_.size(), value); }

   private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(n_) +
               static_cast<std::size_t>(column);
    }

    int n_;
    std::vector<T> cells_;
};

struct shot_link {  // two shots found alike in one iteration; every shot between them is linked
    int earlier;    // 0-based shot index
    int later;      // 0-based shot index, greater than earlier
};
