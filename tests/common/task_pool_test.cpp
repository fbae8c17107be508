/*
 * Submits work to task_pool and reads the results through futures, then checks the niceness of
 * pool threads and the processor count of usable_cpus. Niceness and affinity belong to a single
 * thread on Linux, so the tests query them from the thread concerned. The affinity test narrows
 * the mask of the calling thread and restores it at the end.
 */
#include "common/task_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <vector>

TEST(task_pool, results_and_exceptions_reach_the_futures_whatever_the_size) {
    // A pool of size 0 must deliver the same values and exceptions as one with threads.
    for (const int threads : {0, 1, 4}) {
        task_pool pool(threads);
        std::vector<std::future<int>> results;
        for (int i = 0; i < 50; ++i) {
            results.push_back(pool.submit([i] {
                if (i == 7) {
                    throw std::runtime_error("seven");
                }
                return i * i;
            }));
        }
        for (int i = 0; i < 50; ++i) {
            if (i == 7) {
                // get throws the task's exception again in the waiting thread; the 49 other
                // results must be unaffected.
                EXPECT_THROW(results[7].get(), std::runtime_error) << threads;
            } else {
                EXPECT_EQ(results[static_cast<std::size_t>(i)].get(), i * i) << threads;
            }
        }
    }
}

TEST(task_pool, a_task_may_wait_for_one_submitted_before_it) {
    // Tasks start in submission order, so a chain of waits on earlier tasks always ends.
    for (const int threads : {0, 1, 3}) {
        task_pool pool(threads);
        std::vector<std::shared_future<int>> chain;
        for (int i = 0; i < 40; ++i) {
            // The first task gets an invalid future and returns 0. The others share their
            // predecessor's result, which needs shared_future because the chain keeps its own
            // copy.
            std::shared_future<int> before = i > 0 ? chain.back() : std::shared_future<int>();
            chain.push_back(
                pool.submit([before, i] { return before.valid() ? before.get() + i : 0; }).share());
        }
        // Task i adds i to the sum before it: 0 + 1 + ... + 39 = 780. On a single thread, a task
        // run ahead of its predecessor would wait for ever.
        EXPECT_EQ(chain.back().get(), 39 * 40 / 2) << threads;
    }
}

TEST(task_pool, threads_behind_the_decoder_run_at_a_lower_priority_than_the_rest) {
    const auto niceness_of_this_thread = [] {
        return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    };
    const int caller = niceness_of_this_thread();
    // Niceness ends at 19, so from there a pool thread could not be lowered and the strict
    // comparison below could not hold.
    if (caller >= 19) {
        GTEST_SKIP() << "already at the lowest priority";
    }
    task_pool normal(2);
    task_pool behind(2, pool_priority::behind_decoder);
    EXPECT_EQ(normal.submit(niceness_of_this_thread).get(), caller);
    const int lowered = behind.submit(niceness_of_this_thread).get();
    EXPECT_GT(lowered, caller);
    EXPECT_LE(lowered, 19);
    // The caller's own thread keeps its priority.
    EXPECT_EQ(niceness_of_this_thread(), caller);
}

TEST(usable_cpus, follows_the_affinity_mask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(usable_cpus(), CPU_COUNT(&saved));
    // One processor of the mask alone.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(usable_cpus(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}
