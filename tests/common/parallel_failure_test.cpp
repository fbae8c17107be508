/*
 * Throws inside OpenMP regions through one shared parallel_failure and checks that rethrow, called
 * once the region has joined, hands the exception over.
 */
#include "common/parallel_failure.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <new>
#include <stdexcept>

TEST(parallel_failure, the_first_failure_of_a_region_is_thrown_after_it) {
    parallel_failure failure;
    std::atomic<int> done{0};
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 64; ++i) {
        failure.run([&] {
            // An exception must not leave an OpenMP region, so run has to hold it. Iteration 7
            // throws before the increment, hence 63 of 64.
            if (i == 7) {
                throw std::bad_alloc();
            }
            ++done;
        });
    }
    // The other iterations ran to their end; what escaped comes out on the calling thread.
    EXPECT_EQ(done.load(), 63);
    EXPECT_THROW(failure.rethrow(), std::bad_alloc);
}

TEST(parallel_failure, a_region_without_failure_throws_nothing) {
    parallel_failure failure;
#pragma omp parallel num_threads(3)
    failure.run([] {});
    EXPECT_NO_THROW(failure.rethrow());
}
