#include "shots/orb_features.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/softfloat.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

// The arithmetic here must be OpenCV's to the bit: single-precision products and sums rounded one
// by one, never fused (the build compiles this file with -ffp-contract=off).

namespace {

constexpr float harris_k = 0.04f;
constexpr int harris_block = 7;
constexpr int half_patch = orb_settings::patch_size / 2;
constexpr int test_points = 512;
// Pixels around each level in the pyramid buffer, as OpenCV lays it out. Only the blur reads
// outside a level, 3 pixels (OpenCV fills all 32 with the reflected level).
constexpr int pyramid_border = 32;
constexpr int blur_reach = 3;
// A row of the circular patch in 16-bit lanes: columns -15..16 around the centre.
constexpr int patch_row = 32;

// OpenCV's learned test pattern for 31-pixel patches (orb.cpp, BSD licence): x0, y0, x1, y1 of
// each of the 256 tests.
// clang-format off
const signed char test_pattern[test_points * 2] = {
    8, -3, 9, 5, 4, 2, 7, -12, -11, 9, -8, 2, 7, -12, 12, -13,
    2, -13, 2, 12, 1, -7, 1, 6, -2, -10, -2, -4, -13, -13, -11, -8,
    -13, -3, -12, -9, 10, 4, 11, 9, -13, -8, -8, -9, -11, 7, -9, 12,
    7, 7, 12, 6, -4, -5, -3, 0, -13, 2, -12, -3, -9, 0, -7, 5,
    12, -6, 12, -1, -3, 6, -2, 12, -6, -13, -4, -8, 11, -13, 12, -8,
    4, 7, 5, 1, 5, -3, 10, -3, 3, -7, 6, 12, -8, -7, -6, -2,
    -2, 11, -1, -10, -13, 12, -8, 10, -7, 3, -5, -3, -4, 2, -3, 7,
    -10, -12, -6, 11, 5, -12, 6, -7, 5, -6, 7, -1, 1, 0, 4, -5,
    9, 11, 11, -13, 4, 7, 4, 12, 2, -1, 4, 4, -4, -12, -2, 7,
    -8, -5, -7, -10, 4, 11, 9, 12, 0, -8, 1, -13, -13, -2, -8, 2,
    -3, -2, -2, 3, -6, 9, -4, -9, 8, 12, 10, 7, 0, 9, 1, 3,
    7, -5, 11, -10, -13, -6, -11, 0, 10, 7, 12, 1, -6, -3, -6, 12,
    10, -9, 12, -4, -13, 8, -8, -12, -13, 0, -8, -4, 3, 3, 7, 8,
    5, 7, 10, -7, -1, 7, 1, -12, 3, -10, 5, 6, 2, -4, 3, -10,
    -13, 0, -13, 5, -13, -7, -12, 12, -13, 3, -11, 8, -7, 12, -4, 7,
    6, -10, 12, 8, -9, -1, -7, -6, -2, -5, 0, 12, -12, 5, -7, 5,
    3, -10, 8, -13, -7, -7, -4, 5, -3, -2, -1, -7, 2, 9, 5, -11,
    -11, -13, -5, -13, -1, 6, 0, -1, 5, -3, 5, 2, -4, -13, -4, 12,
    -9, -6, -9, 6, -12, -10, -8, -4, 10, 2, 12, -3, 7, 12, 12, 12,
    -7, -13, -6, 5, -4, 9, -3, 4, 7, -1, 12, 2, -7, 6, -5, 1,
    -13, 11, -12, 5, -3, 7, -2, -6, 7, -8, 12, -7, -13, -7, -11, -12,
    1, -3, 12, 12, 2, -6, 3, 0, -4, 3, -2, -13, -1, -13, 1, 9,
    7, 1, 8, -6, 1, -1, 3, 12, 9, 1, 12, 6, -1, -9, -1, 3,
    -13, -13, -10, 5, 7, 7, 10, 12, 12, -5, 12, 9, 6, 3, 7, 11,
    5, -13, 6, 10, 2, -12, 2, 3, 3, 8, 4, -6, 2, 6, 12, -13,
    9, -12, 10, 3, -8, 4, -7, 9, -11, 12, -4, -6, 1, 12, 2, -8,
    6, -9, 7, -4, 2, 3, 3, -2, 6, 3, 11, 0, 3, -3, 8, -8,
    7, 8, 9, 3, -11, -5, -6, -4, -10, 11, -5, 10, -5, -8, -3, 12,
    -10, 5, -9, 0, 8, -1, 12, -6, 4, -6, 6, -11, -10, 12, -8, 7,
    4, -2, 6, 7, -2, 0, -2, 12, -5, -8, -5, 2, 7, -6, 10, 12,
    -9, -13, -8, -8, -5, -13, -5, -2, 8, -8, 9, -13, -9, -11, -9, 0,
    1, -8, 1, -2, 7, -4, 9, 1, -2, 1, -1, -4, 11, -6, 12, -11,
    -12, -9, -6, 4, 3, 7, 7, 12, 5, 5, 10, 8, 0, -4, 2, 8,
    -9, 12, -5, -13, 0, 7, 2, 12, -1, 2, 1, 7, 5, 11, 7, -9,
    3, 5, 6, -8, -13, -4, -8, 9, -5, 9, -3, -3, -4, -7, -3, -12,
    6, 5, 8, 0, -7, 6, -6, 12, -13, 6, -5, -2, 1, -10, 3, 10,
    4, 1, 8, -4, -2, -2, 2, -13, 2, -12, 12, 12, -2, -13, 0, -6,
    4, 1, 9, 3, -6, -10, -3, -5, -3, -13, -1, 1, 7, 5, 12, -11,
    4, -2, 5, -7, -13, 9, -9, -5, 7, 1, 8, 6, 7, -8, 7, 6,
    -7, -4, -7, 1, -8, 11, -7, -8, -13, 6, -12, -8, 2, 4, 3, 9,
    10, -5, 12, 3, -6, -5, -6, 7, 8, -3, 9, -8, 2, -12, 2, 8,
    -11, -2, -10, 3, -12, -13, -7, -9, -11, 0, -10, -5, 5, -3, 11, 8,
    -2, -13, -1, 12, -1, -8, 0, 9, -13, -11, -12, -5, -10, -2, -10, 11,
    -3, 9, -2, -13, 2, -3, 3, 2, -9, -13, -4, 0, -4, 6, -3, -10,
    -4, 12, -2, -7, -6, -11, -4, 9, 6, -3, 6, 11, -13, 11, -5, 5,
    11, 11, 12, 6, 7, -5, 12, -2, -1, 12, 0, 7, -4, -8, -3, -2,
    -7, 1, -6, 7, -13, -12, -8, -13, -7, -2, -6, -8, -8, 5, -6, -9,
    -5, -1, -4, 5, -13, 7, -8, 10, 1, 5, 5, -13, 1, 0, 10, -13,
    9, 12, 10, -1, 5, -8, 10, -9, -1, 11, 1, -13, -9, -3, -6, 2,
    -1, -10, 1, 12, -13, 1, -8, -10, 8, -11, 10, -6, 2, -13, 3, -6,
    7, -13, 12, -9, -10, -10, -5, -7, -10, -8, -8, -13, 4, -6, 8, 5,
    3, 12, 8, -13, -4, 2, -3, -3, 5, -13, 10, -12, 4, -13, 5, -1,
    -9, 9, -4, 3, 0, 3, 3, -9, -12, 1, -6, 1, 3, 2, 4, -8,
    -10, -10, -10, 9, 8, -13, 12, 12, -8, -12, -6, -5, 2, 2, 3, 7,
    10, 6, 11, -8, 6, 8, 8, -12, -7, 10, -6, 5, -3, -9, -3, 9,
    -1, -13, -1, 5, -3, -7, -3, 4, -8, -2, -8, 3, 4, 2, 12, 12,
    2, -5, 3, 11, 6, -9, 11, -13, 3, -1, 7, 12, 11, -1, 12, 4,
    -3, 0, -3, 6, 4, -11, 4, 12, 2, -4, 2, 1, -10, -6, -8, 1,
    -13, 7, -11, 1, -13, 12, -11, -13, 6, 0, 11, -13, 0, -1, 1, 4,
    -13, 3, -9, -2, -9, 8, -6, -3, -13, -6, -8, -2, 5, -9, 8, 10,
    2, 7, 3, -9, -1, -6, -1, -1, 9, 5, 11, -2, 11, -3, 12, -8,
    3, 0, 3, 5, -1, 4, 0, 10, 3, -6, 4, 5, -13, 0, -10, 5,
    5, 8, 12, 11, 8, 9, 9, -6, 7, -4, 8, -12, -10, 4, -10, 9,
    7, 3, 12, 4, 9, -7, 10, -2, 7, 0, 12, -2, -1, -6, 0, -11,
};
// clang-format on

// The source pixel and the two 8-bit fixed-point weights (summing to 256) of each output pixel
// along one side, as cv::resize's INTER_LINEAR_EXACT computes them: positions in double
// precision (its soft double is IEEE arithmetic), outputs beyond the first or last source pixel
// take that pixel alone.
void linear_exact_weights(int source_size, int size, std::vector<level_resize::tap>& taps) {
    const cv::softdouble scale =
        cv::softdouble::one() / cv::softdouble(static_cast<double>(size) / source_size);
    taps.assign(static_cast<std::size_t>(size), level_resize::tap{0, 256, 0});
    for (int i = 0; i < size; ++i) {
        const cv::softdouble position =
            scale * (cv::softdouble(i) + cv::softdouble(0.5)) - cv::softdouble(0.5);
        const int first = cvFloor(position);
        level_resize::tap& t = taps[static_cast<std::size_t>(i)];
        if (first < 0) {
            continue;  // the first source pixel
        }
        if (first >= source_size - 1) {
            t.source = source_size - 1;
            continue;
        }
        const cv::softdouble fraction = position - cv::softdouble(first);
        const int second = fraction.getSign() ? 0 : cvRound(fraction * cv::softdouble(256));
        t.source = first;
        t.first = static_cast<unsigned short>(256 - second);
        t.second = static_cast<unsigned short>(second);
    }
}

// Whether cv::resize(INTER_LINEAR_EXACT) of an 8-bit one-channel image takes its general
// bilinear path, which linear_exact_resize repeats; otherwise it copies, halves by area, or
// treats sources of one or two columns apart.
bool takes_general_path(cv::Size source, cv::Size size) {
    if (source == size || source.width <= 2 || source.height < 2) {
        return false;
    }
    const double scale_x = 1. / (static_cast<double>(size.width) / source.width);
    const double scale_y = 1. / (static_cast<double>(size.height) / source.height);
    const int iscale_x = cv::saturate_cast<int>(scale_x);
    const int iscale_y = cv::saturate_cast<int>(scale_y);
    const bool halves = std::abs(scale_x - iscale_x) < DBL_EPSILON &&
                        std::abs(scale_y - iscale_y) < DBL_EPSILON && iscale_x == 2 &&
                        iscale_y == 2;
    return !halves;
}

// cv::resize(source, resized, size, 0, 0, INTER_LINEAR_EXACT) with the weights made once. Its
// result is round((sum of the four weight products times pixels) / 65536) with no rounding in
// between, so the rows are blended first and the columns then, both on SIMD integers.
void linear_exact_resize(const cv::Mat& source,
                         cv::Mat& resized,
                         const level_resize& weights,
                         std::vector<unsigned short>& blended) {
    const int width = source.cols;
    blended.resize(static_cast<std::size_t>(width) + 1, 0);  // + 1: read with a zero weight
    unsigned short* pixels = blended.data();
    // Column sums are taken on signed 16-bit lanes: pixels - 32768, with the 256 * 32768 that
    // this takes off (the weights sum to 256) added back before rounding.
    const cv::v_uint16x8 to_signed = cv::v_setall_u16(0x8000);
    const cv::v_int32x4 offset_and_half = cv::v_setall_s32((256 << 15) + (1 << 15));
    for (int y = 0; y < resized.rows; ++y) {
        const level_resize::tap& row = weights.rows[static_cast<std::size_t>(y)];
        const uchar* top = source.ptr<uchar>(row.source);
        const uchar* bottom = source.ptr<uchar>(std::min(row.source + 1, source.rows - 1));
        const cv::v_uint16x8 top_weight = cv::v_setall_u16(row.first);
        const cv::v_uint16x8 bottom_weight = cv::v_setall_u16(row.second);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            cv::v_store(
                pixels + x,
                cv::v_add_wrap(cv::v_mul_wrap(cv::v_load_expand(top + x), top_weight),
                               cv::v_mul_wrap(cv::v_load_expand(bottom + x), bottom_weight)));
        }
        for (; x < width; ++x) {
            pixels[x] = static_cast<unsigned short>(top[x] * row.first + bottom[x] * row.second);
        }

        uchar* out = resized.ptr<uchar>(y);
        const int* sources = weights.column_sources.data();
        const short* column_weights = weights.column_weights.data();
        // The two neighbours of each output pixel as one 32-bit lane.
        auto pairs = [&](int i) {
            std::uint32_t p[4];
            for (int k = 0; k < 4; ++k) {
                std::memcpy(&p[k], pixels + sources[i + k], sizeof p[k]);
            }
            return cv::v_reinterpret_as_s16(
                cv::v_reinterpret_as_u16(cv::v_uint32x4(p[0], p[1], p[2], p[3])) ^ to_signed);
        };
        int i = 0;
        for (; i + 8 <= resized.cols; i += 8) {
            const cv::v_int32x4 low =
                cv::v_dotprod(pairs(i), cv::v_load(column_weights + 2 * i)) + offset_and_half;
            const cv::v_int32x4 high =
                cv::v_dotprod(pairs(i + 4), cv::v_load(column_weights + 2 * i + 8)) +
                offset_and_half;
            cv::v_pack_u_store(out + i, cv::v_pack(low >> 16, high >> 16));
        }
        for (; i < resized.cols; ++i) {
            const unsigned short* pixel = pixels + sources[i];
            out[i] = static_cast<uchar>(
                (pixel[0] * static_cast<unsigned>(column_weights[2 * i]) +
                 pixel[1] * static_cast<unsigned>(column_weights[2 * i + 1]) + (1u << 15)) >>
                16);
        }
    }
}

