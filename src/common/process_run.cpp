#include "common/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The last line of a complaint that names a cause: ffmpeg ends a failure with lines that only
// say that it failed.
std::string last_cause_line(const std::string& text) {
    constexpr std::size_t longest = 300;
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = text.find_last_of("\r\n", end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line = text.substr(from, end - from);
        const bool says_nothing = line.find_first_not_of(" \t") == std::string::npos ||
                                  line == "Conversion failed!" ||
                                  line.compare(0, 32, "Error initializing output stream") == 0;
        if (!says_nothing) {
            return line.size() > longest ? line.substr(0, longest) + "..." : line;
        }
        if (start == std::string::npos) {
            break;
        }
        end = start;
    }
    return "";
}

void close_pipe(int ends[2]) {
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) {
            close(ends[i]);
            ends[i] = -1;
        }
    }
}

}  // namespace

bool process_result::succeeded() const {
    return spawn_error == 0 && !stopped && !timed_out && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string process_result::failure(const std::string& program) const {
    if (spawn_error != 0) {
        return "cannot run " + program + ": " + std::strerror(spawn_error);
    }
    if (stopped) {
        return program + " was stopped: interrupted";
    }
    if (timed_out) {
        return program + " took too long";
    }
    std::string cause = WIFEXITED(status)
                            ? program + " exited with status " + std::to_string(WEXITSTATUS(status))
                            : program + " was killed by signal " + std::to_string(WTERMSIG(status));
    const std::string line = last_cause_line(err);
    if (!line.empty()) {
        cause += ": " + line;
    }
    return cause;
}

process_result run_process(const std::vector<std::string>& arguments,
                           const process_options& options) {
    process_result run;
    if (arguments.empty()) {
        run.spawn_error = EINVAL;
        return run;
    }
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int exec_pipe[2] = {-1, -1};  // carries the child's errno when it cannot start the program
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(exec_pipe, O_CLOEXEC) != 0) {
        run.spawn_error = errno;
        close_pipe(out_pipe);
        close_pipe(err_pipe);
        close_pipe(exec_pipe);
        return run;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        run.spawn_error = errno;
        close_pipe(out_pipe);
        close_pipe(err_pipe);
        close_pipe(exec_pipe);
        return run;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here: the parent may have other threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);  // the parent died before the signal was set up
        }
        if (options.own_group) {
            setpgid(0, 0);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // As a shell starts a program: a SIGPIPE that this process ignores is not passed on.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &default_action, nullptr);
        const int in = open("/dev/null", O_RDONLY);
        const int out = options.stdout_path.empty()
                            ? out_pipe[1]
                            : open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int error = 0;
        if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err_pipe[1], STDERR_FILENO) < 0 ||
            (!options.folder.empty() && chdir(options.folder.c_str()) != 0)) {
            error = errno;
        } else {
            execvp(argv[0], argv.data());
            error = errno;
        }
        const ssize_t ignored = write(exec_pipe[1], &error, sizeof error);
        static_cast<void>(ignored);
        _exit(127);
    }
    if (options.own_group) {
        setpgid(child, child);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(exec_pipe[1]);
    out_pipe[1] = err_pipe[1] = exec_pipe[1] = -1;

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.limit_seconds);
    const auto kill_child = [&] { kill(options.own_group ? -child : child, SIGKILL); };
    std::string pending;  // standard output not yet ended by a line feed
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_streams = 2;
    char buffer[16384];
    bool exited = false;
    while (open_streams > 0) {
        if (!exited && waitpid(child, &run.status, WNOHANG) == child) {
            exited = true;
            if (options.own_group) {
                kill(-child, SIGKILL);  // its helpers may hold the streams open
            }
        }
        if (!exited && options.stop != nullptr && *options.stop != 0 && !run.stopped) {
            run.stopped = true;
            kill_child();
        }
        if (!exited && options.limit_seconds > 0 && !run.timed_out &&
            std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            kill_child();
        }
        const int ready = poll(streams, 2, 100);
        if (ready <= 0) {
            continue;  // a timeout or a signal: look at the stop and the limit again
        }
        for (int i = 0; i < 2; ++i) {
            pollfd& stream = streams[i];
            if (stream.fd < 0 || stream.revents == 0) {
                continue;
            }
            const ssize_t n = read(stream.fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                close(stream.fd);
                stream.fd = -1;
                --open_streams;
                continue;
            }
            const std::size_t size = static_cast<std::size_t>(n);
            if (i == 1) {
                run.err.append(buffer, size);
                if (options.kept_error_bytes > 0 && run.err.size() > 2 * options.kept_error_bytes) {
                    run.err.erase(0, run.err.size() - options.kept_error_bytes);
                }
            } else if (!options.on_line) {
                run.out.append(buffer, size);
            } else {
                pending.append(buffer, size);
                std::size_t start = 0;
                for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
                     start = end + 1) {
                    options.on_line(pending.substr(start, end - start));
                }
                pending.erase(0, start);
            }
        }
    }
    if (!pending.empty()) {
        options.on_line(pending);
    }
    while (!exited && waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
    }
    if (options.own_group) {
        kill(-child, SIGKILL);
    }
    int error = 0;
    if (read(exec_pipe[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
        run.spawn_error = error;
    }
    close(exec_pipe[0]);
    if (options.kept_error_bytes > 0 && run.err.size() > options.kept_error_bytes) {
        run.err.erase(0, run.err.size() - options.kept_error_bytes);
    }
    return run;
}
