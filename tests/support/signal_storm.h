#pragma once
// A storm of SIGALRM without SA_RESTART while it lives: every blocking call of this thread is
// cut short again and again, as a host's signals could do to the programs. The handler, and
// the timer, are given back at the end.

#include <signal.h>
#include <sys/time.h>

namespace testing_support {

class SignalStorm {
public:
    explicit SignalStorm(long interval_us = 200) {
        struct sigaction on_alarm {};
        on_alarm.sa_handler = [](int) {};
        sigaction(SIGALRM, &on_alarm, &previous_);
        const itimerval every{{0, interval_us}, {0, interval_us}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~SignalStorm() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

private:
    struct sigaction previous_ {};
};

}  // namespace testing_support
