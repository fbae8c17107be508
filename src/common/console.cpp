/*
 * Sends a run's status, failure and progress output to the standard streams or to a caller's
 * listeners, and keeps the first error met while writing status lines. One process-wide line_state
 * carries the progress: a progress_stage resets it when built, advance counts into it from any
 * thread, and the destructor takes the line away. Drawing and reporting happen under its mutex,
 * while the counter and the next draw time are atomics that workers touch without waiting. The
 * enabled flag and the listener are also read outside the mutex, so they must not change while a
 * stage runs.
 */
#include "common/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <utility>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto redraw_interval = std::chrono::milliseconds(250);
constexpr double rate_after_seconds = 1.0;  // a rate over less time says little
constexpr int default_width = 80;
// Back to the first column, then the terminal sequence that erases to the end of the line.
constexpr char clear_line[] = "\r\033[K";

bool wanted() {
    const char* setting = std::getenv("VSEG_PROGRESS");
    if (setting != nullptr && std::strcmp(setting, "0") == 0) {
        return false;
    }
    if (setting != nullptr && std::strcmp(setting, "1") == 0) {
        return true;
    }
    // Unset, or set to anything but "0" or "1", the variable leaves the choice to the terminal
    // test.
    return isatty(STDERR_FILENO) == 1;
}

int terminal_width() {
    winsize size{};
    // Zero columns count as unknown: less the column held back, they would give a negative width,
    // which switches off the cut in progress_text.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return default_width;
}

void write_stderr(const std::string& text) {
    // What the terminal does not take is not worth a failure.
    const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    static_cast<void>(ignored);
}

}  // namespace

