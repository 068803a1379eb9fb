#pragma once
// Bounds a blocking wait in the substitute with SIGALRM: the handler runs at the bound and
// every 50 ms after it, without SA_RESTART, so a blocking call entered just after one signal
// is cut short by the next. The timer stops and the previous handler comes back when it goes.

#include <signal.h>
#include <sys/time.h>

namespace substitute {

class AlarmTimer {
public:
    AlarmTimer(void (*handler)(int), int milliseconds) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the signal ends the wait
        sigaction(SIGALRM, &action, &previous_);
        const itimerval timer{{0, 50000}, {milliseconds / 1000, (milliseconds % 1000) * 1000}};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~AlarmTimer() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    AlarmTimer(const AlarmTimer&) = delete;
    AlarmTimer& operator=(const AlarmTimer&) = delete;

private:
    struct sigaction previous_ {};
};

}  // namespace substitute
