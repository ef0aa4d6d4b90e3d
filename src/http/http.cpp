// The two web server endpoints: start-up and run loops, WebSocket connection
// bookkeeping, ping and pong, the HTTP request handler of TCP 18102 and the
// report push to the clients of TCP 18103.
#include "http.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

#include <websocketpp/server.hpp>

#include "board_paths.h"
#include "cloud.h"
#include "cloud_ws.h"
#include "device.h"
#include "http_auth.h"
#include "http_upload.h"
#include "httpevent.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"
#include "service_thread.h"
#include "unix.h"
#include "web_deferred_answer.hpp"
#include "web_file_answer.hpp"
#include "web_plain.hpp"
#include "web_server_config.hpp"

typedef websocketpp::server<web_server_config> server;
typedef server::connection_ptr connection_ptr;
typedef server::message_ptr message_ptr;
typedef websocketpp::connection_hdl connection_hdl;

// TCP 18102 (REST + WebSocket) and TCP 18103 (WebSocket only, report push).
server http_server;
server ws_server;
// Wake the connection upkeep thread of each endpoint, one post per close.
sem_t semid;
sem_t semid_ws;

namespace {

constexpr size_t WEB_MAX_CONNECTIONS = 50;
constexpr uint32_t WEB_FRAME_BUF_SIZE = 65536;
constexpr uint32_t WEB_MIRROR_ANSWER_SIZE = 65535;

// Serialises the 18102 endpoint's connection sets between its run thread and
// its upkeep thread (the 18103 sets are under Device's http_report_lock).
std::mutex g_http_con_lock;

std::atomic<const web_cloud_link_t *> g_p_cloud_link{nullptr};
std::atomic<web_mirror_send_t> g_p_mirror_send{nullptr};
std::atomic<web_push_sink_t> g_p_push_sink{nullptr};

// Report codes that also go to the cloud, framed by cloud_packet_data.
const uint32_t arr_report_app_tag_tab[] = {
    0x50102, 0x63203, 0x63302, 0x63104, 0xf0405, 0xf0406, 0xf0501, 0x63412, 0x63612,
    0x6f000, 0xf0503, 0xf0604, 0xf0605, 0xf0606, 0xff001, 0xf0705, 0xf0704, 0xf0805,
};
// Report codes that go to the cloud framed by ws_packet_report_data.
const uint32_t arr_report_cloud_tag_tab[] = {0x50102};

template <size_t N>
bool in_codes(const uint32_t (&arr)[N], uint32_t n_code) {
    for (uint32_t n_item : arr) {
        if (n_item == n_code)
            return true;
    }
    return false;
}

// Peer address (an IPv4-mapped address as plain IPv4) and port.
void peer_of(connection_ptr con, std::string *p_ip, int *p_port) {
    boost::system::error_code ec;
    boost::asio::ip::tcp::endpoint ep = con->get_socket().remote_endpoint(ec);
    std::string str_ip = ec ? std::string("?") : ep.address().to_string();
    size_t n_colon = str_ip.rfind(':');
    *p_ip = n_colon == std::string::npos ? str_ip : str_ip.substr(n_colon + 1);
    *p_port = ec ? 0 : ep.port();
}

std::string peer_text(connection_ptr con) {
    std::string str_ip;
    int n_port = 0;
    peer_of(con, &str_ip, &n_port);
    return str_ip + ":" + std::to_string(n_port);
}

// Of a log-in's body only the user name's length: a password typed into the
// user field must not land in the log.
std::string login_body_for_log(const std::string &str_body) {
    mio_json *p_body = json_parse(reinterpret_cast<const uint8_t *>(str_body.data()), str_body.size());
    size_t n_user = json_text(p_body, "username").size();
    mio_json_delete(p_body);
    mio_json_release_heap();
    return "(log-in, username length " + std::to_string(n_user) + ")";
}

void log_request(const std::string &str_uri, const std::string &str_body) {
    if (!sdk_log_enabled(sdk_log_rules, SDK_LOG_LEVEL_DEBUG))
        return;
    LOG_DEBUG("TRANSFER", "uri : %s", auth_uri_for_log(str_uri).c_str());
    std::string str_logged =
        route_has_flag(str_uri, EVENT_CREDENTIALS) ? login_body_for_log(str_body) : auth_body_for_log(str_body);
    LOG_DEBUG("TRANSFER", "strbody : %s", str_logged.c_str());
}

// Whether a route's answer text is a JSON object whose "code" is 0.
bool answer_succeeded(const std::string &str_answer) {
    mio_json *p_root = json_parse(reinterpret_cast<const uint8_t *>(str_answer.data()), str_answer.size());
    const mio_json *p_code = p_root != nullptr ? mio_json_getobjectitem(p_root, "code") : nullptr;
    bool b_ok = p_code != nullptr && cJSON_IsNumber(p_code) && p_code->valuedouble == 0;
    mio_json_delete(p_root);
    mio_json_release_heap();
    return b_ok;
}

int device_mirror_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer) {
    return Device::get_instance().backup_sync_send(data, length, uri, answer);
}

// A route whose row says so (the log-in) needs no token.
bool request_authorized(const web_request &req, const event_t *p_row) {
    if (p_row != nullptr && (p_row->n_flags & EVENT_NO_TOKEN) != 0)
        return true;
    return auth_bearer_valid(req.get_header("Authorization"));
}

// A route answers the board path of its file; under a scratch board root the
// same path lies below the root.
std::string file_answer_path(const std::string &str_text) {
    const std::string &str_root = board_root();
    if (str_text.empty() || str_text[0] != '/' || str_root.empty())
        return str_text;
    if (str_text.compare(0, str_root.size() + 1, str_root + "/") == 0)
        return str_text;
    return board_path(str_text);
}

// ---- the library's own log ---------------------------------------------------------

// The library's access and error logs keep their lines and their streams
// (standard output, standard error) but are written in blocks: the logger
// flushes after every line, which would cost a write per line and, for a
// push, a few per client.
class web_log_buf : public std::streambuf {
  public:
    explicit web_log_buf(int n_fd) : m_n_fd(n_fd) {}

