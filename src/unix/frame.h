// The common binary frame spoken on every link of the service (device-SDK
// service, WebSocket clients, cloud, peer controller): its layout, the
// writers of one-request and report frames, the readers of header, body and
// request heads, the checksum and the label counters.
//
// A frame is a 22-byte header, a 10-byte body and one or more request
// bodies, packed and little-endian. The header carries two CRC-16/X-25
// checksums: over the bytes after the header and over header bytes 0..19.
// Nothing here knows a subsystem: the serial number that report frames carry
// is handed over once at node start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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

// Head of one request inside a frame's request area.
typedef struct frame_request_head_stru_t {
    uint32_t n_command_code;
    int16_t n_err_code;
    uint16_t n_data_len;
} frame_request_head_t;

typedef struct socket_request_body_stru_t {
    uint32_t n_command_code;
    int16_t n_err_code;
    uint16_t n_data_len;
    uint8_t n_data[65535];
} socket_request_body_t;
#pragma pack(pop)

static_assert(sizeof(socket_frame_header_t) == 22, "frame header is 22 bytes");
static_assert(sizeof(socket_frame_body_t) == 10, "frame body is 10 bytes");
static_assert(sizeof(frame_request_head_t) == 8, "request head is 8 bytes");

constexpr uint32_t FRAME_DELIMITER = 0x524F5551;  // bytes 'Q' 'U' 'O' 'R'
constexpr uint32_t FRAME_HEADER_LEN = sizeof(socket_frame_header_t);
constexpr uint32_t FRAME_BODY_LEN = sizeof(socket_frame_body_t);
constexpr uint32_t FRAME_REQUEST_HEAD_LEN = sizeof(frame_request_head_t);  // command, error, data length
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

// Seals a frame whose bytes after the header are written: st_head (its
// n_frame_len set) goes to p_buf with both checksums.
void frame_seal(uint8_t *p_buf, socket_frame_header_t st_head);
// Copies of the header, the body and a request head out of received bytes
// (the caller checks the lengths first).
socket_frame_header_t frame_read_header(const uint8_t *p_frame);
socket_frame_body_t frame_read_body(const uint8_t *p_frame);
frame_request_head_t frame_read_request_head(const uint8_t *p_at);
void frame_write_request_head(uint8_t *p_at, const frame_request_head_t &st_head);

// The serial number in the source extension of report frames, set once the
// node has read it from its main board (empty until then).
void frame_set_source_sn(const std::string &str_sn);
