// File answers of the web server: the content of a file sent as the body of
// an HTTP answer in chunked transfer coding, in blocks of 1,024 bytes, never
// held whole.
//
// The HTTP handler marks the answer with set_file_body and sets its status;
// send_file_answer then defers the library's own answer and writes the
// pieces on the transport's socket (the head, one chunk per block, each
// 1 ms after the previous piece completed, and the last chunk), and ends the
// connection the way the library ends every HTTP answer. A file that is
// empty or missing by then gives the head and the last chunk: an empty body.
// Everything runs on the endpoint's thread; other connections are served
// between the pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <websocketpp/common/asio.hpp>
#include <websocketpp/error.hpp>

#include "mio_file.h"
#include "sdk_log.h"

constexpr int32_t WEB_FILE_BLOCK = 1024;
constexpr long WEB_FILE_CHUNK_GAP_MS = 1;

// Answers the request with the file at str_path. Only while the request is
// processed (else the library's exception "Call to set_status from invalid
// state"). A path that names no file gives an empty body.
template <typename connection_ptr>
void set_file_body(connection_ptr con, const std::string &str_path) {
    con->set_body("");
    con->m_is_raw_file = false;
    con->m_raw_file_path.clear();
    if (str_path.empty() || mio_fileexist(str_path.c_str()) != 1)
        return;
    con->append_header("Transfer-Encoding", "chunked");
    con->append_header("Content-Type", "application/octet-stream; charset=UTF-8");
    con->remove_header("Content-Length");
    con->m_raw_file_path = str_path;
    con->m_is_raw_file = true;
}

template <typename connection_ptr>
class web_file_answer : public std::enable_shared_from_this<web_file_answer<connection_ptr>> {
  public:
    explicit web_file_answer(connection_ptr con) : m_con(con) {}
    ~web_file_answer() {
        if (m_n_fd >= 0)
            mio_closefile(m_n_fd);
    }

    void start(const std::string &str_user_agent) {
        m_con->defer_http_response();
        if (m_con->get_response().get_header("Server").empty() && !str_user_agent.empty()) {
            m_con->replace_header("Server", str_user_agent);
        }
        if (mio_getfilesize(m_con->m_raw_file_path.c_str()) <= 0) {
            m_con->m_is_raw_file = false;
            LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "DEVICE", "####A update m_response.m_is_raw_file:%d \n", 0);
        } else {
            LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "DEVICE", "####A m_response.m_raw_file_path.c_str():%s ",
                       m_con->m_raw_file_path.c_str());
        }
        write_piece(m_con->get_response().raw_file_header(), &web_file_answer::head_written);
    }

  private:
    typedef void (web_file_answer::*step_t)();

    void head_written() {
        if (m_con->m_is_raw_file) {
            m_n_size = mio_getfilesize(m_con->m_raw_file_path.c_str());
            LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "DEVICE", "file size %d ", m_n_size);
            m_n_fd = mio_openreadfile(m_con->m_raw_file_path.c_str());
        }
        next_chunk();
    }

    void next_chunk() {
        int32_t n_read = 0;
        if (m_n_fd >= 0 && m_n_pos < m_n_size) {
            n_read = mio_readcharfromsd(m_n_fd, m_arr_block, WEB_FILE_BLOCK, m_n_pos);
        }
        if (n_read <= 0) {
            // Done, or the file shrank: what was sent is the whole body.
            if (m_n_fd >= 0)
                mio_closefile(m_n_fd);
            m_n_fd = -1;
            write_piece(m_con->get_response().trunked_end_body(), &web_file_answer::finish);
            return;
        }
        LOG_DEBUG("DEVICE", "file_size:%d send_pos:%d\n", m_n_size, m_n_pos);
        char arr_size[16];
        std::snprintf(arr_size, sizeof(arr_size), "%x\r\n", static_cast<unsigned>(n_read));
        m_str_next = arr_size;
        m_str_next.append(m_arr_block, static_cast<size_t>(n_read));
        m_str_next += "\r\n";
        m_n_pos += n_read;
        auto p_self = this->shared_from_this();
        m_timer = m_con->set_timer(WEB_FILE_CHUNK_GAP_MS, [p_self](const websocketpp::lib::error_code &ec) {
            if (ec)
                return;  // the connection went away
            p_self->write_piece(p_self->m_str_next, &web_file_answer::next_chunk);
        });
    }

    void finish() {
        m_con->terminate(websocketpp::error::make_error_code(websocketpp::error::http_connection_ended));
    }

    // Writes one piece; its bytes stay untouched until the write completed.
    void write_piece(const std::string &str_piece, step_t p_next) {
        if (m_con->get_state() == websocketpp::session::state::closed)
            return;
        m_str_piece = str_piece;
        auto p_self = this->shared_from_this();
        websocketpp::lib::asio::async_write(
            m_con->get_socket(), websocketpp::lib::asio::buffer(m_str_piece),
            [p_self, p_next](const websocketpp::lib::asio::error_code &ec, size_t) {
                if (p_next != &web_file_answer::finish)
                    LOG_DEBUG("DEVICE", "ec:%d", ec.value());
                if (ec) {
                    LOG_ERROR("DEVICE", "file answer write failed: %s", ec.message().c_str());
                    p_self->m_con->terminate(websocketpp::transport::error::make_error_code(
                        websocketpp::transport::error::pass_through));
                    return;
                }
                ((*p_self).*p_next)();
            });
    }

    connection_ptr m_con;
    int32_t m_n_fd = -1;
    int32_t m_n_size = 0;
    int32_t m_n_pos = 0;
    char m_arr_block[WEB_FILE_BLOCK];
    std::string m_str_piece;
    std::string m_str_next;
    websocketpp::lib::shared_ptr<websocketpp::lib::asio::steady_timer> m_timer;
};

// Sends the answer that set_file_body prepared (its status already set).
template <typename connection_ptr>
void send_file_answer(connection_ptr con, const std::string &str_user_agent) {
    std::make_shared<web_file_answer<connection_ptr>>(con)->start(str_user_agent);
}
