/*
 * Carries requests between the two nodes over UDP, one datagram per request or answer. A sender
 * builds a frame with a fresh label, records that label as the awaited one, sends, and sleeps on
 * the channel's condition variable. The channel's receive thread polls the same socket, drops what
 * does not come from the peer or fails the frame check, and then either wakes the sender with the
 * answer or hands the request to the dispatcher. Sockets are opened once, before the first send.
 * To reconfigure, the running threads are ended with backup_link_stop_wait, and
 * backup_link_start_receivers then starts new ones under the new generation number.
 */
#include "backup_link.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "device.h"
#include "frame_dispatch.h"
#include "httpevent.h"
#include "sdk_log.h"
#include "service_thread.h"
#include "frame.h"

namespace {

const char *const LINK_TAG = "DEVICE";
// The value -1 takes in the unsigned descriptor fields of st_mode_data; it marks a channel without
// a socket.
constexpr uint32_t INVALID_FD = 0xFFFFFFFFu;
// Larger than the biggest datagram the link sends (65,507 bytes), so recvfrom does not cut a frame
// short.
constexpr uint32_t RECV_BUF_SIZE = 65535;
// Sets how soon an idle receive thread notices that it has to end: 10,000 microseconds, which
// POLL_WAIT_MS turns into the 10 ms that poll takes.
constexpr int32_t SELECT_WAIT_US = 10000;
constexpr int32_t POLL_WAIT_MS = SELECT_WAIT_US / 1000;
constexpr int32_t TURN_PAUSE_US = 100;

typedef int32_t (*peer_dispatch_t)(uint8_t *p_buf, int32_t n_recvlen, int32_t n_fd);

// One channel as the link sees it: its fields in st_mode_data and its port.
typedef struct backup_channel_stru_t {
    // Pointers into the Device singleton, not copies: each backup_channel_t made for the same
    // channel works on the same socket, locks, label and buffer.
    uint32_t *p_fd;
    std::mutex *p_send_lock;
    std::mutex *p_wait_lock;
    std::condition_variable *p_signal;
    uint32_t *p_seqid;
    uint8_t *p_buf;
    uint32_t *p_recv_len;
    board_port_e e_port;
    peer_dispatch_t p_dispatch;
    const char *p_name;
    // Chooses the time-outs and the extra debug lines in backup_channel_send.
    bool b_sync;
} backup_channel_t;

backup_channel_t channel_of(backup_channel_e e_channel) {
    device_mode_stru_t &st = Device::get_instance().st_mode_data;
    if (e_channel == BACKUP_CHANNEL_HEARTBEAT) {
        return {&st.n_heartbeat_fd, &st.send_heartbeat_lock, &st.st_send_heartbeat_wait_lock,
                &st.st_send_heartbeat_wait_signal, &st.n_heartbeat_seqid, st.arr_heartbeat_buf,
                &st.n_heartbeat_recv_len, PORT_BACKUP_HEARTBEAT, backup_heartbeat_pack_protocol_process,
                "heartbeat", false};
    }
    return {&st.n_sync_fd, &st.send_sync_lock, &st.st_send_sync_wait_lock, &st.st_send_sync_wait_signal,
            &st.n_sync_seqid, st.arr_sync_buf, &st.n_sync_recv_len, PORT_BACKUP_SYNC,
            backup_sync_pack_protocol_process, "sync", true};
}

// Whether an answer to the awaited label has been recorded (under the wait lock).
bool g_b_answered[2] = {false, false};

// Guards the two init fields below. backup_channel_fd takes it too, so a caller there waits until
// a running initialisation has finished.
std::mutex g_init_lock;
bool g_b_init_done = false;
int32_t g_n_init_ret = 0;

// Run bookkeeping of the link's threads.
std::atomic<uint32_t> g_n_generation{0};
// Guards g_n_running, and is the mutex that g_run_signal is waited on with.
std::mutex g_run_lock;
std::condition_variable g_run_signal;
int32_t g_n_running = 0;
thread_local int32_t t_n_link_depth = 0;  // guards held by this thread

// The flags are plain bytes in a record shared between threads, so they are read and written
// through the atomic built-ins here and in store8.
uint8_t load8(const uint8_t &n_field) {
    return __atomic_load_n(&n_field, __ATOMIC_SEQ_CST);
}

void store8(uint8_t &n_field, uint8_t n_value) {
    __atomic_store_n(&n_field, n_value, __ATOMIC_SEQ_CST);
}

// The exchange gives the descriptor to one caller only. With a separate load and store, two
// threads could close the same number twice, the second time perhaps after the system had given it
// to another file.
void close_channel_socket(uint32_t *p_fd) {
    uint32_t n_fd = __atomic_exchange_n(p_fd, INVALID_FD, __ATOMIC_SEQ_CST);
    if (n_fd != INVALID_FD)
        ::close(static_cast<int>(n_fd));
}

// One bound socket of a channel, or -1 (logged) when a step fails.
int open_channel_socket(const backup_channel_t &st_ch) {
    int n_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (n_fd < 0) {
        LOG_ERROR(LINK_TAG, "%s socket errno %d", st_ch.p_name, errno);
        return -1;
    }
    int n_on = 1;
    ::setsockopt(n_fd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
    // Only the peer port: a socket that cannot be held to it stays closed.
    if (::setsockopt(n_fd, SOL_SOCKET, SO_BINDTODEVICE, BACKUP_LINK_DEVICE, sizeof(BACKUP_LINK_DEVICE)) != 0) {
        LOG_ERROR(LINK_TAG, "%s bind to device %s fail errno %d", st_ch.p_name, BACKUP_LINK_DEVICE, errno);
        ::close(n_fd);
        return -1;
    }
    ::setsockopt(n_fd, SOL_SOCKET, SO_BROADCAST, &n_on, sizeof(n_on));
    // Bound to any local address; the restriction to the peer port comes from SO_BINDTODEVICE
    // above, which is set before bind so that the socket is not reachable through other interfaces
    // in between.
    struct sockaddr_in st_addr {};
    st_addr.sin_family = AF_INET;
    st_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    st_addr.sin_port = htons(board_port(st_ch.e_port));
    if (::bind(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        LOG_ERROR(LINK_TAG, "%s ip=%s bind fail", st_ch.p_name, "0.0.0.0");
        ::close(n_fd);
        return -1;
    }
    return n_fd;
}

// Whether the datagram came from the peer's address and the channel's port.
bool from_peer(const struct sockaddr_in &st_from, const backup_channel_t &st_ch) {
    // The peer's address is asked for again at each datagram, so a changed value counts from the
    // next one on. An address that is not dotted IPv4 matches no sender, and the datagram is
    // dropped.
    struct in_addr st_peer {};
    std::string str_peer = frame_peer_address();
    if (::inet_pton(AF_INET, str_peer.c_str(), &st_peer) != 1)
        return false;
    return st_from.sin_addr.s_addr == st_peer.s_addr && ntohs(st_from.sin_port) == board_port(st_ch.e_port);
}

// Hands an answer to the sender waiting for its label.
void record_answer(backup_channel_e e_channel, const backup_channel_t &st_ch, const uint8_t *p_frame,
                   uint32_t n_label) {
    // An answer that comes after its sender gave up must not be taken for the next one. If request
    // 7 timed out and request 8 is waiting, a late answer 7 stops here.
    if (n_label != __atomic_load_n(st_ch.p_seqid, __ATOMIC_SEQ_CST)) {
        LOG_ERROR(LINK_TAG, "n_seq_id error");
        return;
    }
    uint16_t n_data_len = 0;
    // The data length is the last two bytes of the 40-byte head, at offset 38. memcpy avoids an
    // unaligned read. The frame check has already shown that 40 plus this length is the datagram's
    // size, so the copy below stays inside the received bytes.
    std::memcpy(&n_data_len, p_frame + BACKUP_FRAME_HEAD_LEN - sizeof(n_data_len), sizeof(n_data_len));
    std::lock_guard<std::mutex> guard(*st_ch.p_wait_lock);
    std::memset(st_ch.p_buf, 0, PEER_ANSWER_BUF_SIZE);
    std::memcpy(st_ch.p_buf, p_frame + BACKUP_FRAME_HEAD_LEN, n_data_len);
    *st_ch.p_recv_len = n_data_len;
    // Set under the wait lock together with the buffer and the length, so the woken sender sees
    // all three or none.
    g_b_answered[e_channel] = true;
    st_ch.p_signal->notify_all();
}

void *recv_manage(backup_channel_e e_channel, uint32_t n_gen) {
    // Taken before the generation test for a reason: backup_link_stop_wait raises the generation
    // first and counts threads afterwards. A thread is therefore either counted and waited for, or
    // it finds the newer generation in the test below and leaves.
    backup_link_task_guard st_guard;
    backup_channel_t st_ch = channel_of(e_channel);
    device_mode_stru_t &st_mode = Device::get_instance().st_mode_data;
    if (!backup_link_keep_running(n_gen))
        return nullptr;  // started for a generation that has ended already
    store8(st_mode.n_recv_create_flag, 1);
    std::vector<uint8_t> arr_buf(RECV_BUF_SIZE);
    bool b_select_logged = false;
    while (backup_link_keep_running(n_gen)) {
        // Read again on each turn, so a socket given up by close_channel_socket is noticed without
        // restarting the thread.
        uint32_t n_fd = __atomic_load_n(st_ch.p_fd, __ATOMIC_SEQ_CST);
        if (n_fd == INVALID_FD) {
            // No socket: logged once, then the turn's wait.
            if (!b_select_logged)
                LOG_ERROR(LINK_TAG, "select error");
            b_select_logged = true;
            std::this_thread::sleep_for(std::chrono::microseconds(SELECT_WAIT_US));
            continue;
        }
        // poll: the descriptor may lie above what an fd_set holds.
        struct pollfd st_poll {static_cast<int>(n_fd), POLLIN, 0};
        // The time limit lets a quiet channel return to the loop test; an endless poll would hold
        // up backup_link_stop_wait until the next datagram. An error on the socket also counts as
        // ready, and recvfrom then reports it.
        int n_ready = ::poll(&st_poll, 1, POLL_WAIT_MS);
        if (n_ready < 0 && errno == EINTR)
            continue;
        if (n_ready < 0) {
            LOG_ERROR(LINK_TAG, "select error");
            std::this_thread::sleep_for(std::chrono::microseconds(TURN_PAUSE_US));
            continue;
        }
        if (n_ready == 0)
            continue;
        struct sockaddr_in st_from {};
        socklen_t n_from_len = sizeof(st_from);
        ssize_t n_got = ::recvfrom(static_cast<int>(n_fd), arr_buf.data(), arr_buf.size(), 0,
                                   reinterpret_cast<struct sockaddr *>(&st_from), &n_from_len);
        if (n_got < 0) {
            LOG_ERROR(LINK_TAG, "fd %d errno %d", static_cast<int>(n_fd), errno);
            if (errno == EBADF)
                close_channel_socket(st_ch.p_fd);
            std::this_thread::sleep_for(std::chrono::microseconds(TURN_PAUSE_US));
            continue;
        }
        // Zero is possible, since UDP allows empty datagrams; the frame check refuses it as
        // shorter than the head.
        uint32_t n_len = static_cast<uint32_t>(n_got);
        if (!from_peer(st_from, st_ch)) {
            char arr_ip[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &st_from.sin_addr, arr_ip, sizeof(arr_ip));
            LOG_ERROR(LINK_TAG, "%s datagram from %s:%u dropped: not the peer", st_ch.p_name, arr_ip,
                      static_cast<unsigned>(ntohs(st_from.sin_port)));
            continue;
        }
        uint32_t n_type = 0;
        uint32_t n_label = 0;
        // Must come before both branches below, because record_answer relies on the lengths it has
        // checked.
        if (device_data_packet_check_process(arr_buf.data(), n_len, &n_type, &n_label) != 0)
            continue;
        if (n_type == 1) {
            record_answer(e_channel, st_ch, arr_buf.data(), n_label);
        } else {
            // Runs on this receive thread, so the channel reads nothing more until the dispatcher
            // returns, and the buffer is reused on the next turn. A handler must not wait here for
            // an answer on the same channel: this is the thread that would have to record it.
            st_ch.p_dispatch(arr_buf.data(), static_cast<int32_t>(n_len), static_cast<int32_t>(n_fd));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(TURN_PAUSE_US));
    }
    LOG_ERROR(LINK_TAG, "#### heartbeat exit");
    // After backup_link_stop_wait the generation is already newer and the flag is left alone, as
    // it may belong to the next receivers. It is cleared here only when the thread ended because
    // n_mode_flag went to 0.
    if (n_gen == g_n_generation.load())
        store8(st_mode.n_recv_create_flag, 0);
    __atomic_store_n(&st_mode.n_self_count, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&st_mode.n_other_count, 0, __ATOMIC_SEQ_CST);
    return nullptr;
}

}  // namespace

// ---- sockets ------------------------------------------------------------------

int32_t backup_udp_init() {
    backup_channel_t arr_ch[] = {channel_of(BACKUP_CHANNEL_HEARTBEAT), channel_of(BACKUP_CHANNEL_SYNC)};
    int32_t n_ret = 0;
    int arr_fd[2] = {-1, -1};
    for (int i = 0; i < 2 && n_ret == 0; ++i) {
        arr_fd[i] = open_channel_socket(arr_ch[i]);
        if (arr_fd[i] < 0)
            n_ret = BACKUP_ERR_BIND;
    }
    // Both sockets or neither. If the heartbeat socket opens as 12 and the sync socket fails, 12
    // is closed and both fields get INVALID_FD. Descriptors the fields held before are
    // overwritten, not closed.
    for (int i = 0; i < 2; ++i) {
        if (n_ret != 0 && arr_fd[i] >= 0) {
            ::close(arr_fd[i]);
            arr_fd[i] = -1;
        }
        __atomic_store_n(arr_ch[i].p_fd, arr_fd[i] >= 0 ? static_cast<uint32_t>(arr_fd[i]) : INVALID_FD,
                         __ATOMIC_SEQ_CST);
    }
    LOG_INFO(LINK_TAG, "n_ret:%d", n_ret);
    return n_ret;
}

int32_t backup_transfer_init() {
    std::lock_guard<std::mutex> guard(g_init_lock);
    if (g_b_init_done)
        return g_n_init_ret;
    // Set before the result is known, so a failure is final as well: later calls return the same
    // code without another try.
    g_b_init_done = true;
    // The mutexes and condition variables of st_mode_data are ready with the record.
    g_n_init_ret = backup_udp_init();
    if (g_n_init_ret != 0)
        LOG_ERROR(LINK_TAG, "udp transfer err");
    return g_n_init_ret;
}

int32_t backup_channel_fd(backup_channel_e e_channel) {
    std::lock_guard<std::mutex> guard(g_init_lock);
    // Before initialisation the field may hold a number that is no socket of the link, so it is
    // not looked at.
    if (!g_b_init_done)
        return -1;
    uint32_t n_fd = __atomic_load_n(channel_of(e_channel).p_fd, __ATOMIC_SEQ_CST);
    return n_fd == INVALID_FD ? -1 : static_cast<int32_t>(n_fd);
}

uint16_t backup_channel_port(backup_channel_e e_channel) {
    return board_port(channel_of(e_channel).e_port);
}

// ---- frames ---------------------------------------------------------------------

int32_t backup_packet_data(uint8_t *p_frame, uint32_t n_cap, const uint8_t *p_data, uint32_t n_len,
                           uint32_t n_code, uint32_t *p_label) {
    // The test against BACKUP_DATA_MAX comes first because it keeps the sum behind it from
    // wrapping: a length of 0xFFFFFFF0 plus 40 would give 24 and seem to fit.
    if (n_len > BACKUP_DATA_MAX || n_cap < n_len + BACKUP_FRAME_HEAD_LEN)
        return CC_ERR_SDK_SEND;
    uint32_t n_label = next_backup_lable();
    int32_t n_ret = frame_write_one(p_frame, n_cap, 0, n_label, n_code, 0, p_data, n_len);
    if (n_ret <= 0)
        return CC_ERR_SDK_SEND;
    *p_label = n_label;
    return n_ret;
}

int32_t backup_send_data(int32_t n_fd, const uint8_t *p_bytes, uint32_t n_len, const std::string &str_ip,
                         uint16_t n_port) {
    struct sockaddr_in st_addr {};
    st_addr.sin_family = AF_INET;
    st_addr.sin_port = htons(n_port);
    if (n_fd < 0 || ::inet_pton(AF_INET, str_ip.c_str(), &st_addr.sin_addr) != 1)
        return -1;
    return static_cast<int32_t>(::sendto(n_fd, p_bytes, n_len, MSG_CONFIRM,
                                         reinterpret_cast<const struct sockaddr *>(&st_addr), sizeof(st_addr)));
}

int32_t device_data_packet_check_process(const uint8_t *p_frame, uint32_t n_len, uint32_t *p_type,
                                         uint32_t *p_label) {
    // The length test comes first: the copies and subtractions below need at least the 40 head
    // bytes.
    if (p_frame == nullptr || n_len < BACKUP_FRAME_HEAD_LEN)
        return CC_ERR_MALFORMED;
    socket_frame_header_t st_head;
    std::memcpy(&st_head, p_frame, sizeof(st_head));
    if (st_head.n_framedelimiter != FRAME_DELIMITER) {
        LOG_ERROR(LINK_TAG, "p_frame_header->n_framedelimiter error");
        return CC_ERR_MALFORMED;
    }
    if (st_head.n_frame_len != n_len - FRAME_HEADER_LEN) {
        LOG_ERROR(LINK_TAG, "p_frame_header->n_frame_len error");
        return CC_ERR_MALFORMED;
    }
    // The first checksum covers the leading 20 bytes, the second everything behind the frame
    // header. The length test above has made sure that the second range ends exactly at the
    // datagram's end.
    if (st_head.n_head_checksum != calculateCRC16(p_frame, 20) ||
        st_head.n_body_checksum != calculateCRC16(p_frame + FRAME_HEADER_LEN, st_head.n_frame_len)) {
        LOG_ERROR(LINK_TAG, "frame checksum error");
        return CC_ERR_MALFORMED;
    }
    uint16_t n_data_len = 0;
    std::memcpy(&n_data_len, p_frame + BACKUP_FRAME_HEAD_LEN - sizeof(n_data_len), sizeof(n_data_len));
    // Makes the single request fill the datagram: 55 received bytes need a data length of 15. A
    // second body behind the first, or missing data, fails here.
    if (BACKUP_FRAME_HEAD_LEN + n_data_len != n_len) {
        LOG_ERROR(LINK_TAG, "n_data_len %u error in %u bytes", static_cast<unsigned>(n_data_len), n_len);
        return CC_ERR_MALFORMED;
    }
    // One word holds both the answer flag and the label. The flag is masked off, so that an
    // answer's label can be compared with the one the sender stored.
    socket_frame_body_t st_body;
    std::memcpy(&st_body, p_frame + FRAME_HEADER_LEN, sizeof(st_body));
    *p_type = (st_body.n_seqid_type & FRAME_ANSWER_FLAG) != 0 ? 1 : 0;
    *p_label = st_body.n_seqid_type & ~FRAME_ANSWER_FLAG;
    return 0;
}

// ---- send and wait ----------------------------------------------------------------

int32_t backup_channel_send(backup_channel_e e_channel, const int8_t *p_data, uint32_t n_len,
                            const std::string &str_uri, int8_t *p_answer, uint32_t n_cap) {
    uint32_t n_code = 0;
    if (get_table_tag(str_uri, &n_code) != 0) {
        LOG_ERROR(LINK_TAG, "get_table_tag error");
        return 0;
    }
    backup_channel_t st_ch = channel_of(e_channel);
    if (st_ch.b_sync)
        LOG_DEBUG(LINK_TAG, "send start send_tag 0x:%08x", n_code);
    int32_t n_ret = 0;
    uint32_t n_label = 0;
    {
        // Held until the answer is in or the wait has ended, because a channel has one awaited
        // label, one answer buffer and one answered flag. A second sender on the channel queues
        // here, during a file sync for up to 30 seconds.
        std::lock_guard<std::mutex> send_guard(*st_ch.p_send_lock);
        std::vector<uint8_t> arr_frame(BACKUP_FRAME_HEAD_LEN + n_len);
        int32_t n_frame_len = backup_packet_data(arr_frame.data(), static_cast<uint32_t>(arr_frame.size()),
                                                 reinterpret_cast<const uint8_t *>(p_data), n_len, n_code,
                                                 &n_label);
        if (n_frame_len < 0) {
            LOG_ERROR(LINK_TAG, "send data len error n_ret:%d", n_frame_len);
            return CC_ERR_SDK_SEND;
        }
        __atomic_store_n(st_ch.p_seqid, n_label, __ATOMIC_SEQ_CST);
        // Taken before sending. A very fast answer then blocks in record_answer until wait_until
        // releases the lock; otherwise it could be recorded first and wiped by the reset below.
        // Locks are taken in the order send, wait, then g_init_lock inside backup_channel_fd.
        std::unique_lock<std::mutex> wait_guard(*st_ch.p_wait_lock);
        g_b_answered[e_channel] = false;
        std::string str_peer = frame_peer_address();
        if (st_ch.b_sync) {
            std::vector<net_info_stru_t> arr_eth = Device::get_instance().copy_ethinfo();
            LOG_DEBUG(LINK_TAG, "send pack_seqid:%d data_len:%d", n_label, n_frame_len);
            LOG_DEBUG(LINK_TAG, "device.ip:%s", arr_eth.empty() ? "" : arr_eth[0].ip.c_str());
        }
        int32_t n_sent = backup_send_data(backup_channel_fd(e_channel), arr_frame.data(),
                                          static_cast<uint32_t>(n_frame_len), str_peer,
                                          backup_channel_port(e_channel));
        // Also catches a missing socket or an unusable peer address, for which backup_send_data
        // returns -1.
        if (n_sent != n_frame_len) {
            LOG_ERROR(LINK_TAG, "send data len error n_ret:%d", n_sent);
            n_ret = CC_ERR_SDK_SEND;
        } else {
            uint32_t n_timeout_ms = !st_ch.b_sync                        ? BACKUP_HEARTBEAT_TIMEOUT_MS
                                    : str_uri == BACKUP_FILE_SYNC_URI ? BACKUP_FILE_SYNC_TIMEOUT_MS
                                                                      : BACKUP_SYNC_TIMEOUT_MS;
            auto t_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(n_timeout_ms);
            // The condition is tested on each wake-up, so a spurious one does not end the wait.
            // The deadline is on the steady clock and does not move when the system time is set.
            if (!st_ch.p_signal->wait_until(wait_guard, t_deadline, [e_channel] { return g_b_answered[e_channel]; })) {
                n_ret = CC_ERR_SDK_TIMEOUT;
            } else {
                // With an answer of 500 bytes and n_cap 200, 200 bytes are copied and 500 is
                // returned, so the caller has to compare the result with its buffer size. An empty
                // answer gives 0, the same value as an unknown route.
                uint32_t n_copy = *st_ch.p_recv_len < n_cap ? *st_ch.p_recv_len : n_cap;
                if (p_answer != nullptr && n_copy > 0)
                    std::memcpy(p_answer, st_ch.p_buf, n_copy);
                n_ret = static_cast<int32_t>(*st_ch.p_recv_len);
            }
        }
    }
    if (st_ch.b_sync)
        LOG_DEBUG(LINK_TAG, "end lable:%d n_ret:%d", n_label, n_ret);
    return n_ret;
}

// ---- threads ------------------------------------------------------------------------

void *backup_udp_heartbeat_recv_manage(void *p_arg) {
    // The pointer carries the generation number itself, not an address, so nothing has to outlive
    // the start of the thread.
    return recv_manage(BACKUP_CHANNEL_HEARTBEAT, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p_arg)));
}

