#include "support/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace {

constexpr int run_limit_seconds = 60;

// The tool's command with its settings; a VSEG_PROGRESS of the caller's environment would
// change what the tool writes on standard error.
std::string tool_command(const std::string& binary,
                         const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         bool unprivileged) {
    std::string command = "env -u VSEG_PROGRESS";
    for (const std::string& setting : environment) {
        command += " " + shell_quote(setting);
    }
    if (unprivileged && geteuid() == 0) {
        command += " setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    command += " " + shell_quote(binary);
    for (const std::string& argument : arguments) {
        command += " " + shell_quote(argument);
    }
    return command;
}

}  // namespace

tool_run run_tool(const std::string& folder,
                  const std::vector<std::string>& arguments,
                  const run_options& options) {
    temp_dir console;
    std::string command = "cd " + shell_quote(folder) + " && timeout " +
                          std::to_string(run_limit_seconds) + " " +
                          tool_command(options.binary, arguments, options.environment,
                                       options.unprivileged);
    const std::string out =
        options.stdout_path.empty() ? console.file("out") : options.stdout_path;
    command += " >" + shell_quote(out) + " 2>" + shell_quote(console.file("err"));
    tool_run run;
    run.status = run_command(command);
    run.out = options.stdout_path.empty() ? read_file(console.file("out")) : "";
    run.err = read_file(console.file("err"));
    return run;
}

tool_run run_tool_on_terminal(const std::string& folder,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              int columns) {
    tool_run run{-1, "", ""};
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        return run;
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(terminal, TIOCSWINSZ, &size);
    const std::string side = ptsname(terminal);
    temp_dir console;
    const std::string command = "cd " + shell_quote(folder) + " && exec " +
                                tool_command(VSEG_BINARY, arguments, environment, false) + " </dev/null >" +
                                shell_quote(console.file("out"));
    const pid_t child = fork();
    if (child == 0) {
        // A session of its own, so that the terminal is the tool's controlling terminal.
        setsid();
        const int err = open(side.c_str(), O_RDWR);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(127);
        }
        close(err);
        close(terminal);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(run_limit_seconds);
    char buffer[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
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
            kill(child, SIGKILL);
            break;
        }
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 124;
    run.out = read_file(console.file("out"));
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
