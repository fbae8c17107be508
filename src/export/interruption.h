// SIGINT, SIGTERM and SIGHUP as requests to stop: the run stops its children, removes its
// temporaries and then ends by the same signal.
#pragma once

#include <csignal>

// Installs the handlers; call once, early.
void catch_interruptions();

// The signal that asked the run to stop; 0 while none has. A process runner watches it.
const volatile std::sig_atomic_t* interruption();
bool interrupted();

// Ends the process by the signal that interrupted it, as if uncaught.
[[noreturn]] void end_by_interruption();
