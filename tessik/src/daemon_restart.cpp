// The daemon restart: /usr/bin/killall cfprefsd as a child; anything that went wrong is one
// warning line, and nothing of it changes the run's result.

#include "tessik/src/daemon_restart.h"

#include "runtime/child_process.h"
#include "runtime/error_text.h"
#include "runtime/output.h"

namespace tessik {

std::string child_warning(const runtime::ChildOutcome& outcome) {
    if (outcome.os_error != 0) {
        return "[tessik] Warning: Failed to kill cfprefsd: " +
               runtime::os_error_text(outcome.os_error) + "\n";
    }
    if (outcome.wait_status != 0) {
        return "[tessik] Warning: killall cfprefsd exited with status: " +
               runtime::status_text(outcome.wait_status) + "\n";
    }
    return {};
}

void restart_preferences_daemon() {
    static const char* const kArgv[] = {"/usr/bin/killall", "cfprefsd", nullptr};
    const std::string warning = child_warning(runtime::run_child(kArgv));
    if (!warning.empty()) runtime::write_stderr(warning);
}

}  // namespace tessik
