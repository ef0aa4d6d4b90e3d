// Peer link of a master/backup pair: two UDP channels on "eth0", each a
// socket of its own (heartbeat 18105, sync 18106), carrying one request or
// one answer per datagram in the common frame. One node calls a route of the
// other: the sender waits for the answer with the request's label; the
// receive threads hand the peer's requests to the peer dispatchers
// (frame_dispatch.h), which answer on the same channel's socket.
//
// The channel state lives in Device's st_mode_data (sockets, locks, awaited
// labels, answer buffers). A datagram is taken only from the configured
// peer's address and the channel's port, with both checksums right and
// exactly one request body that fills it.
//
// Threads of the link (the two receive threads here, the heartbeat tasks of
// the redundancy) run for one generation of the pairing: a reconfiguration
// starts a new generation only once every thread of the old one has ended.
#pragma once

#include <cstdint>
#include <string>

typedef enum backup_channel_e : uint32_t {
    BACKUP_CHANNEL_HEARTBEAT = 0,
    BACKUP_CHANNEL_SYNC = 1,
} backup_channel_e;

#define BACKUP_LINK_DEVICE "eth0"

constexpr int32_t BACKUP_ERR_BIND = -4002;
constexpr uint32_t BACKUP_FRAME_HEAD_LEN = 40;  // header, body and request head
constexpr uint32_t BACKUP_DATAGRAM_MAX = 65507;
constexpr uint32_t BACKUP_DATA_MAX = BACKUP_DATAGRAM_MAX - BACKUP_FRAME_HEAD_LEN;
constexpr uint32_t BACKUP_HEARTBEAT_TIMEOUT_MS = 100;
constexpr uint32_t BACKUP_SYNC_TIMEOUT_MS = 300;
constexpr uint32_t BACKUP_FILE_SYNC_TIMEOUT_MS = 30000;
#define BACKUP_FILE_SYNC_URI "/olvan/v1/centralctrl/device_data_file_sync"

// Opens both sockets (backup_udp_init); the result of that. Once per process.
int32_t backup_transfer_init();
// Opens the heartbeat and the sync socket, bound to eth0 on their ports:
// 0, or -4002 (both closed) when one cannot be set up.
int32_t backup_udp_init();

// Writes a request frame with the next label into p_frame (n_cap bytes):
// its length (data + 40) with the label through p_label, or -4000 when it
// does not fit.
int32_t backup_packet_data(uint8_t *p_frame, uint32_t n_cap, const uint8_t *p_data, uint32_t n_len,
                           uint32_t n_code, uint32_t *p_label);
// One sendto to the IPv4 address and port: what sendto returns (-1 for an
// address that is not dotted IPv4).
int32_t backup_send_data(int32_t n_fd, const uint8_t *p_bytes, uint32_t n_len, const std::string &str_ip,
                         uint16_t n_port);
// Checks a received datagram: 0 with the type (0 request, 1 answer) and the
// label, or -5 (logged) when it is short, has no magic, a wrong length,
// a wrong checksum, or anything but one request body that fills it.
int32_t device_data_packet_check_process(const uint8_t *p_frame, uint32_t n_len, uint32_t *p_type,
                                         uint32_t *p_label);

// Sends one request on the channel and waits for its answer, at most n_cap
// bytes of which are copied to p_answer. The answer's full length, -4000
// (not sent whole, data above 65,467 bytes, no socket), -4001 (no answer in
// time), or 0 without sending when the URI is no POST, PUT or DELETE route.
int32_t backup_channel_send(backup_channel_e e_channel, const int8_t *p_data, uint32_t n_len,
                            const std::string &str_uri, int8_t *p_answer, uint32_t n_cap);

// The channel's socket (-1 when it has none) and its port as used on the wire.
int32_t backup_channel_fd(backup_channel_e e_channel);
uint16_t backup_channel_port(backup_channel_e e_channel);

// ---- threads of one generation of the pairing -----------------------------------
// Bodies of the two receive threads (the argument is the generation).
void *backup_udp_heartbeat_recv_manage(void *p_arg);
void *backup_udp_sync_recv_manage(void *p_arg);

// The generation in force.
uint32_t backup_link_generation();
// Whether a thread of generation n_gen goes on: the pairing is on and no
// newer generation has been started.
bool backup_link_keep_running(uint32_t n_gen);
// Ends the generation in force: waits until every link thread of it (other
// than the calling one) has ended, with n_mode_flag held at 0 meanwhile, then
// puts n_mode_flag back as it was. Returns the new generation.
uint32_t backup_link_stop_wait();
// Starts the two receive threads (detached) for the generation in force,
// after dropping what waited in the sockets meanwhile: 0, or -1 when one
// cannot be started.
int32_t backup_link_start_receivers();
// Number of link threads running now.
int32_t backup_link_running();

// Held by a link thread for its whole run, so that a reconfiguration can
// wait for it to end. A thread takes it first and then tests
// backup_link_keep_running with the generation it was started for: one that
// starts late (after a newer generation began) ends without touching the link.
class backup_link_task_guard {
  public:
    backup_link_task_guard();
    ~backup_link_task_guard();
    backup_link_task_guard(const backup_link_task_guard &) = delete;
    backup_link_task_guard &operator=(const backup_link_task_guard &) = delete;
};
