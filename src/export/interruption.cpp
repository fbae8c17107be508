/*
 * Turns requests to stop into a flag that the rest of the program polls, so that cleanup runs in
 * ordinary code and not in a signal handler. The handler only stores the signal's number in
 * `caught`; the accessors read it, and the process finally ends by that same signal.
 */
#include "export/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void on_signal(int signal_number) { caught = signal_number; }

}  // namespace

void catch_interruptions() {
    struct sigaction action {};
    // No SA_RESTART is set, so a blocking call may return with EINTR when a signal arrives.
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
}

const volatile std::sig_atomic_t* interruption() { return &caught; }

bool interrupted() { return caught != 0; }

void end_by_interruption() {
    const int signal_number = caught != 0 ? static_cast<int>(caught) : SIGTERM;
    // The default action must be back before raise, or the handler would merely set the flag
    // again. Should raise return, the status follows the shell's convention: 130 for SIGINT, which
    // is 2.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);
}