    void write_out() {
        std::lock_guard<std::mutex> guard(m_lock);
        write_locked();
    }

  protected:
    std::streamsize xsputn(const char *p_text, std::streamsize n_len) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_str_buf.append(p_text, static_cast<size_t>(n_len));
        if (m_str_buf.size() >= WEB_LOG_BLOCK)
            write_locked();
        return n_len;
    }
    int_type overflow(int_type n_char) override {
        if (traits_type::eq_int_type(n_char, traits_type::eof()))
            return traits_type::not_eof(n_char);
        char c = traits_type::to_char_type(n_char);
        xsputn(&c, 1);
        return n_char;
    }
    int sync() override { return 0; }  // written by the log's flush

  private:
    static constexpr size_t WEB_LOG_BLOCK = 65536;

    void write_locked() {
        size_t n_done = 0;
        while (n_done < m_str_buf.size()) {
            ssize_t n_wr = ::write(m_n_fd, m_str_buf.data() + n_done, m_str_buf.size() - n_done);
            if (n_wr < 0 && errno == EINTR)
                continue;
            if (n_wr <= 0)
                break;
            n_done += static_cast<size_t>(n_wr);
        }
        m_str_buf.clear();
    }

    int m_n_fd;
    std::mutex m_lock;
    std::string m_str_buf;
};

// Never destroyed: the servers' threads log until the process is gone.
web_log_buf *g_p_web_out = new web_log_buf(STDOUT_FILENO);
web_log_buf *g_p_web_err = new web_log_buf(STDERR_FILENO);
std::ostream *g_p_web_out_stream = new std::ostream(g_p_web_out);
std::ostream *g_p_web_err_stream = new std::ostream(g_p_web_err);

void web_log_write_out() {
    g_p_web_out->write_out();
    g_p_web_err->write_out();
}

// ---- connection bookkeeping -----------------------------------------------------

void open_common(server *p_srv, connection_hdl hdl, std::mutex &r_lock) {
    std::lock_guard<std::mutex> lock(r_lock);
    connection_ptr con = p_srv->get_con_from_hdl(hdl);
    std::string str_ip;
    int n_port = 0;
    peer_of(con, &str_ip, &n_port);
    LOG_INFO("TRANSFER", "server open connector : [%s %d]\n", str_ip.c_str(), n_port);
    boost::system::error_code ec;
    con->get_socket().non_blocking(true, ec);
    if (ec) {
        LOG_ERROR("TRANSFER", "Failed to set non-blocking");
        return;
    }
    web_endpoint_base::con_list &r_conns = p_srv->m_connections;
    if (r_conns.size() > WEB_MAX_CONNECTIONS - 1) {
        websocketpp::lib::error_code close_ec;
        con->close(websocketpp::close::status::going_away, "Too many connections", close_ec);
        LOG_ERROR("TRANSFER", "Too many connections num:%d max_num:%d", static_cast<int>(r_conns.size()),
                  static_cast<int>(WEB_MAX_CONNECTIONS));
    } else {
        r_conns.insert(hdl);
    }
    LOG_INFO("TRANSFER", "server open end");
}

void close_common(server *p_srv, connection_hdl hdl, std::mutex &r_lock, sem_t *p_sem) {
    websocketpp::lib::error_code ec;
    connection_ptr con = p_srv->get_con_from_hdl(hdl, ec);
    LOG_INFO("TRANSFER", "state: %d", con ? static_cast<int>(con->get_state()) : -1);
    {
        std::lock_guard<std::mutex> lock(r_lock);
        if (p_srv->m_connections.count(hdl) != 0) {
            LOG_INFO("TRANSFER", "hdl not erase...");
            p_srv->m_disconnections.insert(hdl);
            sem_post(p_sem);
        } else {
            LOG_INFO("TRANSFER", "hdl is erase...");
        }
    }
    LOG_INFO("TRANSFER", "server close connector end");
}

