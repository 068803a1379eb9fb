#include "runtime/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "runtime/fatal.h"
#include "runtime/output.h"

namespace runtime {

void prepare_process() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free descriptor is this one, since every lower one is open by now.
        int opened = open("/dev/null", O_RDWR);
        if (opened != -1 && opened != fd) close(opened);
    }
    signal(SIGPIPE, SIG_IGN);
    // Likewise a file-size limit on a regular file: the write fails with EFBIG and takes the
    // fatal path, instead of the process dying by SIGXFSZ.
    signal(SIGXFSZ, SIG_IGN);
    // A host that ignores SIGCHLD would make the kernel reap our child itself, and waitpid
    // then fails although the child ran.
    signal(SIGCHLD, SIG_DFL);
    // A mask survives exec: a host that spawns us from a thread with signals blocked would
    // otherwise keep the timer of every bounded wait from ever arriving.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int run_program_body(int (*body)()) {
    prepare_process();
    int status = kFatalExitStatus;
    try {
        status = body();
    } catch (const FatalFailure&) {
        // The report is out; unwinding has released what was held.
    }
    flush_stdout_ignoring_errors();
    return status;
}

}  // namespace runtime
