/*
 * Starts real system programs and checks what comes back: start errors, output, exit status,
 * signals and resource use. A process_command describes the program; start_process returns a
 * running_process, which wait_process later collects into a process_end, while run_process does
 * both in one call and returns a process_result. Some tests change state of the whole test
 * process, namely an environment variable, the signal mask and the SIGPIPE action, and undo it
 * once the programs that depend on it have run.
 */
#include "common/process_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/task_pool.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

TEST(start_process, a_program_that_cannot_start_is_reported_by_the_start) {
    temp_dir dir;
    write_file(dir.file("not-executable"), "#!/bin/sh\n");
    // The file exists but has no execute bit, so the start fails with EACCES, even for root, and
    // not with ENOENT.
    chmod(dir.file("not-executable").c_str(), 0644);
    struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string folder;
        std::string stdout_path;
        int expected;
    } cases[] = {
        {"a name on no folder of PATH", {"vseg-no-such-program"}, "", "", ENOENT},
        {"a missing path", {dir.file("missing")}, "", "", ENOENT},
        {"a file that is no program", {dir.file("not-executable")}, "", "", EACCES},
        {"a missing folder", {"true"}, dir.file("missing"), "", ENOENT},
        {"an output in a missing folder", {"true"}, "", dir.file("missing/out"), ENOENT},
        {"no program at all", {}, "", "", EINVAL},
    };
    for (const auto& c : cases) {
        process_command command;
        command.arguments = c.arguments;
        command.folder = c.folder;
        command.stdout_path = c.stdout_path;
        const running_process process = start_process(command);
        // A failed start leaves pid 0 and both descriptors at -1: there is nothing to wait for or
        // to close, and start_error alone tells why.
        EXPECT_EQ(process.pid, 0) << c.name;
        EXPECT_EQ(process.start_error, c.expected)
            << c.name << ": " << strerror(process.start_error);
        EXPECT_EQ(process.out, -1) << c.name;
        EXPECT_EQ(process.err, -1) << c.name;
        EXPECT_EQ(run_process(command).failure("it"),
                  std::string("cannot run it: ") + strerror(c.expected))
            << c.name;
    }
}

TEST(start_process, the_program_gets_the_folder_environment_processors_and_files_asked_for) {
    temp_dir dir;
    write_file(dir.file("here.txt"), "in the folder\n");
    // Set in the test process so that the program would inherit it. The command's own entry has to
    // replace this value, not stand beside it.
    setenv("VSEG_PROCESS_TEST", "inherited", 1);

    process_command environment;
    environment.arguments = {"env"};
    environment.environment = {"VSEG_PROCESS_TEST=replaced"};
    environment.stdout_path = dir.file("env.txt");
    // The older line shows whether stdout_path truncates the file; opened for appending, it would
    // still be there.
    write_file(environment.stdout_path, "an older run\n");
    EXPECT_TRUE(run_process(environment).succeeded());
    const std::string seen = read_file(environment.stdout_path);
    EXPECT_TRUE(contains(seen, "\nVSEG_PROCESS_TEST=replaced\n")) << seen;
    EXPECT_FALSE(contains(seen, "inherited")) << seen;
    EXPECT_FALSE(contains(seen, "an older run")) << seen;
    // PATH is not in the command's list, so finding it shows that the list is laid over the
    // inherited variables and does not replace them all.
    EXPECT_TRUE(contains(seen, "\nPATH=")) << seen;
    unsetenv("VSEG_PROCESS_TEST");

    process_command folder;
    folder.arguments = {"cat", "here.txt"};
    folder.folder = dir.path();
    EXPECT_EQ(run_process(folder).out, "in the folder\n");

    // A log holds the earlier programs' lines before the next one's.
    process_command log;
    log.arguments = {"cat", "missing.txt"};
    log.folder = dir.path();
    log.stderr_path = dir.file("log.txt");
    write_file(log.stderr_path, "an earlier program\n");
    const process_result failed = run_process(log);
    EXPECT_EQ(WEXITSTATUS(failed.status), 1);
    EXPECT_EQ(failed.err, "");
    const std::string logged = read_file(log.stderr_path);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: stderr_path appends, where stdout_path truncates.
    EXPECT_EQ(logged.rfind("an earlier program\n", 0), 0u) << logged;
    EXPECT_TRUE(contains(logged, "missing.txt")) << logged;

    const std::vector<int> usable = usable_cpu_list();
    ASSERT_FALSE(usable.empty());
    process_command processors;
    processors.arguments = {"grep", "Cpus_allowed_list", "/proc/self/status"};
    // grep reads its own status through /proc/self, so the line tells the mask of the started
    // program. With processor 3 as the last usable one it ends in a plain 3.
    processors.cpus = {usable.back()};
    EXPECT_EQ(run_process(processors).out,
              "Cpus_allowed_list:\t" + std::to_string(usable.back()) + "\n");
}

TEST(start_process, a_started_program_is_polled_signalled_and_measured) {
    // What the caller blocks or ignores reaches the program as if a shell had started it.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t previous;
    // A blocked signal and an ignored one both survive exec. If the start did not reset them,
    // sleep would not die of SIGTERM and yes would meet a write error in place of SIGPIPE.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction pipe_before {};
    sigaction(SIGPIPE, &ignore, &pipe_before);

    process_command sleeper;
    sleeper.arguments = {"sleep", "30"};
    sleeper.stdout_path = "/dev/null";
    sleeper.stderr_path = "/dev/null";
    sleeper.own_group = true;
    const running_process sleeping = start_process(sleeper);
    ASSERT_GT(sleeping.pid, 0);
    process_end end;
    // sleep is still running, so the wait that does not block returns false and leaves the program
    // to be collected by the blocking wait below.
    EXPECT_FALSE(wait_process(sleeping, end, /*block=*/false));
    signal_process(sleeping, SIGTERM);
    ASSERT_TRUE(wait_process(sleeping, end));
    EXPECT_EQ(end.signal, SIGTERM);
    // Death by a signal is given as 128 plus its number, the way shells do it: SIGTERM is 15, so
    // 143.
    EXPECT_EQ(end.exit_status, 128 + SIGTERM);

    process_command writer;
    writer.arguments = {"yes"};
    writer.stderr_path = "/dev/null";
    const running_process writing = start_process(writer);
    ASSERT_GT(writing.pid, 0);
    ASSERT_GE(writing.out, 0);
    EXPECT_EQ(writing.err, -1);
    // With no stdout_path, out is the caller's end of a pipe. Closing it leaves no reader, and the
    // next write of yes raises SIGPIPE.
    close(writing.out);
    ASSERT_TRUE(wait_process(writing, end));
    EXPECT_EQ(end.signal, SIGPIPE);

    sigaction(SIGPIPE, &pipe_before, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // dd holds its block of 64 MiB, filled from /dev/zero.
    process_command copier;
    copier.arguments = {"dd", "if=/dev/zero", "of=/dev/null", "bs=64M", "count=4"};
    copier.stdout_path = "/dev/null";
    copier.stderr_path = "/dev/null";
    const running_process copying = start_process(copier);
    ASSERT_GT(copying.pid, 0);
    ASSERT_TRUE(wait_process(copying, end));
    EXPECT_EQ(end.exit_status, 0);
    EXPECT_EQ(end.signal, 0);
    // The block alone takes 64 * 1024 = 65536 KiB, so the measured peak cannot be lower.
    EXPECT_GE(end.peak_kib, 64 * 1024);
    EXPECT_GT(end.cpu_seconds, 0);
    EXPECT_FALSE(wait_process(copying, end, /*block=*/false));  // collected once only
}
