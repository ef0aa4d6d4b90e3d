/*
 * Keeps one WebSocket link to the cloud alive, hands its messages to the thread pool and sends the
 * node's frames over it. web_client_init starts the run thread, which builds the URL, starts the
 * heartbeat thread and blocks in the client's event loop, connecting again after a break. The
 * heartbeat pings, stops the loop when the ping credit is spent, and at log-out stops and joins
 * the run thread. Senders reach the link through the current connection under
 * g_st_client_hdl_lock. The threads steer each other through the status fields in Cloud and two
 * atomic flags.
 */
#include "cloud_ws.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "cloud.h"
#include "device.h"
#include "frame_dispatch.h"
#include "httpevent.h"
#include "sdk_log.h"
#include "service_thread.h"
#include "thread_process.h"
#include "unix.h"

// WebSocket++ fixes plain or TLS transport at compile time, so each needs its own client type; the
// templates below hold the code common to both.
typedef websocketpp::client<websocketpp::config::asio_client> ws_client_t;
typedef websocketpp::client<websocketpp::config::asio_tls_client> wss_client_t;
typedef websocketpp::lib::shared_ptr<websocketpp::lib::asio::ssl::context> tls_context_ptr;

namespace {

const char *const WS_LOG_TAG = "DEVICE";
constexpr uint32_t MIRROR_ANSWER_SIZE = 65535;
// One below the largest int32_t: the counter returns to 1 from here, so adding 1 can't overflow.
constexpr int32_t HEARTBEAT_TICK_WRAP = 2147483646;
constexpr auto CLOSE_WAIT = std::chrono::milliseconds(1000);

std::mutex g_st_client_hdl_lock;
// Guards cloud_client_process_thid and the start and end of the run thread.
std::mutex g_st_run_thread_lock;
// The link carries the application secret and the node's token: it is made
// over TLS only, as the REST calls are. The last address refused, so that a
// log-in retrying every half second logs its refusal once (run-thread lock).
const char *const CLOUD_WS_SCHEME = "wss://";
std::string g_str_refused_url;
// Set by the heartbeat at log-out: the run thread leaves at its next step.
std::atomic<bool> g_b_ws_stop{false};
// True while no run thread is at work. The heartbeat polls it before joining, because until then
// it has to go on stopping loops that the run thread may start again.
std::atomic<bool> g_b_run_thread_done{true};
// Host that the TLS handshake verifies the certificate against: the host
// of the URL being connected (the connection has no URI yet when its TLS
// context is made).
std::mutex g_st_tls_host_lock;
std::string g_str_tls_host;
// The clients are global and outlive a log-out, while init_asio may be called only once on a
// client; the flags keep later run threads from repeating it.
std::once_flag g_ws_asio_once;
std::once_flag g_wss_asio_once;

// Destination of WebSocket++'s own logs: standard output, one record at a
// time, with the application secret cut out of every record (the access log
// writes the request line and the URI).
class masked_log_buf : public std::streambuf {
  public:
    // Static, so one call covers all four log buffers. The run thread calls it before a URL with
    // the secret reaches the library.
    static void set_secret(const std::string &str_secret) {
        std::lock_guard<std::mutex> lock(s_secret_lock);
        s_str_secret = str_secret;
    }

  protected:
    // The buffer has no put area, so single characters arrive here one by one. They are only
    // collected; output waits for sync.
    int overflow(int n_c) override {
        if (n_c != traits_type::eof()) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_str_record.push_back(static_cast<char>(n_c));
        }
        return traits_type::not_eof(n_c);
    }
    std::streamsize xsputn(const char *p_s, std::streamsize n_count) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_str_record.append(p_s, static_cast<size_t>(n_count));
        return n_count;
    }
    // Runs when the stream is flushed at the end of a record. Masking the collected record as a
    // whole also finds a secret that was written in several pieces.
    int sync() override {
        std::string str_out;
        {
            // The record is swapped out under the lock, so that masking and writing to standard
            // output run without it.
            std::lock_guard<std::mutex> lock(m_lock);
            str_out.swap(m_str_record);
        }
        if (str_out.empty())
            return 0;
        mask(&str_out);
        std::fwrite(str_out.data(), 1, str_out.size(), stdout);
        std::fflush(stdout);
        return 0;
    }

  private:
    // Two passes: the first blanks whatever follows "secret=", the second blanks the known secret
    // wherever else it stands. "secret=abc&identifier=1" becomes "secret=***&identifier=1".
    static void mask(std::string *p_text) {
        // Every "secret=" value up to the next query separator or blank.
        for (size_t n_pos = p_text->find("secret="); n_pos != std::string::npos;
             n_pos = p_text->find("secret=", n_pos + 1)) {
            // 7 is the length of "secret=".
            size_t n_from = n_pos + 7;
            size_t n_to = p_text->find_first_of("& \r\n\t", n_from);
            p_text->replace(n_from, (n_to == std::string::npos ? p_text->size() : n_to) - n_from, "***");
        }
        std::lock_guard<std::mutex> lock(s_secret_lock);
        // An empty text is found at every position, and the loop below would insert asterisks
        // without end.
        if (s_str_secret.empty())
            return;
        // The search goes on 3 characters later, behind the inserted asterisks, so replaced text
        // isn't searched again.
        for (size_t n_pos = p_text->find(s_str_secret); n_pos != std::string::npos;
             n_pos = p_text->find(s_str_secret, n_pos + 3)) {
            p_text->replace(n_pos, s_str_secret.size(), "***");
        }
    }

    std::mutex m_lock;
    std::string m_str_record;
    static std::mutex s_secret_lock;
    static std::string s_str_secret;
};
std::mutex masked_log_buf::s_secret_lock;
std::string masked_log_buf::s_str_secret;

