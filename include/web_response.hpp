// Response type of the web servers (response_type of web_server_config):
// the library's response plus what a file answer in chunked transfer coding
// needs (its head and its last chunk), standard reason phrases for the
// refusals of the request reader, the JSON body of a 401, and the header
// "Connection: close" on every answer after which the server closes the
// connection (all but the 101 of a WebSocket handshake).
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <websocketpp/http/response.hpp>

#include "http_auth.h"

class web_response : public websocketpp::http::parser::response {
  public:
    typedef std::shared_ptr<web_response> ptr;

    using websocketpp::http::parser::response::set_status;

    // Status of a refusal thrown by the request reader: without a message of
    // its own it gets the standard reason phrase; a 401 carries the JSON
    // answer of an unauthorized request.
    void set_status(websocketpp::http::status_code::value code, const std::string &msg) {
        if (msg.empty()) {
            websocketpp::http::parser::response::set_status(code);
        } else {
            websocketpp::http::parser::response::set_status(code, msg);
        }
        if (code == websocketpp::http::status_code::unauthorized)
            set_body(g_auth_unauthorized_answer);
    }

    // The answer as it goes on the wire (the library writes every answer,
    // error answers included, through this).
    std::string raw() const {
        std::stringstream ret;
        ret << get_version() << " " << get_status_code() << " " << get_status_msg() << "\r\n";
        ret << raw_headers() << close_header() << "\r\n";
        ret << get_body();
        return ret.str();
    }

    // Status line and headers of a file answer, without any body.
    std::string raw_file_header() const {
        std::stringstream head;
        head << "HTTP/1.1 " << get_status_code() << " " << get_status_msg() << "\r\n";
        head << raw_headers() << close_header() << "\r\n";
        return head.str();
    }

    // The last chunk of a chunked body (no trailer).
    static std::string trunked_end_body() { return "0\r\n\r\n"; }

  private:
    // Only an upgrade keeps the connection; after any other answer the
    // server closes it, which HTTP/1.1 requires the answer to announce.
    const char *close_header() const {
        if (get_status_code() == websocketpp::http::status_code::switching_protocols ||
            !get_header("Connection").empty()) {
            return "";
        }
        return "Connection: close\r\n";
    }
};
