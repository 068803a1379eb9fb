// tessik: makes sure the Fn keys act as standard function keys (AppleFnUsageType 0) and
// reports the outcome as one JSON line.

#include "runtime/process.h"
#include "tessik/src/daemon_restart.h"
#include "tessik/src/run.h"
#include "tessik/src/sleeper.h"

int main() {
    return runtime::run_program_body([] {
        tessik::SystemSleeper sleeper;
        return tessik::run_tessik(sleeper, tessik::restart_preferences_daemon);
    });
}