// One buffer for each client and log channel, so that half-built records don't mix. They stand
// before the streams that point at them, and are therefore built first and destroyed last.
masked_log_buf g_arr_log_buf[4];
std::ostream g_ws_alog_stream(&g_arr_log_buf[0]);
std::ostream g_ws_elog_stream(&g_arr_log_buf[1]);
std::ostream g_wss_alog_stream(&g_arr_log_buf[2]);
std::ostream g_wss_elog_stream(&g_arr_log_buf[3]);

}  // namespace

// The two clients and their current connections; con_ws, con_wss and
// client_hdl are replaced by the run thread and copied out by every sender,
// all under g_st_client_hdl_lock.
ws_client_t http_client_ws;
wss_client_t http_client_wss;
ws_client_t::connection_ptr con_ws;
wss_client_t::connection_ptr con_wss;
websocketpp::connection_hdl client_hdl;
// The run thread; joined by the heartbeat at log-out, or by the next start
// when it ended by itself. Never left joinable at process exit.
struct run_thread_stru_t {
    std::thread st_thread;
    // Destroying a joinable std::thread ends the process with std::terminate; detaching avoids
    // that at exit.
    ~run_thread_stru_t() {
        if (st_thread.joinable())
            st_thread.detach();
    }
} cloud_client_process_thid;

