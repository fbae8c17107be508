#include "common/task_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

int usable_cpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0) {
        const unsigned online = std::thread::hardware_concurrency();
        return online > 0 ? static_cast<int>(online) : 1;
    }
    return std::max(1, CPU_COUNT(&cpus));
}

task_pool::task_pool(int threads) {
    try {
        threads_.reserve(static_cast<std::size_t>(std::max(threads, 0)));
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    } catch (const std::system_error&) {
        // Out of threads: the ones started do the work, or the caller's thread does.
    }
}

task_pool::~task_pool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    task_ready_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void task_pool::enqueue(std::function<void()> task) {
    if (threads_.empty()) {
        task();
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    task_ready_.notify_one();
}

void task_pool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            task_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // A packaged task keeps what it throws for its future.
        task();
    }
}