// The 16 pixels of FAST's circle of radius 3, in OpenCV's order (x, y): a run along this list
// is a run along the circle.
constexpr int fast_circle[16][2] = {{0, 3},  {1, 3},  {2, 2},  {3, 1},   {3, 0},   {3, -1},
                                    {2, -2}, {1, -3}, {0, -3}, {-1, -3}, {-2, -2}, {-3, -1},
                                    {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};
constexpr int fast_run = 9;  // FAST-9: nine contiguous circle pixels

// Which of sixteen neighbouring pixels of a row may be corners, one bit each: a run of nine
// covers two circle pixels a quarter turn apart, so two such pixels must both be darker or both
// brighter.
int fast_candidates(const uchar* centre, const int* circle) {
    const cv::v_uint8x16 threshold = cv::v_setall_u8(orb_settings::fast_threshold);
    const cv::v_uint8x16 value = cv::v_load(centre);
    const cv::v_uint8x16 high = value + threshold;  // saturated, as the comparisons are
    const cv::v_uint8x16 low = value - threshold;
    cv::v_uint8x16 brighter[4];
    cv::v_uint8x16 darker[4];
    for (int q = 0; q < 4; ++q) {
        const cv::v_uint8x16 pixel = cv::v_load(centre + circle[4 * q]);
        brighter[q] = pixel > high;
        darker[q] = pixel < low;
    }
    cv::v_uint8x16 possible = cv::v_setzero_u8();
    for (int q = 0; q < 4; ++q) {
        const int next = (q + 1) % 4;
        possible = possible | (brighter[q] & brighter[next]) | (darker[q] & darker[next]);
    }
    return cv::v_signmask(cv::v_reinterpret_as_s8(possible));
}

// The FAST score of eight neighbouring pixels of a row, 0 where a pixel is no corner. OpenCV's
// score (all its code paths give it): with d = centre - circle pixel, the larger of the best
// run's smallest d and minus the best run's largest d, less one; a corner is a pixel whose
// score reaches the threshold (nine contiguous circle pixels all darker or all brighter by
// more than it).
cv::v_int16x8 fast_scores(const uchar* centre, const int* circle) {
    const cv::v_int16x8 value = cv::v_reinterpret_as_s16(cv::v_load_expand(centre));
    cv::v_int16x8 d[16 + fast_run - 1];
    for (int k = 0; k < 16; ++k) {
        d[k] = value - cv::v_reinterpret_as_s16(cv::v_load_expand(centre + circle[k]));
    }
    for (int k = 16; k < 16 + fast_run - 1; ++k) {
        d[k] = d[k - 16];
    }
    // The smallest and largest d of each run of nine, by runs of two, four and eight.
    cv::v_int16x8 low[16 + fast_run - 2];
    cv::v_int16x8 high[16 + fast_run - 2];
    for (int k = 0; k < 16 + fast_run - 2; ++k) {
        low[k] = cv::v_min(d[k], d[k + 1]);
        high[k] = cv::v_max(d[k], d[k + 1]);
    }
    for (int k = 0; k < 16 + fast_run - 4; ++k) {
        low[k] = cv::v_min(low[k], low[k + 2]);
        high[k] = cv::v_max(high[k], high[k + 2]);
    }
    cv::v_int16x8 darker = cv::v_setall_s16(-1000);
    cv::v_int16x8 brighter = cv::v_setall_s16(1000);
    for (int k = 0; k < 16; ++k) {
        darker = cv::v_max(darker, cv::v_min(cv::v_min(low[k], low[k + 4]), d[k + 8]));
        brighter = cv::v_min(brighter, cv::v_max(cv::v_max(high[k], high[k + 4]), d[k + 8]));
    }
    const cv::v_int16x8 best = cv::v_max(darker, cv::v_setzero_s16() - brighter);
    return (best - cv::v_setall_s16(1)) & (best > cv::v_setall_s16(orb_settings::fast_threshold));
}

// cv::FAST(level, corners, threshold, true) followed by dropping the corners within
// edge_threshold of the border: the scores of the pixels from one pixel further in (for the
// non-maximum suppression), then the corners above their eight neighbours, row by row.
void fast_corners(const cv::Mat& level,
                  cv::Mat& scores,
                  std::vector<int>& circle,
                  std::vector<cv::KeyPoint>& corners) {
    constexpr int edge = orb_settings::edge_threshold;
    corners.clear();
    if (level.cols <= 2 * edge || level.rows <= 2 * edge) {
        return;
    }
    const int step = static_cast<int>(level.step);
    circle.resize(16);
    for (int k = 0; k < 16; ++k) {
        circle[static_cast<std::size_t>(k)] = fast_circle[k][0] + fast_circle[k][1] * step;
    }
    // Scores of columns and rows edge - 1 .. size - edge, sixteen columns at a time.
    const int first = edge - 1;
    const int columns = level.cols - 2 * first;
    const int rows = level.rows - 2 * first;
    scores.create(rows, cv::alignSize(columns, 16) + 16, CV_8U);  // whole vectors around
    for (int y = 0; y < rows; ++y) {
        const uchar* pixels = level.ptr<uchar>(y + first) + first;
        uchar* out = scores.ptr<uchar>(y);
        for (int x = 0; x < columns; x += 16) {
            const int candidates = fast_candidates(pixels + x, circle.data());
            const cv::v_int16x8 none = cv::v_setzero_s16();
            cv::v_store(
                out + x,
                cv::v_pack_u(
                    (candidates & 0xff) != 0 ? fast_scores(pixels + x, circle.data()) : none,
                    (candidates >> 8) != 0 ? fast_scores(pixels + x + 8, circle.data()) : none));
        }
    }
    for (int y = 1; y < rows - 1; ++y) {
        const uchar* above = scores.ptr<uchar>(y - 1);
        const uchar* row = scores.ptr<uchar>(y);
        const uchar* below = scores.ptr<uchar>(y + 1);
        for (int x = 1; x < columns - 1; x += 16) {
            const cv::v_uint8x16 s = cv::v_load(row + x);
            const cv::v_uint8x16 peak =
                (s > cv::v_load(row + x - 1)) & (s > cv::v_load(row + x + 1)) &
                (s > cv::v_load(above + x - 1)) & (s > cv::v_load(above + x)) &
                (s > cv::v_load(above + x + 1)) & (s > cv::v_load(below + x - 1)) &
                (s > cv::v_load(below + x)) & (s > cv::v_load(below + x + 1));
            unsigned mask = static_cast<unsigned>(cv::v_signmask(cv::v_reinterpret_as_s8(peak)));
            if (x + 16 > columns - 1) {
                mask &= (1u << (columns - 1 - x)) - 1;
            }
            for (; mask != 0; mask &= mask - 1) {
                const int i = x + __builtin_ctz(mask);
                corners.emplace_back(static_cast<float>(i + first), static_cast<float>(y + first),
                                     7.f, -1.f, static_cast<float>(row[i]));
            }
        }
    }
}

// The sums of Ix * Ix, Iy * Iy and Ix * Iy (Sobel derivatives) over the 7 x 7 block centred on
// the pixel, eight columns at a time with the eighth left out.
void harris_sums(const uchar* centre, int step, int& a, int& b, int& c) {
    constexpr int r = harris_block / 2;
    const uchar* top_left = centre - (r + 1) * step - r;
    cv::v_int16x8 left[harris_block + 2];
    cv::v_int16x8 middle[harris_block + 2];
    cv::v_int16x8 right[harris_block + 2];
    for (int i = 0; i < harris_block + 2; ++i) {
        const uchar* row = top_left + i * step;
        left[i] = cv::v_reinterpret_as_s16(cv::v_load_expand(row - 1));
        middle[i] = cv::v_reinterpret_as_s16(cv::v_load_expand(row));
        right[i] = cv::v_reinterpret_as_s16(cv::v_load_expand(row + 1));
    }
    const cv::v_int16x8 seven_columns(-1, -1, -1, -1, -1, -1, -1, 0);
    cv::v_int32x4 sum_a = cv::v_setzero_s32();
    cv::v_int32x4 sum_b = cv::v_setzero_s32();
    cv::v_int32x4 sum_c = cv::v_setzero_s32();
    for (int i = 1; i <= harris_block; ++i) {
        const cv::v_int16x8 ix = (((right[i] - left[i]) + (right[i] - left[i])) +
                                  (right[i - 1] - left[i - 1]) + (right[i + 1] - left[i + 1])) &
                                 seven_columns;
        const cv::v_int16x8 iy =
            (((middle[i + 1] - middle[i - 1]) + (middle[i + 1] - middle[i - 1])) +
             (left[i + 1] - left[i - 1]) + (right[i + 1] - right[i - 1])) &
            seven_columns;
        sum_a += cv::v_dotprod(ix, ix);
        sum_b += cv::v_dotprod(iy, iy);
        sum_c += cv::v_dotprod(ix, iy);
    }
    a = cv::v_reduce_sum(sum_a);
    b = cv::v_reduce_sum(sum_b);
    c = cv::v_reduce_sum(sum_c);
}

// The Harris response of each keypoint at its level, in OpenCV's float formula.
void harris_responses(const cv::Mat& pyramid,
                      const std::vector<cv::Rect>& layers,
                      std::vector<cv::KeyPoint>& keypoints) {
    const float scale = 1.f / ((1 << 2) * harris_block * 255.f);
    const float scale_sq_sq = scale * scale * scale * scale;
    const int step = static_cast<int>(pyramid.step);
    for (cv::KeyPoint& k : keypoints) {
        const cv::Rect& layer = layers[static_cast<std::size_t>(k.octave)];
        const uchar* centre =
            pyramid.ptr<uchar>(cvRound(k.pt.y) + layer.y) + cvRound(k.pt.x) + layer.x;
        int a = 0;
        int b = 0;
        int c = 0;
        harris_sums(centre, step, a, b, c);
        k.response = (static_cast<float>(a) * b - static_cast<float>(c) * c -
                      harris_k * (static_cast<float>(a) + b) * (static_cast<float>(a) + b)) *
                     scale_sq_sq;
    }
}

// The intensity centroid's angle of each keypoint over the circular patch, in degrees.
void centroid_angles(const cv::Mat& pyramid,
                     const std::vector<cv::Rect>& layers,
                     const std::vector<short>& weights,
                     const std::vector<short>& inside,
                     std::vector<cv::KeyPoint>& keypoints) {
    const int step = static_cast<int>(pyramid.step);
    for (cv::KeyPoint& k : keypoints) {
        const cv::Rect& layer = layers[static_cast<std::size_t>(k.octave)];
        const uchar* centre =
            pyramid.ptr<uchar>(cvRound(k.pt.y) + layer.y) + cvRound(k.pt.x) + layer.x;
        cv::v_int32x4 m_10 = cv::v_setzero_s32();
        cv::v_int32x4 m_01 = cv::v_setzero_s32();
        for (int part = 0; part < patch_row; part += 8) {
            const cv::v_int16x8 pixels =
                cv::v_reinterpret_as_s16(cv::v_load_expand(centre - half_patch + part));
            m_10 += cv::v_dotprod(pixels, cv::v_load(&weights[static_cast<std::size_t>(part)]));
        }
        for (int v = 1; v <= half_patch; ++v) {
            const short* row_weights = &weights[static_cast<std::size_t>(v * patch_row)];
            const short* row_inside = &inside[static_cast<std::size_t>(v * patch_row)];
            cv::v_int32x4 difference = cv::v_setzero_s32();
            for (int part = 0; part < patch_row; part += 8) {
                const uchar* column = centre - half_patch + part;
                const cv::v_int16x8 below =
                    cv::v_reinterpret_as_s16(cv::v_load_expand(column + v * step));
                const cv::v_int16x8 above =
                    cv::v_reinterpret_as_s16(cv::v_load_expand(column - v * step));
                m_10 += cv::v_dotprod(below + above, cv::v_load(row_weights + part));
                difference += cv::v_dotprod(below - above, cv::v_load(row_inside + part));
            }
            m_01 += difference * cv::v_setall_s32(v);
        }
        k.angle = cv::fastAtan2(static_cast<float>(cv::v_reduce_sum(m_01)),
                                static_cast<float>(cv::v_reduce_sum(m_10)));
    }
}

}  // namespace

