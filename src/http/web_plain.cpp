// Plain HTTP requests of the REST port: accepts, a look at each connection's
// first bytes, the answer of a request served here, and the hand-over of
// every other connection to the library.
#include "web_plain.hpp"

#include "http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <websocketpp/processors/processor.hpp>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
typedef std::shared_ptr<tcp::socket> socket_ptr;

// Requests answered here, and answers of them finished from the run loop.
std::atomic<uint64_t> g_n_plain_served{0};
std::atomic<uint64_t> g_n_plain_written_later{0};

// A request looked at here fits in this many bytes; a longer one goes to
// the library.
constexpr size_t WEB_PLAIN_PEEK_MAX = 16384;

// Connections taken in one go before the run loop serves other work.
constexpr int WEB_PLAIN_ACCEPT_BATCH = 16;

// Pause between accepts while the process is out of descriptors: the
// listening socket stays readable, so waiting for it would spin.
constexpr std::chrono::milliseconds WEB_PLAIN_ACCEPT_PAUSE{100};

typedef struct plain_listener_stru_t {
    web_server_t *p_srv;
    web_acceptor_ptr p_acceptor;
    web_plain_serve_t p_serve;
    bool (*p_plain_on)();
    tcp st_protocol = tcp::v6();
    std::vector<char> arr_peek = std::vector<char>(WEB_PLAIN_PEEK_MAX);
    // Accepting paused while the process is out of descriptors.
    bool b_paused = false;
    std::unique_ptr<asio::steady_timer> p_pause;
} plain_listener_t;
typedef std::shared_ptr<plain_listener_t> listener_ptr;

// An answer whose bytes did not all fit in the socket at once.
typedef struct plain_rest_stru_t {
    socket_ptr p_sock;
    std::string str_bytes;
    size_t n_done = 0;
    std::string str_access;  // access-log line written once it went out
} plain_rest_t;

// Whether a request head (complete, ending its blank line) may be read
// here: a multipart body writes files as it is read, which only the
// library's connection does, so a head that names one anywhere goes there.
bool head_plain(const char *p_head, size_t n_len) {
    static const char s_word[] = "multipart";
    const size_t n_word = sizeof(s_word) - 1;
    for (size_t n = 0; n + n_word <= n_len; ++n) {
        if ((p_head[n] | 0x20) == 'm' && ::strncasecmp(p_head + n, s_word, n_word) == 0)
            return false;
    }
    return true;
}

// A peer as the library prints it: "a.b.c.d:port", "[v6]:port".
std::string peer_text(const tcp::endpoint &ep_peer) {
    boost::system::error_code ec;
    std::string str_addr = ep_peer.address().to_string(ec);
    std::string str_port = std::to_string(ep_peer.port());
    return ep_peer.address().is_v4() ? str_addr + ":" + str_port : "[" + str_addr + "]:" + str_port;
}

// What the access-log line of an answer tells of its request, kept from the
// request until its answer goes out.
typedef struct plain_access_stru_t {
    bool b_wanted = false;  // the access log writes HTTP lines
    std::string str_host;
    std::string str_peer;
    std::string str_request_line;  // method, resource, version
    std::string str_ua;
} plain_access_t;

plain_access_t access_of(const listener_ptr &p_l, const web_request &req, const std::string &str_resource,
                         const tcp::endpoint &ep_peer) {
    plain_access_t st_access;
    st_access.b_wanted = p_l->p_srv->get_alog().dynamic_test(websocketpp::log::alevel::http);
    if (!st_access.b_wanted)
        return st_access;
    st_access.str_host = req.get_header("host");
    st_access.str_peer = peer_text(ep_peer);
    st_access.str_request_line = req.get_method() + " " + str_resource + " " + req.get_version();
    st_access.str_ua = req.get_header("User-Agent");
    return st_access;
}

