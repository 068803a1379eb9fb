#pragma once
// Wait statuses built as the kernel reports them: the exit code in bits 8-15, the signal in the
// low 7 bits, the core flag in bit 7.

namespace testing_support {

inline int exited(int code) { return code << 8; }
inline int signaled(int signal_number, bool core = false) { return signal_number | (core ? 0x80 : 0); }

}  // namespace testing_support
