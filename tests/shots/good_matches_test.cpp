/*
 * Compares two_nearest and count_good_matches with OpenCV's brute-force knnMatch, which serves as
 * the reference. The central helper expect_as_knn runs both on a query and a train set, checks the
 * two smallest distances of each query row and the number of good matches under two judges, and
 * returns those counts so that a test can add its own demands. The remaining helpers produce
 * descriptor sets: random rows, near copies, rows at an exact distance, and real ORB output. Seeds
 * are fixed, so a failure can be repeated.
 */
#include "shots/good_matches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

// The two judges in use: product and comparison in float; quotient in float compared in double,
// where 0/0 is NaN and so not good.
bool product_judge(float nearer, float other) { return nearer <= 0.8f * other; }

// For 4 and 5 the float quotient is about 0.800000012, above the double 0.8, so this judge says no
// where product_judge says yes.
bool quotient_judge(float nearer, float other) {
    return static_cast<double>(nearer / other) <= 0.8;
}

template <typename Judge>
int reference_count(const std::vector<std::vector<cv::DMatch>>& matches, Judge is_good) {
    int good = 0;
    for (const std::vector<cv::DMatch>& m : matches) {
        // A lone neighbour has no second distance to be judged against and is not counted, which
        // is what count_good_matches must do when the train set has one row.
        if (m.size() >= 2 && is_good(m[0].distance, m[1].distance)) {
            ++good;
        }
    }
    return good;
}

struct good_counts {
    int product;
    int quotient;
};

// Checks two_nearest and count_good_matches against knnMatch(k = 2) and returns the counts.
good_counts expect_as_knn(const cv::Mat& query, const cv::Mat& train, const std::string& what) {
    // Adds the description of the data set to any failure reported below, since many sets pass
    // through these same lines.
    SCOPED_TRACE(what);
    std::vector<nearest_two> fast;
    two_nearest(query, train, fast);
    const good_counts counts{count_good_matches(query, train, product_judge),
                             count_good_matches(query, train, quotient_judge)};
    if (query.empty() || train.empty()) {
        // knnMatch throws on a 0x0 train set; no neighbours at all is what it gives for 0x32.
        EXPECT_EQ(fast.size(), query.empty() ? 0u : static_cast<std::size_t>(query.rows));
        for (const nearest_two& n : fast) {
            EXPECT_EQ(n.first, -1);
            EXPECT_EQ(n.second, -1);
        }
        EXPECT_EQ(counts.product, 0);
        EXPECT_EQ(counts.quotient, 0);
        return counts;
    }
    std::vector<std::vector<cv::DMatch>> reference;
    cv::BFMatcher(cv::NORM_HAMMING, false).knnMatch(query, train, reference, 2);
    EXPECT_EQ(fast.size(), reference.size());
    // Stops at the shorter list, so a wrong number of rows is reported by the check above instead
    // of reading past an end.
    for (std::size_t i = 0; i < fast.size() && i < reference.size(); ++i) {
        const std::vector<cv::DMatch>& r = reference[i];
        EXPECT_EQ(r.size(), train.rows >= 2 ? 2u : 1u) << "query " << i;
        if (r.empty()) {
            continue;
        }
        EXPECT_EQ(static_cast<float>(fast[i].first), r[0].distance) << "query " << i;
        if (r.size() >= 2) {
            EXPECT_EQ(static_cast<float>(fast[i].second), r[1].distance) << "query " << i;
        } else {
            // With a single train row, -1 marks the missing second neighbour. No real distance is
            // negative, so it cannot be mistaken for one.
            EXPECT_EQ(fast[i].second, -1) << "query " << i;
        }
    }
    EXPECT_EQ(counts.product, reference_count(reference, product_judge));
    EXPECT_EQ(counts.quotient, reference_count(reference, quotient_judge));
    return counts;
}

