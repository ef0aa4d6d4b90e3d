// The cloud WebSocket client: one TLS connection to the cloud's "/generic"
// endpoint (a base URL other than "wss://" is refused); its run thread (connect,
// binding check, reconnect), its heartbeat thread (pings, give-up, log-out),
// the hand-over of every received message to the cloud-message pool with the
// mirror of write requests to the backup controller, and the sends to the
// cloud. WebSocket++ stays inside cloud_ws.cpp.
#pragma once

#include <cstdint>
#include <string>

// Data that one report frame to the cloud carries at most (a 65,535-byte
// frame less the 40 bytes of header, body and request head).
constexpr uint32_t CLOUD_WS_SEND_DATA_MAX = 65495;
// Received message the client reads for mirroring, at most.
constexpr uint32_t CLOUD_WS_MIRROR_BUF_SIZE = 131070;
// Pings that may go unanswered before the link is given up.
constexpr int8_t CLOUD_WS_PING_CREDIT = 6;

// Starts the run thread for the base URL unless one exists; a URL that is
// not "wss://" starts nothing and is logged. 0 either way.
int32_t web_client_init(const std::string &str_url);
// Starts the heartbeat thread unless one exists; 0.
int32_t web_client_heartbeat_run(void *arg);
// Sends the data as a report frame with the code to the cloud: 0, or -1
// (library error, data above CLOUD_WS_SEND_DATA_MAX).
int32_t web_socket_client_send(const char *p_data, uint32_t n_length, uint32_t n_code);
// Sends n_len bytes as one binary message on the cloud connection, through
// the client that Cloud's n_ws_type selects: 0, or -1.
int32_t cloud_client_send_data(int8_t *p_buf, uint32_t n_len);
// Closes the current connection with 1000 "Closing connection"; 0.
int32_t client_close();
// 1 when the current plain (TLS) connection exists and is open, else 0.
int32_t get_connect_status_ws();
int32_t get_connect_status_wss();

// Whether a received cloud message is to be mirrored to the backup
// controller (a write route other than the seven local-only ones, while the
// node acts as master with the peer connected), with the route's URI.
bool cloud_ws_mirror_target(const std::string &str_payload, std::string *p_str_uri);

// The connection URL: base + "/generic?appId=appId&secret=" + secret +
// "&identifier=" + serial number + "&channel=1&modelId=" + model id.
std::string cloud_ws_connect_url(const std::string &str_base, const std::string &str_secret,
                                 const std::string &str_sn, uint32_t n_modelid);
