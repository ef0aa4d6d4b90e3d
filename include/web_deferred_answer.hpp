// Deferred answers of the web server: a request whose route may wait (for a
// device's reply, an HTTP peer, an unbind's settle time) never runs on an
// endpoint's thread. It is
// queued for one of WEB_RUNNERS runner threads, started once by
// web_runners_start through the named-thread helper, which take the queue
// first in, first out; a request that finds WEB_RUNNER_QUEUE_MAX requests
// queued already is refused (the caller answers 503), nothing of it run.
//
// A request of the library's connection: web_deferred_start defers the
// library's answer and queues the job; the runner's job builds the answer
// text, which is then set and sent on the endpoint's thread by the
// library's own writer, so its bytes are those of an answer given within
// the handler. A plain request of the REST port queues its job the same way
// and its answer goes out through the port's own writer (web_plain.hpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <websocketpp/common/asio.hpp>
#include <websocketpp/http/constants.hpp>

#include "sdk_log.h"
#include "service_thread.h"

// Runner threads, and requests that may wait in the queue beyond those
// they run.
constexpr int32_t WEB_RUNNERS = 16;
constexpr size_t WEB_RUNNER_QUEUE_MAX = 256;

// What a runner's job gives: the answer body and the content type a route
// named (empty: the default). b_answered false leaves the status unset, so
// that the answer is 500 as for a handler that failed.
typedef struct web_deferred_answer_stru_t {
    bool b_answered = false;
    std::string str_body;
    std::string str_content_type;
} web_deferred_answer_t;

typedef std::function<void()> web_runner_job_t;

typedef struct web_runner_queue_stru_t {
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<web_runner_job_t> arr_jobs;
    int32_t n_busy = 0;  // runners running a job
    bool b_started = false;
} web_runner_queue_t;

inline web_runner_queue_t &web_runner_queue() {
    static web_runner_queue_t s_queue;
    return s_queue;
}

// One runner: takes the oldest job, runs it, and drops it before the next.
inline void web_runner_loop() {
    web_runner_queue_t &r_q = web_runner_queue();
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

// Starts the runners, once; later calls do nothing. The number started.
inline int32_t web_runners_start() {
    web_runner_queue_t &r_q = web_runner_queue();
    {
        std::lock_guard<std::mutex> lock(r_q.m_lock);
        if (r_q.b_started)
            return 0;
        r_q.b_started = true;
    }
    int32_t n_started = 0;
    for (int32_t n = 0; n < WEB_RUNNERS; ++n) {
        char arr_name[16];
        std::snprintf(arr_name, sizeof(arr_name), "web-runner-%d", static_cast<int>(n));
        if (service_thread_start(arr_name, web_runner_loop))
            ++n_started;
    }
    return n_started;
}

// Queues a job; false, the job dropped unrun, when WEB_RUNNER_QUEUE_MAX jobs
// wait already. *p_b_behind (optional): every runner was taken, so the job
// waits for one.
inline bool web_runner_submit(web_runner_job_t job, bool *p_b_behind = nullptr) {
    web_runner_queue_t &r_q = web_runner_queue();
    {
        std::lock_guard<std::mutex> lock(r_q.m_lock);
        if (r_q.arr_jobs.size() >= WEB_RUNNER_QUEUE_MAX)
            return false;
        if (p_b_behind != nullptr)
            *p_b_behind = r_q.n_busy + static_cast<int32_t>(r_q.arr_jobs.size()) >= WEB_RUNNERS;
        r_q.arr_jobs.push_back(std::move(job));
    }
    r_q.m_ready.notify_one();
    return true;
}

// Runs a route's job; a job that throws gives no answer.
inline web_deferred_answer_t web_deferred_answer_of(const std::function<web_deferred_answer_t()> &job) {
    try {
        return job();
    } catch (const std::exception &e) {
        LOG_ERROR("TRANSFER", "deferred route failed: %s", e.what());
    } catch (...) {
    }
    return web_deferred_answer_t();
}

// Puts a job's answer on what writes it (the library's connection or a
// plain answer).
template <typename answer_target_t>
void web_deferred_answer_into(answer_target_t &r_target, const web_deferred_answer_t &st_answer) {
    if (!st_answer.b_answered)
        return;
    r_target.set_body(st_answer.str_body);
    if (!st_answer.str_content_type.empty())
        r_target.replace_header("Content-Type", st_answer.str_content_type);
    r_target.set_status(websocketpp::http::status_code::ok);
}

// Sets and sends the answer on the endpoint's thread.
template <typename connection_ptr>
void web_deferred_send(connection_ptr con, const web_deferred_answer_t &st_answer) {
    try {
        web_deferred_answer_into(*con, st_answer);
        websocketpp::lib::error_code ec;
        con->send_http_response(ec);
        if (ec)
            LOG_ERROR("TRANSFER", "deferred answer not sent: %s", ec.message().c_str());
    } catch (const std::exception &e) {
        LOG_ERROR("TRANSFER", "deferred answer not sent: %s", e.what());
    }
}

// Only from the HTTP handler: queues the job and defers the library's
// answer, which then goes out on r_io's thread. False, nothing deferred or
// run, when the queue is full; *p_b_behind as web_runner_submit gives it.
template <typename connection_ptr>
bool web_deferred_start(websocketpp::lib::asio::io_service &r_io, connection_ptr con,
                        std::function<web_deferred_answer_t()> job, bool *p_b_behind) {
    bool b_queued = web_runner_submit([&r_io, con, job]() mutable {
        web_deferred_answer_t st_answer = web_deferred_answer_of(job);
        // The connection moves to the endpoint's thread: its last reference
        // is dropped there, never on the runner.
        websocketpp::lib::asio::post(r_io, [con = std::move(con), st_answer]() { web_deferred_send(con, st_answer); });
    }, p_b_behind);
    // The answer is sent from a post to this very thread, so it cannot go
    // out before the handler has deferred it.
    if (b_queued)
        con->defer_http_response();
    return b_queued;
}