namespace {

// Returns a copy of the shared pointer, so the connection stays alive for the caller even if the
// run thread replaces it meanwhile.
ws_client_t::connection_ptr current_con_ws() {
    std::lock_guard<std::mutex> lock(g_st_client_hdl_lock);
    return con_ws;
}

wss_client_t::connection_ptr current_con_wss() {
    std::lock_guard<std::mutex> lock(g_st_client_hdl_lock);
    return con_wss;
}

websocketpp::connection_hdl current_hdl() {
    std::lock_guard<std::mutex> lock(g_st_client_hdl_lock);
    return client_hdl;
}

// Connection and handle change under one lock, so a sender can't get the handle of one connection
// and the state of another.
void store_con(const ws_client_t::connection_ptr &con) {
    std::lock_guard<std::mutex> lock(g_st_client_hdl_lock);
    con_ws = con;
    client_hdl = con->get_handle();
}

void store_con(const wss_client_t::connection_ptr &con) {
    std::lock_guard<std::mutex> lock(g_st_client_hdl_lock);
    con_wss = con;
    client_hdl = con->get_handle();
}

// The argument serves only to choose the overload: it lets the templates find the connection that
// belongs to their client type.
ws_client_t::connection_ptr current_con(ws_client_t &) {
    return current_con_ws();
}
wss_client_t::connection_ptr current_con(wss_client_t &) {
    return current_con_wss();
}

// Passes an empty secret, so the address can be logged.
std::string url_for_log(const std::string &str_base, const std::string &str_sn, uint32_t n_modelid) {
    return cloud_ws_connect_url(str_base, "", str_sn, n_modelid);
}

void sleep_s(int n_s) {
    std::this_thread::sleep_for(std::chrono::seconds(n_s));
}

// ---- connection handlers (the same for both clients) -------------------------------

void on_open_common() {
    Cloud &cloud = Cloud::get_instance();
    // The flag lets the heartbeat ping again, and the full credit replaces what the previous
    // connection had used up.
    cloud.n_communication_flag = 1;
    cloud.n_ping_pong_count = CLOUD_WS_PING_CREDIT;
    LOG_INFO(WS_LOG_TAG, "cloud.n_communication_flag : %d", cloud.n_communication_flag.load());
    LOG_INFO(WS_LOG_TAG, "client open connector");
}

template <class client_t>
bool on_ping_common(client_t &client, websocketpp::connection_hdl hdl, const std::string &str_payload) {
    std::string str_remote;
    try {
        // Throws when the connection is already gone. The address is only for the log, so the text
        // then just stays empty.
        str_remote = client.get_con_from_hdl(hdl)->get_remote_endpoint();
    } catch (const std::exception &) {
    }
    LOG_INFO(WS_LOG_TAG, "client recv ping: from %s: %s\n", str_remote.c_str(), str_payload.c_str());
    try {
        // The answer is sent by hand with its own payload; returning false below keeps the library
        // from adding a second one.
        client.pong(hdl, "pong");
    } catch (const std::exception &e) {
        std::cout << e.what() << std::endl;
    }
    return false;  // no automatic echo pong
}

template <class client_t>
void on_pong_common(client_t &client, websocketpp::connection_hdl hdl, const std::string &str_payload) {
    std::string str_remote;
    try {
        str_remote = client.get_con_from_hdl(hdl)->get_remote_endpoint();
    } catch (const std::exception &) {
    }
    LOG_INFO(WS_LOG_TAG, "client recv pong from [%s]: %s\n", str_remote.c_str(), str_payload.c_str());
    Cloud &cloud = Cloud::get_instance();
    // A pong proves that the link works, so the whole credit is restored, not just the one spent
    // on its ping.
    cloud.n_communication_flag = 1;
    cloud.n_ping_pong_count = CLOUD_WS_PING_CREDIT;
}

void mirror_to_backup(const std::string &str_payload) {
    std::string str_uri;
    if (!cloud_ws_mirror_target(str_payload, &str_uri))
        return;
    uint16_t n_data_len = 0;
    // The data length is the last two bytes of the one-request overhead. Reading it without a size
    // check is possible because cloud_ws_mirror_target has returned true only for a payload that
    // holds the overhead and all its data.
    std::memcpy(&n_data_len, str_payload.data() + FRAME_ONE_REQUEST_OVERHEAD - sizeof(n_data_len),
                sizeof(n_data_len));
    std::vector<int8_t> arr_data(str_payload.begin() + FRAME_ONE_REQUEST_OVERHEAD,
                                 str_payload.begin() + FRAME_ONE_REQUEST_OVERHEAD + n_data_len);
    std::vector<int8_t> arr_answer(MIRROR_ANSWER_SIZE);
    int n_ret = Device::get_instance().backup_sync_send(arr_data.data(), n_data_len, str_uri, arr_answer.data());
    // A negative result is recorded as a write that the peer didn't take.
    Device::pairing_write_done(n_ret >= 0);
}

void on_message_common(const std::string &str_payload) {
    LOG_INFO(WS_LOG_TAG, "receive len : %d > \n", static_cast<int>(str_payload.size()));
    // Checked before the message is queued, so an oversized one costs neither a copy nor a pool
    // task and isn't mirrored either.
    if (str_payload.size() > FRAME_CLOUD_MSG_MAX) {
        LOG_ERROR(WS_LOG_TAG, "cloud message of %u bytes refused", static_cast<unsigned>(str_payload.size()));
        return;
    }
    // The handler runs on the event loop's thread, so the local processing goes to the pool. The
    // mirror below runs on this thread, which passes writes to the peer in the order of arrival,
    // but the loop handles nothing else until the peer has answered.
    Threadpool_process::get_instance().submit(client_recv_pack_dispose, str_payload);
    mirror_to_backup(str_payload);
}

tls_context_ptr on_tls_init(websocketpp::connection_hdl) {
    namespace ssl = websocketpp::lib::asio::ssl;
    tls_context_ptr p_ctx = websocketpp::lib::make_shared<ssl::context>(ssl::context::tls_client);
    try {
        p_ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3);
        // Demanded before the authorities are loaded, which may throw: the context is then
        // returned with verification on and no authority, and the handshake fails instead of going
        // through unchecked.
        p_ctx->set_verify_mode(ssl::verify_peer);
        p_ctx->load_verify_file(board_path(BP_CLOUD_CA_FILE));
        std::string str_host;
        {
            std::lock_guard<std::mutex> lock(g_st_tls_host_lock);
            str_host = g_str_tls_host;
        }
        // verify_peer alone accepts a valid certificate of any host; this callback also compares
        // its name with the host being connected.
        p_ctx->set_verify_callback(ssl::host_name_verification(str_host));
    } catch (const std::exception &e) {
        // Nothing trusted: the handshake then fails verification.
        LOG_ERROR(WS_LOG_TAG, "tls init error: %s", e.what());
    }
    return p_ctx;
}

