// What the three fuzz targets share: the input as a file for readers that take a file name, and
// checks whose failure aborts, so that libFuzzer keeps the input that broke them.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text_matrix.h"

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// A memory file rewritten for each input: no disk traffic, and parallel jobs (-jobs, -fork)
// each have their own. Its /proc path opens it afresh at offset 0, as a reader opens a file.
inline const std::string& input_file(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("vseg_fuzz_input", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        std::perror("fuzz input file");
        std::abort();
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0) {
            std::perror("fuzz input file");
            std::abort();
        }
        written += static_cast<std::size_t>(n);
    }
    return path;
}

// frame_of as its header promises, worked out in double so as not to repeat its own code.
inline void check_frame_of(float value) {
    const int frame = frame_of(value);
    if (std::isnan(value)) {
        FUZZ_CHECK(frame == 0);
    } else if (value >= 2147483648.0f) {
        FUZZ_CHECK(frame == INT_MAX);
    } else if (value <= -2147483648.0f) {
        FUZZ_CHECK(frame == INT_MIN);
    } else {
        FUZZ_CHECK(static_cast<double>(frame) == std::trunc(static_cast<double>(value)));
    }
}

// The two matrix targets take N, 1..8, from the low three bits of the first byte.
inline int width_of(std::uint8_t selector) { return 1 + (selector & 7); }
