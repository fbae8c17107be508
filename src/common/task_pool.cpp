#include "common/task_pool.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace {

// A niceness this much above the process's: the thread runs when a decoder thread does not need
// the processor, and still gets a share under any load.
constexpr int behind_decoder_niceness = 10;

// Linux gives every thread a niceness of its own; raising it needs no privilege. Should it fail,
// the thread keeps the process's priority, which changes only the pace.
void lower_this_thread() {
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) {
        setpriority(PRIO_PROCESS, thread, std::min(niceness + behind_decoder_niceness, 19));
    }
}

}  // namespace

std::vector<int> usable_cpu_list() {
    std::vector<int> list;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &cpus)) {
                list.push_back(cpu);
            }
        }
    }
    return list;
}

int usable_cpus() {
    const std::size_t usable = usable_cpu_list().size();
    if (usable == 0) {
        const unsigned online = std::thread::hardware_concurrency();
        return online > 0 ? static_cast<int>(online) : 1;
    }
    return static_cast<int>(usable);
}

void release_freed_memory() { malloc_trim(0); }

task_pool::task_pool(int threads, pool_priority priority) {
    try {
        threads_.reserve(static_cast<std::size_t>(std::max(threads, 0)));
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, priority] { run(priority); });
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

void task_pool::run(pool_priority priority) {
    if (priority == pool_priority::behind_decoder) {
        lower_this_thread();
    }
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
