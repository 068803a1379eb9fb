// Starting a child program and seeing it to its end.

#include "runtime/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "runtime/descriptor.h"
#include "runtime/error_text.h"
#include "runtime/fatal.h"
#include "text/decimal.h"

extern char** environ;

namespace runtime {
namespace {


// Returns 0 or the error number; both ends are close-on-exec (pipe2 is not on macOS).
int make_pipe(Descriptor& read_end, Descriptor& write_end) {
    int ends[2];
    if (pipe(ends) != 0) return errno;
    read_end.adopt(ends[0]);
    write_end.adopt(ends[1]);
    for (int fd : ends) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
    }
    return 0;
}

class SpawnSettings {
public:
    SpawnSettings() {
        actions_error_ = posix_spawn_file_actions_init(&actions_);
        attributes_error_ = posix_spawnattr_init(&attributes_);
    }
    ~SpawnSettings() {
        if (actions_error_ == 0) posix_spawn_file_actions_destroy(&actions_);
        if (attributes_error_ == 0) posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // Returns 0 or the first error number of any step.
    int prepare(int in_fd, int out_fd, int err_fd) {
        if (actions_error_ != 0) return actions_error_;
        if (attributes_error_ != 0) return attributes_error_;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, in_fd, STDIN_FILENO)) return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO)) return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO)) return e;
        // We ignore SIGPIPE and SIGXFSZ; the child must not inherit that.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        if (int e = posix_spawnattr_setsigdefault(&attributes_, &defaults)) return e;
        return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    int actions_error_;
    int attributes_error_;
};

// Reads both pipes to their end together, so a child that fills one is never stalled while
// the other is read. The bytes are dropped.
void drain(int out_fd, int err_fd) {
    pollfd watched[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    // On the heap: a host may hand down a stack limit far below this.
    std::vector<char> buffer(65536);
    while (open_count > 0) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fatal(os_error_text(errno));
        }
        for (pollfd& entry : watched) {
            if (entry.fd < 0 || entry.revents == 0) continue;
            const ssize_t n = read(entry.fd, buffer.data(), buffer.size());
            if (n > 0) continue;
            if (n == 0) {
                entry.fd = -1;  // poll skips negative descriptors
                --open_count;
                continue;
            }
            if (errno == EINTR || errno == EAGAIN) continue;
            fatal(os_error_text(errno));
        }
    }
}

// The names of signals 1 to 31 as macOS numbers them. The numbers come from the host's
// <signal.h>, so each name lands on its own number elsewhere too; a number without a macOS
// name (16 and 30 on Linux) has none.
const char* signal_name(int signal_number) {
    struct Named {
        int number;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},     {SIGQUIT, "SIGQUIT"},
        {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},   {SIGABRT, "SIGABRT"},
#ifdef SIGEMT
        {SIGEMT, "SIGEMT"},
#endif
        {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},   {SIGBUS, "SIGBUS"},
        {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"},     {SIGPIPE, "SIGPIPE"},
        {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGURG, "SIGURG"},
        {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGCONT, "SIGCONT"},
        {SIGCHLD, "SIGCHLD"}, {SIGTTIN, "SIGTTIN"},   {SIGTTOU, "SIGTTOU"},
        {SIGIO, "SIGIO"},     {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"},
#ifdef SIGINFO
        {SIGINFO, "SIGINFO"},
#endif
        {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    };
    if (signal_number < 1 || signal_number > 31) return nullptr;
    for (const Named& entry : kNames) {
        if (entry.number == signal_number) return entry.name;
    }
    return nullptr;
}

}  // namespace

ChildOutcome run_child(const char* const argv[]) {
    Descriptor null_device(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_device.get() < 0) return {errno, 0};
    Descriptor out_read, out_write, err_read, err_write;
    if (int e = make_pipe(out_read, out_write)) return {e, 0};
    if (int e = make_pipe(err_read, err_write)) return {e, 0};

    pid_t child = 0;
    {
        SpawnSettings settings;
        if (int e = settings.prepare(null_device.get(), out_write.get(), err_write.get())) {
            return {e, 0};
        }
        // posix_spawn, not posix_spawnp: the path is absolute and PATH is never searched.
        if (int e = posix_spawn(&child, argv[0], settings.actions(), settings.attributes(),
                                const_cast<char* const*>(argv), environ)) {
            return {e, 0};
        }
    }
    // Our copies of the child's ends must go, or the pipes never reach end of file.
    null_device.reset();
    out_write.reset();
    err_write.reset();

    drain(out_read.get(), err_read.get());
    out_read.reset();
    err_read.reset();

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {errno, 0};
    }
    return {0, status};
}

std::string status_text(int wait_status) {
    std::string said;
    if (WIFEXITED(wait_status)) {
        said = "exit status: ";
        text::append_decimal(said, static_cast<long long>(WEXITSTATUS(wait_status)));
    } else if (WIFSIGNALED(wait_status)) {
        const int signal_number = WTERMSIG(wait_status);
        said = "signal: ";
        text::append_decimal(said, static_cast<long long>(signal_number));
        if (const char* name = signal_name(signal_number)) {
            said += " (";
            said += name;
            said += ')';
        }
        if (WCOREDUMP(wait_status)) said += " (core dumped)";
    } else {
        // waitpid without options reports only ends; anything else is shown as it came.
        said = "unrecognised wait status: ";
        text::append_decimal(said, static_cast<long long>(wait_status));
    }
    return said;
}

}  // namespace runtime
