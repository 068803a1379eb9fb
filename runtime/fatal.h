#pragma once
// Fatal internal failure: the single way a run ends early. The report is written at once;
// unwinding to run_program_body then releases held objects, and the exit status is 101.

#include <string_view>

namespace runtime {

// <source_location> is not available on macOS 10.12, so the builtins stand in for it.
struct SourceLocation {
    const char* file;
    unsigned line;

    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        return {file, line};
    }
};

// Carries a fatal failure up to run_program_body; nothing else may catch it.
struct FatalFailure {};

[[noreturn]] void fatal(std::string_view message,
                        SourceLocation where = SourceLocation::current());

// A platform Create call that handed back nothing cannot be recovered from.
void require_created(const void* object, SourceLocation where = SourceLocation::current());

inline constexpr int kFatalExitStatus = 101;

}  // namespace runtime
