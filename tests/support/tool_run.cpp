/*
 * Runs programs for the tests and reports each run as an exit status, standard output and standard
 * error. run_tool and run_export build a command line around the tool and pass it to run_program,
 * which turns every way of ending into one number. Two variants control where the tool writes: one
 * holds it at a nearly full pipe while a callback runs, the other gives it a pseudo-terminal as
 * standard error. lock_holder keeps a file locked from a second process until it is killed.
 */
#include "support/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "common/process_run.h"
#include "support/temp_dir.h"

namespace {

constexpr int run_limit_seconds = 60;
// Its length decides how much room run_tool_held_at_second_line leaves in the pipe, so it must
// match what the tool prints first, byte for byte.
const std::string first_status_line = "Shot segmentation analysis...\n";

// The words that run the tool with its settings; a VSEG_PROGRESS of the caller's environment
// would change what the tool writes on standard error.
std::vector<std::string> tool_words(const std::string& binary,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment,
                                    bool unprivileged) {
    // The caller's environment words follow the -u, so a test can still set VSEG_PROGRESS itself.
    std::vector<std::string> words = {"env", "-u", "VSEG_PROGRESS"};
    words.insert(words.end(), environment.begin(), environment.end());
    // Root passes file permission checks, so tests of refused access need another user; a run that
    // is not root already stays as it is.
    if (unprivileged && geteuid() == 0) {
        words.insert(words.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    words.push_back(binary);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}  // namespace

tool_run run_program(const std::vector<std::string>& arguments, const program_options& options) {
    process_command command;
    command.arguments = arguments;
    command.folder = options.folder;
    command.stdout_path = options.stdout_path;
    command.own_group = true;
    process_options how;
    how.limit_seconds = options.limit_seconds;
    const process_result result = run_process(command, how);
    tool_run run{-1, result.out, result.err};
    if (result.timed_out) {
        // The numbers follow the shell and timeout: 124 for out of time, 127 for a program not
        // found, 126 for one that could not be started otherwise, and 128 plus the signal, so
        // SIGKILL gives 137. With run_tool the program started is env, which itself exits with 127
        // when the tool is missing.
        run.status = 124;
    } else if (result.spawn_error != 0) {
        run.status = result.spawn_error == ENOENT ? 127 : 126;
    } else {
        run.status =
            WIFEXITED(result.status) ? WEXITSTATUS(result.status) : 128 + WTERMSIG(result.status);
    }
    return run;
}

tool_run run_tool(const std::string& folder,
                  const std::vector<std::string>& arguments,
                  const run_options& options) {
    program_options program;
    program.folder = folder;
    program.stdout_path = options.stdout_path;
    program.limit_seconds = run_limit_seconds;
    return run_program(
        tool_words(options.binary, arguments, options.environment, options.unprivileged), program);
}

tool_run run_tool_held_at_second_line(const std::string& folder,
                                      const std::vector<std::string>& arguments,
                                      const std::function<void()>& meanwhile,
                                      bool close_reader) {
    tool_run run{-1, "", ""};
    int ends[2];
    // Closed on exec, so that the tool inherits neither end: with a copy of the reading end it
    // would keep its own pipe alive after close_reader.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return run;
    }
    // A pipe of one page: a line that does not fit into what is left of it waits until the page
    // has been read whole.
    const int size = fcntl(ends[1], F_SETPIPE_SZ, 4096);
    const std::string filler(static_cast<std::size_t>(size) - first_status_line.size(), '.');
    if (size < static_cast<int>(first_status_line.size()) ||
        write(ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        close(ends[0]);
        close(ends[1]);
        return run;
    }
    run_options options;
    options.stdout_path = "/proc/self/fd/" + std::to_string(ends[1]);  // opened by the child
    // run_tool returns only when the tool has ended, so it runs on a thread of its own while this
    // one watches the pipe. The lambda refers to locals, so the future must be finished before
    // they go.
    std::future<tool_run> running =
        std::async(std::launch::async, [&] { return run_tool(folder, arguments, options); });
    int queued = 0;
    // A full pipe means that the first line is in and the next one has to wait. The check on the
    // future ends the loop when the tool stops without filling it.
    while (running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           ioctl(ends[0], FIONREAD, &queued) == 0 && queued < size) {
    }
    // With this copy still open the reads below would not meet the end of the file.
    close(ends[1]);  // the tool has its own now, or has ended
    meanwhile();
    std::string received;
    char buffer[4096];
    for (;;) {
        // With close_reader just one pipe's worth is read, the filler and the first line; what the
        // tool writes after the close finds no reader. Otherwise reading goes on to the end.
        const std::size_t wanted =
            close_reader ? static_cast<std::size_t>(size) - received.size() : sizeof buffer;
        if (wanted == 0) {
            break;
        }
        const ssize_t n = read(ends[0], buffer, std::min(wanted, sizeof buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    // Closed before waiting for the tool, which could otherwise stay blocked on a full pipe until
    // its time limit.
    close(ends[0]);
    run = running.get();
    // Status and standard error come from the run, but the output went through the pipe and still
    // has the filler in front. min keeps substr within the text if less than the filler arrived.
    run.out = received.substr(std::min(filler.size(), received.size()));
    return run;
}

tool_run run_export(const std::string& folder, const std::vector<std::string>& arguments) {
    run_options options;
    options.binary = VSEG_EXPORT_BINARY;
    return run_tool(folder, arguments, options);
}

std::string terminal_unavailable() {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        return std::string("no pseudo-terminal can be opened: ") + std::strerror(errno);
    }
    std::string cause;
    const char* side = nullptr;
    if (grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
        (side = ptsname(terminal)) == nullptr) {
        cause = std::string("no pseudo-terminal can be set up: ") + std::strerror(errno);
    } else {
        // The other side is opened as well, since that can fail although the steps before it
        // succeeded. An empty cause means that a terminal can be used.
        const int other = open(side, O_RDWR | O_NOCTTY);
        if (other < 0) {
            cause = std::string("no pseudo-terminal can be opened: ") + side + ": " +
                    std::strerror(errno);
        } else {
            close(other);
        }
    }
    close(terminal);
    return cause;
}

tool_run run_tool_on_terminal(const std::string& folder,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              int columns) {
    tool_run run{-1, "", ""};
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        return run;
    }
    // The tool holds the only other side, so that reading ends when it has ended.
    if (fcntl(terminal, F_SETFD, FD_CLOEXEC) != 0 || grantpt(terminal) != 0 ||
        unlockpt(terminal) != 0) {
        close(terminal);
        return run;
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    // Set before the tool starts, so that it finds this width from its first line on.
    ioctl(terminal, TIOCSWINSZ, &size);
    temp_dir console;
    process_command command;
    command.arguments = tool_words(VSEG_BINARY, arguments, environment, false);
    command.folder = folder;
    command.stdout_path = console.file("out");
    command.stderr_path = ptsname(terminal);
    const running_process tool = start_process(command);
    if (tool.pid == 0) {
        close(terminal);
        return run;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(run_limit_seconds);
    char buffer[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        // Waiting at most 100 ms lets the deadline be checked while the tool is silent. Once the
        // other side is closed, poll reports that too and the read returns no data, which ends the
        // loop.
        if (poll(&ready, 1, 100) > 0) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n > 0) {
                run.err.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;  // the last holder of the other side has closed it
        }
        if (std::chrono::steady_clock::now() > deadline) {
            signal_process(tool, SIGKILL);
            break;
        }
    }
    close(terminal);
    process_end end;
    wait_process(tool, end);
    // Any signal reads as 124 here, including the SIGKILL sent at the deadline; run_program would
    // give 128 plus the signal.
    run.status = end.signal == 0 ? end.exit_status : 124;
    // Read before console goes out of scope and takes the file with it.
    run.out = read_file(console.file("out"));
    return run;
}

// The child reports over a pipe whether it has the lock, and the constructor waits for that byte,
// so the file is already locked when it returns. A failure leaves pid_ at -1.
lock_holder::lock_holder(const std::string& path) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // flock waits here while another process holds the lock, and the constructor waits with
        // it.
        const char held = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1 || held != 'y') {
            // _exit skips the exit handlers and buffered output that the child copied from the
            // test process.
            _exit(1);
        }
        for (;;) {
            pause();
        }
    }
    // Without this end open here, the read below returns 0 if the child dies before it reports.
    close(ready[1]);
    char held = 'n';
    if (pid_ < 0 || read(ready[0], &held, 1) != 1 || held != 'y') {
        kill();
    }
    close(ready[0]);
}

lock_holder::~lock_holder() { kill(); }

void lock_holder::kill() {
    // The check matters: a pid of -1 would signal every process it may and wait for any child. It
    // also makes a second call do nothing.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaps the child; its lock goes with its last descriptor, so the file is free afterwards.
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    // Runs of spaces count as one and those at the ends give no words: " a  b " gives "a" and "b".
    // After a last word at becomes npos, from where nothing is found. Quotes have no meaning here.
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = text.find(' ', at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