orb_features::orb_features() {
    using s = orb_settings;
    // ORB keeps the scale factor as a double made from the float argument.
    const double scale_factor = static_cast<double>(s::pyramid_scale);
    for (int level = 0; level < s::pyramid_levels; ++level) {
        level_scale_.push_back(static_cast<float>(
            std::pow(scale_factor, static_cast<double>(level - s::first_level))));
    }

    const float factor = static_cast<float>(1.0 / scale_factor);
    float per_level = s::max_features * (1 - factor) /
                      (1 - static_cast<float>(std::pow(static_cast<double>(factor),
                                                       static_cast<double>(s::pyramid_levels))));
    int sum = 0;
    for (int level = 0; level < s::pyramid_levels - 1; ++level) {
        features_per_level_.push_back(cvRound(per_level));
        sum += features_per_level_.back();
        per_level *= factor;
    }
    features_per_level_.push_back(std::max(s::max_features - sum, 0));

    // The half-width of each row of the circular patch, made symmetric about the diagonal.
    std::vector<int> umax(half_patch + 2);
    const int vmax = cvFloor(half_patch * std::sqrt(2.f) / 2 + 1);
    const int vmin = cvCeil(half_patch * std::sqrt(2.f) / 2);
    for (int v = 0; v <= vmax; ++v) {
        umax[static_cast<std::size_t>(v)] =
            cvRound(std::sqrt(static_cast<double>(half_patch) * half_patch - v * v));
    }
    for (int v = half_patch, v0 = 0; v >= vmin; --v) {
        while (umax[static_cast<std::size_t>(v0)] == umax[static_cast<std::size_t>(v0) + 1]) {
            ++v0;
        }
        umax[static_cast<std::size_t>(v)] = v0;
        ++v0;
    }
    angle_weights_.assign((half_patch + 1) * patch_row, 0);
    angle_inside_.assign((half_patch + 1) * patch_row, 0);
    for (int v = 0; v <= half_patch; ++v) {
        const int d = v == 0 ? half_patch : umax[static_cast<std::size_t>(v)];
        for (int u = -d; u <= d; ++u) {
            const std::size_t lane = static_cast<std::size_t>(v * patch_row + u + half_patch);
            angle_weights_[lane] = static_cast<short>(u);
            angle_inside_[lane] = 1;
        }
    }

    for (int i = 0; i < test_points; ++i) {
        pattern_x_.push_back(test_pattern[2 * i]);
        pattern_y_.push_back(test_pattern[2 * i + 1]);
    }
    sample_offsets_.resize(test_points);
    for (int i = 0; i < test_points; ++i) {
        const float x = pattern_x_[static_cast<std::size_t>(i)];
        const float y = pattern_y_[static_cast<std::size_t>(i)];
        pattern_reach_ = std::max(pattern_reach_, cvCeil(std::sqrt(x * x + y * y)));
    }
    // The kernel cv::GaussianBlur makes for 7 x 7, sigma 2 on 8-bit images.
    blur_kernel_ = cv::getGaussianKernel(7, 2, CV_32F);
}