void list_push_loop(server *p_srv, std::mutex *p_lock, sem_t *p_sem) {
    for (;;) {
        while (sem_wait(p_sem) != 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(*p_lock);
        web_endpoint_base::con_list &r_conns = p_srv->m_connections;
        web_endpoint_base::con_list &r_dis = p_srv->m_disconnections;
        auto it = r_dis.begin();
        while (it != r_dis.end()) {
            if (r_conns.count(*it) != 0) {
                LOG_INFO("TRANSFER", "hdl not erase...");
                r_conns.erase(*it);
                r_dis.erase(it);
                it = r_dis.begin();
            } else {
                // Already gone from the open set (its connection expired
                // and a push dropped it): nothing to keep it for.
                LOG_INFO("TRANSFER", "hdl is erase...");
                it = r_dis.erase(it);
            }
        }
    }
}

void open_handle(server *p_srv, connection_hdl hdl) {
    open_common(p_srv, hdl, g_http_con_lock);
}
void open_handle_ws(server *p_srv, connection_hdl hdl) {
    open_common(p_srv, hdl, Device::get_instance().http_report_lock);
}
void close_handle(server *p_srv, connection_hdl hdl) {
    close_common(p_srv, hdl, g_http_con_lock, &semid);
}
void close_handle_ws(server *p_srv, connection_hdl hdl) {
    close_common(p_srv, hdl, Device::get_instance().http_report_lock, &semid_ws);
}

void *websocket_list_push(void *) {
    list_push_loop(&http_server, &g_http_con_lock, &semid);
    return nullptr;
}
void *websocket_list_push_ws(void *) {
    list_push_loop(&ws_server, &Device::get_instance().http_report_lock, &semid_ws);
    return nullptr;
}

// ---- messages, ping, pong, handshakes -----------------------------------------

void echo_common(server *p_srv, connection_hdl hdl, message_ptr msg) {
    LOG_INFO("TRANSFER", "echo_handler start");
    std::string str_ip;
    int n_port = 0;
    peer_of(p_srv->get_con_from_hdl(hdl), &str_ip, &n_port);
    LOG_INFO("TRANSFER", "server close connector : [%s %d]", str_ip.c_str(), n_port);
    const std::string &str_payload = msg->get_payload();
    LOG_INFO("TRANSFER", "len:%d data:%s", static_cast<int>(str_payload.size()),
             auth_body_for_log(str_payload).c_str());
    try {
        p_srv->send(hdl, "ok", websocketpp::frame::opcode::text);
    } catch (const websocketpp::exception &e) {
        LOG_ERROR("TRANSFER", "WebSocket++ Exception: %s", e.what());
    } catch (const boost::system::system_error &e) {
        LOG_ERROR("TRANSFER", "boost::system::system_error: %s", e.what());
    } catch (const std::exception &e) {
        LOG_ERROR("TRANSFER", "Standard Exception: %s", e.what());
    } catch (...) {
        LOG_ERROR("TRANSFER", "Unknown Exception");
    }
    LOG_INFO("TRANSFER", "echo_handler end");
}

void echo_handler(server *p_srv, connection_hdl hdl, message_ptr msg) {
    echo_common(p_srv, hdl, msg);
}
void echo_handler_ws(server *p_srv, connection_hdl hdl, message_ptr msg) {
    echo_common(p_srv, hdl, msg);
}

// Answers a ping with the pong "pong"; false keeps the library from sending
// its own pong, which would echo the ping's payload.
bool server_OnPing_ws(server *p_srv, connection_hdl hdl, std::string payload) {
    p_srv->get_alog().write(websocketpp::log::alevel::app, payload);
    std::cout << "server recv ping: " << payload << " from " << peer_text(p_srv->get_con_from_hdl(hdl))
              << std::endl;
    try {
        p_srv->pong(hdl, "pong");
    } catch (const websocketpp::exception &e) {
        std::cout << "error: " << e.what() << std::endl;
    }
    return false;
}

void server_OnPong_ws(server *p_srv, connection_hdl hdl, std::string payload) {
    p_srv->get_alog().write(websocketpp::log::alevel::app, payload);
    std::string str_peer = peer_text(p_srv->get_con_from_hdl(hdl));
    std::cout << "server recv pong from " << str_peer << ": " << payload << std::endl;
    LOG_INFO("TRANSFER", "server recv pong from %s: %s\n", str_peer.c_str(), payload.c_str());
}

// A WebSocket upgrade carries the token in the Authorization header or, for
// browsers that cannot set headers, in the query key "token".
bool validate_handle(server *p_srv, connection_hdl hdl) {
    connection_ptr con = p_srv->get_con_from_hdl(hdl);
    const web_request &req = con->get_request();
    if (auth_bearer_valid(req.get_header("Authorization")) ||
        auth_token_valid(auth_query_token(req.get_uri()))) {
        return true;
    }
    LOG_INFO("TRANSFER", "websocket refused without a valid token: %s", peer_text(con).c_str());
    con->set_status(websocketpp::http::status_code::unauthorized);
    con->set_body(g_auth_unauthorized_answer);
    return false;
}

// A connection that ended before it opened or answered: an upload it was
// reading gives its slot and progress back.
void fail_handle(server *p_srv, connection_hdl hdl) {
    websocketpp::lib::error_code ec;
    connection_ptr con = p_srv->get_con_from_hdl(hdl, ec);
    if (!con)
        return;
    if (con->get_ec() == websocketpp::transport::error::eof) {
        LOG_ERROR("DEVICE", "[ecm == transport::error::eof] file end...");
    }
    upload_request_gone(&con->get_request(), con->get_request().ready());
}

// A connection whose request has not arrived (its head, or the body of a
// request that is no upload) WEB_REQUEST_ARRIVAL_MS after its start is
// ended as the library ends one whose open handshake timed out.
void arrival_limit_start(server *p_srv, connection_ptr con) {
    con->m_p_arrival_timer.reset(new boost::asio::steady_timer(
        p_srv->get_io_service(), std::chrono::milliseconds(WEB_REQUEST_ARRIVAL_MS)));
    std::weak_ptr<server::connection_type> p_weak = con;
    con->m_p_arrival_timer->async_wait([p_weak](const boost::system::error_code &ec) {
        connection_ptr con_now = p_weak.lock();
        if (ec || !con_now || con_now->get_state() != websocketpp::session::state::connecting)
            return;
        const web_request &req = con_now->get_request();
        if (req.ready() || (req.head_done() && req.is_form_upload()))
            return;  // being served, or an upload still arriving
        LOG_INFO("TRANSFER", "request of %s not whole within %ld ms: closed", peer_text(con_now).c_str(),
                 WEB_REQUEST_ARRIVAL_MS);
        con_now->terminate(websocketpp::error::make_error_code(websocketpp::error::open_handshake_timeout));
    });
}

// Before a connection's request is read: its arrival limit, whether its
// endpoint takes uploads (the report port answers every plain request 426)
// and how a "100 Continue" reaches its client, on the socket ahead of the
// answer.
void request_open(server *p_srv, bool b_uploads, connection_hdl hdl) {
    websocketpp::lib::error_code ec;
    connection_ptr con = p_srv->get_con_from_hdl(hdl, ec);
    if (!con)
        return;
    arrival_limit_start(p_srv, con);
    upload_request_open(&con->get_request(), b_uploads, [p_srv, hdl](const std::string &str_bytes) {
        websocketpp::lib::error_code ec_con;
        connection_ptr con_now = p_srv->get_con_from_hdl(hdl, ec_con);
        if (!con_now)
            return;
        boost::system::error_code ec_write;
        boost::asio::write(con_now->get_socket(), boost::asio::buffer(str_bytes), ec_write);
        if (ec_write)
            LOG_ERROR("TRANSFER", "interim answer not sent: %s", ec_write.message().c_str());
    });
}

// ---- HTTP requests ---------------------------------------------------------------

// An answer as the handler leaves it, before it goes on a connection: no
// status (the library answers 500 then), a body, the content type a route
// named, or the file a file route names.
typedef struct web_route_answer_stru_t {
    websocketpp::http::status_code::value e_status = websocketpp::http::status_code::uninitialized;
    bool b_body = false;
    std::string str_body;
    std::string str_content_type;
    bool b_file = false;
    std::string str_file;
} web_route_answer_t;

void answer_body(web_route_answer_t *p_answer, websocketpp::http::status_code::value e_status,
                 const std::string &str_body) {
    p_answer->e_status = e_status;
    p_answer->b_body = true;
    p_answer->str_body = str_body;
}

void answer_query_refused(web_route_answer_t *p_answer) {
    answer_body(p_answer, websocketpp::http::status_code::bad_request,
                "{\"code\":-5,\"message\":\"query key or value too long or out of range\"}");
}

// During the start-up hold every request, and while the node acts as
// backup a write that does not pass the shield, gets no answer (the library
// answers 500 with an empty body): true then. The hold lets only the log-in
// through: a read before the stores are loaded would report them empty.
bool backup_shields(const Device &dev, web_route_answer_t *p_answer, const std::string &str_method,
                    const std::string &str_target, const std::string &str_body) {
    try {
        if (dev.startup_held() && (str_method == "GET" || !route_has_flag(str_target, EVENT_STARTUP_PASS))) {
            log_request(str_target, str_body);
            p_answer->b_body = true;
            LOG_DEBUG("TRANSFER", "start-up hold: request refused");
            return true;
        }
        if (dev.acting_backup()) {
            log_request(str_target, str_body);
            if (str_method != "GET" && !route_has_flag(str_target, EVENT_SHIELD_PASS)) {
                p_answer->b_body = true;
                LOG_DEBUG("TRANSFER", "shield backup device http request");
                return true;
            }
        }
    } catch (const std::exception &e) {
        std::cout << "exception :" << e.what() << std::endl;
    }
    return false;
}

typedef int32_t (*method_event_t)(const std::string &, const std::string &, std::string *);

// The dispatch of a method with a body, null for any other method.
method_event_t method_event(const std::string &str_method) {
    return str_method == "POST"     ? post_event
           : str_method == "DELETE" ? delete_event
           : str_method == "PUT"    ? put_event
                                    : nullptr;
}

// Runs the routes of the request (p_row the row it found) into *p_answer,
// with the content type the row names; *p_path is the route path (a GET's
// target without its query). False when the query was refused (answered
// already).
bool route_run(const web_request &req, const event_t *p_row, web_route_answer_t *p_answer, std::string *p_path,
               std::string *p_text) {
    const std::string &str_method = req.get_method();
    const std::string &str_target = req.get_uri();
    const std::string &str_body = req.get_body();
    *p_path = str_target;
    if (str_method == "GET") {
        int32_t n_err = 0;
        std::string str_query = req.get_uri_body(&n_err);
        *p_path = req.get_uri_header();
        if (n_err != 0) {
            answer_query_refused(p_answer);
            return false;
        }
        log_request(*p_path, str_query);
        get_event(*p_path, str_query, p_text);
        p_answer->str_content_type = route_answer_type(p_row, str_query);
        return true;
    }
    method_event_t p_event = method_event(str_method);
    if (p_event == nullptr) {
        *p_text = "error";
        return true;
    }
    log_request(str_target, str_body);
    p_event(str_target, str_body, p_text);
    p_answer->str_content_type = route_answer_type(p_row, str_body);
    return true;
}

// The answer: the route's text, or the file it names for a file route.
void route_answer(bool b_get, const std::string &str_path, const std::string &str_text,
                  web_route_answer_t *p_answer) {
    p_answer->b_file = b_get && route_has_flag(str_path, EVENT_FILE_ANSWER);
    if (p_answer->b_file) {
        p_answer->str_file = file_answer_path(str_text);
        LOG_DEBUG("TRANSFER", "recv file : %s", p_answer->str_file.c_str());
    } else {
        p_answer->b_body = true;
        p_answer->str_body = str_text;
    }
    p_answer->e_status = websocketpp::http::status_code::ok;
}

// A write the master runs is mirrored to its backup unless its route never is.
bool mirror_wanted(const Device &dev, const std::string &str_target) {
    return dev.acting_master_with_peer() && !route_never_mirrored(str_target);
}

// Whether a write's answer shows it changed nothing: a "code" below 0 (a
// URI no route has answers {"code":-3}).
bool answer_refused(const std::string &str_answer) {
    mio_json *p_root = json_parse(reinterpret_cast<const uint8_t *>(str_answer.data()), str_answer.size());
    const mio_json *p_code = mio_json_getobjectitem(p_root, "code");
    bool b_refused = cJSON_IsNumber(p_code) && p_code->valuedouble < 0;
    mio_json_delete(p_root);
    mio_json_release_heap();
    return b_refused;
}

// The pairing learns of every mirrored-route write whether the peer got
// it; a request of a method no route serves, or a refused write, changed
// nothing and leaves the take-over count.
void mirror_write(const Device &dev, const std::string &str_method, const std::string &str_target,
                  const std::string &str_body, const std::string &str_answer) {
    if (route_never_mirrored(str_target))
        return;
    bool b_wrote = method_event(str_method) != nullptr && !answer_refused(str_answer);
    if (!dev.acting_master_with_peer()) {
        if (b_wrote)
            Device::pairing_write_done(false);
        return;
    }
    std::vector<int8_t> arr_answer(WEB_MIRROR_ANSWER_SIZE, 0);
    web_mirror_send_t p_send = g_p_mirror_send.load();
    if (p_send == nullptr)
        p_send = device_mirror_send;
    int n_ret = p_send(reinterpret_cast<int8_t *>(const_cast<char *>(str_body.data())),
                       static_cast<uint32_t>(str_body.size()), str_target, arr_answer.data());
    if (b_wrote)
        Device::pairing_write_done(n_ret >= 0);
}

// The records of a request go out together, before its answer.
struct request_log_flush {
    ~request_log_flush() { sdk_log_flush(); }
};


// The route of a request that waits, as a runner runs it: without
// http_process_lock, while the endpoints serve other clients; its effects
// keep their order: the route, the mirror to the backup (under the lock,
// as every other request's), then the answer.
web_deferred_answer_t run_waiting_request(const event_t *p_row, method_event_t p_event, const std::string &str_method,
                                          const std::string &str_target, const std::string &str_body) {
    request_log_flush log_flush;
    web_deferred_answer_t st_answer;
    log_request(str_target, str_body);
    p_event(str_target, str_body, &st_answer.str_body);
    st_answer.str_content_type = route_answer_type(p_row, str_body);
    st_answer.b_answered = true;
    // Mirrors go out one at a time, between the requests of the API
    // thread; a route that is never mirrored does not wait for the lock.
    Device &dev = Device::get_instance();
    std::unique_lock<std::mutex> lock(dev.http_process_lock, std::defer_lock);
    if (mirror_wanted(dev, str_target))
        lock.lock();
    mirror_write(dev, str_method, str_target, str_body, st_answer.str_body);
    return st_answer;
}

// What became of a request handed to the runners.
enum waiting_outcome_e { WAIT_NOT = 0, WAIT_QUEUED = 1, WAIT_REFUSED = 2 };

// The queue function of a request that waits: queues the job on the queue
// given, and says there whether every runner of it was taken; false when
// the queue is full.
typedef std::function<bool(web_runner_queue_t &, std::function<web_deferred_answer_t()>, bool *)> waiting_queue_t;

// A request that may wait (its row p_row says when) is queued by fn_queue:
// a bind or unbind on the thread of their turns, any other for a runner.
// WAIT_NOT when it does not wait (it is served here); WAIT_REFUSED,
// answered 503 with an empty body into *p_answer and nothing run, when its
// queue is full.
int32_t queue_waiting_request(const web_request &req, const event_t *p_row, web_route_answer_t *p_answer,
                              const waiting_queue_t &fn_queue) {
    method_event_t p_event = method_event(req.get_method());
    if (p_event == nullptr)
        return WAIT_NOT;
    bool b_turn = route_takes_turn(p_row);
    if (!b_turn && !route_request_may_wait(p_row, req.get_body()))
        return WAIT_NOT;
    web_runner_queue_t &r_queue = b_turn ? web_turn_queue() : web_runner_queue();
    std::string str_method = req.get_method();
    std::string str_target = req.get_uri();
    std::string str_body = req.get_body();
    bool b_behind = false;
    if (fn_queue(r_queue, [p_row, p_event, str_method, str_target, str_body]() {
            return run_waiting_request(p_row, p_event, str_method, str_target, str_body);
        }, &b_behind)) {
        // Binds and unbinds wait behind one another as a rule.
        if (b_behind && !b_turn)
            LOG_INFO("TRANSFER", "%d requests wait already: %s queued", WEB_RUNNERS,
                     auth_uri_for_log(req.get_uri()).c_str());
        return WAIT_QUEUED;
    }
    if (b_turn)
        LOG_INFO("TRANSFER", "%u binds and unbinds wait already: %s answered 503",
                 static_cast<unsigned>(r_queue.n_waiting_max), auth_uri_for_log(req.get_uri()).c_str());
    else
        LOG_INFO("TRANSFER", "%u requests wait already: %s answered 503", static_cast<unsigned>(r_queue.n_waiting_max),
                 auth_uri_for_log(req.get_uri()).c_str());
    answer_body(p_answer, websocketpp::http::status_code::service_unavailable, std::string());
    return WAIT_REFUSED;
}

// Serves a request under http_process_lock into *p_answer: the access
// check, the backup shield, the route and the mirror to the backup. A
// request p_defer takes (true, given the request's route row) is answered by
// it instead.
void serve_request(const web_request &req, web_route_answer_t *p_answer,
                   const std::function<bool(const event_t *)> &p_defer) {
    Device &dev = Device::get_instance();
    std::lock_guard<std::mutex> lock(dev.http_process_lock);
    const std::string &str_method = req.get_method();
    const event_t *p_row = route_row(str_method, str_method == "GET" ? req.get_uri_header() : req.get_uri());

    if (!request_authorized(req, p_row)) {
        LOG_INFO("TRANSFER", "unauthorized request %s %s", str_method.c_str(),
                 auth_uri_for_log(req.get_uri_header()).c_str());
        answer_body(p_answer, websocketpp::http::status_code::unauthorized, g_auth_unauthorized_answer);
        return;
    }
    if (backup_shields(dev, p_answer, str_method, req.get_uri(), req.get_body()))
        return;
    try {
        if (p_defer && p_defer(p_row))
            return;
        std::string str_path;
        std::string str_text;
        if (!route_run(req, p_row, p_answer, &str_path, &str_text))
            return;
        bool b_get = str_method == "GET";
        // An upload's import progress ends with its route, whatever it answered.
        if (upload_import_type(str_path) != 0)
            upload_route_answered(&req, answer_succeeded(str_text));
        route_answer(b_get, str_path, str_text, p_answer);
        if (!b_get)
            mirror_write(dev, str_method, req.get_uri(), req.get_body(), str_text);
    } catch (const std::exception &e) {
        std::cout << "exception :" << e.what() << std::endl;
    } catch (...) {
    }
}

// Puts an answer that is not a file on what writes it: the library's
// connection or the answer of a plain request.
template <typename answer_target_t>
void answer_into(answer_target_t &r_target, const web_route_answer_t &st_answer) {
    if (st_answer.b_body) {
        r_target.set_body(st_answer.str_body);
        if (!st_answer.str_content_type.empty())
            r_target.replace_header("Content-Type", st_answer.str_content_type);
    }
    if (st_answer.e_status != websocketpp::http::status_code::uninitialized)
        r_target.set_status(st_answer.e_status);
}

void websocket_on_http(server *p_srv, connection_hdl hdl) {
    request_log_flush log_flush;
    connection_ptr con = p_srv->get_con_from_hdl(hdl);
    const web_request &req = con->get_request();
    web_route_answer_t st_answer;
    int32_t n_wait = WAIT_NOT;
    serve_request(req, &st_answer, [&](const event_t *p_row) {
        n_wait = queue_waiting_request(req, p_row, &st_answer, [&](web_runner_queue_t &r_queue,
                                                                   std::function<web_deferred_answer_t()> job,
                                                                   bool *p_b_behind) {
            return web_deferred_start(r_queue, p_srv->get_io_service(), con, std::move(job), p_b_behind);
        });
        return n_wait != WAIT_NOT;
    });
    if (n_wait == WAIT_QUEUED)
        return;
    try {
        if (st_answer.b_file) {
            set_file_body(con, st_answer.str_file);
            con->set_status(st_answer.e_status);
        } else {
            answer_into(*con, st_answer);
        }
        if (st_answer.b_file && con->m_is_raw_file)
            send_file_answer(con, p_srv->get_user_agent());
    } catch (const websocketpp::exception &e) {
        std::cout << "exception :" << e.what() << std::endl;
    } catch (const std::exception &e) {
        std::cout << "exception :" << e.what() << std::endl;
    }
}

// ---- plain requests answered outside the library's connection ------------------

std::atomic<bool> g_b_plain_answers{true};

bool plain_answers_on() {
    return g_b_plain_answers.load();
}

// A whole request of the REST port served without the library's connection:
// every one but a file answer, which needs it. A request that may wait is
// answered later, from its runner.
int32_t plain_serve(const web_request &req, web_response *p_resp,
                    const std::function<web_plain_reply_t()> &fn_reply) {
    if (req.get_method() == "GET" && route_has_flag(req.get_uri_header(), EVENT_FILE_ANSWER))
        return WEB_PLAIN_LIBRARY;
    request_log_flush log_flush;
    web_route_answer_t st_answer;
    int32_t n_wait = WAIT_NOT;
    serve_request(req, &st_answer, [&](const event_t *p_row) {
        n_wait = queue_waiting_request(req, p_row, &st_answer, [&](web_runner_queue_t &r_queue,
                                                                   std::function<web_deferred_answer_t()> job,
                                                                   bool *p_b_behind) {
            web_plain_reply_t p_reply = fn_reply();
            return web_queue_submit(
                r_queue,
                [job, p_reply]() {
                    web_response resp;
                    web_deferred_answer_into(resp, web_deferred_answer_of(job));
                    p_reply(resp);
                },
                p_b_behind);
        });
        return n_wait != WAIT_NOT;
    });
    if (n_wait == WAIT_QUEUED)
        return WEB_PLAIN_LATER;
    answer_into(*p_resp, st_answer);
    return WEB_PLAIN_ANSWERED;
}

// The endpoints' listening sockets, kept from their listen for their own
// accept loops (web_plain.hpp).
web_acceptor_ptr g_p_http_acceptor;
web_acceptor_ptr g_p_ws_acceptor;

websocketpp::lib::error_code keep_acceptor(web_acceptor_ptr *p_keep, web_acceptor_ptr p_acceptor) {
    *p_keep = p_acceptor;
    return websocketpp::lib::error_code();
}

// ---- endpoints -------------------------------------------------------------------

void setup_endpoint(server &srv, bool b_http) {
    using std::placeholders::_1;
    using std::placeholders::_2;
    srv.set_error_channels(websocketpp::log::elevel::all);
    srv.set_access_channels(websocketpp::log::alevel::all);
    srv.clear_access_channels(websocketpp::log::alevel::frame_payload);
    // The lines of every frame written (per client and push) only when
    // debugging.
    if (!sdk_log_enabled(sdk_log_rules, SDK_LOG_LEVEL_DEBUG))
        srv.clear_access_channels(websocketpp::log::alevel::frame_header);
    srv.get_alog().set_ostream(g_p_web_out_stream);
    srv.get_elog().set_ostream(g_p_web_err_stream);
    srv.init_asio();
    srv.set_reuse_addr(true);
    if (b_http) {
        srv.set_http_handler(std::bind(&websocket_on_http, &srv, _1));
        srv.set_open_handler(std::bind(&open_handle, &srv, _1));
        srv.set_close_handler(std::bind(&close_handle, &srv, _1));
        srv.set_message_handler(std::bind(&echo_handler, &srv, _1, _2));
        srv.set_tcp_pre_bind_handler(std::bind(&keep_acceptor, &g_p_http_acceptor, _1));
    } else {
        // No HTTP handler: a plain HTTP request is answered 426 Upgrade Required.
        srv.set_open_handler(std::bind(&open_handle_ws, &srv, _1));
        srv.set_close_handler(std::bind(&close_handle_ws, &srv, _1));
        srv.set_message_handler(std::bind(&echo_handler_ws, &srv, _1, _2));
        srv.set_tcp_pre_bind_handler(std::bind(&keep_acceptor, &g_p_ws_acceptor, _1));
    }
    srv.set_ping_handler(std::bind(&server_OnPing_ws, &srv, _1, _2));
    srv.set_pong_handler(std::bind(&server_OnPong_ws, &srv, _1, _2));
    srv.set_validate_handler(std::bind(&validate_handle, &srv, _1));
    srv.set_fail_handler(std::bind(&fail_handle, &srv, _1));
    srv.set_tcp_post_init_handler(std::bind(&request_open, &srv, b_http, _1));
}

// Listens on every local address: IPv6 taking IPv4 peers too, or IPv4 alone
// on a host without IPv6. b_quiet: the library's own line of a failed listen
// is not written (a port that stays taken is retried several times a second).
websocketpp::lib::error_code listen_any(server &srv, uint16_t n_port, bool b_quiet) {
    bool b_mute = b_quiet && srv.get_elog().dynamic_test(websocketpp::log::elevel::info);
    if (b_mute)
        srv.clear_error_channels(websocketpp::log::elevel::info);
    websocketpp::lib::error_code ec;
    srv.listen(n_port, ec);
    if (ec) {
        ec.clear();
        srv.listen(boost::asio::ip::tcp::v4(), n_port, ec);
    }
    if (b_mute)
        srv.set_error_channels(websocketpp::log::elevel::info);
    return ec;
}

// The system's error of a listen on the port, which the library gives only
// as a transport error: asked again of an acceptor of our own.
std::string listen_error_text(uint16_t n_port) {
    websocketpp::lib::asio::io_service io;
    boost::system::error_code ec;
    for (const boost::asio::ip::tcp &proto : {boost::asio::ip::tcp::v6(), boost::asio::ip::tcp::v4()}) {
        boost::asio::ip::tcp::acceptor acceptor(io);
        acceptor.open(proto, ec);
        if (!ec)
            acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(boost::asio::ip::tcp::endpoint(proto, n_port), ec);
        if (!ec)
            acceptor.listen(boost::asio::socket_base::max_connections, ec);
        if (!ec)
            return "free on a second look";
    }
    return ec.message();
}

// The REST port accepts for its plain requests; the report port's accepts
// hand every connection to the library.
void start_accept_http(server &srv) {
    web_plain_accept(srv, g_p_http_acceptor, plain_serve, plain_answers_on);
}
void start_accept_ws(server &srv) {
    web_plain_accept(srv, g_p_ws_acceptor, nullptr, nullptr);
}

// Listens and serves; a listen that fails or a run that ends is tried again
// after the pause. A port that cannot be taken is written once, with its
// error, and once more when it listens again; the retries between are DEBUG.
void run_loop(server &srv, uint16_t n_port, void (*p_start_accept)(server &), std::chrono::milliseconds pause) {
    const uint16_t n_listen_port = board_port(n_port);
    bool b_refused = false;
    for (;;) {
        websocketpp::lib::error_code ec_listen = listen_any(srv, n_listen_port, b_refused);
        if (ec_listen) {
            if (!b_refused)
                LOG_ERROR("TRANSFER", "port %u cannot be taken: %s (tried again every %lld ms)",
                          static_cast<unsigned>(n_listen_port), listen_error_text(n_listen_port).c_str(),
                          static_cast<long long>(pause.count()));
            else
                LOG_DEBUG("TRANSFER", "port %u still taken (%s): restart run...", static_cast<unsigned>(n_listen_port),
                          ec_listen.message().c_str());
            b_refused = true;
        } else {
            if (b_refused)
                LOG_INFO("TRANSFER", "port %u listens again", static_cast<unsigned>(n_listen_port));
            b_refused = false;
            try {
                p_start_accept(srv);
                srv.run();
            } catch (const boost::system::system_error &e) {
                LOG_ERROR("TRANSFER", "run error:  %s", e.what());
            } catch (const websocketpp::exception &e) {
                LOG_ERROR("TRANSFER", "WebSocket++ Exception: %s", e.what());
            } catch (const std::exception &e) {
                LOG_ERROR("TRANSFER", "Standard Exception: %s", e.what());
            } catch (...) {
                LOG_ERROR("TRANSFER", "Unknown Exception");
            }
            LOG_INFO("TRANSFER", "restart run...");
        }
        websocketpp::lib::error_code ec;
        if (srv.is_listening())
            srv.stop_listening(ec);
        srv.reset();
        std::this_thread::sleep_for(pause);
    }
}

void *server_http_run_pthraead(void *) {
    sdk_log_thread_buffered(1);  // written out before each answer
    run_loop(http_server, PORT_HTTP_API, start_accept_http, std::chrono::milliseconds(500));
    return nullptr;
}

void *server_ws_run_pthraead(void *) {
    run_loop(ws_server, PORT_WS_REPORT, start_accept_ws, std::chrono::milliseconds(100));
    return nullptr;
}

void start_detached(const char *p_name, void *(*p_body)(void *)) {
    service_thread_start(p_name, p_body, nullptr);
}

void http_run() {
    start_detached("web_api_run", server_http_run_pthraead);
}
void ws_run() {
    start_detached("web_report_run", server_ws_run_pthraead);
}

void *websocket_http_run(void *) {
    setup_endpoint(http_server, true);
    http_run();
    return nullptr;
}

void *websocket_ws_run(void *) {
    setup_endpoint(ws_server, false);
    ws_run();
    return nullptr;
}

// ---- cloud copies of a push --------------------------------------------------------

void cloud_send(const web_cloud_link_t *p_link, const std::vector<int8_t> &arr_buf, int32_t n_len) {
    int32_t n_err =
        p_link->p_send(reinterpret_cast<const uint8_t *>(arr_buf.data()), static_cast<uint32_t>(n_len));
    if (n_err != 0)
        LOG_ERROR("REPORT", "send error code:%d", n_err);
}

// The cloud client's link, unless another one is installed.
int32_t cloud_link_up() {
    return Cloud::get_instance().n_communication_flag.load();
}
int32_t cloud_link_send(const uint8_t *p_frame, uint32_t n_len) {
    return cloud_client_send_data(reinterpret_cast<int8_t *>(const_cast<uint8_t *>(p_frame)), n_len);
}
const web_cloud_link_t g_st_cloud_client_link = {cloud_link_up, cloud_link_send};

void cloud_copies(const char *p_data, uint32_t n_length, uint32_t n_code) {
    const web_cloud_link_t *p_link = g_p_cloud_link.load();
    if (p_link == nullptr)
        p_link = &g_st_cloud_client_link;
    if (p_link == nullptr || p_link->p_link_up == nullptr || p_link->p_send == nullptr ||
        p_link->p_link_up() != 1) {
        return;
    }
    std::vector<int8_t> arr_buf(WEB_FRAME_BUF_SIZE, 0);
    int8_t *p_send = reinterpret_cast<int8_t *>(const_cast<char *>(p_data));
    if (in_codes(arr_report_cloud_tag_tab, n_code)) {
        int32_t n_len = ws_packet_report_data(arr_buf.data(), p_send, n_length, n_code, WEB_FRAME_BUF_SIZE);
        if (n_len > 0)
            cloud_send(p_link, arr_buf, n_len);
    }
    if (in_codes(arr_report_app_tag_tab, n_code)) {
        std::fill(arr_buf.begin(), arr_buf.end(), 0);
        int32_t n_len = cloud_packet_data(arr_buf.data(), p_send, n_length, n_code, WEB_FRAME_BUF_SIZE);
        if (n_len > 0) {
            cloud_send(p_link, arr_buf, n_len);
            if (sdk_log_enabled(sdk_printf_rules, SDK_LOG_LEVEL_ERROR)) {
                std::string str_dump;
                char arr_hex[4];
                for (int32_t n = 0; n < n_len; ++n) {
                    std::snprintf(arr_hex, sizeof(arr_hex), "%02x ", static_cast<uint8_t>(arr_buf[n]));
                    str_dump += arr_hex;
                }
                LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "REPORT", "\ncould_report_send:\n%s\n", str_dump.c_str());
            }
        }
    }
}

