/*
 * Keeps the address of the caller's flag in an atomic, so a thread may poll it without a lock.
 */
#include "common/run_stop.h"

namespace {

std::atomic<const std::atomic<bool>*> stop_flag{nullptr};

}  // namespace

void set_stop_flag(const std::atomic<bool>* flag) { stop_flag.store(flag); }

void stop_if_requested() {
    const std::atomic<bool>* flag = stop_flag.load(std::memory_order_relaxed);
    if (flag != nullptr && flag->load(std::memory_order_relaxed)) {
        throw run_stopped();
    }
}