void orb_features::build_pyramid(const cv::Mat& grey) {
    const int levels = orb_settings::pyramid_levels;
    if (grey.size() != frame_size_) {
        frame_size_ = grey.size();
        layers_.assign(levels, cv::Rect());
        const float level0_inv_scale = 1.0f / level_scale_[0];
        const int level0_width = cvRound(grey.cols * level0_inv_scale);
        const int level0_height = cvRound(grey.rows * level0_inv_scale);
        cv::Size buffer(static_cast<int>(cv::alignSize(
                            static_cast<std::size_t>(level0_width + pyramid_border * 2), 16)),
                        0);
        int level_dy = level0_height + pyramid_border * 2;
        cv::Point level_ofs(0, 0);
        for (int level = 0; level < levels; ++level) {
            const float inv_scale = 1.0f / level_scale_[static_cast<std::size_t>(level)];
            const cv::Size size(cvRound(grey.cols * inv_scale), cvRound(grey.rows * inv_scale));
            const cv::Size whole(size.width + pyramid_border * 2, size.height + pyramid_border * 2);
            if (level_ofs.x + whole.width > buffer.width) {
                level_ofs = cv::Point(0, level_ofs.y + level_dy);
                level_dy = whole.height;
            }
            layers_[static_cast<std::size_t>(level)] =
                cv::Rect(level_ofs.x + pyramid_border, level_ofs.y + pyramid_border, size.width,
                         size.height);
            level_ofs.x += whole.width;
        }
        buffer.height = level_ofs.y + level_dy;
        pyramid_.create(buffer, CV_8U);
        blurred_.create(buffer, CV_8U);
        resizes_.assign(levels, level_resize());
        for (int level = orb_settings::first_level + 1; level < levels; ++level) {
            const cv::Size source = layers_[static_cast<std::size_t>(level - 1)].size();
            const cv::Size size = layers_[static_cast<std::size_t>(level)].size();
            level_resize& r = resizes_[static_cast<std::size_t>(level)];
            r.own = takes_general_path(source, size);
            if (r.own) {
                std::vector<level_resize::tap> columns;
                linear_exact_weights(source.width, size.width, columns);
                for (const level_resize::tap& t : columns) {
                    r.column_sources.push_back(t.source);
                    r.column_weights.push_back(static_cast<short>(t.first));
                    r.column_weights.push_back(static_cast<short>(t.second));
                }
                linear_exact_weights(source.height, size.height, r.rows);
            }
        }
    }

    cv::Mat previous = grey;
    for (int level = 0; level < levels; ++level) {
        const cv::Rect& layer = layers_[static_cast<std::size_t>(level)];
        cv::Mat whole =
            pyramid_(cv::Rect(layer.x - blur_reach, layer.y - blur_reach,
                              layer.width + blur_reach * 2, layer.height + blur_reach * 2));
        cv::Mat current = pyramid_(layer);
        if (level != orb_settings::first_level) {
            const level_resize& weights = resizes_[static_cast<std::size_t>(level)];
            if (weights.own) {
                linear_exact_resize(previous, current, weights, blended_);
            } else {
                cv::resize(previous, current, layer.size(), 0, 0, cv::INTER_LINEAR_EXACT);
            }
            cv::copyMakeBorder(current, whole, blur_reach, blur_reach, blur_reach, blur_reach,
                               cv::BORDER_REFLECT_101 + cv::BORDER_ISOLATED);
        } else {
            cv::copyMakeBorder(grey, whole, blur_reach, blur_reach, blur_reach, blur_reach,
                               cv::BORDER_REFLECT_101);
        }
        if (level > orb_settings::first_level) {
            previous = current;
        }
    }
}

