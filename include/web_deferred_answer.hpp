// Deferred answers of the web server: a request whose route may wait (for a
// device's reply, an HTTP peer) is run on a runner thread of its own, and
// its answer is sent when the route is done, while the endpoint's thread
// serves the other connections.
//
// The HTTP handler takes a slot (web_deferred_slot_take; at most
// WEB_DEFERRED_MAX at once, else it serves the request itself as before),
// then web_deferred_start defers the library's answer and starts the runner.
// The runner's job builds the answer text; the answer is then set and sent
// on the endpoint's thread by the library's own writer, so its bytes are
// those of an answer given within the handler. The runner is a plain thread,
// never a worker of the shared pools; it gives its slot back when the answer
// has been handed to the endpoint.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <websocketpp/common/asio.hpp>
#include <websocketpp/http/constants.hpp>

#include "sdk_log.h"

// Requests answered from runners at once.
constexpr int32_t WEB_DEFERRED_MAX = 16;

// What a runner's job gives: the answer body and the content type a route
// named (empty: the default). b_answered false leaves the status unset, so
// that the library answers 500 as it does for a handler that failed.
typedef struct web_deferred_answer_stru_t {
    bool b_answered = false;
    std::string str_body;
    std::string str_content_type;
} web_deferred_answer_t;

inline std::atomic<int32_t> &web_deferred_count() {
    static std::atomic<int32_t> s_n_count{0};
    return s_n_count;
}

// One slot, or false when WEB_DEFERRED_MAX requests are deferred already.
inline bool web_deferred_slot_take() {
    int32_t n_now = web_deferred_count().load();
    while (n_now < WEB_DEFERRED_MAX) {
        if (web_deferred_count().compare_exchange_weak(n_now, n_now + 1))
            return true;
    }
    return false;
}

inline void web_deferred_slot_give() { web_deferred_count().fetch_sub(1); }

// Sets and sends the answer on the endpoint's thread.
template <typename connection_ptr>
void web_deferred_send(connection_ptr con, const web_deferred_answer_t &st_answer) {
    try {
        if (st_answer.b_answered) {
            con->set_body(st_answer.str_body);
            if (!st_answer.str_content_type.empty())
                con->replace_header("Content-Type", st_answer.str_content_type);
            con->set_status(websocketpp::http::status_code::ok);
        }
        websocketpp::lib::error_code ec;
        con->send_http_response(ec);
        if (ec)
            LOG_ERROR("TRANSFER", "deferred answer not sent: %s", ec.message().c_str());
    } catch (const std::exception &e) {
        LOG_ERROR("TRANSFER", "deferred answer not sent: %s", e.what());
    }
}

// The job's answer handed to the endpoint's thread, and the slot given back.
template <typename connection_ptr>
void web_deferred_run(websocketpp::lib::asio::io_service &r_io, connection_ptr con,
                      const std::function<web_deferred_answer_t()> &job) {
    web_deferred_answer_t st_answer;
    try {
        st_answer = job();
    } catch (const std::exception &e) {
        LOG_ERROR("TRANSFER", "deferred route failed: %s", e.what());
        st_answer = web_deferred_answer_t();
    } catch (...) {
        st_answer = web_deferred_answer_t();
    }
    // The connection moves to the endpoint's thread: its last reference is
    // dropped there, never on the runner.
    websocketpp::lib::asio::post(r_io, [con = std::move(con), st_answer]() { web_deferred_send(con, st_answer); });
    web_deferred_slot_give();
}

// Only from the HTTP handler, with a slot taken: defers the answer and runs
// the job on a new thread (on the handler's own thread when no thread can
// be started); the answer goes out on r_io's thread.
template <typename connection_ptr>
void web_deferred_start(websocketpp::lib::asio::io_service &r_io, connection_ptr con,
                        std::function<web_deferred_answer_t()> job) {
    con->defer_http_response();
    try {
        std::thread([&r_io, con, job]() mutable { web_deferred_run(r_io, std::move(con), job); }).detach();
    } catch (const std::system_error &e) {
        LOG_ERROR("TRANSFER", "no runner thread (%s): the request runs here", e.what());
        web_deferred_run(r_io, con, job);
    }
}
