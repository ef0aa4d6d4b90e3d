// Response type of the web servers (response_type of web_server_config):
// the library's response plus what a file answer in chunked transfer coding
// needs (its head and its last chunk), standard reason phrases for the
// refusals of the request reader, the JSON body of a 401, and the header
// "Connection: close" on every answer after which the server closes the
// connection (all but the 101 of a WebSocket handshake).
#pragma once

#include <memory>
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

    // The library's set_body, with the length printed without a stream.
    void set_body(const std::string &str_value) {
        if (str_value.empty()) {
            remove_header("Content-Length");
            m_body.clear();
            return;
        }
        replace_header("Content-Length", std::to_string(str_value.size()));
        m_body = str_value;
    }

    // The answer as it goes on the wire (the library writes every answer,
    // error answers included, through this).
    std::string raw() const {
        std::string str_raw = head(get_version());
        str_raw += get_body();
        return str_raw;
    }

    // Status line and headers of a file answer, without any body.
    std::string raw_file_header() const { return head("HTTP/1.1"); }

    // The last chunk of a chunked body (no trailer).
    static std::string trunked_end_body() { return "0\r\n\r\n"; }

  private:
    // Status line, headers and the blank line, built in one string (the
    // answer of every request goes through here).
    std::string head(const std::string &str_version) const {
        std::string str_head;
        str_head.reserve(160 + get_body().size());
        str_head += str_version;
        str_head += ' ';
        str_head += std::to_string(static_cast<int>(get_status_code()));
        str_head += ' ';
        str_head += get_status_msg();
        str_head += "\r\n";
        for (const auto &header : m_headers) {
            str_head += header.first;
            str_head += ": ";
            str_head += header.second;
            str_head += "\r\n";
        }
        str_head += close_header();
        str_head += "\r\n";
        return str_head;
    }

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
