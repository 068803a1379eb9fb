// Runs a program with a process table of its own: a new PID namespace with its own /proc, in
// which the program and whatever it starts see only each other and a keeper (the namespace's
// first process, which reaps them). So a killall the program runs finds only what the test
// started there, and ends nothing else on the machine. Everything the program was handed
// (descriptors, signal mask and dispositions, umask, limits, user) reaches it unchanged, and
// its end comes back as this process's own: the same exit code, or the same signal.
//
// usage: own_process_table [--user UID] PROGRAM [ARGUMENT...]
// --user (run as root): the program runs as that user and its own group. Root needs no user
// namespace, whose unmapped ids would all show as the overflow id (nobody's own, 65534).
// Exits with 125 when the kernel gives no such table (no namespaces for this user), 126 when
// anything else went wrong.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int kNoTable = 125;  // the kernel gives none: the caller may skip
constexpr int kBroken = 126;   // anything else gone wrong: the caller must fail

int fail(int status, const char* what) {
    fprintf(stderr, "own_process_table: %s: %s\n", what, strerror(errno));
    return status;
}

bool write_text(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// The PID namespace our next child starts; same ids inside as outside, so the program sees
// itself as it is (only root needs no user namespace to make the others).
bool enter_namespaces() {
    const uid_t user = geteuid();
    const gid_t group = getegid();
    if (user == 0) return unshare(CLONE_NEWPID) == 0;
    return unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 &&
           write_text("/proc/self/setgroups", "deny") &&
           write_text("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") &&
           write_text("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1");
}

// The namespace's first process: its own /proc (in a mount namespace of its own, so ours and
// the machine's stay as they are), then the program as its child, reaped with every orphan
// until the program ends; its wait status goes to `report`.
[[noreturn]] void keep(char** argv, void (*sigchld)(int), int report, long user) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the test gave up on us: everything here goes too
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        _exit(fail(kNoTable, "a mount namespace and /proc of its own"));
    }
    const pid_t program = fork();
    if (program == 0) {
        close(report);
        signal(SIGCHLD, sigchld);
        if (user >= 0) {
            const auto id = static_cast<uid_t>(user);
            if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(126);
        }
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended == program) break;
        if (ended < 0 && errno != EINTR) _exit(fail(kBroken, "waiting for the program"));
    }
    _exit(write(report, &status, sizeof status) == sizeof status ? 0 : kBroken);
}

int run_in_own_table(int argc, char** argv) {
    long user = -1;
    if (argc > 2 && strcmp(argv[1], "--user") == 0) {
        user = strtol(argv[2], nullptr, 10);
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: own_process_table [--user UID] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    // Ignored SIGCHLD is the program's to have; we must see our own child end.
    void (*const sigchld)(int) = signal(SIGCHLD, SIG_DFL);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return fail(kBroken, "pipe");
    if (!enter_namespaces()) return fail(kNoTable, "a PID namespace of its own");
    const pid_t keeper = fork();
    if (keeper < 0) return fail(kBroken, "fork");
    if (keeper == 0) {
        close(report[0]);
        keep(argv + 1, sigchld, report[1], user);
    }
    close(report[1]);
    int status = 0;
    const bool reported = read(report[0], &status, sizeof status) == sizeof status;
    int keeper_status = 0;
    while (waitpid(keeper, &keeper_status, 0) < 0 && errno == EINTR) {
    }
    if (!reported) {
        // The keeper said why, if it could.
        const bool refused = WIFEXITED(keeper_status) && WEXITSTATUS(keeper_status) == kNoTable;
        if (!refused) fprintf(stderr, "own_process_table: the keeper ended with wait status %d\n", keeper_status);
        return refused ? kNoTable : kBroken;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The same signal ends us, without a core of our own.
    const int ending = WTERMSIG(status);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(ending, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, ending);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(ending);
    return 128 + ending;
}

}  // namespace

// _exit: once the keeper has ended, no new process can start in the namespace our children go
// to, and a sanitizer's leak check at exit would need one.
int main(int argc, char** argv) { _exit(run_in_own_table(argc, argv)); }