void client_open_handle_ws(websocketpp::connection_hdl) {
    on_open_common();
}
void client_open_handle_wss(websocketpp::connection_hdl) {
    on_open_common();
}
void client_close_handle_ws(websocketpp::connection_hdl) {
    LOG_INFO(WS_LOG_TAG, "client close connector");
}
void client_close_handle_wss(websocketpp::connection_hdl) {
    LOG_INFO(WS_LOG_TAG, "client close connector");
}
void on_message_ws(websocketpp::connection_hdl, ws_client_t::message_ptr p_msg) {
    on_message_common(p_msg->get_payload());
}
void on_message_wss(websocketpp::connection_hdl, wss_client_t::message_ptr p_msg) {
    on_message_common(p_msg->get_payload());
}
bool client_OnPing_ws(websocketpp::connection_hdl hdl, std::string str_payload) {
    return on_ping_common(http_client_ws, hdl, str_payload);
}
bool client_OnPing_wss(websocketpp::connection_hdl hdl, std::string str_payload) {
    return on_ping_common(http_client_wss, hdl, str_payload);
}
void client_OnPong_ws(websocketpp::connection_hdl hdl, std::string str_payload) {
    on_pong_common(http_client_ws, hdl, str_payload);
}
void client_OnPong_wss(websocketpp::connection_hdl hdl, std::string str_payload) {
    on_pong_common(http_client_wss, hdl, str_payload);
}

// Step 4 of the run thread: logs, Asio (once per client) and handlers.
void prepare_client(ws_client_t &client) {
    client.set_access_channels(websocketpp::log::alevel::all);
    // Order matters: all access channels are switched on first, then the one that would write
    // message contents is taken out.
    client.clear_access_channels(websocketpp::log::alevel::frame_payload);
    client.set_error_channels(websocketpp::log::elevel::all);
    client.get_alog().set_ostream(&g_ws_alog_stream);
    client.get_elog().set_ostream(&g_ws_elog_stream);
    std::call_once(g_ws_asio_once, [&client] { client.init_asio(); });
    client.set_ping_handler(&client_OnPing_ws);
    client.set_pong_handler(&client_OnPong_ws);
    client.set_open_handler(&client_open_handle_ws);
    client.set_close_handler(&client_close_handle_ws);
    client.set_message_handler(&on_message_ws);
}

void prepare_client(wss_client_t &client) {
    client.set_access_channels(websocketpp::log::alevel::all);
    client.clear_access_channels(websocketpp::log::alevel::frame_payload);
    client.set_error_channels(websocketpp::log::elevel::all);
    client.get_alog().set_ostream(&g_wss_alog_stream);
    client.get_elog().set_ostream(&g_wss_elog_stream);
    std::call_once(g_wss_asio_once, [&client] { client.init_asio(); });
    client.set_ping_handler(&client_OnPing_wss);
    client.set_pong_handler(&client_OnPong_wss);
    client.set_open_handler(&client_open_handle_wss);
    client.set_close_handler(&client_close_handle_wss);
    client.set_message_handler(&on_message_wss);
    // The one handler that the plain client lacks. It must be set before open_connection, since
    // get_connection already asks for the TLS context.
    client.set_tls_init_handler(&on_tls_init);
}

// Creates and starts a connection for the URL and makes it the current one.
template <class client_t>
bool open_connection(client_t &client, const std::string &str_url, std::string *p_str_err) {
    try {
        std::lock_guard<std::mutex> lock(g_st_tls_host_lock);
        // Stored before get_connection, because on_tls_init reads it while the connection is being
        // made.
        g_str_tls_host = websocketpp::uri(str_url).get_host();
    } catch (const std::exception &) {
    }
    websocketpp::lib::error_code ec;
    typename client_t::connection_ptr con = client.get_connection(str_url, ec);
    if (ec) {
        *p_str_err = ec.message();
        return false;
    }
    // Only queues the work: the handshake happens in client.run(). That is why the connection can
    // be stored afterwards and is still in place before its open handler runs.
    client.connect(con);
    store_con(con);
    return true;
}

// Binding check after a connection ended (step 7). False when the node was
// found unbound (the binding has been removed) or the client is to stop.
bool binding_check() {
    Cloud &cloud = Cloud::get_instance();
    // Nobody is logged in, so there is no binding to ask about. True leaves the decision to
    // run_client, which then resets the client and leaves.
    if (cloud.n_cloud_register_status != 1 || cloud.n_cloud_status != 1)
        return true;
    for (;;) {
        // The log-in may be lost between two attempts. The wait lasts until it is back, or until
        // log-out sets the stop flag.
        while (cloud.n_cloud_register_status != 1 || cloud.n_cloud_status != 1) {
            if (g_b_ws_stop)
                return false;
            sleep_s(1);
        }
        LOG_INFO(WS_LOG_TAG, "get cloud_register_status ...");
        // Cleared before the request, so that BIND_NO after a good answer means that this answer
        // named no binding, not that an earlier value was left over.
        cloud.e_bind_status = BIND_NO;
        {
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            cloud.str_bind_name.clear();
        }
        int32_t n_status = Cloud::could_http_get_device_bind_info();
        // A failed request says nothing about the binding, so it is repeated after a second and
        // doesn't remove anything.
        if (n_status != CLOUD_HTTP_OK) {
            sleep_s(1);
            LOG_INFO(WS_LOG_TAG, "get bind info error code:%d", n_status);
            if (g_b_ws_stop)
                return false;
            continue;
        }
        if (cloud.n_cloud_status == 1 && cloud.e_bind_status == BIND_NO) {
            // The cloud no longer knows a binding, so the local one is removed, and false makes
            // run_client give up the link.
            Cloud::deivce_cloud_remove_bind(nullptr, 0, nullptr);
            LOG_INFO(WS_LOG_TAG, "device not bind");
            return false;
        }
        return true;
    }
}