void orb_features::find_keypoints(std::vector<cv::KeyPoint>& keypoints) {
    const int levels = orb_settings::pyramid_levels;
    candidates_.clear();
    level_counts_.assign(levels, 0);
    for (int level = 0; level < levels; ++level) {
        const std::size_t l = static_cast<std::size_t>(level);
        const cv::Rect& layer = layers_[l];
        fast_corners(pyramid_(layer), fast_scores_, fast_circle_, level_keypoints_);
        // More than needed: the Harris score then picks the best.
        cv::KeyPointsFilter::retainBest(level_keypoints_, 2 * features_per_level_[l]);
        level_counts_[l] = static_cast<int>(level_keypoints_.size());
        for (cv::KeyPoint& k : level_keypoints_) {
            k.octave = level;
            k.size = orb_settings::patch_size * level_scale_[l];
        }
        candidates_.insert(candidates_.end(), level_keypoints_.begin(), level_keypoints_.end());
    }
    keypoints.clear();
    if (candidates_.empty()) {
        return;
    }
    harris_responses(pyramid_, layers_, candidates_);
    auto first = candidates_.begin();
    for (int level = 0; level < levels; ++level) {
        const std::size_t l = static_cast<std::size_t>(level);
        level_keypoints_.assign(first, first + level_counts_[l]);
        first += level_counts_[l];
        cv::KeyPointsFilter::retainBest(level_keypoints_, features_per_level_[l]);
        keypoints.insert(keypoints.end(), level_keypoints_.begin(), level_keypoints_.end());
    }
    centroid_angles(pyramid_, layers_, angle_weights_, angle_inside_, keypoints);
    for (cv::KeyPoint& k : keypoints) {
        k.pt *= level_scale_[static_cast<std::size_t>(k.octave)];
    }
}

