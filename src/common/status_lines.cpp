#include "common/status_lines.h"

#include <cerrno>
#include <iostream>
#include <utility>

#include "common/progress.h"

namespace {

int first_error = 0;
const char* name_of_program = "vseg";
console_listener listener;

}  // namespace

void print_status(const char* line) {
    if (listener.status) {
        listener.status(line);
        return;
    }
    interrupt_progress();
    errno = 0;
    std::cout << line << std::endl;
    if (!std::cout && first_error == 0) {
        first_error = errno != 0 ? errno : EIO;
    }
}

int status_output_error() {
    if (first_error == 0) {
        errno = 0;
        if (!std::cout.flush() && first_error == 0) {
            first_error = errno != 0 ? errno : EIO;
        }
    }
    return first_error;
}

void print_error(const std::string& message, failure_kind kind) {
    if (listener.failure) {
        listener.failure(kind, message);
        return;
    }
    interrupt_progress();
    std::cerr << name_of_program << ": " << message << std::endl;
}

void set_console_listener(console_listener new_listener) { listener = std::move(new_listener); }

void set_program_name(const char* name) { name_of_program = name; }

const char* program_name() { return name_of_program; }