// Steps 4 to 9 of the run thread on one client.
template <class client_t>
void run_client(client_t &client, const char *p_name, const std::string &str_url,
                const std::string &str_log_url) {
    Cloud &cloud = Cloud::get_instance();
    try {
        prepare_client(client);
        std::string str_err;
        if (!open_connection(client, str_url, &str_err)) {
            std::cout << "could not create connection because: " << str_err << std::endl;
            LOG_ERROR(WS_LOG_TAG, "could not create connection because: %s", str_err.c_str());
            return;
        }
        // Blocks while the connection lives and returns when it ends or when stop_loop stops the
        // client.
        client.run();
    } catch (const std::exception &e) {
        std::cout << e.what() << std::endl;
    }
    LOG_INFO(WS_LOG_TAG, "%s.run() break", p_name);
    for (;;) {
        if (!binding_check())
            return;
        // Reconnects only while logged in and not asked to stop; otherwise the code below leaves
        // the client ready for the next log-in.
        if (cloud.n_cloud_status == 1 && !g_b_ws_stop) {
            sleep_s(1);
            // The stop may have come during the pause. Going round again leads to the way out
            // instead of opening a link that has to be closed at once.
            if (g_b_ws_stop)
                continue;
            LOG_INFO(WS_LOG_TAG, "%s", str_log_url.c_str());
            LOG_INFO(WS_LOG_TAG, "reconnect");
            try {
                // A loop that has ended or been stopped stays in that state, and run() would
                // return at once; reset makes it usable again.
                client.reset();
                std::string str_err;
                if (!open_connection(client, str_url, &str_err)) {
                    LOG_ERROR(WS_LOG_TAG, "get_connection");
                    // No extra pause is needed here: the next round sleeps a second before it
                    // tries again.
                    continue;
                }
                client.run();
            } catch (const std::exception &e) {
                std::cout << e.what() << std::endl;
            }
            LOG_INFO(WS_LOG_TAG, "%s.run() break", p_name);
            continue;
        }
        try {
            // The client is global, so the stopped state would carry over to the next run thread
            // if it weren't cleared here.
            client.reset();
        } catch (const std::exception &e) {
            std::cout << e.what() << std::endl;
        }
        return;
    }
}

void websocket_client_run(std::string str_base) {
    Cloud &cloud = Cloud::get_instance();
    std::string str_sn;
    uint32_t n_modelid = 0;
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        str_sn = cloud.arr_sn;
        n_modelid = cloud.n_modelid;
    }
    std::string str_log_url = url_for_log(str_base, str_sn, n_modelid);
    LOG_INFO(WS_LOG_TAG, "%s", str_log_url.c_str());
    std::string str_secret;
    if (cloud_get_app_secret(&str_secret) != 0) {
        LOG_ERROR(WS_LOG_TAG, "cloud application secret missing, no cloud connection");
    } else {
        // Must come before run_client, whose connection attempt makes the library log the URL with
        // the secret in it.
        masked_log_buf::set_secret(str_secret);
        std::string str_url = cloud_ws_connect_url(str_base, str_secret, str_sn, n_modelid);
        std::string str_scheme = str_base.substr(0, 3);
        if (str_scheme == "wss") {
            cloud.n_ws_type = CLIENT_WSS;
            LOG_INFO(WS_LOG_TAG, "wss connection type:[%s]", str_scheme.c_str());
        } else {
            cloud.n_ws_type = CLIENT_WS;
            LOG_INFO(WS_LOG_TAG, "ws connection type:[%s]", str_scheme.c_str());
        }
        // Started after n_ws_type is set, because the heartbeat thread picks its client by that
        // field once, at its start.
        web_client_heartbeat_run(nullptr);
        if (cloud.n_ws_type == CLIENT_WSS) {
            run_client(http_client_wss, "http_client_wss", str_url, str_log_url);
        } else {
            run_client(http_client_ws, "http_client_ws", str_url, str_log_url);
        }
    }
    // Reached on every normal way out, also when the secret is missing, so that web_client_init
    // may start another run thread.
    cloud.n_ws_creat_status = 0;
    g_b_run_thread_done = true;
    LOG_INFO(WS_LOG_TAG, "websocket_client is exit...");
}