std::string clock_text(double seconds) {
    // Rounding before the split keeps the seconds below 60: 59.5 becomes 60 and reads "1:00", and
    // 3725 reads "1:02:05".
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

namespace {

struct line_state {
    bool enabled = wanted();
    std::function<void(const char*, long long, long long)> listener;
    std::mutex drawing;  // held while the line is written or taken away
    bool shown = false;
    std::string name;
    std::string unit;
    long long total = 0;
    std::atomic<long long> done{0};
    clock_type::time_point start;
    // Steady clock ticks before which advance draws nothing, atomic so that the test needs no
    // lock.
    std::atomic<clock_type::rep> next_draw{0};

    void draw_locked(clock_type::time_point now) {
        next_draw = (now + redraw_interval).time_since_epoch().count();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Keeping off the last column stops terminals from wrapping the line.
        write_stderr("\r" +
                     progress_text(name, std::min(done.load(), total), total, unit, elapsed,
                                   terminal_width() - 1) +
                     "\033[K");
        shown = true;
    }

    // Runs with `drawing` held, so a listener that starts a stage or calls route_progress would
    // lock the mutex against itself. The count is capped, as advance may pass the total.
    void report(long long reached) const {
        listener(name.c_str(), std::min(reached, total), total);
    }

    void clear_locked() {
        // Listener stages and route_progress come here with nothing drawn; the flag then keeps
        // escape bytes out of a redirected standard error.
        if (shown) {
            write_stderr(clear_line);
            shown = false;
        }
    }
};

line_state& line() {
    // Built on first use, which is when the environment and the terminal are first asked.
    static line_state state;
    return state;
}

}  // namespace

bool progress_wanted() { return wanted(); }

int progress_width() { return terminal_width(); }

std::string progress_text(const std::string& name,
                          long long done,
                          long long total,
                          const std::string& unit,
                          double elapsed_seconds,
                          int width) {
    // An empty stage counts as complete. The division rounds down, so 199 of 200 gives 99 and 100
    // appears only when all is done.
    const long long percent = total > 0 ? done * 100 / total : 100;
    std::string text = std::string(program_name()) + ": " + name + " " + std::to_string(percent) +
                       "% " + std::to_string(done) + "/" + std::to_string(total) + " " + unit;
    // A count of zero would make the rate zero and the time left a division by it. With 50 of 200
    // done after 10 seconds the text gains ", 5/s, 0:30 left".
    if (elapsed_seconds >= rate_after_seconds && done > 0) {
        const double rate = static_cast<double>(done) / elapsed_seconds;
        char figures[64];
        std::snprintf(figures, sizeof figures, ", %.0f/s", rate);
        text += figures;
        if (done < total) {
            text += ", " + clock_text(static_cast<double>(total - done) / rate) + " left";
        }
    }
    if (width > 0 && static_cast<int>(text.size()) > width) {
        text.resize(static_cast<std::size_t>(width));
    }
    return text;
}

progress_stage::progress_stage(const char* name, long long total, const char* unit) {
    line_state& state = line();
    if (!state.enabled && !state.listener) {
        return;
    }
    const std::lock_guard<std::mutex> lock(state.drawing);
    state.name = name;
    state.unit = unit;
    state.total = total;
    state.done = 0;
    state.start = clock_type::now();
    if (state.listener) {
        // The start is reported at once, so the first timed report is due one interval later.
        state.next_draw = (state.start + redraw_interval).time_since_epoch().count();
        state.report(0);
        return;
    }
    state.draw_locked(state.start);
}

progress_stage::~progress_stage() {
    line_state& state = line();
    if (!state.enabled && !state.listener) {
        return;
    }
    const std::lock_guard<std::mutex> lock(state.drawing);
    if (state.listener) {
        // Not held back by the interval, so the listener gets the final count even when the last
        // advance returned early.
        state.report(state.done.load());
    }
    state.clear_locked();
    state.total = 0;
}

void progress_stage::advance(long long count) {
    line_state& state = line();
    if (!state.enabled && !state.listener) {
        return;
    }
    // Counted before any early return, so a skipped draw loses nothing; the next one shows the
    // full count.
    state.done.fetch_add(count, std::memory_order_relaxed);
    const clock_type::time_point now = clock_type::now();
    if (now.time_since_epoch().count() < state.next_draw.load(std::memory_order_relaxed)) {
        return;
    }
    // One thread draws; the others go on with their work.
    std::unique_lock<std::mutex> lock(state.drawing, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    if (state.listener) {
        state.next_draw = (now + redraw_interval).time_since_epoch().count();
        state.report(state.done.load());
    } else {
        state.draw_locked(now);
    }
}

void route_progress(progress_route route) {
    line_state& state = line();
    const std::lock_guard<std::mutex> lock(state.drawing);
    // The old line goes first, since after the switch nothing may be left to erase it.
    state.clear_locked();
    state.listener = std::move(route.listener);
    // Tests the stored listener because the one in `route` has been moved from. A listener wins
    // even over a route that asks for the line.
    state.enabled = !state.listener && route.line.value_or(wanted());
}

void interrupt_progress() {
    line_state& state = line();
    if (!state.enabled) {
        return;
    }
    const std::lock_guard<std::mutex> lock(state.drawing);
    state.clear_locked();
}

namespace {

int first_error = 0;
const char* name_of_program = "vseg";
// Read without a lock, so replace it only while no other thread prints.
console_listener listener;

}  // namespace

void print_status(const char* line) {
    if (listener.status) {
        listener.status(line);
        return;
    }
    interrupt_progress();
    // Cleared so that an older error is not taken for this one; EIO stands in when the stream
    // fails without setting errno.
    errno = 0;
    std::cout << line << std::endl;
    if (!std::cout && first_error == 0) {
        first_error = errno != 0 ? errno : EIO;
    }
}

int status_output_error() {
    if (first_error == 0) {
        errno = 0;
        // Catches text still buffered in the stream; once an error is kept, no flush is tried and
        // the first cause stays.
        if (!std::cout.flush() && first_error == 0) {
            first_error = errno != 0 ? errno : EIO;
        }
    }
    return first_error;
}

void print_error(const std::string& message, failure_kind kind) {
    if (listener.failure) {
        // The listener gets the message unescaped; only the stream's copy passes through one_line.
        listener.failure(kind, message);
        return;
    }
    interrupt_progress();
    std::cerr << name_of_program << ": " << one_line(message) << std::endl;
}

std::string one_line(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string line;
    line.reserve(text.size());
    const auto escape_byte = [&](unsigned char byte) {
        line += "\\x";
        line += hex[byte >> 4];
        line += hex[byte & 0xf];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Zero after the last byte lies outside the range tested below, so a final 0xc2 passes
        // unchanged.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Doubled so that a backslash followed by "n" in a name stays distinct from an escaped
        // line feed.
        if (byte == '\\') {
            line += "\\\\";
        } else if (byte == '\t') {
            line += "\\t";
        } else if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            escape_byte(byte);
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            // U+0080..U+009F: a terminal may take them as commands.
            escape_byte(byte);
            escape_byte(next);
            // The second byte is already written as an escape; without the skip it would be
            // handled again.
            ++i;
        } else {
            line += static_cast<char>(byte);
        }
    }
    return line;
}

void set_console_listener(console_listener new_listener) { listener = std::move(new_listener); }

// Keeps the pointer, not the text, so the string must outlive every later message.
void set_program_name(const char* name) { name_of_program = name; }

const char* program_name() { return name_of_program; }
