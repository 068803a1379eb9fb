/*
 * Starts a program as a child process the way a ProgramRun describes and returns what it wrote,
 * its wait status and its peak memory. Arguments, environment and signal mask are made ready
 * before the fork; the child then sets up descriptors, limits, user and signals and execs, while
 * the parent drains the pipes to their end before it reaps the child. The process-table and
 * memcheck runs take the same path with another command put before the program's own. A failed
 * pipe or fork throws, trouble while reading or waiting becomes a test failure, and the child
 * tells of its own by exit status 126 or 127.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

// A program's peak counts what it shared of the test process until exec, so large blocks (the
// scripted servers' long replies above all) are mapped apart from the start, to go back whole
// when freed, however long the test process has run.
[[maybe_unused]] const bool kLargeBlocksApart = mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1;

namespace testing_support {
namespace {

// Takes 0 as success and anything else as failure, so both an errno value and a call's plain -1
// fit.
void check(int error, const char* what) {
    if (error != 0) throw std::runtime_error(what);
}

// The process-table wrapper where any user may run it: the build folder may be closed to the
// user a program runs as.
const std::string& own_process_table_program() {
    // Built before the copy below, whose initializer needs it; both last until the test process
    // ends, so one copy serves every later call.
    static const TempDir folder;
    static const std::string copy = [] {
        const std::string path = folder.file("own_process_table");
        write_file(path, read_file(OWN_PROCESS_TABLE_PROGRAM));
        check(chmod(folder.path().c_str(), 0755) == 0 && chmod(path.c_str(), 0755) == 0 ? 0 : errno, "chmod");
        return path;
    }();
    return copy;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// null at the end is what execve needs to find the end of the list.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

// Reads both pipes together: were one drained first, a program that filled the other would block
// and neither would end. It takes over the descriptors and closes them.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    // A descriptor of -1 (stdout sent to a file, or a reader closed early) is not counted, and
    // poll passes over it with revents 0.
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "reading the program's output: poll: " << strerror(errno);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a writer's close may show as POLLHUP
            // alone, and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (n < 0) ADD_FAILURE() << "reading the program's output: read: " << strerror(errno);
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (const pollfd& left : fds) {
        if (left.fd >= 0) close(left.fd);
    }
}

}  // namespace

bool ProgramResult::exited() const { return WIFEXITED(wait_status); }
// -1 stands for a program ended by a signal, which no real exit code (0 to 255) can be mistaken
// for.
int ProgramResult::exit_code() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }
int ProgramResult::signal() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_program(const ProgramRun& run, char* const* argv, char* const* env,
                                 int out_target, int err_target, const sigset_t& blocked) {
    if (run.close_standard_fds) {
        for (int fd = 0; fd <= 2; ++fd) close(fd);
    } else {
        const int null_device = open("/dev/null", O_RDONLY);
        // A stdout open for reading alone makes the program's writes fail with EBADF.
        const int out = run.stdout_read_only ? open("/dev/null", O_RDONLY) : out_target;
        if (null_device < 0 || out < 0 || dup2(null_device, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err_target, 2) < 0) {
            _exit(126);
        }
    }
    // When both numbers are equal dup2 changes nothing, close-on-exec flag included, so the flag
    // is cleared by hand or exec would close the descriptor.
    for (const auto& [ours, theirs] : run.handed_down) {
        if (dup2(ours, theirs) != theirs || fcntl(theirs, F_SETFD, 0) != 0) _exit(126);
    }
    if (run.umask) umask(*run.umask);
    // Set while the child still has its first user's rights, since raising a hard limit takes
    // privilege. The new size counts from exec on.
    if (run.stack_limit) {
        const rlimit limit{*run.stack_limit, *run.stack_limit};
        if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
    }
    if (run.user) {
        const gid_t group = static_cast<gid_t>(*run.user);
        // Groups go before the user: once setresuid has given up root, the group calls would be
        // refused.
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
            setresuid(*run.user, *run.user, *run.user) != 0) {
            _exit(126);
        }
    }
    // Ignored signals and the mask both outlive exec, so the program starts with them. The mask
    // replaces whatever this process had blocked.
    for (const int signal_number : run.ignored_signals) signal(signal_number, SIG_IGN);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    execve(argv[0], argv, env);
    _exit(127);
}

ProgramResult run_built_program(const ProgramRun& run) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    check(pipe2(err_pipe, O_CLOEXEC), "pipe");
    int out_target = -1;
    if (!run.stdout_path.empty()) {
        out_target = open(run.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else {
        check(pipe2(out_pipe, O_CLOEXEC), "pipe");
        out_target = out_pipe[1];
        if (run.stdout_non_blocking) check(fcntl(out_target, F_SETFL, O_NONBLOCK), "fcntl");
    }
    // Closed before the fork, so the child holds no reading end either and its first write meets a
    // broken pipe.
    if (run.close_stdout_reader) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (run.close_stderr_reader) {
        close(err_pipe[0]);
        err_pipe[0] = -1;
    }

    std::vector<std::string> command = run.argv;
    ProgramRun as_started = run;
    if (run.own_process_table) {
        // Root starts the table and lets the program become the user there.
        if (run.user && geteuid() == 0) {
            // For user 1000 and the command "prog a" this gives "--user 1000 prog a", and the
            // wrapper's path then goes in front. The user is cleared in the copy so that the child
            // stays root, as the wrapper needs.
            command.insert(command.begin(), {"--user", std::to_string(*run.user)});
            as_started.user.reset();
        }
        command.insert(command.begin(), own_process_table_program());
    }
    auto argv = pointers(command);
    auto env = pointers(run.env);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : run.blocked_signals) sigaddset(&blocked, signal_number);
    // The child's peak counts what it shares of this process until exec: what this process
    // has freed goes back first.
    malloc_trim(0);
    const pid_t pid = fork();
    if (pid == 0) become_program(as_started, argv.data(), env.data(), out_target, err_pipe[1], blocked);
    // The parent's copies of the writing ends must go, or read_both would wait forever for an end
    // of file.
    close(out_target);
    close(err_pipe[1]);
    check(pid < 0 ? errno : 0, "fork");

    ProgramResult result;
    std::thread beside;
    if (run.while_running) beside = std::thread(run.while_running, pid);
    // Leaves the pipes unread for a while, so a program that writes more than a pipe holds has to
    // wait, or gets EAGAIN when its stdout is non-blocking.
    if (run.stdout_read_after_ms > 0) usleep(static_cast<useconds_t>(run.stdout_read_after_ms) * 1000);
    read_both(out_pipe[0], err_pipe[0], result.out, result.err);
    // Joined before the child is reaped: until wait4 the pid stays taken, so the function beside
    // cannot signal a stranger that was given the same number.
    if (beside.joinable()) beside.join();
    rusage usage{};
    while (wait4(pid, &result.wait_status, 0, &usage) < 0) {
        if (errno == EINTR) continue;
        ADD_FAILURE() << "waiting for " << run.argv[0] << ": " << strerror(errno);
        break;
    }
    result.peak_kib = usage.ru_maxrss;
    return result;
}

bool own_process_table_available(std::optional<uid_t> user) {
    // The answer is kept for each user asked about, no user included, so the probe runs once for
    // each.
    static std::map<std::optional<uid_t>, bool> known;
    const auto found = known.find(user);
    if (found != known.end()) return found->second;
    ProgramRun probe;
    probe.argv = {"/bin/true"};
    probe.user = user;
    probe.own_process_table = true;
    const ProgramResult result = run_built_program(probe);
    // 125: the kernel gives none here; anything else but success is a fault of ours.
    if (result.exit_code() != 0 && result.exit_code() != 125) {
        ADD_FAILURE() << "own_process_table failed: status " << result.wait_status << ": " << result.err;
    }
    return known[user] = result.exit_code() == 0;
}

std::function<void(pid_t)> kill_after(int seconds) {
    return [seconds](pid_t pid) {
        // Twenty looks a second, 50 ms apart: for 2 seconds, 40 looks.
        for (int waited = 0; waited < seconds * 20; ++waited) {
            siginfo_t info{};
            // WNOWAIT leaves the ended child for run_built_program to reap with its status and
            // usage. With WNOHANG the call also returns 0 while the child runs, and si_pid, still
            // 0, tells the two apart.
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                return;
            }
            usleep(50000);
        }
        kill(pid, SIGKILL);
    };
}

bool address_sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

bool memcheck_available() {
    // An AddressSanitizer build cannot run under valgrind.
    return !address_sanitized() && access("/usr/bin/valgrind", X_OK) == 0;
}

MemcheckResult run_under_memcheck(const ProgramRun& run) {
    constexpr int kErrorStatus = 99;
    TempDir dir;
    ProgramRun checked = run;
    checked.argv = {"/usr/bin/valgrind", "--tool=memcheck", "--leak-check=full",
                    "--show-leak-kinds=definite,indirect,possible",
                    "--errors-for-leak-kinds=definite,indirect,possible",
                    "--error-exitcode=" + std::to_string(kErrorStatus), "--log-file=" + dir.file("log")};
    checked.argv.insert(checked.argv.end(), run.argv.begin(), run.argv.end());
    MemcheckResult result;
    result.program = run_built_program(checked);
    result.report = read_file(dir.file("log"));
    // The exit code alone is not enough: a run ended by a signal gives -1, not 99, so the log must
    // also hold a summary of 0 errors. A program that exits with 99 itself counts as not clean.
    result.clean = result.program.exit_code() != kErrorStatus &&
                   result.report.find("ERROR SUMMARY: 0 errors") != std::string::npos;
    return result;
}

std::string self_path() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0) throw std::runtime_error("readlink /proc/self/exe");
    // readlink writes no terminating null, so the length it returned sets the string's end.
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace testing_support
