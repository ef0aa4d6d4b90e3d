// The web servers and the report push.
//
// Two endpoints, each with its own run thread and connection upkeep thread:
// TCP 18102 serves the REST API (every request under http_process_lock,
// with the access check, the backup shield and the mirror to the backup;
// a request that may wait for a device or an HTTP peer is queued for one of
// 16 runner threads, which run its route without that lock and answer it;
// beyond 256 queued it is answered 503; a bind or unbind waits for its turn
// in a queue of its own, run by one thread of its own in arrival order,
// beyond 256 waiting answered 503 alike) and WebSocket connections that are
// only answered "ok" and "pong"; TCP
// 18103 serves WebSocket connections only, which receive every report push.
// A request of 18102 that arrives whole and needs nothing of a WebSocket++
// connection is answered by the port's own accept loop (web_plain.hpp), with
// the same bytes. On both ports a request that has not arrived whole 30 s
// after its accept (an upload's body excepted) is closed. The server
// internals live in http.cpp, web_plain.cpp and include/ (WebSocket++ stays
// out of this header).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Starts both servers (and loads the API account); 0.
int web_server_init();

// Pushes a JSON report (data, length, report code) as one binary message in
// the common frame to every open connection of TCP 18103, and, while the
// cloud link is up, the listed codes to the cloud. Any thread; always 0.
int web_socket_send(const char *data, uint32_t length, uint32_t code);
inline int web_socket_send(const int8_t *data, uint32_t length, uint32_t code) {
    return web_socket_send(reinterpret_cast<const char *>(data), length, code);
}

// A sink that sees every push before it is made (tests record them there):
// the push goes on when it returns true, ends there when false. Null (the
// default) removes it.
typedef bool (*web_push_sink_t)(const char *data, uint32_t length, uint32_t code);
void web_set_push_sink(web_push_sink_t p_sink);

// The cloud link's side of a push: whether the link is up (1), and the send
// of one binary frame on it (0, or the send error's value). By default the
// cloud client's (Cloud's n_communication_flag, cloud_client_send_data);
// null restores it.
typedef struct web_cloud_link_stru_t {
    int32_t (*p_link_up)();
    int32_t (*p_send)(const uint8_t *p_frame, uint32_t n_len);
} web_cloud_link_t;
void web_set_cloud_link(const web_cloud_link_t *p_link);

// Whether the REST port answers a plain request that arrives whole itself
// (true, the default) or hands every connection to the library's
// connection object; both give the same bytes (tests compare them).
void web_set_plain_answers(bool b_on);

// Requests the REST port's accept loop answered itself since the start, and
// of those the answers that did not fit in the socket at once and were
// finished from the run loop (tests check which path served a request).
typedef struct web_plain_counts_stru_t {
    uint64_t n_served = 0;
    uint64_t n_written_later = 0;
} web_plain_counts_t;
web_plain_counts_t web_plain_counts();

// Runs fn on the REST port's run thread and returns once it has run; the
// port accepts nothing meanwhile (a test queues a request before its accept).
void web_on_rest_loop(const std::function<void()> &fn);

// The call that mirrors a write request to the backup controller:
// Device::backup_sync_send unless another peer is installed (null restores
// it). Its result and answer are not used.
typedef int (*web_mirror_send_t)(int8_t *data, uint32_t length, std::string uri, int8_t *answer);
void web_set_mirror_send(web_mirror_send_t p_send);
