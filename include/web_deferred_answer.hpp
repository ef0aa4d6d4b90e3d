// Deferred answers of the web server: a request whose route may wait (for a
// device's reply, an HTTP peer, an unbind's settle time) never runs on an
// endpoint's thread. It is queued (web_runner_queue.hpp) for one of
// WEB_RUNNERS runner threads, or, a bind or unbind, for the one thread of
// their turns, so that those hold neither the endpoints nor the runners; a
// request that finds its queue full is refused (the caller answers 503),
// nothing of it run.
//
// A request of the library's connection: web_deferred_start defers the
// library's answer and queues the job; the runner's job builds the answer
// text, which is then set and sent on the endpoint's thread by the
// library's own writer, so its bytes are those of an answer given within
// the handler. A plain request of the REST port queues its job the same way
// and its answer goes out through the port's own writer (web_plain.hpp).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include <websocketpp/common/asio.hpp>
#include <websocketpp/http/constants.hpp>

#include "sdk_log.h"
#include "web_runner_queue.hpp"

// What a runner's job gives: the answer body and the content type a route
// named (empty: the default). b_answered false leaves the status unset, so
// that the answer is 500 as for a handler that failed.
typedef struct web_deferred_answer_stru_t {
    bool b_answered = false;
    std::string str_body;
    std::string str_content_type;
} web_deferred_answer_t;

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

// Only from the HTTP handler: queues the job on r_q and defers the library's
// answer, which then goes out on r_io's thread. False, nothing deferred or
// run, when the queue is full; *p_b_behind as web_queue_submit gives it.
template <typename connection_ptr>
bool web_deferred_start(web_runner_queue_t &r_q, websocketpp::lib::asio::io_service &r_io, connection_ptr con,
                        std::function<web_deferred_answer_t()> job, bool *p_b_behind) {
    bool b_queued = web_queue_submit(r_q, [&r_io, con, job]() mutable {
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