template <class client_t>
void ping_current(client_t &client, const char *p_name) {
    try {
        // ping throws when the handle has no live connection. The error is logged and the
        // heartbeat goes on, since the credit count deals with a dead link.
        client.ping(current_hdl(), "PING");
    } catch (const std::exception &e) {
        LOG_ERROR(WS_LOG_TAG, "%s.ping error %s", p_name, e.what());
    }
}

// Stops the client's event loop once the close handshake has had its moment,
// so that the cloud sees the close code and reason.
template <class client_t>
void stop_loop(client_t &client) {
    auto con = current_con(client);
    auto deadline = std::chrono::steady_clock::now() + CLOSE_WAIT;
    // Looks every 20 ms for at most 1000 ms, as a peer that has gone never completes the close.
    // Without a connection there is no wait.
    while (con && con->get_state() != websocketpp::session::state::closed &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Makes client.run() return in the run thread, which then checks the binding and reconnects or
    // leaves.
    client.stop();
}

template <class client_t>
bool current_open(client_t &client) {
    auto con = current_con(client);
    return con && con->get_state() == websocketpp::session::state::open;
}

template <class client_t>
std::string current_remote(client_t &client) {
    auto con = current_con(client);
    if (!con)
        return std::string();
    try {
        return con->get_remote_endpoint();
    } catch (const std::exception &) {
        return std::string();
    }
}

template <class client_t>
void heartbeat_on(client_t &client, const char *p_name) {
    Cloud &cloud = Cloud::get_instance();
    // Gives the run thread time to connect. The ping that follows is an extra one and takes no
    // credit.
    sleep_s(2);
    if (current_open(client))
        ping_current(client, p_name);
    // The loop turns once a second, so a log-out is noticed within about a second, while pings go
    // out only at ticks 1, 5, 10, 15 and so on.
    for (int32_t n_tick = 1;; n_tick = n_tick >= HEARTBEAT_TICK_WRAP ? 1 : n_tick + 1) {
        sleep_s(1);
        if (cloud.n_cloud_status != 1)
            break;
        if (n_tick != 1 && n_tick % 5 != 0)
            continue;
        LOG_INFO(WS_LOG_TAG, "cloud_status:%d ping_pong_count:%d", cloud.n_cloud_status.load(),
                 static_cast<int>(cloud.n_ping_pong_count.load()));
        if (cloud.n_communication_flag == 1 && cloud.n_ping_pong_count > 0) {
            LOG_INFO(WS_LOG_TAG, "send ping [%s]\n", current_remote(client).c_str());
            // The credit is taken before the ping goes out: its pong, however
            // quick, gives it back and is never undone by this decrement.
            --cloud.n_ping_pong_count;
            ping_current(client, p_name);
        }
        // Example: with 3 credits left and no pong, ticks 5, 10 and 15 bring the count to 0, and
        // the round of tick 15 closes the link. A pong in between restores the full credit.
        if (cloud.n_ping_pong_count == 0) {
            client_close();
            stop_loop(client);
            // Holds back further pings until the next connection opens and on_open_common sets the
            // flag again.
            cloud.n_communication_flag = 0;
            LOG_INFO(WS_LOG_TAG, "http_client_wss.stop()");
        }
    }
    // Log-out: end the run thread, then this thread.
    g_b_ws_stop = true;
    client_close();
    stop_loop(client);
    // Held to the end of the function, so web_client_init can't start a new run thread while the
    // old one is being joined.
    std::lock_guard<std::mutex> lock(g_st_run_thread_lock);
    while (!g_b_run_thread_done) {
        client.stop();  // a loop the run thread restarted meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (cloud_client_process_thid.st_thread.joinable())
        cloud_client_process_thid.st_thread.join();
    // Both fields are cleared while the lock is still held: the next run thread finds the
    // heartbeat slot free and can start a new one.
    cloud.n_ws_creat_status = 0;
    cloud.n_ws_heartbeat_status = 0;
    LOG_INFO(WS_LOG_TAG, "ws heartbeat exit ###");
}

void web_client_heartbeat_fun() {
    if (Cloud::get_instance().n_ws_type == CLIENT_WSS) {
        heartbeat_on(http_client_wss, "http_client_wss");
    } else {
        heartbeat_on(http_client_ws, "http_client_ws");
    }
}

template <class client_t, class con_ptr_t>
void close_con(client_t &, const con_ptr_t &con) {
    // Empty until the first connection has been stored, for example when a log-out comes before
    // the link was ever made.
    if (!con)
        return;
    try {
        // close throws on a connection that is already closed. At log-out that is an ordinary
        // case, so it is logged and the stop goes on.
        con->close(websocketpp::close::status::normal, "Closing connection");
    } catch (const std::exception &) {
        LOG_ERROR(WS_LOG_TAG, "con->close error");
    }
}

}  // namespace

std::string cloud_ws_connect_url(const std::string &str_base, const std::string &str_secret,
                                 const std::string &str_sn, uint32_t n_modelid) {
    // Example: serial "A1" and model 7 end in "&identifier=A1&channel=1&modelId=7". masked_log_buf
    // looks for the name "secret=", so renaming that parameter means changing the mask too.
    return str_base + "/generic?appId=appId&secret=" + str_secret + "&identifier=" + str_sn +
           "&channel=1&modelId=" + std::to_string(n_modelid);
}

bool cloud_ws_mirror_target(const std::string &str_payload, std::string *p_str_uri) {
    // Read as a one-request frame, zero-filled past the bytes received.
    uint8_t arr_head[FRAME_ONE_REQUEST_OVERHEAD] = {};
    // Copies no more than was received; a short payload leaves zeros in the rest of the head, so
    // the fields can be read without a length test at this point.
    std::memcpy(arr_head, str_payload.data(),
                str_payload.size() < sizeof(arr_head) ? str_payload.size() : sizeof(arr_head));
    uint32_t n_code = 0;
    uint16_t n_data_len = 0;
    // The code follows the frame header and the fixed body part. memcpy is used because that place
    // need not be aligned for a uint32_t.
    std::memcpy(&n_code, arr_head + FRAME_HEADER_LEN + FRAME_BODY_LEN, sizeof(n_code));
    std::memcpy(&n_data_len, arr_head + FRAME_ONE_REQUEST_OVERHEAD - sizeof(n_data_len), sizeof(n_data_len));
    uint8_t n_get = 0;
    if (get_table_url(*p_str_uri, n_code, n_get) != 0) {
        LOG_ERROR(WS_LOG_TAG, "get_table_url error");
        return false;
    }
    // Requests that only read change nothing at the peer, and some routes are excluded by rule.
    // Neither counts as a missed write, so this comes before the pairing check.
    if (n_get == 1 || route_never_mirrored(*p_str_uri))
        return false;
    if (!Device::get_instance().acting_master_with_peer()) {
        Device::pairing_write_done(false);  // the pairing notes a write its peer lacks
        return false;
    }
    // Example: a data length of 10 needs the overhead plus 10 bytes, and one byte fewer is
    // refused. mirror_to_backup relies on this when it copies the data. A longer payload passes,
    // but only the stated length is mirrored.
    if (FRAME_ONE_REQUEST_OVERHEAD + n_data_len > str_payload.size()) {
        LOG_ERROR(WS_LOG_TAG, "cloud frame shorter than its data length, not mirrored");
        return false;
    }
    return true;
}

// Meant to be called again and again: it does nothing while a run thread exists. Every path
// returns 0, so whether the link is up has to be asked through the connect status functions.
int32_t web_client_init(const std::string &str_url) {
    Cloud &cloud = Cloud::get_instance();
    std::lock_guard<std::mutex> lock(g_st_run_thread_lock);
    if (cloud.n_ws_creat_status != 0)
        return 0;
    if (str_url.compare(0, std::strlen(CLOUD_WS_SCHEME), CLOUD_WS_SCHEME) != 0) {
        if (str_url != g_str_refused_url) {
            LOG_ERROR(WS_LOG_TAG, "cloud link refused: address [%s] is not wss://", str_url.c_str());
            g_str_refused_url = str_url;
        }
        return 0;
    }
    g_str_refused_url.clear();
    cloud.n_ws_creat_status = 1;
    // A thread that ended by itself is still joinable, and assigning a new one over it would call
    // std::terminate.
    if (cloud_client_process_thid.st_thread.joinable())
        cloud_client_process_thid.st_thread.join();  // ended by itself
    // Both flags are set before the thread starts. Set afterwards, they could overwrite the "done"
    // of a thread that ended at once, and the heartbeat would wait for it for ever.
    g_b_ws_stop = false;
    g_b_run_thread_done = false;
    cloud_client_process_thid.st_thread = service_thread_start_joinable("cloud_ws", websocket_client_run, str_url);
    if (!cloud_client_process_thid.st_thread.joinable()) {
        // Not started: the next call tries again.
        g_b_run_thread_done = true;
        cloud.n_ws_creat_status = 0;
    }
    return 0;
}

int32_t web_client_heartbeat_run(void *arg) {
    (void)arg;
    uint8_t n_expected = 0;
    Cloud &cloud = Cloud::get_instance();
    // The exchange from 0 to 1 lets only one caller through, so a second heartbeat can't start
    // while one is running. If the thread doesn't start, the slot is given back.
    if (cloud.n_ws_heartbeat_status.compare_exchange_strong(n_expected, 1) &&
        !service_thread_start("cloud_ws_beat", web_client_heartbeat_fun)) {
        cloud.n_ws_heartbeat_status = 0;
    }
    return 0;
}

namespace {

// Sends one binary message on the cloud connection; the dump shows its
// first n_dump_len bytes (frames that carry a secret dump their head only).
int32_t send_frame(int8_t *p_buf, uint32_t n_len, uint32_t n_dump_len) {
    LOG_DEBUG(WS_LOG_TAG, "start");
    if (p_buf == nullptr)
        return -1;
    // The dump costs three characters for each byte, so it is built only when the debug level is
    // on.
    if (sdk_log_enabled(sdk_printf_rules, SDK_LOG_LEVEL_DEBUG)) {
        std::string str_dump = "\n\nsend_data len : " + std::to_string(n_len) + " \n";
        // Room for two hex digits, a blank and the terminator. The cast to uint8_t keeps a
        // negative byte such as -1 at "ff" instead of "ffffffff".
        char arr_hex[4];
        for (uint32_t i = 0; i < n_len && i < n_dump_len; ++i) {
            std::snprintf(arr_hex, sizeof(arr_hex), "%02x ", static_cast<uint8_t>(p_buf[i]));
            str_dump += arr_hex;
        }
        LOG_PRINTF(SDK_LOG_LEVEL_DEBUG, WS_LOG_TAG, "%s\n\n", str_dump.c_str());
    }
    websocketpp::lib::error_code ec;
    // Taken as a copy just before sending. If the connection ends after that, the send reports it
    // through ec and doesn't throw.
    websocketpp::connection_hdl hdl = current_hdl();
    if (Cloud::get_instance().n_ws_type == CLIENT_WSS) {
        http_client_wss.send(hdl, p_buf, n_len, websocketpp::frame::opcode::binary, ec);
    } else {
        http_client_ws.send(hdl, p_buf, n_len, websocketpp::frame::opcode::binary, ec);
    }
    if (ec) {
        LOG_ERROR("REPORT", "send error code:%d", ec.value());
        std::cout << "send error code:" << ec.message() << std::endl;
        return -1;
    }
    LOG_DEBUG(WS_LOG_TAG, "end");
    return 0;
}

// Report codes whose data hold a secret (the token report).
bool secret_report(uint32_t n_code) {
    return n_code == EN_CLOUD_TAG_DEVICE_REGISTER;
}

}  // namespace

int32_t cloud_client_send_data(int8_t *p_buf, uint32_t n_len) {
    // For frames that are already packed; the debug dump shows them in full.
    return send_frame(p_buf, n_len, n_len);
}

int32_t web_socket_client_send(const char *p_data, uint32_t n_length, uint32_t n_code) {
    // A null pointer is allowed with length 0, which gives a report without data.
    if (n_length > CLOUD_WS_SEND_DATA_MAX || (p_data == nullptr && n_length != 0)) {
        LOG_ERROR(WS_LOG_TAG, "send error code:%d", -1);
        return -1;
    }
    std::vector<int8_t> arr_frame(FRAME_CLOUD_MSG_MAX, 0);
    // The cast only fits the parameter type of the packing function. Its result is the length of
    // the finished frame, and 0 or less means that nothing can be sent.
    int32_t n_frame = ws_packet_report_data(arr_frame.data(),
                                            const_cast<int8_t *>(reinterpret_cast<const int8_t *>(p_data)),
                                            n_length, n_code, FRAME_CLOUD_MSG_MAX);
    if (n_frame <= 0)
        return -1;
    return send_frame(arr_frame.data(), static_cast<uint32_t>(n_frame),
                      secret_report(n_code) ? FRAME_ONE_REQUEST_OVERHEAD : static_cast<uint32_t>(n_frame));
}

// Only starts the close handshake. The event loop carries it out, so it has to keep running for a
// while, which is what stop_loop allows for.
int32_t client_close() {
    if (Cloud::get_instance().n_ws_type == CLIENT_WSS) {
        close_con(http_client_wss, current_con_wss());
    } else {
        close_con(http_client_ws, current_con_ws());
    }
    return 0;
}

int32_t get_connect_status_ws() {
    auto con = current_con_ws();
    // Yes only for an open connection: one that is still connecting or closing, or was never made,
    // counts as not connected.
    return con && con->get_state() == websocketpp::session::state::open ? WS_CONNEECT_YES : WS_CONNEECT_NO;
}

int32_t get_connect_status_wss() {
    auto con = current_con_wss();
    return con && con->get_state() == websocketpp::session::state::open ? WS_CONNEECT_YES : WS_CONNEECT_NO;
}
