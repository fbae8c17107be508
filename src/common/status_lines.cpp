/*
 * Sends status and failure lines to the console or, where one is set, to a listener. The listener,
 * the program's name and the first write error are shared state of the whole process, kept without
 * a lock. Only the console path of print_status records errors, which status_output_error returns
 * after a last flush.
 */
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
    // Cleared so that an older errno is not taken for the cause; a stream that fails without
    // setting one counts as EIO.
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
    // A listener gets the message unescaped; one_line is applied only for the stream.
    if (listener.failure) {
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
        // The look ahead finds C1 controls, two bytes in UTF-8: U+009B, 0xc2 0x9b, becomes
        // \xc2\x9b, while 0xc2 0xa0 passes unchanged.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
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
            ++i;
        } else {
            line += static_cast<char>(byte);
        }
    }
    return line;
}

void set_console_listener(console_listener new_listener) { listener = std::move(new_listener); }

void set_program_name(const char* name) { name_of_program = name; }

const char* program_name() { return name_of_program; }
