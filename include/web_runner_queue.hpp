// The web server's job queues and their threads: the runners of requests
// that may wait (WEB_RUNNERS threads), the thread of binds and unbinds (one,
// so that they take turns in arrival order) and the thread of the peer's
// mirrored writes that wait (one, in the order received). Each queue takes
// its jobs first in, first out and refuses a job when its n_waiting_max jobs
// wait already. The threads are started once by web_runners_start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "sdk_log.h"
#include "service_thread.h"

// Runner threads, and requests that may wait in the queue beyond those
// they run.
constexpr int32_t WEB_RUNNERS = 16;
constexpr size_t WEB_RUNNER_QUEUE_MAX = 256;
// The thread of binds and unbinds, and how many of them may wait for it.
constexpr int32_t WEB_TURN_RUNNERS = 1;
constexpr size_t WEB_TURN_QUEUE_MAX = 256;
// The thread of mirrored writes that wait, and how many may wait for it.
constexpr int32_t WEB_PEER_RUNNERS = 1;
constexpr size_t WEB_PEER_QUEUE_MAX = 256;

typedef std::function<void()> web_runner_job_t;

typedef struct web_runner_queue_stru_t {
    web_runner_queue_stru_t(const char *p_thread_name, int32_t n_threads, size_t n_max)
        : p_name(p_thread_name), n_runners(n_threads), n_waiting_max(n_max) {}
    const char *p_name;    // of its threads, numbered behind
    int32_t n_runners;     // threads that take its jobs
    size_t n_waiting_max;  // jobs that may wait beyond those running
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<web_runner_job_t> arr_jobs;
    int32_t n_busy = 0;  // runners running a job
    bool b_started = false;
} web_runner_queue_t;

// The runners of requests that may wait.
inline web_runner_queue_t &web_runner_queue() {
    static web_runner_queue_t s_queue{"web-runner-", WEB_RUNNERS, WEB_RUNNER_QUEUE_MAX};
    return s_queue;
}

// The thread of binds and unbinds: one at a time, in arrival order.
inline web_runner_queue_t &web_turn_queue() {
    static web_runner_queue_t s_queue{"web-turns-", WEB_TURN_RUNNERS, WEB_TURN_QUEUE_MAX};
    return s_queue;
}

// The thread of the peer's mirrored writes that wait: one at a time, in the
// order received.
inline web_runner_queue_t &web_peer_queue() {
    static web_runner_queue_t s_queue{"web-peer-", WEB_PEER_RUNNERS, WEB_PEER_QUEUE_MAX};
    return s_queue;
}

// One runner of a queue: takes the oldest job, runs it, and drops it before
// the next.
inline void web_runner_loop(web_runner_queue_t &r_q) {
    for (;;) {
        web_runner_job_t job;
        {
            std::unique_lock<std::mutex> lock(r_q.m_lock);
            r_q.m_ready.wait(lock, [&r_q] { return !r_q.arr_jobs.empty(); });
            job = std::move(r_q.arr_jobs.front());
            r_q.arr_jobs.pop_front();
            ++r_q.n_busy;
        }
        try {
            job();
        } catch (...) {
            LOG_ERROR("TRANSFER", "deferred job failed");
        }
        job = web_runner_job_t();
        std::lock_guard<std::mutex> lock(r_q.m_lock);
        --r_q.n_busy;
    }
}

// Starts a queue's threads, once; later calls do nothing. The number started.
inline int32_t web_queue_start(web_runner_queue_t &r_q) {
    {
        std::lock_guard<std::mutex> lock(r_q.m_lock);
        if (r_q.b_started)
            return 0;
        r_q.b_started = true;
    }
    int32_t n_started = 0;
    for (int32_t n = 0; n < r_q.n_runners; ++n) {
        char arr_name[16];
        std::snprintf(arr_name, sizeof(arr_name), "%s%d", r_q.p_name, static_cast<int>(n));
        if (service_thread_start(arr_name, [&r_q] { web_runner_loop(r_q); }))
            ++n_started;
    }
    return n_started;
}

// Starts the runners, the thread of binds and unbinds and that of the
// peer's writes, once; the number of threads started.
inline int32_t web_runners_start() {
    return web_queue_start(web_runner_queue()) + web_queue_start(web_turn_queue()) +
           web_queue_start(web_peer_queue());
}

// Queues a job on r_q; false, the job dropped unrun, when its
// n_waiting_max jobs wait already. *p_b_behind (optional): every runner of
// the queue was taken, so the job waits for one.
inline bool web_queue_submit(web_runner_queue_t &r_q, web_runner_job_t job, bool *p_b_behind = nullptr) {
    {
        std::lock_guard<std::mutex> lock(r_q.m_lock);
        if (r_q.arr_jobs.size() >= r_q.n_waiting_max)
            return false;
        if (p_b_behind != nullptr)
            *p_b_behind = r_q.n_busy + static_cast<int32_t>(r_q.arr_jobs.size()) >= r_q.n_runners;
        r_q.arr_jobs.push_back(std::move(job));
    }
    r_q.m_ready.notify_one();
    return true;
}