// ---- report push -------------------------------------------------------------------

// The push as one WebSocket message built once for every client: a final
// binary frame, unmasked as a server's frames are, in the framing shared by
// the protocol versions 7, 8 and 13.
message_ptr push_message(const int8_t *p_frame, size_t n_len) {
    std::string str_head;
    str_head.push_back(static_cast<char>(0x80 | websocketpp::frame::opcode::binary));
    if (n_len < 126) {
        str_head.push_back(static_cast<char>(n_len));
    } else if (n_len <= 0xFFFF) {
        str_head.push_back(static_cast<char>(126));
        str_head.push_back(static_cast<char>(n_len >> 8));
        str_head.push_back(static_cast<char>(n_len & 0xFF));
    } else {
        str_head.push_back(static_cast<char>(127));
        for (int n_shift = 56; n_shift >= 0; n_shift -= 8)
            str_head.push_back(static_cast<char>((static_cast<uint64_t>(n_len) >> n_shift) & 0xFF));
    }
    message_ptr p_msg =
        std::make_shared<web_server_config::message_type>(nullptr, websocketpp::frame::opcode::binary, n_len);
    p_msg->set_header(str_head);
    p_msg->set_payload(p_frame, n_len);
    p_msg->set_prepared(true);
    return p_msg;
}

