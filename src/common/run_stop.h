// Stopping a run from outside, as a caller that runs the tool's steps in its own process does on
// an interrupt. The decode and analysis loops check the run's flag between frames, shots or
// scenes and end the run by throwing run_stopped, which leaves every result file as it was or
// complete: the files are written whole or not at all.
#pragma once

#include <atomic>
#include <stdexcept>

class run_stopped : public std::runtime_error {
   public:
    run_stopped() : std::runtime_error("stopped on request") {}
};

// The flag of the running run, set by its caller from any thread; nullptr (the default): nothing
// stops the run. Set between runs, not during one.
void set_stop_flag(const std::atomic<bool>* flag);

// Throws run_stopped once the run's flag is set. Costs a load or two otherwise.
void stop_if_requested();
