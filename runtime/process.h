#pragma once
// Start and end of a run, the same for both programs.

namespace runtime {

// Normalises what the host hands down: reopens any closed descriptor among 0, 1 and 2 on
// /dev/null (read-write); ignores SIGPIPE and SIGXFSZ, so a reader that has gone away or a
// file-size limit shows up as a write error, not a signal; puts SIGCHLD back to its default
// action; and unblocks every signal.
void prepare_process();

// Runs the program's body after prepare_process and returns the process's exit status: the
// body's own, or 101 after a fatal internal failure. Buffered standard output is written out
// in both cases, after held objects were released by unwinding.
int run_program_body(int (*body)());

}  // namespace runtime