bool shares_push_framing(connection_ptr con) {
    const std::string &str_version = con->get_request_header("Sec-WebSocket-Version");
    return str_version == "13" || str_version == "8" || str_version == "7";
}

void push_to(connection_ptr con, const message_ptr &p_msg, const int8_t *p_frame, size_t n_len) {
    try {
        // A client of an older protocol version gets the frame in its own framing.
        websocketpp::lib::error_code send_ec =
            shares_push_framing(con) ? con->send(p_msg)
                                     : con->send(p_frame, n_len, websocketpp::frame::opcode::binary);
        if (send_ec)
            LOG_ERROR("REPORT", "WebSocket++ Exception: %s", send_ec.message().c_str());
    } catch (const websocketpp::exception &e) {
        LOG_ERROR("REPORT", "WebSocket++ Exception: %s", e.what());
    } catch (const boost::system::system_error &e) {
        LOG_ERROR("REPORT", "boost::system::system_error: %s", e.what());
    } catch (const std::exception &e) {
        LOG_ERROR("REPORT", "Standard Exception: %s", e.what());
    } catch (...) {
        LOG_ERROR("REPORT", "Unknown Exception");
    }
}

}  // namespace

int web_server_init() {
    LOG_DEBUG("TRANSFER", "TEST");
    static bool s_b_hooked = sdk_log_add_flush_hook(web_log_write_out) == 0;
    (void)s_b_hooked;
    if (auth_init() != 0)
        LOG_ERROR("TRANSFER", "no api account: every request is refused");
    web_runners_start();
    sem_init(&semid, 0, 1);
    sem_init(&semid_ws, 0, 1);
    start_detached("web_api_upkeep", websocket_list_push);
    start_detached("web_report_upk", websocket_list_push_ws);
    start_detached("web_api_start", websocket_http_run);
    start_detached("web_report_st", websocket_ws_run);
    return 0;
}