cv::Mat random_descriptors(int rows, cv::RNG& rng) {
    if (rows == 0) {
        return cv::Mat();  // what ORB gives for no keypoints
    }
    cv::Mat m(rows, 32, CV_8U);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Bits are numbered across the row: bit 13 is bit 5 of byte 1, mask 32. XOR means that flipping
// the same bit twice restores it.
void flip_bit(cv::Mat& m, int row, int bit) {
    m.at<unsigned char>(row, bit / 8) ^= static_cast<unsigned char>(1u << (bit % 8));
}

// Train rows copied from random query rows with up to `max_flips` random bits flipped (a bit may
// flip twice), so distances are small, often equal, and rows repeat.
cv::Mat near_copies(const cv::Mat& query, int rows, int max_flips, cv::RNG& rng) {
    cv::Mat train(rows, query.cols, CV_8U);
    for (int r = 0; r < rows; ++r) {
        query.row(rng.uniform(0, query.rows)).copyTo(train.row(r));
        // The upper bound of uniform() is excluded, so the + 1 makes max_flips itself possible,
        // and 0 flips leave an exact copy.
        for (int flips = rng.uniform(0, max_flips + 1); flips > 0; --flips) {
            flip_bit(train, r, rng.uniform(0, query.cols * 8));
        }
    }
    return train;
}

// A copy of `base` with bits [from, from + count) flipped: at Hamming distance `count` from it.
cv::Mat at_distance(const cv::Mat& base, int from, int count) {
    // Copying a cv::Mat shares its pixels, so without clone() the flips would change the caller's
    // row and every later distance measured from it.
    cv::Mat row = base.clone();
    for (int b = from; b < from + count; ++b) {
        flip_bit(row, 0, b);
    }
    return row;
}

cv::Mat orb_descriptors(const cv::Mat& frame) {
    cv::Ptr<cv::ORB> orb = cv::ORB::create(400, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb->detectAndCompute(frame, cv::noArray(), keypoints, descriptors);
    return descriptors;
}

// Pairs each small size with each other one, so empty sets, a single neighbour and the first size
// with two neighbours occur on either side. One generator feeds all the sets, so reordering the
// sizes changes the data.
TEST(good_matches, random_sets_of_all_small_sizes_and_a_full_one) {
    cv::RNG rng(0xFFFFFFFF);
    const std::vector<int> sizes = {0, 1, 2, 3, 400};
    for (int query_rows : sizes) {
        for (int train_rows : sizes) {
            const cv::Mat query = random_descriptors(query_rows, rng);
            const cv::Mat train = random_descriptors(train_rows, rng);
            expect_as_knn(
                query, train,
                "random " + std::to_string(query_rows) + "x" + std::to_string(train_rows));
        }
    }
    // An empty set that still has ORB's width.
    expect_as_knn(random_descriptors(3, rng), cv::Mat(0, 32, CV_8U), "3x0 of width 32");
    expect_as_knn(cv::Mat(0, 32, CV_8U), random_descriptors(3, rng), "0 of width 32 x3");
}

// Equal distances are common here, and the checks compare distances, not row indices, so it does
// not matter which of two tied rows is chosen. The set with 733 train rows uses 311 queries, so
// the query count varies as well.
TEST(good_matches, near_copies_with_many_ties) {
    cv::RNG rng(12345);
    for (int train_rows : {2, 3, 5, 57, 400, 733}) {
        for (int max_flips : {0, 3, 12, 40}) {
            const cv::Mat query = random_descriptors(train_rows == 733 ? 311 : 400, rng);
            const cv::Mat train = near_copies(query, train_rows, max_flips, rng);
            const std::string what =
                "near copies " + std::to_string(train_rows) + " flips " + std::to_string(max_flips);
            const good_counts counts = expect_as_knn(query, train, what);
            if (train_rows >= 57 && max_flips > 0) {
                // Both judges have something to tell apart here.
                EXPECT_GT(counts.quotient, 0) << what;
                EXPECT_LT(counts.product, query.rows) << what;
            }
            expect_as_knn(train, query, what + ", swapped");
        }
    }
}

TEST(good_matches, ratio_exactly_at_the_boundary) {
    cv::RNG rng(7);
    const cv::Mat q = random_descriptors(1, rng);
    const cv::Mat far = at_distance(q, 0, 256);  // every bit differs: the largest distance
    struct boundary_case {
        int nearer;
        int other;
        int product_good;   // 0.8f * other rounds to nearer in float
        int quotient_good;  // nearer / other rounds to 0.8f, just above the double 0.8
    };
    const std::vector<boundary_case> cases = {
        {4, 5, 1, 0},     {8, 10, 1, 0},    {12, 15, 1, 0},   {16, 20, 1, 0},  // ratio 4/5
        {0, 0, 1, 0},  // duplicates: 0/0 is NaN
        {3, 3, 0, 0},     {0, 1, 1, 1},     {5, 6, 0, 0},     {3, 4, 1, 1},  // ties and either side
        {128, 160, 1, 0}, {200, 250, 1, 0}, {204, 255, 1, 0},
    };
    for (const boundary_case& c : cases) {
        const std::string what = std::to_string(c.nearer) + " and " + std::to_string(c.other);
        // The two rows, in both orders and among far ones, flip disjoint bits where they can.
        const cv::Mat nearer = at_distance(q, 0, c.nearer);
        const cv::Mat other = at_distance(q, 256 - c.other, c.other);
        for (bool nearer_first : {true, false}) {
            cv::Mat train;
            // The far rows differ from q in all 256 bits, so they cannot displace the two chosen
            // rows. Trying both orders covers a nearest row that appears after the second nearest
            // as well as before it.
            cv::vconcat(std::vector<cv::Mat>{far, nearer_first ? nearer : other, far,
                                             nearer_first ? other : nearer, far},
                        train);
            const good_counts counts = expect_as_knn(q, train, what);
            EXPECT_EQ(counts.product, c.product_good) << what;
            EXPECT_EQ(counts.quotient, c.quotient_good) << what;
        }
    }
}

// The second frame is the first moved 6 pixels right and 4 down, so many descriptors should find a
// clear partner. The minimum of 200 rows keeps the comparison from passing on nearly empty sets,
// and the type and width checks confirm the 32-byte rows.
TEST(good_matches, orb_descriptors_of_textured_frames) {
    cv::RNG rng(0xFFFFFFFF);
    cv::Mat noise(240, 320, CV_8U);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat frame;
    cv::GaussianBlur(noise, frame, cv::Size(5, 5), 1.5);
    for (int k = 0; k < 25; ++k) {
        cv::rectangle(frame, cv::Rect(rng.uniform(0, 300), rng.uniform(0, 220), 20, 14),
                      cv::Scalar(rng.uniform(0, 256)), cv::FILLED);
    }
    cv::Mat shifted;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 6, 0, 1, 4);
    cv::warpAffine(frame, shifted, shift, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::Mat other(240, 320, CV_8U);
    rng.fill(other, cv::RNG::UNIFORM, 0, 256);

    const cv::Mat d_frame = orb_descriptors(frame);
    const cv::Mat d_shifted = orb_descriptors(shifted);
    const cv::Mat d_other = orb_descriptors(other);
    ASSERT_GE(d_frame.rows, 200);
    ASSERT_GE(d_shifted.rows, 200);
    ASSERT_GE(d_other.rows, 200);
    ASSERT_EQ(d_frame.type(), CV_8U);
    ASSERT_EQ(d_frame.cols, 32);

    const good_counts alike = expect_as_knn(d_frame, d_shifted, "shifted copy");
    EXPECT_GT(alike.product, d_frame.rows / 4);
    expect_as_knn(d_shifted, d_frame, "shifted copy, swapped");
    expect_as_knn(d_frame, d_other, "unrelated frame");
    // Every query finds itself at distance 0, so the second distance alone reveals a mistake in
    // keeping the runner-up.
    expect_as_knn(d_frame, d_frame, "itself");
    expect_as_knn(d_frame, d_shifted.rowRange(0, 1), "one train row");
}

// The regions have gaps between their rows and start off an 8-byte boundary: the query begins 6 *
// 45 + 5 = 275 bytes into its matrix, the train set 41 + 3 = 44 bytes into its own. Code that
// assumes packed rows or aligned words would read wrong bytes here. The asserts keep the test from
// losing this property unnoticed.
TEST(good_matches, rows_of_a_larger_matrix) {
    cv::RNG rng(99);
    cv::Mat big_query(300, 45, CV_8U);
    cv::Mat big_train(350, 41, CV_8U);
    rng.fill(big_query, cv::RNG::UNIFORM, 0, 256);
    rng.fill(big_train, cv::RNG::UNIFORM, 0, 256);
    // Near copies in the train block so the counts are not all zero.
    const cv::Mat copies = near_copies(big_query.colRange(5, 37), 200, 20, rng);
    copies.copyTo(big_train(cv::Rect(3, 100, 32, 200)));

    const cv::Mat query = big_query(cv::Rect(5, 6, 32, 280));
    const cv::Mat train = big_train(cv::Rect(3, 1, 32, 349));
    ASSERT_FALSE(query.isContinuous());
    ASSERT_FALSE(train.isContinuous());
    ASSERT_NE(reinterpret_cast<std::uintptr_t>(query.data) % 8, 0u);
    ASSERT_NE(reinterpret_cast<std::uintptr_t>(train.data) % 8, 0u);
    const good_counts counts = expect_as_knn(query, train, "regions of interest");
    EXPECT_GT(counts.quotient, 0);
    expect_as_knn(train, query, "regions of interest, swapped");
}

// Widths other than 32 bytes must still give knnMatch's distances, so they include a single byte,
// one byte either side of 32, and its double.
TEST(good_matches, other_shapes_are_left_to_the_matcher) {
    cv::RNG rng(5);
    for (int cols : {1, 16, 31, 33, 64}) {
        cv::Mat query(50, cols, CV_8U);
        rng.fill(query, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat train = near_copies(query, 70, cols / 4, rng);
        expect_as_knn(query, train, "width " + std::to_string(cols));
    }
    // Shapes knnMatch refuses are refused the same way.
    std::vector<nearest_two> out;
    const cv::Mat floats(5, 32, CV_32F, cv::Scalar(1));
    EXPECT_THROW(two_nearest(floats, floats, out), cv::Exception);
    const cv::Mat wide(5, 64, CV_8U, cv::Scalar(1));
    const cv::Mat narrow(5, 32, CV_8U, cv::Scalar(1));
    EXPECT_THROW(two_nearest(narrow, wide, out), cv::Exception);
    // Eight columns of four channels also make 32 bytes per row, so a test of the byte width alone
    // would let this matrix through; the type has to be checked too.
    const cv::Mat four_channels(5, 8, CV_8UC4, cv::Scalar(1));
    EXPECT_THROW(two_nearest(four_channels, four_channels, out), cv::Exception);
}

}  // namespace