// The library's access-log line of an HTTP answer.
std::string access_line(const plain_access_t &st_access, const web_response &resp) {
    if (!st_access.b_wanted)
        return std::string();
    std::string str_line = st_access.str_host.empty() ? "-" : st_access.str_host;
    str_line += " " + st_access.str_peer + " \"" + st_access.str_request_line + "\" ";
    str_line += std::to_string(static_cast<int>(resp.get_status_code())) + " " + std::to_string(resp.get_body().size());
    if (st_access.str_ua.empty()) {
        str_line += " \"\" ";
    } else {
        str_line += " \"" + websocketpp::utility::string_replace_all(st_access.str_ua, "\"", "\\\"") + "\" ";
    }
    return str_line;
}

void write_access(const listener_ptr &p_l, const std::string &str_line) {
    if (!str_line.empty())
        p_l->p_srv->get_alog().write(websocketpp::log::alevel::http, str_line);
}

void write_failed(const listener_ptr &p_l, const boost::system::error_code &ec) {
    std::ostringstream s;
    s << "handle_write_http_response error: " << ec << " (" << ec.message() << ")";
    p_l->p_srv->get_elog().write(websocketpp::log::elevel::rerror, s.str());
}

void hand_over(const listener_ptr &p_l, socket_ptr p_sock) {
    web_server_t::connection_ptr con = p_l->p_srv->get_connection();
    if (!con)
        return;  // the socket closes with p_sock
    con->get_raw_socket() = std::move(*p_sock);
    con->start();
}

socket_ptr socket_of(const listener_ptr &p_l, int n_fd) {
    socket_ptr p_sock = std::make_shared<tcp::socket>(p_l->p_srv->get_io_service());
    boost::system::error_code ec;
    p_sock->assign(p_l->st_protocol, n_fd, ec);
    if (ec) {
        ::close(n_fd);
        return nullptr;
    }
    return p_sock;
}

void write_rest(const listener_ptr &p_l, std::shared_ptr<plain_rest_t> p_rest) {
    asio::async_write(*p_rest->p_sock, asio::buffer(p_rest->str_bytes.data() + p_rest->n_done,
                                                    p_rest->str_bytes.size() - p_rest->n_done),
                      [p_l, p_rest](const boost::system::error_code &ec, size_t) {
                          if (ec) {
                              write_failed(p_l, ec);
                          } else {
                              write_access(p_l, p_rest->str_access);
                          }
                          boost::system::error_code ec_close;
                          p_rest->p_sock->close(ec_close);
                      });
}

