// The common binary frame (every link of the service) and the device-SDK
// link: five AF_UNIX stream channels to the device-SDK service, their
// receive and monitor threads, and the two send operations.
//
// A frame is a 22-byte header, a 10-byte body and one or more request
// bodies, packed and little-endian. The header carries two CRC-16/X-25
// checksums: over the bytes after the header and over header bytes 0..19.
#pragma once

#include <sys/select.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dcs_public.pb.h"

#pragma pack(push, 1)
typedef struct socket_frame_header_stru_t {
    uint32_t n_framedelimiter;   // "QUOR"
    uint8_t n_priority_version;  // 0
    uint8_t n_frame_type;        // 1
    uint32_t n_dst;
    uint32_t n_src;
    uint16_t n_tunnel_id;
    uint16_t n_frame_len;  // bytes after the header
    uint16_t n_body_checksum;
    uint16_t n_head_checksum;
} socket_frame_header_t;

typedef struct socket_frame_body_stru_t {
    uint32_t n_seqid_type;  // bit 31: answer; low bits: label
    uint16_t n_packet_num;
    uint16_t n_packet_index;
    uint8_t n_body_type;
    uint8_t n_reserved;
} socket_frame_body_t;

typedef struct socket_request_body_stru_t {
    uint32_t n_command_code;
    int16_t n_err_code;
    uint16_t n_data_len;
    uint8_t n_data[65535];
} socket_request_body_t;
#pragma pack(pop)

static_assert(sizeof(socket_frame_header_t) == 22, "frame header is 22 bytes");
static_assert(sizeof(socket_frame_body_t) == 10, "frame body is 10 bytes");

constexpr uint32_t FRAME_DELIMITER = 0x524F5551;  // bytes 'Q' 'U' 'O' 'R'
constexpr uint32_t FRAME_HEADER_LEN = sizeof(socket_frame_header_t);
constexpr uint32_t FRAME_BODY_LEN = sizeof(socket_frame_body_t);
constexpr uint32_t FRAME_REQUEST_HEAD_LEN = 8;  // command, error, data length
constexpr uint32_t FRAME_ONE_REQUEST_OVERHEAD = FRAME_HEADER_LEN + FRAME_BODY_LEN + FRAME_REQUEST_HEAD_LEN;
constexpr uint32_t FRAME_ANSWER_FLAG = 0x80000000u;
constexpr uint32_t FRAME_DST_SDK = 0x01000000u;
constexpr uint32_t FRAME_DST_CLOUD = 0x04000000u;
constexpr uint32_t FRAME_SOURCE_EXT_CODE = 0x00102101u;
constexpr uint32_t FRAME_MAX_LEN = FRAME_HEADER_LEN + 0xFFFF;
// Send buffers of the SDK link and the default capacity of a writer's buffer.
constexpr uint32_t UNIX_SEND_BUF_SIZE = 65536;

// Label counters: 16-bit for the SDK link, 16-bit for pushes and cloud
// frames, 31-bit for the master/backup link.
extern std::atomic<uint16_t> g_n_report_lable;
extern std::atomic<uint16_t> g_n_ws_lable;
extern std::atomic<uint32_t> g_n_backup_heartbeat_lable;

uint16_t next_report_lable();
uint16_t next_ws_lable();
// Labels run 0..0x7FFFFFFE; a counter found above that restarts at 0.
uint32_t next_backup_lable();

uint16_t calculateCRC16(const uint8_t *data, uint16_t length);

// Writes a one-request frame (header, body, request head, data) into
// p_buf. 0 < result: frame length. -3 when the data does not fit the 16-bit
// length fields or n_buf_size (nothing is written then).
int32_t frame_write_one(uint8_t *p_buf, uint32_t n_buf_size, uint32_t n_dst, uint32_t n_seqid_type,
                        uint32_t n_code, int16_t n_err_code, const uint8_t *p_data, uint32_t n_len);

