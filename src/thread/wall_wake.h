// The wake-up of a loop that waits for a wall-clock instant (a time of day)
// or for a change to what it serves: a timer on CLOCK_REALTIME that the
// kernel ends early when the clock is set, and an event counter for notes.
// A note made while the loop runs is kept by the counter until the next
// wait, so it is never lost.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct wall_wake_stru_t {
    int n_timer_fd = -1;  // -1: no timer could be made, the wait polls each second
    int n_note_fd = -1;
} wall_wake_t;

// A wake-up that is never destroyed (its loops run until the process ends).
inline wall_wake_stru_t &wall_wake_new() {
    wall_wake_stru_t *p_wake = new wall_wake_stru_t();
    p_wake->n_timer_fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    p_wake->n_note_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return *p_wake;
}

inline void wall_wake_note(wall_wake_stru_t &st_wake) {
    uint64_t n_one = 1;
    if (st_wake.n_note_fd >= 0)
        (void)!::write(st_wake.n_note_fd, &n_one, sizeof(n_one));
}

// Sleeps until the wall clock reaches n_due (seconds since the epoch), a
// note came since the last wait, or the wall clock was set. Without a timer
// (or a note counter) it sleeps at most one second.
inline void wall_wake_wait_until(wall_wake_stru_t &st_wake, time_t n_due) {
    struct pollfd arr_fds[2];
    nfds_t n_fds = 0;
    int n_timeout_ms = 1000;
    if (st_wake.n_timer_fd >= 0) {
        struct itimerspec st_spec {};
        st_spec.it_value.tv_sec = n_due;
        // A due time already past fires at once (a zero value would disarm).
        if (st_spec.it_value.tv_sec <= 0)
            st_spec.it_value.tv_sec = 1;
        if (::timerfd_settime(st_wake.n_timer_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &st_spec,
                              nullptr) == 0) {
            arr_fds[n_fds++] = {st_wake.n_timer_fd, POLLIN, 0};
            n_timeout_ms = -1;
        }
    }
    if (st_wake.n_note_fd >= 0)
        arr_fds[n_fds++] = {st_wake.n_note_fd, POLLIN, 0};
    if (n_timeout_ms > 0) {
        time_t n_now = ::time(nullptr);
        if (n_due <= n_now)
            n_timeout_ms = 0;
    }
    if (::poll(arr_fds, n_fds, n_timeout_ms) <= 0)
        return;
    uint64_t n_count = 0;
    // Reading the timer after the clock was set fails with ECANCELED; either
    // way it is disarmed or re-armed by the next wait.
    if (st_wake.n_timer_fd >= 0)
        (void)!::read(st_wake.n_timer_fd, &n_count, sizeof(n_count));
    if (st_wake.n_note_fd >= 0)
        (void)!::read(st_wake.n_note_fd, &n_count, sizeof(n_count));
}