void orb_features::blur_sampled_rows(const std::vector<cv::KeyPoint>& keypoints) {
    // Rows further apart than this are blurred by separate calls.
    constexpr int gap_worth_a_call = 16;
    const int levels = orb_settings::pyramid_levels;
    for (int level = 0; level < levels; ++level) {
        const cv::Rect& layer = layers_[static_cast<std::size_t>(level)];
        const float scale = 1.f / level_scale_[static_cast<std::size_t>(level)];
        sampled_rows_.assign(static_cast<std::size_t>(layer.height), 0);
        for (const cv::KeyPoint& k : keypoints) {
            if (k.octave != level) {
                continue;
            }
            const int y = cvRound(k.pt.y * scale);
            const int first = std::max(y - pattern_reach_, 0);
            const int last = std::min(y + pattern_reach_, layer.height - 1);
            std::fill(sampled_rows_.begin() + first, sampled_rows_.begin() + last + 1, 1);
        }
        // cv::GaussianBlur (7 x 7, sigma 2) of a part of the buffer with its border pixels
        // around it is OpenCV's float separable filter. Each output pixel depends only on the
        // pixels around it and on the row width, so whole-width bands of rows blurred into a
        // second buffer are those rows of the blurred level.
        int row = 0;
        while (row < layer.height) {
            if (!sampled_rows_[static_cast<std::size_t>(row)]) {
                ++row;
                continue;
            }
            int end = row;
            int unsampled = 0;
            for (int r = row; r < layer.height && unsampled < gap_worth_a_call; ++r) {
                if (sampled_rows_[static_cast<std::size_t>(r)]) {
                    end = r + 1;
                    unsampled = 0;
                } else {
                    ++unsampled;
                }
            }
            const cv::Rect band(layer.x, layer.y + row, layer.width, end - row);
            cv::Mat blurred = blurred_(band);
            cv::sepFilter2D(pyramid_(band), blurred, CV_8U, blur_kernel_, blur_kernel_,
                            cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
            row = end;
        }
    }
}

void orb_features::compute_descriptors(const std::vector<cv::KeyPoint>& keypoints,
                                       cv::Mat& descriptors) {
    blur_sampled_rows(keypoints);
    descriptors.create(static_cast<int>(keypoints.size()), orb_settings::descriptor_bytes, CV_8U);
    const int step = static_cast<int>(blurred_.step);
    const cv::v_int32x4 row_step = cv::v_setall_s32(step);
    int* offsets = sample_offsets_.data();
    for (std::size_t j = 0; j < keypoints.size(); ++j) {
        const cv::KeyPoint& k = keypoints[j];
        const cv::Rect& layer = layers_[static_cast<std::size_t>(k.octave)];
        const float scale = 1.f / level_scale_[static_cast<std::size_t>(k.octave)];
        const float angle = k.angle * static_cast<float>(CV_PI / 180.f);
        const float a = static_cast<float>(std::cos(angle));
        const float b = static_cast<float>(std::sin(angle));
        const uchar* centre = blurred_.ptr<uchar>(cvRound(k.pt.y * scale) + layer.y) +
                              cvRound(k.pt.x * scale) + layer.x;
        // The rotated test points: x = px * a - py * b, y = px * b + py * a, each rounded to
        // the nearest pixel (ties to even, as cvRound).
        const cv::v_float32x4 va = cv::v_setall_f32(a);
        const cv::v_float32x4 vb = cv::v_setall_f32(b);
        for (int i = 0; i < test_points; i += 4) {
            const cv::v_float32x4 px = cv::v_load(&pattern_x_[static_cast<std::size_t>(i)]);
            const cv::v_float32x4 py = cv::v_load(&pattern_y_[static_cast<std::size_t>(i)]);
            const cv::v_int32x4 x = cv::v_round(px * va - py * vb);
            const cv::v_int32x4 y = cv::v_round(px * vb + py * va);
            cv::v_store(offsets + i, y * row_step + x);
        }
        uchar* row = descriptors.ptr<uchar>(static_cast<int>(j));
        for (int byte = 0; byte < orb_settings::descriptor_bytes; ++byte) {
            const int* test = offsets + byte * 16;
            int bits = 0;
            for (int bit = 0; bit < 8; ++bit) {
                bits |= (centre[test[2 * bit]] < centre[test[2 * bit + 1]]) << bit;
            }
            row[byte] = static_cast<uchar>(bits);
        }
    }
}

void orb_features::detect_and_compute(const cv::Mat& grey,
                                      std::vector<cv::KeyPoint>& keypoints,
                                      cv::Mat& descriptors) {
    CV_Assert(grey.type() == CV_8UC1);
    if (grey.empty()) {
        return;  // as cv::ORB: the lists are left as they were
    }
    build_pyramid(grey);
    find_keypoints(keypoints);
    if (keypoints.empty()) {
        descriptors.release();
        return;
    }
    compute_descriptors(keypoints, descriptors);
}
