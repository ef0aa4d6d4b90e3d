// The device-SDK link: five AF_UNIX stream channels to the device-SDK
// service in the common frame (frame.h), their receive and monitor threads,
// the two send operations and the request helper every subsystem uses.
#pragma once

#include <poll.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "dcs_public.pb.h"
#include "frame.h"
#include "unix_event.h"

// SDK request; stores its label as the expected label of n_channel.
int32_t packet_data_sdk(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                        uint8_t n_channel, uint32_t n_buf_size = UNIX_SEND_BUF_SIZE);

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
    // An answer with the expected label was handed over. Set under the wait
    // lock; read without it by the requester that reads its channel.
    std::atomic<bool> b_ready;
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
// A frame that cannot be written whole within this time is not sent: its
// request fails with -4000 and its channel goes down.
constexpr uint32_t SDK_SEND_TIMEOUT_MS = 5000;
// Longest wait of a receive thread before it looks at its channels again.
constexpr int32_t UNIX_RECV_WAIT_MS = 1000;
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
// Reads once each channel whose descriptor the poll results name as ready
// and handles the complete frames; the result of the last read.
int32_t unix_recv_manage(const struct pollfd *p_ready, uint32_t n_ready);

// ---- requests of the subsystems ------------------------------------------------

// Size of every SDK answer buffer.
constexpr uint32_t SDK_ANSWER_BUF_SIZE = 65535;

// Serialises the message and sends it with send_to_sdk_sync; the answer's
// bytes go to *p_answer (cut to the result when that is a length, empty
// otherwise). The result of send_to_sdk_sync, or -5 when the message cannot
// be serialised.
int32_t sdk_request(const google::protobuf::MessageLite &st_request, Socket_Tag e_tag, std::string *p_answer);
// The same for bytes already serialised.
int32_t sdk_request_raw(std::string str_request, Socket_Tag e_tag, std::string *p_answer);

// ---- what the node hands to the link at start ----------------------------------

// Whether the node acts as backup: port-driving requests are dropped then.
// The node sets it whenever its master/backup role changes.
void sdk_set_acting_backup(bool b_backup);
// The report table the report channel dispatches through (null: reports are
// read and dropped).
void sdk_set_report_table(const report_tbl_t *p_table);