// Writes an answer on a non-blocking socket. True when it went out whole or
// failed (the caller closes n_fd); false when the rest follows from the run
// loop, which then owns n_fd.
bool write_answer(const listener_ptr &p_l, int n_fd, std::string &&str_bytes, std::string &&str_access) {
    size_t n_done = 0;
    while (n_done < str_bytes.size()) {
        ssize_t n_wr = ::send(n_fd, str_bytes.data() + n_done, str_bytes.size() - n_done, MSG_NOSIGNAL);
        if (n_wr > 0) {
            n_done += static_cast<size_t>(n_wr);
            continue;
        }
        if (n_wr < 0 && errno == EINTR)
            continue;
        if (n_wr < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        write_failed(p_l, boost::system::error_code(errno, boost::system::system_category()));
        return true;
    }
    if (n_done == str_bytes.size()) {
        write_access(p_l, str_access);
        return true;
    }
    socket_ptr p_sock = socket_of(p_l, n_fd);
    if (!p_sock)
        return false;  // closed already
    g_n_plain_written_later.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<plain_rest_t> p_rest = std::make_shared<plain_rest_t>();
    p_rest->p_sock = p_sock;
    p_rest->str_bytes = std::move(str_bytes);
    p_rest->n_done = n_done;
    p_rest->str_access = std::move(str_access);
    write_rest(p_l, p_rest);
    return false;
}

// The answer as the library's writer completes it, written with its
// access-log line. True when it went out whole or failed (the caller closes
// n_fd); false when the rest follows from the run loop, which then owns n_fd.
bool plain_answer(const listener_ptr &p_l, int n_fd, const plain_access_t &st_access, web_response &resp) {
    if (resp.get_status_code() == websocketpp::http::status_code::uninitialized)
        resp.set_status(websocketpp::http::status_code::internal_server_error);
    resp.set_version("HTTP/1.1");
    if (resp.get_header("Server").empty()) {
        const std::string &str_ua = p_l->p_srv->get_user_agent();
        if (!str_ua.empty()) {
            resp.replace_header("Server", str_ua);
        } else {
            resp.remove_header("Server");
        }
    }
    return write_answer(p_l, n_fd, resp.raw(), access_line(st_access, resp));
}

// The reply function of a request answered later: its answer is written
// and n_fd closed on the endpoint's thread.
web_plain_reply_t later_reply(const listener_ptr &p_l, int n_fd, const plain_access_t &st_access) {
    return [p_l, n_fd, st_access](const web_response &resp) {
        std::shared_ptr<web_response> p_resp = std::make_shared<web_response>();
        p_resp->set_status(resp.get_status_code());
        p_resp->set_body(resp.get_body());
        const std::string &str_type = resp.get_header("Content-Type");
        if (!str_type.empty())
            p_resp->replace_header("Content-Type", str_type);
        asio::post(p_l->p_srv->get_io_service(), [p_l, n_fd, st_access, p_resp]() {
            if (plain_answer(p_l, n_fd, st_access, *p_resp))
                ::close(n_fd);
        });
    };
}

// One look at a connection's first bytes, and its answer when it can be
// served here: true then. False when the library's connection must take it,
// its bytes unread (nothing has arrived yet, the request is not whole, or it
// needs what only that connection does). *p_b_done: n_fd may be closed (the
// answer went out whole); else the rest of the answer, or the answer of a
// request that waits, follows from elsewhere, which then owns n_fd.
bool plain_step(const listener_ptr &p_l, int n_fd, const tcp::endpoint &ep_peer, bool *p_b_done) {
    *p_b_done = true;
    char *p_buf = p_l->arr_peek.data();
    ssize_t n_peek;
    do {
        n_peek = ::recv(n_fd, p_buf, WEB_PLAIN_PEEK_MAX, MSG_PEEK);
    } while (n_peek < 0 && errno == EINTR);
    if (n_peek <= 0)
        return false;  // not arrived yet, ended or failed: the library waits or logs it
    size_t n_len = static_cast<size_t>(n_peek);
    const char *p_end = static_cast<const char *>(memmem(p_buf, n_len, "\r\n\r\n", 4));
    if (p_end == nullptr || !head_plain(p_buf, static_cast<size_t>(p_end - p_buf) + 4))
        return false;

    web_request req;
    try {
        req.consume(p_buf, n_len);
    } catch (...) {
        return false;  // the library words the refusal
    }
    // "Expect" asks for an interim answer, which the library's connection
    // sends (the reader sends none for a request it was not opened for).
    if (!req.ready() || !req.get_header("Expect").empty() || websocketpp::processor::is_websocket_handshake(req))
        return false;
    websocketpp::uri_ptr p_uri = websocketpp::processor::get_uri_from_host(req, "http");
    if (!p_uri || !p_uri->get_valid())
        return false;

    plain_access_t st_access = access_of(p_l, req, p_uri->get_resource(), ep_peer);
    web_response resp;
    int32_t n_served = p_l->p_serve(req, &resp, [&]() { return later_reply(p_l, n_fd, st_access); });
    if (n_served == WEB_PLAIN_LIBRARY)
        return false;
    g_n_plain_served.fetch_add(1, std::memory_order_relaxed);
    // What was looked at is read now: bytes left unread would turn the close
    // into a reset, and the library reads them too.
    ssize_t n_read;
    do {
        n_read = ::recv(n_fd, p_buf, n_len, 0);
    } while (n_read < 0 && errno == EINTR);
    if (n_served == WEB_PLAIN_LATER) {
        *p_b_done = false;
        return true;
    }
    *p_b_done = plain_answer(p_l, n_fd, st_access, resp);
    return true;
}

void new_connection(const listener_ptr &p_l, int n_fd, const tcp::endpoint &ep_peer) {
    bool b_done = true;
    if (p_l->p_serve != nullptr && p_l->p_plain_on() && plain_step(p_l, n_fd, ep_peer, &b_done)) {
        if (b_done)
            ::close(n_fd);
        return;
    }
    socket_ptr p_sock = socket_of(p_l, n_fd);
    if (p_sock)
        hand_over(p_l, p_sock);
}

void accept_ready(const listener_ptr &p_l);

void accept_wait(const listener_ptr &p_l) {
    p_l->p_acceptor->async_wait(tcp::acceptor::wait_read, [p_l](const boost::system::error_code &ec) {
        if (ec)
            return;  // the listening socket closed
        accept_ready(p_l);
    });
}

// Out of descriptors: tries again after a pause. The first failure is
// logged, and the end of the pause once the waiting connections are all
// taken.
void accept_pause(const listener_ptr &p_l, int n_errno) {
    if (!p_l->b_paused) {
        p_l->b_paused = true;
        p_l->p_srv->get_elog().write(websocketpp::log::elevel::rerror,
                                     std::string("accepting paused: ") + std::strerror(n_errno));
    }
    if (!p_l->p_pause)
        p_l->p_pause.reset(new asio::steady_timer(p_l->p_srv->get_io_service()));
    p_l->p_pause->expires_after(WEB_PLAIN_ACCEPT_PAUSE);
    p_l->p_pause->async_wait([p_l](const boost::system::error_code &ec) {
        if (!ec)
            accept_ready(p_l);
    });
}

// Takes the connections waiting, then waits for the next. While they keep
// coming, every WEB_PLAIN_ACCEPT_BATCH of them the run loop serves what else
// is ready (the library's connections, an answer still being written)
// before more are taken.
void accept_ready(const listener_ptr &p_l) {
    if (!p_l->p_acceptor->is_open())
        return;  // the endpoint stopped listening
    int n_listen = p_l->p_acceptor->native_handle();
    for (int n_taken = 0;; ++n_taken) {
        if (n_taken == WEB_PLAIN_ACCEPT_BATCH) {
            asio::post(p_l->p_srv->get_io_service(), [p_l]() { accept_ready(p_l); });
            return;
        }
        sockaddr_storage st_addr;
        socklen_t n_addr = sizeof(st_addr);
        int n_fd = ::accept4(n_listen, reinterpret_cast<sockaddr *>(&st_addr), &n_addr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (n_fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                accept_pause(p_l, errno);
                return;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                p_l->p_srv->get_elog().write(websocketpp::log::elevel::rerror,
                                             std::string("handle_accept error: ") + std::strerror(errno));
            } else if (p_l->b_paused) {
                // Every waiting connection taken: the pause is over. A
                // descriptor freed now and then before that ends nothing.
                p_l->b_paused = false;
                p_l->p_srv->get_elog().write(websocketpp::log::elevel::info, "accepting again");
            }
            break;
        }
        // Answers and pushes are small and written whole: none waits for
        // the client's delayed acknowledgement of the one before.
        int n_on = 1;
        ::setsockopt(n_fd, IPPROTO_TCP, TCP_NODELAY, &n_on, sizeof(n_on));
        tcp::endpoint ep_peer;
        if (n_addr <= ep_peer.capacity()) {
            std::memcpy(ep_peer.data(), &st_addr, n_addr);
            ep_peer.resize(n_addr);
        }
        new_connection(p_l, n_fd, ep_peer);
    }
    accept_wait(p_l);
}

}  // namespace

web_plain_counts_t web_plain_counts() {
    web_plain_counts_t st_counts;
    st_counts.n_served = g_n_plain_served.load(std::memory_order_relaxed);
    st_counts.n_written_later = g_n_plain_written_later.load(std::memory_order_relaxed);
    return st_counts;
}

void web_plain_accept(web_server_t &r_srv, const web_acceptor_ptr &p_acceptor, web_plain_serve_t p_serve,
                      bool (*p_plain_on)()) {
    listener_ptr p_l = std::make_shared<plain_listener_t>();
    p_l->p_srv = &r_srv;
    p_l->p_acceptor = p_acceptor;
    p_l->p_serve = p_serve;
    p_l->p_plain_on = p_plain_on;
    p_l->st_protocol = p_acceptor->local_endpoint().protocol();
    p_acceptor->non_blocking(true);
    accept_ready(p_l);
}