void *backup_udp_sync_recv_manage(void *p_arg) {
    return recv_manage(BACKUP_CHANNEL_SYNC, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p_arg)));
}

uint32_t backup_link_generation() {
    return g_n_generation.load();
}

bool backup_link_keep_running(uint32_t n_gen) {
    return load8(Device::get_instance().st_mode_data.n_mode_flag) != 0 && n_gen == g_n_generation.load();
}

// A guard has to be created and destroyed on the same thread, since the depth it changes is
// thread-local.
backup_link_task_guard::backup_link_task_guard() {
    std::lock_guard<std::mutex> guard(g_run_lock);
    ++g_n_running;
    ++t_n_link_depth;
}

backup_link_task_guard::~backup_link_task_guard() {
    std::lock_guard<std::mutex> guard(g_run_lock);
    --g_n_running;
    --t_n_link_depth;
    g_run_signal.notify_all();
}

int32_t backup_link_running() {
    std::lock_guard<std::mutex> guard(g_run_lock);
    return g_n_running;
}

uint32_t backup_link_stop_wait() {
    device_mode_stru_t &st_mode = Device::get_instance().st_mode_data;
    uint8_t n_flag = load8(st_mode.n_mode_flag);
    store8(st_mode.n_mode_flag, 0);
    // The flag makes running threads stop now; the number keeps them stopped. A thread that looks
    // only after the flag has been put back still finds that its generation is over.
    uint32_t n_gen = ++g_n_generation;
    {
        std::unique_lock<std::mutex> guard(g_run_lock);
        // A link thread that reconfigures the pairing (a request it runs)
        // ends once the request is answered: it is not waited for.
        while (g_n_running - t_n_link_depth > 0) {
            // With 4 guards held, one of them by the caller, this waits until the other 3 are
            // gone; without the subtraction the caller would wait for itself. The one-second limit
            // only paces the log line: the wait as a whole has no limit.
            if (!g_run_signal.wait_for(guard, std::chrono::seconds(1),
                                       [] { return g_n_running - t_n_link_depth <= 0; }))
                LOG_INFO(LINK_TAG, "waiting for %d link threads to end", g_n_running - t_n_link_depth);
        }
    }
    store8(st_mode.n_mode_flag, n_flag);
    return n_gen;
}

