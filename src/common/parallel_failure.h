// An exception may not leave an OpenMP region (it would end the process), so the region's work
// runs through one of these and the first failure is thrown again once the region is over.
#pragma once

#include <exception>
#include <mutex>

class parallel_failure {
   public:
    // Runs the work, keeping what it throws when it is the region's first failure.
    template <typename Work>
    void run(Work&& work) noexcept {
        try {
            work();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }

    // After the region: throws the first failure, if any.
    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

   private:
    std::mutex mutex_;
    std::exception_ptr failure_;
};
