// Server configuration of the two web server endpoints (REST + WebSocket,
// WebSocket-only report push): the library's plain Asio server configuration
// with this system's request and response types, the connection sets of an
// endpoint, the file-answer state of a connection, loggers that never print
// a token, and limits sized for large uploads with a shorter one for the
// arrival of every other request.
//
// Include only from the web server's own units: WebSocket++ and Asio are
// heavy to compile.
#pragma once

#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <websocketpp/config/asio_no_tls.hpp>

#include "http_auth.h"
#include "web_request.hpp"
#include "web_response.hpp"

// The library's logger with the values of the query keys "token" and
// "password" and bearer tokens masked (the access log prints request
// targets and user agents).
template <typename concurrency, typename names>
class web_masking_log : public websocketpp::log::basic<concurrency, names> {
    typedef websocketpp::log::basic<concurrency, names> base;

  public:
    explicit web_masking_log(
        websocketpp::log::channel_type_hint::value h = websocketpp::log::channel_type_hint::access)
        : base(h), m_p_out(default_stream(h)) {}
    web_masking_log(websocketpp::log::level c, websocketpp::log::channel_type_hint::value h =
                                                   websocketpp::log::channel_type_hint::access)
        : base(c, h), m_p_out(default_stream(h)) {}

    void set_ostream(std::ostream *p_out = &std::cout) {
        m_p_out = p_out;
        base::set_ostream(p_out);
    }

    // The library's line, "[time] [channel] message", built in one string
    // with the time formatted once a second.
    void write(websocketpp::log::level channel, const std::string &msg) {
        if (!this->dynamic_test(channel))
            return;
        std::string str_line = "[";
        str_line += stamp();
        str_line += "] [";
        str_line += names::channel_name(channel);
        str_line += "] ";
        str_line += auth_uri_for_log(msg);
        str_line += "\n";
        typename base::scoped_lock_type lock(this->m_lock);
        m_p_out->write(str_line.data(), static_cast<std::streamsize>(str_line.size()));
        m_p_out->flush();
    }
    void write(websocketpp::log::level channel, const char *msg) { write(channel, std::string(msg)); }

  private:
    // Where the library's logger writes until it is given a stream.
    static std::ostream *default_stream(websocketpp::log::channel_type_hint::value h) {
        return h == websocketpp::log::channel_type_hint::error ? &std::cerr : &std::cout;
    }

    static const char *stamp() {
        thread_local std::time_t t_n_second = -1;
        thread_local char t_arr_text[32] = "Unknown";
        std::time_t n_now = std::time(nullptr);
        if (n_now != t_n_second) {
            t_n_second = n_now;
            std::tm st_local{};
            if (localtime_r(&n_now, &st_local) == nullptr ||
                std::strftime(t_arr_text, sizeof(t_arr_text), "%Y-%m-%d %H:%M:%S", &st_local) == 0) {
                std::strcpy(t_arr_text, "Unknown");
            }
        }
        return t_arr_text;
    }

    std::ostream *m_p_out;
};

// Members an endpoint carries beyond the library's own: its WebSocket
// connections that opened and are not purged yet (at most 50), and those
// whose close was seen while still listed, waiting for the upkeep thread.
struct web_endpoint_base {
    typedef std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> con_list;
    con_list m_connections;
    con_list m_disconnections;
};

// Members a connection carries beyond the library's own: the file its answer
// sends in chunked transfer coding instead of a body held in memory, and the
// timer that ends it when its request does not arrive in time (it goes with
// the connection).
struct web_connection_base {
    bool m_is_raw_file = false;
    std::string m_raw_file_path;
    std::unique_ptr<boost::asio::steady_timer> m_p_arrival_timer;
};

// From a connection's accept until its request head (or WebSocket upgrade)
// is whole, and its body unless it is an upload: a client that sends less
// is closed then. Uploads and answers keep the open-handshake time-out.
constexpr long WEB_REQUEST_ARRIVAL_MS = 30000;

struct web_server_config : public websocketpp::config::asio {
    typedef web_server_config type;
    typedef websocketpp::config::asio base;

    typedef base::concurrency_type concurrency_type;
    typedef web_request request_type;
    typedef web_response response_type;
    typedef base::message_type message_type;
    typedef base::con_msg_manager_type con_msg_manager_type;
    typedef base::endpoint_msg_manager_type endpoint_msg_manager_type;
    typedef web_masking_log<concurrency_type, websocketpp::log::alevel> alog_type;
    typedef web_masking_log<concurrency_type, websocketpp::log::elevel> elog_type;
    typedef base::rng_type rng_type;
    typedef web_endpoint_base endpoint_base;
    typedef web_connection_base connection_base;

    struct transport_config : public base::transport_config {
        typedef type::concurrency_type concurrency_type;
        typedef type::alog_type alog_type;
        typedef type::elog_type elog_type;
        typedef type::request_type request_type;
        typedef type::response_type response_type;
        typedef websocketpp::transport::asio::basic_socket::endpoint socket_type;
    };
    typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;

    // One read of a connection.
    static const size_t connection_read_buffer_size = 65535;
    // From a connection's start until its answer is written: an upload of
    // up to max_http_body_size must fit in it (every other request must
    // have arrived within WEB_REQUEST_ARRIVAL_MS).
    static const long timeout_open_handshake = 3600000;
    static const long timeout_close_handshake = 5000;
    static const long timeout_pong = 5000;
    static const size_t max_message_size = 3200000000u;
    static const size_t max_http_body_size = 3200000000u;
};
