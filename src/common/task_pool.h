// A fixed set of threads taking tasks from one queue, first in first out, and the number of
// processors this process may run on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// The processors in this process's affinity mask (so `taskset` is honoured), in order; none when
// the mask cannot be read.
std::vector<int> usable_cpu_list();

// How many: at least 1, all the machine's when the mask cannot be read.
int usable_cpus();

// Hands back to the system what the threads of a finished stage freed: the allocator keeps it in
// those threads' arenas, where the next stage's threads, whose pictures differ in size, would
// mostly not reuse it, so a long run would hold the peaks of every stage at once.
void release_freed_memory();

// How a pool's threads share the processors with the process's other threads.
enum class pool_priority {
    normal,
    // Behind the others: for work fed by a decoder, whose threads set the pace of the whole
    // stage and should not wait for a processor while the pool has work queued.
    behind_decoder,
};

class task_pool {
   public:
    // Starts up to `threads` threads; with none started, submit runs each task at once.
    explicit task_pool(int threads, pool_priority priority = pool_priority::normal);
    task_pool(const task_pool&) = delete;
    task_pool& operator=(const task_pool&) = delete;
    // Runs the tasks still queued, then joins the threads.
    ~task_pool();

    int size() const { return static_cast<int>(threads_.size()); }

    // Queues `task`; its result, or what it threw, comes through the future. Tasks start in the
    // order they were submitted, so a task may wait for one submitted before it.
    template <typename Task>
    std::future<std::invoke_result_t<Task>> submit(Task task) {
        using result = std::invoke_result_t<Task>;
        auto packaged = std::make_shared<std::packaged_task<result()>>(std::move(task));
        std::future<result> future = packaged->get_future();
        enqueue([packaged] { (*packaged)(); });
        return future;
    }

   private:
    void enqueue(std::function<void()> task);
    void run(pool_priority priority);

    std::mutex mutex_;
    std::condition_variable task_ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