// Datagrams that waited in the channel's socket while no receive thread ran
// (the pairing off) are dropped, not run late.
void discard_queued(backup_channel_e e_channel) {
    int32_t n_fd = backup_channel_fd(e_channel);
    if (n_fd < 0)
        return;
    uint8_t n_byte = 0;
    int32_t n_dropped = 0;
    // One byte of room is enough, as the rest of a datagram is discarded with it. MSG_TRUNC makes
    // recv return the real length, an empty datagram counts with 0, and MSG_DONTWAIT ends the loop
    // with -1 once the queue is empty.
    while (::recv(n_fd, &n_byte, sizeof(n_byte), MSG_DONTWAIT | MSG_TRUNC) >= 0)
        ++n_dropped;
    if (n_dropped > 0)
        LOG_INFO(LINK_TAG, "%s: %d datagrams queued while the link was off dropped", channel_of(e_channel).p_name,
                 n_dropped);
}

int32_t backup_link_start_receivers() {
    discard_queued(BACKUP_CHANNEL_HEARTBEAT);
    discard_queued(BACKUP_CHANNEL_SYNC);
    static const struct {
        const char *p_name;
        void *(*p_body)(void *);
    } arr_receivers[] = {
        {"link_beat_recv", backup_udp_heartbeat_recv_manage},
        {"link_sync_recv", backup_udp_sync_recv_manage},
    };
    // Read once, so both receivers get the same generation.
    void *p_gen = reinterpret_cast<void *>(static_cast<uintptr_t>(g_n_generation.load()));
    for (const auto &st_receiver : arr_receivers) {
        if (!service_thread_start(st_receiver.p_name, st_receiver.p_body, p_gen)) {
            LOG_ERROR(LINK_TAG, "%s not started", st_receiver.p_name);
            // When the second receiver fails to start, the first keeps running until the pairing
            // is switched off or backup_link_stop_wait ends its generation.
            return -1;
        }
    }
    return 0;
}