// SDK request; stores its label as the expected label of n_channel.
int32_t packet_data_sdk(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                        uint8_t n_channel, uint32_t n_buf_size = UNIX_SEND_BUF_SIZE);
// One-request frame to the cloud (n_dst 0x01000000) with a push label.
int32_t ws_packet_report_data(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                              uint32_t n_buf_size = UNIX_SEND_BUF_SIZE);
// Report frames (source extension + report) for the WebSocket clients
// (n_dst 0) and for the cloud (n_dst 0x04000000). 0 when the extension
// cannot be built, -3 when the report does not fit.
int32_t report_packet_data(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                           uint32_t n_buf_size = UNIX_SEND_BUF_SIZE);
int32_t cloud_packet_data(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                          uint32_t n_buf_size = UNIX_SEND_BUF_SIZE);

// ---- device-SDK link channel table -----------------------------------------
typedef enum _ChannelTypeTag {
    UNIX_MAIN_CHANNEL = 0,
    UNIX_REPORT_CHANNEL = 1,
    UNIX_EVENT_CHANNEL = 2,
    UNIX_EVENT_CHANNEL_1 = 3,
    UNIX_EVENT_CHANNEL_2 = 4,
    UNIX_CHANNEL_MAX = 5,
} ChannelTypeTag;

typedef struct unix_event_info_stru_t {
    std::condition_variable st_wait_signal;
    std::mutex st_wait_lock;
    uint8_t arr_buf[65535];
    uint32_t n_recv_len;
    int32_t n_err_code;
    uint16_t n_lable;
    bool b_ready;  // an answer with the expected label was handed over
} unix_event_info_t;

typedef struct unix_info_stru_t {
    int32_t n_unix_fd;
    int32_t n_unix_state;  // 1 connected, 0 down (the monitor reconnects it)
    int32_t n_report_heartbeat_state;
    struct sockaddr_un st_unix_address;
    uint32_t n_heart_times;
    std::mutex st_send_lock;  // held by a requester for its whole request
    unix_event_info_t st_event;
    uint8_t n_channel_state;  // event channel busy with a synchronous request
    // Held only while one frame is written, so that a heartbeat never lands
    // inside a request's frame on the stream.
    std::mutex st_write_lock;
} unix_info_t;

extern unix_info_t st_unix_info[UNIX_CHANNEL_MAX + 1];

// Results of the link.
constexpr int32_t SDK_ERR_SEND = -4000;     // frame not sent whole, channel down
constexpr int32_t SDK_ERR_TIMEOUT = -4001;  // no answer in time
constexpr uint32_t SDK_ANSWER_TIMEOUT_MS = 5000;
constexpr uint32_t SDK_SET_TIME_TIMEOUT_MS = 30000;
// Each channel keeps what it has read until its frames are complete.
constexpr uint32_t UNIX_RECV_BUF_SIZE = 131070;

// Opens the link and starts its threads (retries every second until the
// device-SDK service accepts); 0 or the thread library's error number.
int32_t sdk_transfer_init();

// Sends a request on a free event channel and waits for its answer, whose
// data is copied to p_recv_buf (65,535 bytes). Result: the answer's data
// length; the answer's non-zero error code, made negative when the service
// sent it positive; -4000 not sent whole (also data above 65,496 bytes or a
// channel that is down); -4001 no answer in time; 0 for a port-driving
// request dropped while the node acts as backup.
int32_t send_to_sdk_sync(int8_t *p_send_buf, uint32_t n_send_len, Socket_Tag e_send_tag, int8_t *p_recv_buf);
// Sends a request on UNIX_EVENT_CHANNEL without waiting: 0 or -4000.
int32_t send_to_sdk(int8_t *p_send_buf, uint32_t n_send_len, Socket_Tag e_send_tag);

// One attempt to open all five channels: 0, or -4000 / the announcement's error.
int32_t unix_init();
int32_t unix_set_main_channel();
int32_t unix_set_report_channel();
int32_t unix_re_connect(ChannelTypeTag e_channel_type);
int32_t heartbeat_send(ChannelTypeTag e_channel_type);

void *unix_recv_thread(void *p_arg);
void *unix_report_recv_thread(void *p_arg);
void *unix_monitor_thread(void *p_arg);
// Reads each ready channel of the set once and handles the complete frames.
int32_t unix_recv_manage(fd_set n_fd_event);
