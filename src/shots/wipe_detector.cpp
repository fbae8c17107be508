#include "shots/wipe_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "shots/detector_frames.h"

namespace {

constexpr int diagonal_row_step = 3;
constexpr int mask_enlargement = 5;
constexpr int hough_votes = 200;
// A crossing point that moves by more than 2 and less than 20 diagonal samples per frame.
constexpr double slope_above = 0.05;
constexpr double slope_below = 0.5;

}  // namespace

float wipe::round(float x) { return static_cast<float>(std::floor(static_cast<double>(x) + 0.5)); }

cv::Mat time_deriv(const cv::Mat& slice, float& mean_out) {
    mean_out = 0;
    const int rows = slice.rows;
    const int columns = slice.cols;
    if (rows < 2 || columns < 1) {
        return cv::Mat::zeros(std::max(rows - 1, 0), std::max(columns, 0), CV_8UC1);
    }
    // D has one row less than the slice, and row r holds the change from slice row r - 1 to r:
    // the change into the last slice row is not kept, and row 0 (no row before it) is 0.
    cv::Mat deriv = cv::Mat::zeros(rows - 1, columns, CV_8UC1);
    long long sum = 0;
    for (int r = 1; r < rows - 1; ++r) {
        const unsigned char* above = slice.ptr<unsigned char>(r - 1);
        const unsigned char* here = slice.ptr<unsigned char>(r);
        unsigned char* out = deriv.ptr<unsigned char>(r);
        for (int q = 0; q < columns; ++q) {
            out[q] = static_cast<unsigned char>(std::abs(here[q] - above[q]));
            sum += out[q];
        }
    }
    // Over the slice's pixel count, not D's.
    mean_out = static_cast<float>(sum) / static_cast<float>(rows * columns);
    return deriv;
}

bool is_wipe_segment(const cv::Vec4i& segment) {
    const int dx = std::abs(segment[2] - segment[0]);
    if (dx == 0) {
        return false;
    }
    const float slope =
        static_cast<float>(std::abs(segment[3] - segment[1])) / static_cast<float>(dx);
    return slope > slope_above && slope < slope_below;
}

bool slice_shows_wipe(const cv::Mat& slice, int scaled_height) {
    float mean = 0;
    const cv::Mat deriv = time_deriv(slice, mean);
    const int count = static_cast<int>(deriv.total());
    if (count < 2) {
        return false;  // too few points for a line, and no spread to measure
    }
    // Summed in single precision in row-major order: the sum's rounding moves the threshold.
    float squares = 0;
    for (int r = 0; r < deriv.rows; ++r) {
        const unsigned char* d = deriv.ptr<unsigned char>(r);
        for (int q = 0; q < deriv.cols; ++q) {
            const float off = static_cast<float>(d[q]) - mean;
            squares += off * off;
        }
    }
    const float sigma = std::sqrt(squares / static_cast<float>(count - 1));
    const float threshold = 2 * sigma + mean;

    cv::Mat mask(deriv.size(), CV_8UC1);
    for (int r = 0; r < deriv.rows; ++r) {
        const unsigned char* d = deriv.ptr<unsigned char>(r);
        unsigned char* m = mask.ptr<unsigned char>(r);
        for (int q = 0; q < deriv.cols; ++q) {
            m[q] = static_cast<float>(d[q]) > threshold ? 255 : 0;
        }
    }
    // Bilinear enlargement blurs the streak's edges; every non-zero pixel is a point for the
    // line search, which widens the streak.
    cv::Mat enlarged;
    cv::resize(mask, enlarged, cv::Size(), mask_enlargement, mask_enlargement, cv::INTER_LINEAR);

    std::vector<cv::Vec4i> segments;
    cv::HoughLinesP(enlarged, segments, 1, CV_PI / 180, hough_votes,
                    /*minLineLength=*/(5 * scaled_height) / 9,
                    /*maxLineGap=*/(5 * scaled_height) / 30);
    for (const cv::Vec4i& segment : segments) {
        if (is_wipe_segment(segment)) {
            return true;
        }
    }
    return false;
}

namespace {

// The wipe test of a run of `length` frames, frame_at(j) giving the j-th as a detector frame
// (empty when there is none).
template <typename FrameAt>
bool wipe_in_run(const detector_geometry& g, int length, FrameAt frame_at) {
    if (length <= 0 || g.width <= 0 || g.height <= 0 || g.scaled_width <= 0) {
        return false;
    }
    const float aspect = static_cast<float>(g.width) / static_cast<float>(g.height);
    const int columns =
        static_cast<int>(wipe::round(static_cast<float>(g.scaled_height) / diagonal_row_step));
    if (columns <= 0) {
        return false;
    }
    cv::Mat slice = cv::Mat::zeros(length, columns, CV_8UC1);
    unsigned char* out = slice.ptr<unsigned char>(0);
    const int slice_pixels = length * columns;

    // The samples run on across slice rows: a frame that gives more samples than a row holds
    // pushes every later frame one column further on, and one that gives fewer leaves the next
    // frame starting in the same row.
    int written = 0;
    for (int j = 0; j < length && written < slice_pixels; ++j) {
        const cv::Mat grey = frame_at(j);
        if (grey.empty()) {
            continue;
        }
        const long long pixels = static_cast<long long>(grey.total());
        const unsigned char* level = grey.ptr<unsigned char>(0);
        // Rows and columns of the linear index counted with the truncated scaled width, which
        // can be one less than the frame's own.
        for (long long row = 0; row * g.scaled_width < pixels; row += diagonal_row_step) {
            const int column = static_cast<int>(static_cast<float>(row) * aspect);
            if (column >= g.scaled_width) {
                continue;
            }
            const long long k = row * g.scaled_width + column;
            if (k >= pixels) {
                break;
            }
            if (written < slice_pixels) {
                out[written] = level[k];
                ++written;
            }
        }
    }
    return slice_shows_wipe(slice, g.scaled_height);
}

}  // namespace

bool wipe_detector(frame_cache& frames, int first, int last) {
    return wipe_in_run(frames.geometry(), last - first,
                       [&](int j) { return frames.detector_frame(first + j); });
}
