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
#include <thread>

#include "common/process_run.h"
#include "support/temp_dir.h"

namespace {

constexpr int run_limit_seconds = 60;

// The words that run the tool with its settings; a VSEG_PROGRESS of the caller's environment
// would change what the tool writes on standard error.
std::vector<std::string> tool_words(const std::string& binary,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment,
                                    bool unprivileged) {
    std::vector<std::string> words = {"env", "-u", "VSEG_PROGRESS"};
    words.insert(words.end(), environment.begin(), environment.end());
    if (unprivileged && geteuid() == 0) {
        words.insert(words.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    words.push_back(binary);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

tool_run run_program(const std::vector<std::string>& arguments, const program_options& options) {
    process_options how;
    how.folder = options.folder;
    how.stdout_path = options.stdout_path;
    how.own_group = true;
    how.limit_seconds = options.limit_seconds;
    const process_result result = run_process(arguments, how);
    tool_run run{-1, result.out, result.err};
    if (result.timed_out) {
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

tool_run run_export(const std::string& folder, const std::vector<std::string>& arguments) {
    run_options options;
    options.binary = VSEG_EXPORT_BINARY;
    return run_tool(folder, arguments, options);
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
    std::vector<std::string> words = tool_words(VSEG_BINARY, arguments, environment, false);
    const std::vector<char*> argv = argv_of(words);
    const std::string out_path = console.file("out");
    const pid_t child = fork();
    if (child == 0) {
        // A session of its own, so that the terminal is the tool's controlling terminal.
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(side.c_str(), O_RDWR);
        if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 ||
            dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        close(err);
        close(terminal);
        execvp(argv[0], argv.data());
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

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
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
