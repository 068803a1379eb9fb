#pragma once
// Bounds a blocking wait in the substitute with SIGALRM: the handler runs at the bound and
// every 50 ms after it, without SA_RESTART, so a blocking call entered just after one signal
// is cut short by the next. While armed, SIGALRM is unblocked whatever mask the host handed
// down; when the timer goes, the caller's handler, mask and timer come back. A bound that could
// not be armed says so (armed() is false), and the caller must treat it as passed.

#include <signal.h>
#include <sys/time.h>
#include <time.h>

namespace substitute {

class AlarmTimer {
public:
    AlarmTimer(void (*handler)(int), int milliseconds) {
        clock_gettime(CLOCK_MONOTONIC, &started_);
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the signal ends the wait
        handler_set_ = sigaction(SIGALRM, &action, &previous_handler_) == 0;
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        mask_set_ = handler_set_ && sigprocmask(SIG_UNBLOCK, &alarm, &previous_mask_) == 0;
        const itimerval timer{{0, 50000}, {milliseconds / 1000, (milliseconds % 1000) * 1000}};
        timer_set_ = mask_set_ && setitimer(ITIMER_REAL, &timer, &previous_timer_) == 0;
    }
    ~AlarmTimer() {
        if (timer_set_) {
            const itimerval off{};
            setitimer(ITIMER_REAL, &off, nullptr);
        }
        if (handler_set_) sigaction(SIGALRM, &previous_handler_, nullptr);
        if (mask_set_) sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
        if (timer_set_) restore_previous_timer();
    }
    AlarmTimer(const AlarmTimer&) = delete;
    AlarmTimer& operator=(const AlarmTimer&) = delete;

    bool armed() const { return timer_set_; }

private:
    // The caller's timer goes on with what was left of it when we took over, less our time.
    void restore_previous_timer() {
        if (previous_timer_.it_value.tv_sec == 0 && previous_timer_.it_value.tv_usec == 0) return;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsed_us = (now.tv_sec - started_.tv_sec) * 1000000LL + (now.tv_nsec - started_.tv_nsec) / 1000;
        long long left_us = previous_timer_.it_value.tv_sec * 1000000LL + previous_timer_.it_value.tv_usec - elapsed_us;
        if (left_us < 1) left_us = 1;  // due already: at once
        itimerval resumed = previous_timer_;
        resumed.it_value.tv_sec = static_cast<time_t>(left_us / 1000000);
        resumed.it_value.tv_usec = static_cast<suseconds_t>(left_us % 1000000);
        setitimer(ITIMER_REAL, &resumed, nullptr);
    }

    timespec started_{};
    struct sigaction previous_handler_ {};
    sigset_t previous_mask_{};
    itimerval previous_timer_{};
    bool handler_set_ = false;
    bool mask_set_ = false;
    bool timer_set_ = false;
};

}  // namespace substitute
