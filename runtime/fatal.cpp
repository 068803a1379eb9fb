/*
 * Ends a run by writing a report to standard error and then throwing, so the message is out before
 * unwinding starts.
 */
#include "runtime/fatal.h"

#include <string>

#include "runtime/output.h"
#include "text/decimal.h"

namespace runtime {

void fatal(std::string_view message, SourceLocation where) {
    std::string report = "\nthread 'main' panicked at ";
    report += where.file;
    report += ':';
    text::append_decimal(report, static_cast<unsigned long long>(where.line));
    report += ":\n";
    report += message;
    report += '\n';
    // Errors are ignored because write_stderr would call fatal again on a failed write.
    write_stderr_ignoring_errors(report);
    throw FatalFailure{};
}

void require_created(const void* object, SourceLocation where) {
    if (object == nullptr) fatal("Attempted to create a NULL object.", where);
}

}  // namespace runtime
