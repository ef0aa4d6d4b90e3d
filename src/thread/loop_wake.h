// The wake-up of a service loop that sleeps until it has work or its next
// due time: whoever adds work notes it; the loop reads the count before a
// pass and waits after it only while nothing was noted since, so a note
// made during the pass is never lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

typedef struct loop_wake_stru_t {
    std::mutex st_lock;
    std::condition_variable st_signal;
    uint64_t n_seq = 0;
} loop_wake_t;

// A wake-up that is never destroyed: the detached loops still wait on it
// while the process exits, and a condition variable must not be destroyed
// under a waiter.
inline loop_wake_stru_t &loop_wake_new() { return *new loop_wake_stru_t(); }

// No due time: the loop sleeps until a note.
constexpr uint64_t LOOP_WAKE_NEVER = UINT64_MAX;

inline void loop_wake_note(loop_wake_stru_t &st_wake) {
    {
        std::lock_guard<std::mutex> lock(st_wake.st_lock);
        ++st_wake.n_seq;
    }
    st_wake.st_signal.notify_all();
}

inline uint64_t loop_wake_seq(loop_wake_stru_t &st_wake) {
    std::lock_guard<std::mutex> lock(st_wake.st_lock);
    return st_wake.n_seq;
}

// Sleeps until a note after n_seen or for n_wait_ms (LOOP_WAKE_NEVER: no
// limit).
inline void loop_wake_wait_for(loop_wake_stru_t &st_wake, uint64_t n_seen, uint64_t n_wait_ms) {
    std::unique_lock<std::mutex> lock(st_wake.st_lock);
    if (n_wait_ms == LOOP_WAKE_NEVER) {
        st_wake.st_signal.wait(lock, [&] { return st_wake.n_seq != n_seen; });
        return;
    }
    st_wake.st_signal.wait_for(lock, std::chrono::milliseconds(n_wait_ms), [&] { return st_wake.n_seq != n_seen; });
}

// Sleeps until a note after n_seen or until the monotonic instant n_due_ms
// (milliseconds of clock_gettime(CLOCK_MONOTONIC); LOOP_WAKE_NEVER: no limit).
inline void loop_wake_wait_until(loop_wake_stru_t &st_wake, uint64_t n_seen, uint64_t n_due_ms, uint64_t n_now_ms) {
    if (n_due_ms == LOOP_WAKE_NEVER) {
        loop_wake_wait_for(st_wake, n_seen, LOOP_WAKE_NEVER);
        return;
    }
    loop_wake_wait_for(st_wake, n_seen, n_due_ms > n_now_ms ? n_due_ms - n_now_ms : 0);
}