int web_socket_send(const char *data, uint32_t length, uint32_t code) {
    web_push_sink_t p_sink = g_p_push_sink.load();
    if (p_sink != nullptr && !p_sink(data, length, code))
        return 0;
    std::vector<int8_t> arr_frame(WEB_FRAME_BUF_SIZE);
    int32_t n_len = report_packet_data(arr_frame.data(), reinterpret_cast<int8_t *>(const_cast<char *>(data)),
                                       length, code, WEB_FRAME_BUF_SIZE);
    if (n_len <= 0) {
        LOG_ERROR("REPORT", "report 0x%x of %u bytes not pushed: error code %d", code, length, n_len);
    } else {
        message_ptr p_msg = push_message(arr_frame.data(), static_cast<size_t>(n_len));
        std::lock_guard<std::mutex> lock(Device::get_instance().http_report_lock);
        web_endpoint_base::con_list &r_conns = ws_server.m_connections;
        for (auto it = r_conns.begin(); it != r_conns.end();) {
            websocketpp::lib::error_code ec;
            connection_ptr con = ws_server.get_con_from_hdl(*it, ec);
            if (!con) {
                LOG_INFO("REPORT", "hdl is expired...");
                it = r_conns.erase(it);
                continue;
            }
            if (con->get_state() == websocketpp::session::state::open)
                push_to(con, p_msg, arr_frame.data(), static_cast<size_t>(n_len));
            ++it;
        }
    }
    cloud_copies(data, length, code);
    return 0;
}

void web_set_push_sink(web_push_sink_t p_sink) {
    g_p_push_sink.store(p_sink);
}

void web_set_cloud_link(const web_cloud_link_t *p_link) {
    g_p_cloud_link.store(p_link);
}

void web_set_plain_answers(bool b_on) {
    g_b_plain_answers.store(b_on);
}

void web_on_rest_loop(const std::function<void()> &fn) {
    std::promise<void> done;
    boost::asio::post(http_server.get_io_service(), [&]() {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

void web_set_mirror_send(web_mirror_send_t p_send) {
    g_p_mirror_send.store(p_send);
}
