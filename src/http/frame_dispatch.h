// Execution of requests that arrive in the common frame instead of HTTP:
// messages of the cloud link and datagrams of the peer controller (the
// master/backup heartbeat and sync channels). Each request's command code
// selects a cloud command or a route handler; one answer frame with every
// request's result goes back on the channel the frame came on.
//
// Lookup order: the cloud takes the cloud table, then GET, POST, PUT and
// DELETE; the peer takes POST, PUT, DELETE, then GET (a mirrored write that
// shares its code with a GET route runs the write). The peer runs only the
// write routes that mirroring sends and the pairing's own routes: a cloud
// command, a GET-only route or a never-mirrored write is refused (-4007).
// Answers to the peer go out on the link channel's own socket. Every offset
// and length of a received frame is checked against the bytes received; a
// malformed frame is dropped with a log record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "httpevent.h"

// Result codes carried in the error code of answered requests.
constexpr int32_t FRAME_ERR_NO_ROW = -4002;  // no row carries the code; answer not sent
constexpr int32_t FRAME_ERR_NO_MEMORY = -4004;
constexpr int32_t FRAME_ERR_ANSWER_LONG = -4006;
constexpr int32_t FRAME_ERR_BAD_TAG = -4007;  // code above FRAME_TAG_MAX, row without handler

constexpr uint32_t FRAME_TAG_MAX = 1999999;
constexpr uint32_t FRAME_ANSWER_MAX = 61440;      // one request's answer
constexpr uint32_t FRAME_CLOUD_AREA_MAX = 61408;  // answer request area sent to the cloud
constexpr uint32_t FRAME_CLOUD_MSG_MAX = 65535;   // received cloud message
constexpr uint32_t FRAME_AREA_MAX = 0xFFFF - 10;  // n_frame_len holds body and area

// Result of frame_dispatch_execute for a frame that is itself an answer.
constexpr int32_t FRAME_EXEC_IGNORED = 1;

// The row a request's code selects.
typedef struct frame_row_stru_t {
    uint32_t n_table = EVENT_TABLE_CLOUD;  // event_table_type_e
    socket_tbl_func_t p_cloud_func = nullptr;
    event_func_t p_route_func = nullptr;
    const event_t *p_route_row = nullptr;  // the route's row (the peer's lookup)
} frame_row_t;

// Row index (>= 0) with *p_row filled, or FRAME_ERR_NO_ROW.
typedef int32_t (*frame_row_lookup_t)(uint32_t n_tag, frame_row_t *p_row);
int32_t cloud_frame_row_lookup(uint32_t n_tag, frame_row_t *p_row);
int32_t peer_frame_row_lookup(uint32_t n_tag, frame_row_t *p_row);

typedef struct frame_dispatch_opt_stru_t {
    frame_row_lookup_t p_lookup = cloud_frame_row_lookup;
    bool b_log_tags = false;  // "receive request packet tag-[...]" and the like
    // The tags at DEBUG instead of INFO: the peer's sync channel carries its
    // live data every 5 s.
    bool b_tags_at_debug = false;
    bool b_dumps = false;     // request head and answers under sdk_printf_rules
    // A request whose route may wait and takes no turn among the binds and
    // unbinds (a network send with an HTTP item) is answered at once with
    // an empty answer and run afterwards, in the order received, off the
    // receiving thread (the peer's mirrors: nothing of it is stored).
    bool b_waits_after_answer = false;
    // A write the peer mirrors (any runnable request but the peer link's
    // own) is told to the pairing before it runs: the peer is in control.
    bool b_notes_mirrors = false;
} frame_dispatch_opt_t;

// Executes one received frame into *p_resp (header, body, the answered
// requests). 0 with the answer frame built; FRAME_EXEC_IGNORED for an answer
// frame; FRAME_ERR_NO_ROW, FRAME_ERR_NO_MEMORY, FRAME_ERR_ANSWER_LONG or
// CC_ERR_MALFORMED when nothing is to be answered.
int32_t frame_dispatch_execute(const uint8_t *p_buf, int32_t n_recvlen, const frame_dispatch_opt_t &st_opt,
                               std::vector<uint8_t> *p_resp);

// The task of the cloud-message pool for one received cloud message; 0.
int32_t client_recv_pack_dispose(std::string str_data);
// Executes a cloud frame and sends the answer to the cloud: 0, or negative.
int32_t sdk_socket_protocol(uint8_t *p_buf, int32_t n_recvlen, int32_t n_fd);
// Execute a peer frame and send the answer to the other controller on the
// heartbeat (sync) channel's port: the bytes sent, or negative.
int32_t backup_heartbeat_pack_protocol_process(uint8_t *p_buf, int32_t n_recvlen, int32_t n_fd);
int32_t backup_sync_pack_protocol_process(uint8_t *p_buf, int32_t n_recvlen, int32_t n_fd);

// Address of the other controller: the master's when this node's eth0
// address is the configured backup address, else the backup's.
std::string frame_peer_address();
