#include "unix.h"

#include <errno.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <vector>

#include "board_paths.h"
#include "sdk_log.h"
#include "../thread/service_thread.h"

unix_info_t st_unix_info[UNIX_CHANNEL_MAX + 1];

int32_t packet_data_sdk(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                        uint8_t n_channel, uint32_t n_buf_size) {
    if (n_channel >= UNIX_CHANNEL_MAX ||
        FRAME_ONE_REQUEST_OVERHEAD + static_cast<uint64_t>(n_send_len) > n_buf_size) {
        LOG_ERROR("SOCKET", "sdk frame refused: channel %u data %u", n_channel, n_send_len);
        return -3;
    }
    uint16_t n_label = next_report_lable();
    int32_t n_ret = frame_write_one(reinterpret_cast<uint8_t *>(p_buf), n_buf_size, FRAME_DST_SDK, n_label,
                                    e_send_tag, 0, reinterpret_cast<const uint8_t *>(p_send), n_send_len);
    if (n_ret > 0)
        st_unix_info[n_channel].st_event.n_lable = n_label;
    return n_ret;
}

// ---- device-SDK link ----------------------------------------------------------

namespace {

// Port-driving requests, dropped while the node acts as backup.
const uint32_t g_backup_drop_tags[] = {SOCKET_IO_SET,   SOCKET_RELAY_SET,       SOCKET_IR_SEND,
                                       SOCKET_NET_SEND, SOCKET_NET_DEVICE_CTRL, SOCKET_UART_SEND};

// What a channel has read and not used yet. Each buffer is touched only by
// the channel's reader, so a frame that is still incomplete waits here for
// the next read without holding up the other channels.
typedef struct unix_recv_buf_stru_t {
    uint8_t arr_buf[UNIX_RECV_BUF_SIZE];
    uint32_t n_held;
} unix_recv_buf_t;

unix_recv_buf_t g_recv_buf[UNIX_CHANNEL_MAX];

// Who reads a channel: its receive thread, or the requester waiting on it,
// which reads its answer off the socket itself so that the answer costs one
// wake-up, its own. While a requester reads, the channel's descriptor stays
// in the receive thread's epoll set with no events, so that the answer
// wakes neither the receive thread nor, once handed back, anyone. The flag
// and the registration change under the lock, and the receive thread reads
// a channel only under the lock with the flag clear.
typedef struct channel_reader_stru_t {
    std::recursive_mutex st_lock;  // recursive: a read under it may close the channel
    bool b_requester = false;
    int n_epoll_fd = -1;       // of the receive thread that serves the channel
    int n_registered_fd = -1;  // the descriptor in that set, -1 none
    uint32_t n_registered_gen = 0;
} channel_reader_t;

channel_reader_t g_arr_reader[UNIX_CHANNEL_MAX];
// Counts the channel's descriptor changes, so that a reused number is not
// taken for the registered descriptor.
std::atomic<uint32_t> g_arr_fd_gen[UNIX_CHANNEL_MAX];

// The events the receive thread watches on the channel (its lock held).
void reader_watch(channel_reader_t &st_reader) {
    if (st_reader.n_registered_fd < 0)
        return;
    struct epoll_event st_ev {};
    st_ev.events = st_reader.b_requester ? 0u : static_cast<uint32_t>(EPOLLIN);
    st_ev.data.fd = st_reader.n_registered_fd;
    ::epoll_ctl(st_reader.n_epoll_fd, EPOLL_CTL_MOD, st_reader.n_registered_fd, &st_ev);
}

void reader_take(uint8_t n_ch) {
    std::lock_guard<std::recursive_mutex> guard(g_arr_reader[n_ch].st_lock);
    g_arr_reader[n_ch].b_requester = true;
    reader_watch(g_arr_reader[n_ch]);
}

void reader_give_back(uint8_t n_ch) {
    std::lock_guard<std::recursive_mutex> guard(g_arr_reader[n_ch].st_lock);
    if (!g_arr_reader[n_ch].b_requester)
        return;
    g_arr_reader[n_ch].b_requester = false;
    reader_watch(g_arr_reader[n_ch]);
}

// Where the answer awaited on an event channel goes: the waiting requester's
// own buffer (null: the requester keeps no data, or none waits). Guarded by
// the channel's wait lock, so an answer that comes late never writes into a
// buffer its requester has given up.
int8_t *g_arr_answer_dest[UNIX_CHANNEL_MAX];

const uint8_t g_recv_channels[] = {UNIX_MAIN_CHANNEL, UNIX_EVENT_CHANNEL, UNIX_EVENT_CHANNEL_1,
                                   UNIX_EVENT_CHANNEL_2};
const uint8_t g_report_channels[] = {UNIX_REPORT_CHANNEL};

// The connection state and descriptor are read by every thread without the
// send lock; they are loaded and stored whole.
int32_t channel_fd(uint8_t n_ch) {
    return __atomic_load_n(&st_unix_info[n_ch].n_unix_fd, __ATOMIC_ACQUIRE);
}
bool channel_connected(uint8_t n_ch) {
    return __atomic_load_n(&st_unix_info[n_ch].n_unix_state, __ATOMIC_ACQUIRE) == 1;
}
void channel_state_set(uint8_t n_ch, int32_t n_state) {
    __atomic_store_n(&st_unix_info[n_ch].n_unix_state, n_state, __ATOMIC_RELEASE);
}
void channel_fd_set(uint8_t n_ch, int32_t n_fd) {
    __atomic_store_n(&st_unix_info[n_ch].n_unix_fd, n_fd, __ATOMIC_RELEASE);
    if (n_ch < UNIX_CHANNEL_MAX)
        g_arr_fd_gen[n_ch].fetch_add(1, std::memory_order_acq_rel);
}

std::atomic<bool> g_b_acting_backup{false};
std::atomic<const report_tbl_t *> g_p_report_table{nullptr};

// Writes the whole buffer within SDK_SEND_TIMEOUT_MS, so that a peer that
// stops reading cannot hold the sender for ever: the number of bytes
// written (short when the time ran out), or -1 when none.
int32_t fd_send_all(int32_t n_fd, const int8_t *p_buf, uint32_t n_len) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SDK_SEND_TIMEOUT_MS);
    uint32_t n_done = 0;
    while (n_done < n_len) {
        ssize_t n_sent = ::send(n_fd, p_buf + n_done, n_len - n_done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n_sent >= 0) {
            n_done += static_cast<uint32_t>(n_sent);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        auto n_left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (n_left.count() <= 0) {
            LOG_ERROR("SOCKET", "fd %d send time-out, %u of %u bytes sent", n_fd, n_done, n_len);
            break;
        }
        struct pollfd st_out = {n_fd, POLLOUT, 0};
        if (::poll(&st_out, 1, static_cast<int>(n_left.count())) < 0 && errno != EINTR)
            break;
    }
    return n_done > 0 ? static_cast<int32_t>(n_done) : -1;
}

// One frame on a channel's socket. A channel that is down counts as a failed
// send unless the frame is the announcement of a connection being opened.
// A frame not sent whole leaves the stream broken: the connection is shut
// down, so that its receive thread marks the channel down and closes it and
// the monitor reconnects it.
int32_t channel_write(uint8_t n_ch, const int8_t *p_buf, uint32_t n_len, bool b_opening) {
    std::lock_guard<std::mutex> guard(st_unix_info[n_ch].st_write_lock);
    int32_t n_fd = channel_fd(n_ch);
    if (n_fd < 0 || (!b_opening && !channel_connected(n_ch)))
        return -1;
    int32_t n_sent = fd_send_all(n_fd, p_buf, n_len);
    if (n_sent != static_cast<int32_t>(n_len) && !b_opening) {
        LOG_ERROR("SOCKET", "channel %d frame not sent whole, channel down", n_ch);
        ::shutdown(n_fd, SHUT_RDWR);
    }
    return n_sent;
}

// Only a peer running as root or as this service's user may act as the
// device-SDK service: the socket lives in a folder anyone can write to.
bool peer_allowed(int32_t n_fd, uint8_t n_ch) {
    struct ucred st_cred {};
    socklen_t n_len = sizeof(st_cred);
    if (::getsockopt(n_fd, SOL_SOCKET, SO_PEERCRED, &st_cred, &n_len) != 0) {
        LOG_ERROR("SOCKET", "channel %d peer credentials errno %d", n_ch, errno);
        return false;
    }
    if (st_cred.uid == 0 || st_cred.uid == ::geteuid())
        return true;
    LOG_ERROR("SOCKET", "channel %d peer uid %u pid %d refused", n_ch, static_cast<unsigned>(st_cred.uid),
              static_cast<int>(st_cred.pid));
    return false;
}

// A connected socket to the device-SDK service for the channel, or -1.
int32_t channel_connect(uint8_t n_ch) {
    int32_t n_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (n_fd < 0)
        return -1;
    const struct sockaddr_un &st_addr = st_unix_info[n_ch].st_unix_address;
    if (::connect(n_fd, reinterpret_cast<const struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0 ||
        !peer_allowed(n_fd, n_ch)) {
        ::close(n_fd);
        return -1;
    }
    return n_fd;
}

bool channel_address_set(uint8_t n_ch) {
    std::string str_path = board_path(BP_SDK_SOCKET);
    struct sockaddr_un &st_addr = st_unix_info[n_ch].st_unix_address;
    std::memset(&st_addr, 0, sizeof(st_addr));
    st_addr.sun_family = AF_UNIX;
    if (str_path.size() >= sizeof(st_addr.sun_path)) {
        LOG_ERROR("SOCKET", "socket path too long: %s", str_path.c_str());
        return false;
    }
    std::memcpy(st_addr.sun_path, str_path.c_str(), str_path.size());
    return true;
}

int32_t channel_announce(uint8_t n_ch, uint32_t n_code) {
    int8_t arr_frame[FRAME_ONE_REQUEST_OVERHEAD];
    int32_t n_len = packet_data_sdk(arr_frame, nullptr, 0, n_code, n_ch, sizeof(arr_frame));
    if (n_len <= 0)
        return SDK_ERR_SEND;
    return channel_write(n_ch, arr_frame, static_cast<uint32_t>(n_len), true) == n_len ? 0 : SDK_ERR_SEND;
}

// The channel's connection is gone: mark it down for the monitor, close it
// and forget the bytes of the old connection.
void channel_down(uint8_t n_ch) {
    channel_state_set(n_ch, 0);
    int32_t n_fd;
    // The descriptor leaves the receive thread's epoll set before it is
    // closed, under the reader lock: once closed its number may be reused,
    // and no epoll call may name it then.
    channel_reader_t &st_reader = g_arr_reader[n_ch];
    std::lock_guard<std::recursive_mutex> reader_guard(st_reader.st_lock);
    {
        std::lock_guard<std::mutex> guard(st_unix_info[n_ch].st_write_lock);
        n_fd = channel_fd(n_ch);
        channel_fd_set(n_ch, -1);
    }
    if (st_reader.n_registered_fd >= 0) {
        ::epoll_ctl(st_reader.n_epoll_fd, EPOLL_CTL_DEL, st_reader.n_registered_fd, nullptr);
        st_reader.n_registered_fd = -1;
    }
    if (n_fd >= 0)
        ::close(n_fd);
    g_recv_buf[n_ch].n_held = 0;
}

bool backup_drops(uint32_t n_tag) {
    for (uint32_t n_drop : g_backup_drop_tags) {
        if (n_drop == n_tag)
            return true;
    }
    return false;
}

uint8_t channel_choose() {
    for (uint8_t n_ch = UNIX_EVENT_CHANNEL; n_ch <= UNIX_EVENT_CHANNEL_2; ++n_ch) {
        if (__atomic_load_n(&st_unix_info[n_ch].n_channel_state, __ATOMIC_ACQUIRE) == 0)
            return n_ch;
    }
    return UNIX_EVENT_CHANNEL;
}

// Hands an answer to the requester waiting on the channel when it carries
// the label of the channel's last request; the first such answer wins. The
// data goes straight into the requester's buffer, and the requester is woken
// once, after the lock is free for it to take.
void answer_deliver(uint8_t n_ch, uint16_t n_lable, int16_t n_err, const uint8_t *p_data, uint16_t n_len,
                    bool b_alone) {
    unix_event_info_t &st_ev = st_unix_info[n_ch].st_event;
    {
        std::lock_guard<std::mutex> guard(st_ev.st_wait_lock);
        if (n_lable != st_ev.n_lable) {
            if (!b_alone) {
                LOG_ERROR("TRANSFER", "error recv data :%d recv lable %d send lable %d", n_len, n_lable,
                          st_ev.n_lable);
            }
            return;
        }
        if (st_ev.b_ready)
            return;
        if (g_arr_answer_dest[n_ch] != nullptr)
            std::memcpy(g_arr_answer_dest[n_ch], p_data, n_len);
        st_ev.n_recv_len = n_len;
        st_ev.n_err_code = n_err;
        st_ev.b_ready = true;
    }
    st_ev.st_wait_signal.notify_one();  // one requester per channel (its send lock)
}

void frame_handle(uint8_t n_ch, const uint8_t *p_frame, uint16_t n_data_len, bool b_alone) {
    frame_request_head_t st_req = frame_read_request_head(p_frame + FRAME_HEADER_LEN + FRAME_BODY_LEN);
    uint32_t n_code = st_req.n_command_code;
    int16_t n_err = st_req.n_err_code;
    uint16_t n_lable = static_cast<uint16_t>(frame_read_body(p_frame).n_seqid_type & 0xFFFF);
    uint8_t *p_data = const_cast<uint8_t *>(p_frame + FRAME_ONE_REQUEST_OVERHEAD);
    int32_t n_ret = 0;
    if (n_code == SOCKET_DEVICE_HEARTBEAT) {
        __atomic_store_n(&st_unix_info[n_ch].n_report_heartbeat_state, 1, __ATOMIC_RELEASE);
    } else if (n_code == SOCKET_DEVICE_SET_MAIN || n_code == SOCKET_DEIVCE_SET_RETPORT) {
        // answers to the announcements carry nothing of use
    } else if (n_ch == UNIX_REPORT_CHANNEL) {
        const report_tbl_t *p_table = g_p_report_table.load();
        if (p_table != nullptr)
            n_ret = report_event_dispatch(p_table, static_cast<Report_tag>(n_code),
                                          reinterpret_cast<int8_t *>(p_data), n_data_len);
    } else if (n_ch >= UNIX_EVENT_CHANNEL) {
        answer_deliver(n_ch, n_lable, n_err, p_data, n_data_len, b_alone);
    }
    if (sdk_log_enabled(sdk_printf_rules, SDK_LOG_LEVEL_DEBUG)) {
        LOG_PRINTF(SDK_LOG_LEVEL_DEBUG, "TRANSFER", "recv channel %d code 0x%x lable %u err %d len %u ret %d",
                   n_ch, n_code, n_lable, n_err, n_data_len, n_ret);
    }
}

// First offset from n_from that may start a frame: the next delimiter, or
// the last three bytes, which may be the start of one.
uint32_t delimiter_find(const unix_recv_buf_t &st_rb, uint32_t n_from) {
    static const uint8_t arr_delim[4] = {'Q', 'U', 'O', 'R'};
    for (uint32_t n_at = n_from; n_at + 4 <= st_rb.n_held; ++n_at) {
        if (std::memcmp(st_rb.arr_buf + n_at, arr_delim, 4) == 0)
            return n_at;
    }
    return st_rb.n_held >= n_from + 3 ? st_rb.n_held - 3 : n_from;
}

// Handles every complete frame held for the channel and keeps the rest.
void frames_walk(uint8_t n_ch) {
    unix_recv_buf_t &st_rb = g_recv_buf[n_ch];
    uint32_t n_pos = 0;
    while (st_rb.n_held - n_pos >= FRAME_ONE_REQUEST_OVERHEAD) {
        const uint8_t *p_frame = st_rb.arr_buf + n_pos;
        socket_frame_header_t st_head = frame_read_header(p_frame);
        uint16_t n_frame_len = st_head.n_frame_len;
        uint16_t n_data_len = frame_read_request_head(p_frame + FRAME_HEADER_LEN + FRAME_BODY_LEN).n_data_len;
        if (st_head.n_framedelimiter != FRAME_DELIMITER ||
            n_frame_len != FRAME_BODY_LEN + FRAME_REQUEST_HEAD_LEN + n_data_len) {
            uint32_t n_next = delimiter_find(st_rb, n_pos + 1);
            LOG_ERROR("TRANSFER", "bad frame channel %d frame_len %u data_len %u, %u bytes dropped", n_ch,
                      n_frame_len, n_data_len, n_next - n_pos);
            n_pos = n_next;
            continue;
        }
        uint32_t n_total = FRAME_ONE_REQUEST_OVERHEAD + n_data_len;
        if (st_rb.n_held - n_pos < n_total)
            break;
        frame_handle(n_ch, p_frame, n_data_len, n_pos == 0 && n_total == st_rb.n_held);
        n_pos += n_total;
    }
    if (n_pos > 0) {
        std::memmove(st_rb.arr_buf, st_rb.arr_buf + n_pos, st_rb.n_held - n_pos);
        st_rb.n_held -= n_pos;
    }
}

// One read from a ready channel: the bytes read, 0 when the peer closed, the
// read was interrupted or nothing was there, -1 on a failed read.
int32_t channel_read(uint8_t n_ch) {
    unix_recv_buf_t &st_rb = g_recv_buf[n_ch];
    int32_t n_fd = channel_fd(n_ch);
    uint32_t n_room = UNIX_RECV_BUF_SIZE - st_rb.n_held;
    if (n_room > 65535)
        n_room = 65535;
    // Never waits: a receive thread woken for a channel its requester has
    // read meanwhile finds nothing and goes back to its wait.
    ssize_t n_read = ::recv(n_fd, st_rb.arr_buf + st_rb.n_held, n_room, MSG_DONTWAIT);
    if (n_read < 0) {
        int32_t n_errno = errno;
        if (n_errno == EINTR || n_errno == EAGAIN)
            return 0;
        LOG_ERROR("SOCKET", "fd %d channel %d errno %d", n_fd, n_ch, n_errno);
        channel_down(n_ch);
        return -1;
    }
    if (n_read == 0) {
        LOG_ERROR("SOCKET", "close UNIX channel %d fd %d", n_ch, n_fd);
        channel_down(n_ch);
        return 0;
    }
    st_rb.n_held += static_cast<uint32_t>(n_read);
    frames_walk(n_ch);
    return static_cast<int32_t>(n_read);
}

// Reads once each channel of the list whose descriptor the poll found
// ready (readable, hung up or failed); the result of the last read.
int32_t recv_manage_channels(const struct pollfd *p_ready, uint32_t n_ready, const uint8_t *p_channels,
                             uint32_t n_count) {
    int32_t n_ret = 0;
    for (uint32_t n_p = 0; n_p < n_ready; ++n_p) {
        if ((p_ready[n_p].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        for (uint32_t n_i = 0; n_i < n_count; ++n_i) {
            uint8_t n_ch = p_channels[n_i];
            if (channel_fd(n_ch) != p_ready[n_p].fd)
                continue;
            std::lock_guard<std::recursive_mutex> guard(g_arr_reader[n_ch].st_lock);
            if (!g_arr_reader[n_ch].b_requester && channel_connected(n_ch) && channel_fd(n_ch) == p_ready[n_p].fd)
                n_ret = channel_read(n_ch);
            break;
        }
    }
    return n_ret;
}

// Brings the epoll set in line with the channels' descriptors: a channel
// whose descriptor changed (closed, reconnected) is registered anew, with
// the events its reader allows.
void recv_set_update(int n_ep, const uint8_t *p_channels, uint32_t n_count) {
    for (uint32_t n_i = 0; n_i < n_count; ++n_i) {
        uint8_t n_ch = p_channels[n_i];
        channel_reader_t &st_reader = g_arr_reader[n_ch];
        std::lock_guard<std::recursive_mutex> guard(st_reader.st_lock);
        uint32_t n_gen = g_arr_fd_gen[n_ch].load(std::memory_order_acquire);
        int32_t n_fd = channel_connected(n_ch) ? channel_fd(n_ch) : -1;
        if (n_gen == st_reader.n_registered_gen && n_fd == st_reader.n_registered_fd)
            continue;
        if (st_reader.n_registered_fd >= 0)
            ::epoll_ctl(n_ep, EPOLL_CTL_DEL, st_reader.n_registered_fd, nullptr);  // may be gone already
        st_reader.n_epoll_fd = n_ep;
        st_reader.n_registered_fd = -1;
        st_reader.n_registered_gen = n_gen;
        if (n_fd < 0)
            continue;
        struct epoll_event st_ev {};
        st_ev.events = st_reader.b_requester ? 0u : static_cast<uint32_t>(EPOLLIN);
        st_ev.data.fd = n_fd;
        if (::epoll_ctl(n_ep, EPOLL_CTL_ADD, n_fd, &st_ev) == 0)
            st_reader.n_registered_fd = n_fd;
    }
}

// epoll, not select: a descriptor at or above FD_SETSIZE is read like any
// other. A channel connected meanwhile is watched from the next pass (within
// UNIX_RECV_WAIT_MS).
[[noreturn]] void recv_loop(const uint8_t *p_channels, uint32_t n_count) {
    int n_ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<struct epoll_event> arr_events(n_count);
    std::vector<struct pollfd> arr_ready;
    for (;;) {
        if (n_ep < 0) {
            LOG_ERROR("TRANSFER", "epoll error %d", errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(UNIX_RECV_WAIT_MS));
            n_ep = ::epoll_create1(EPOLL_CLOEXEC);
            continue;
        }
        recv_set_update(n_ep, p_channels, n_count);
        int32_t n_ret = ::epoll_wait(n_ep, arr_events.data(), static_cast<int>(n_count), UNIX_RECV_WAIT_MS);
        if (n_ret < 0) {
            if (errno != EINTR) {
                LOG_ERROR("TRANSFER", "poll error");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        arr_ready.clear();
        for (int32_t n_i = 0; n_i < n_ret; ++n_i)
            arr_ready.push_back({arr_events[n_i].data.fd, 0, static_cast<short>(arr_events[n_i].events)});
        if (!arr_ready.empty() &&
            recv_manage_channels(arr_ready.data(), static_cast<uint32_t>(arr_ready.size()), p_channels, n_count) < 0)
            LOG_ERROR("TRANSFER", "recv error");
    }
}

// Reads the channel itself until the answer with the request's label is
// handed over or the deadline passes: whether it came. A channel that goes
// down meanwhile is given back to its receive thread, which reads the
// reconnected one, and the wait goes on on the wait signal.
bool answer_read(uint8_t n_ch, std::chrono::steady_clock::time_point deadline) {
    unix_event_info_t &st_ev = st_unix_info[n_ch].st_event;
    for (;;) {
        if (st_ev.b_ready.load(std::memory_order_acquire))
            return true;
        int32_t n_fd = channel_fd(n_ch);
        if (!channel_connected(n_ch) || n_fd < 0)
            break;
        auto n_left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (n_left.count() <= 0)
            return false;
        struct pollfd st_in = {n_fd, POLLIN, 0};
        int32_t n_ready = ::poll(&st_in, 1, static_cast<int>(std::min<int64_t>(n_left.count(), INT32_MAX)));
        if (n_ready < 0 && errno != EINTR)
            break;
        if (n_ready > 0)
            channel_read(n_ch);
    }
    reader_give_back(n_ch);
    std::unique_lock<std::mutex> wait_guard(st_ev.st_wait_lock);
    return st_ev.st_wait_signal.wait_until(wait_guard, deadline, [&st_ev] { return st_ev.b_ready.load(); });
}

// Frames and sends one request on the channel (its send lock held) and waits
// for the answer with its label.
int32_t request_exchange(uint8_t n_ch, int8_t *p_send_buf, uint32_t n_send_len, Socket_Tag e_send_tag,
                         int8_t *p_recv_buf, uint32_t n_timeout_ms, uint16_t *p_lable) {
    unix_event_info_t &st_ev = st_unix_info[n_ch].st_event;
    int8_t arr_frame[UNIX_SEND_BUF_SIZE];
    int32_t n_frame_len;
    {
        // The answer may come before this thread waits: its buffer is named first.
        std::lock_guard<std::mutex> guard(st_ev.st_wait_lock);
        st_ev.b_ready = false;
        n_frame_len = packet_data_sdk(arr_frame, p_send_buf, n_send_len, e_send_tag, n_ch);
        *p_lable = st_ev.n_lable;
        g_arr_answer_dest[n_ch] = n_frame_len < 0 ? nullptr : p_recv_buf;
    }
    if (n_frame_len < 0)
        return SDK_ERR_SEND;
    // The deadline is on the monotonic clock since the service itself sets
    // the wall clock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(n_timeout_ms);
    reader_take(n_ch);
    int32_t n_sent = channel_write(n_ch, arr_frame, static_cast<uint32_t>(n_frame_len), false);
    bool b_answered = n_sent == n_frame_len && answer_read(n_ch, deadline);
    reader_give_back(n_ch);
    std::unique_lock<std::mutex> wait_guard(st_ev.st_wait_lock);
    g_arr_answer_dest[n_ch] = nullptr;
    if (n_sent != n_frame_len) {
        wait_guard.unlock();
        LOG_ERROR("TRANSFER", "send data len error n_ret:%d", n_sent);
        return SDK_ERR_SEND;
    }
    if (!b_answered) {
        wait_guard.unlock();
        LOG_ERROR("TRANSFER", "timeout error n_ret:%d", ETIMEDOUT);
        return SDK_ERR_TIMEOUT;
    }
    uint32_t n_recv_len = st_ev.n_recv_len;
    int32_t n_err_code = st_ev.n_err_code;
    wait_guard.unlock();
    if (n_err_code == 0)
        return static_cast<int32_t>(n_recv_len);
    if (n_err_code > 0) {
        // a positive code would read as a data length to the callers
        LOG_ERROR("TRANSFER", "answer error code %d send_tag %d", n_err_code, e_send_tag);
        return -n_err_code;
    }
    return n_err_code;
}

void channel_table_reset() {
    for (uint8_t n_ch = 0; n_ch <= UNIX_CHANNEL_MAX; ++n_ch) {
        unix_info_t &st_info = st_unix_info[n_ch];
        st_info.n_unix_fd = -1;
        st_info.n_unix_state = 0;
        st_info.n_report_heartbeat_state = 0;
        std::memset(&st_info.st_unix_address, 0, sizeof(st_info.st_unix_address));
        st_info.n_heart_times = 0;
        st_info.n_channel_state = 0;
        st_info.st_event.n_recv_len = 0;
        st_info.st_event.n_err_code = 0;
        st_info.st_event.n_lable = 0;
        st_info.st_event.b_ready = false;
        if (n_ch < UNIX_CHANNEL_MAX) {
            g_recv_buf[n_ch].n_held = 0;
            g_arr_answer_dest[n_ch] = nullptr;
        }
    }
}

}  // namespace

int32_t unix_set_main_channel() {
    return channel_announce(UNIX_MAIN_CHANNEL, SOCKET_DEVICE_SET_MAIN);
}

int32_t unix_set_report_channel() {
    return channel_announce(UNIX_REPORT_CHANNEL, SOCKET_DEIVCE_SET_RETPORT);
}

int32_t unix_init() {
    int32_t n_ret = 0;
    uint8_t n_ch = 0;
    for (; n_ch < UNIX_CHANNEL_MAX; ++n_ch) {
        int32_t n_fd = channel_address_set(n_ch) ? channel_connect(n_ch) : -1;
        if (n_fd < 0) {
            n_ret = SDK_ERR_SEND;
            break;
        }
        channel_fd_set(n_ch, n_fd);
        if (n_ch == UNIX_MAIN_CHANNEL)
            n_ret = unix_set_main_channel();
        if (n_ch == UNIX_REPORT_CHANNEL)
            n_ret = unix_set_report_channel();
        if (n_ret != 0) {
            LOG_ERROR("SOCKET", "error code %d", n_ret);
            ++n_ch;  // this channel's socket is open too
            break;
        }
    }
    if (n_ret != 0) {
        for (uint8_t n_i = 0; n_i < n_ch; ++n_i) {
            ::close(channel_fd(n_i));
            channel_fd_set(n_i, -1);
        }
        return n_ret;
    }
    for (n_ch = 0; n_ch < UNIX_CHANNEL_MAX; ++n_ch) {
        st_unix_info[n_ch].n_channel_state = 0;
        channel_state_set(n_ch, 1);
    }
    return 0;
}

int32_t unix_re_connect(ChannelTypeTag e_channel_type) {
    uint8_t n_ch = static_cast<uint8_t>(e_channel_type);
    if (n_ch >= UNIX_CHANNEL_MAX)
        return -3;
    int32_t n_fd = channel_connect(n_ch);
    if (n_fd < 0)
        return SDK_ERR_SEND;
    {
        std::lock_guard<std::mutex> guard(st_unix_info[n_ch].st_write_lock);
        channel_fd_set(n_ch, n_fd);
    }
    int32_t n_ret = 0;
    if (n_ch == UNIX_MAIN_CHANNEL)
        n_ret = unix_set_main_channel();
    if (n_ch == UNIX_REPORT_CHANNEL)
        n_ret = unix_set_report_channel();
    if (n_ret != 0) {
        LOG_ERROR("SOCKET", "error code %d", n_ret);
        {
            std::lock_guard<std::mutex> guard(st_unix_info[n_ch].st_write_lock);
            channel_fd_set(n_ch, -1);
        }
        ::close(n_fd);
        return n_ret;
    }
    channel_state_set(n_ch, 1);
    return 0;
}

int32_t heartbeat_send(ChannelTypeTag e_channel_type) {
    uint32_t n_ch = static_cast<uint32_t>(e_channel_type);
    if (n_ch > UNIX_CHANNEL_MAX) {
        LOG_ERROR("SOCKET", " max num error code %d", -3);
        return -3;
    }
    uint8_t arr_frame[FRAME_ONE_REQUEST_OVERHEAD];
    int32_t n_len = frame_write_one(arr_frame, sizeof(arr_frame), 0, next_report_lable(),
                                    SOCKET_DEVICE_HEARTBEAT, 0, nullptr, 0);
    __atomic_store_n(&st_unix_info[n_ch].n_report_heartbeat_state, 0, __ATOMIC_RELEASE);
    int32_t n_sent = channel_write(static_cast<uint8_t>(n_ch), reinterpret_cast<int8_t *>(arr_frame),
                                   static_cast<uint32_t>(n_len), false);
    int32_t n_ret = n_sent == n_len ? 0 : SDK_ERR_SEND;
    LOG_DEBUG("SOCKET", "heartbeat channel %u n_ret %d", n_ch, n_ret);
    return n_ret;
}

void *unix_recv_thread(void *) {
    recv_loop(g_recv_channels, sizeof(g_recv_channels));
}

void *unix_report_recv_thread(void *) {
    recv_loop(g_report_channels, sizeof(g_report_channels));
}

void *unix_monitor_thread(void *) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (uint8_t n_ch = 0; n_ch < UNIX_CHANNEL_MAX; ++n_ch) {
            unix_info_t &st_info = st_unix_info[n_ch];
            if (channel_connected(n_ch)) {
                if (++st_info.n_heart_times > 9) {
                    st_info.n_heart_times = 0;
                    heartbeat_send(static_cast<ChannelTypeTag>(n_ch));
                }
            } else {
                unix_re_connect(static_cast<ChannelTypeTag>(n_ch));
            }
        }
    }
}

int32_t unix_recv_manage(const struct pollfd *p_ready, uint32_t n_ready) {
    static const uint8_t arr_all[] = {UNIX_MAIN_CHANNEL, UNIX_REPORT_CHANNEL, UNIX_EVENT_CHANNEL,
                                      UNIX_EVENT_CHANNEL_1, UNIX_EVENT_CHANNEL_2};
    return recv_manage_channels(p_ready, n_ready, arr_all, sizeof(arr_all));
}

int32_t sdk_transfer_init() {
    LOG_INFO("SOCKET", "start\n");
    channel_table_reset();
    while (unix_init() != 0) {
        LOG_ERROR("LOG_INIT", "unix transfer err retry");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    typedef void *(*thread_body_t)(void *);
    const struct {
        const char *p_name;
        thread_body_t p_body;
    } arr_body[] = {{"sdk_recv", unix_recv_thread}, {"sdk_report_recv", unix_report_recv_thread},
                    {"sdk_monitor", unix_monitor_thread}};
    int32_t n_ret = 0;
    for (const auto &st_body : arr_body) {
        if (!service_thread_start(st_body.p_name, st_body.p_body, nullptr)) {
            n_ret = -1;
            LOG_ERROR("TRANSFER", "error code %d", n_ret);
            break;
        }
    }
    LOG_INFO("SOCKET", "end ret %d\n", n_ret);
    return n_ret;
}

int32_t send_to_sdk_sync(int8_t *p_send_buf, uint32_t n_send_len, Socket_Tag e_send_tag, int8_t *p_recv_buf) {
    if (g_b_acting_backup.load() && backup_drops(e_send_tag)) {
        LOG_DEBUG("TRANSFER", "send start send_tag %d - no send", e_send_tag);
        LOG_DEBUG("TRANSFER", "end lable:%d n_ret:%d", 0, 0);
        return 0;
    }
    uint8_t n_ch = channel_choose();
    unix_info_t &st_info = st_unix_info[n_ch];
    uint16_t n_lable = 0;
    int32_t n_ret;
    {
        std::lock_guard<std::mutex> send_guard(st_info.st_send_lock);
        __atomic_store_n(&st_info.n_channel_state, 1, __ATOMIC_RELEASE);
        uint32_t n_timeout_ms =
            e_send_tag == SOCKET_DEVICE_SET_TIME ? SDK_SET_TIME_TIMEOUT_MS : SDK_ANSWER_TIMEOUT_MS;
        n_ret =
            request_exchange(n_ch, p_send_buf, n_send_len, e_send_tag, p_recv_buf, n_timeout_ms, &n_lable);
        __atomic_store_n(&st_info.n_channel_state, 0, __ATOMIC_RELEASE);
    }
    LOG_DEBUG("TRANSFER", "end lable:%d n_ret:%d", n_lable, n_ret);
    return n_ret;
}

int32_t send_to_sdk(int8_t *p_send_buf, uint32_t n_send_len, Socket_Tag e_send_tag) {
    unix_info_t &st_info = st_unix_info[UNIX_EVENT_CHANNEL];
    std::lock_guard<std::mutex> send_guard(st_info.st_send_lock);
    int8_t arr_frame[UNIX_SEND_BUF_SIZE];
    int32_t n_frame_len;
    {
        std::lock_guard<std::mutex> guard(st_info.st_event.st_wait_lock);
        n_frame_len = packet_data_sdk(arr_frame, p_send_buf, n_send_len, e_send_tag, UNIX_EVENT_CHANNEL);
    }
    if (n_frame_len < 0)
        return SDK_ERR_SEND;
    int32_t n_sent = channel_write(UNIX_EVENT_CHANNEL, arr_frame, static_cast<uint32_t>(n_frame_len), false);
    if (n_sent != n_frame_len) {
        LOG_ERROR("TRANSFER", "send data len error n_ret:%d", n_sent);
        return SDK_ERR_SEND;
    }
    return 0;
}

// ---- requests of the subsystems ---------------------------------------------

int32_t sdk_request(const google::protobuf::MessageLite &st_request, Socket_Tag e_tag, std::string *p_answer) {
    std::string str_request;
    if (!st_request.SerializeToString(&str_request))
        return -5;
    return sdk_request_raw(str_request, e_tag, p_answer);
}

int32_t sdk_request_raw(std::string str_request, Socket_Tag e_tag, std::string *p_answer) {
    std::vector<int8_t> arr_answer(SDK_ANSWER_BUF_SIZE);
    int32_t n_ret = send_to_sdk_sync(reinterpret_cast<int8_t *>(&str_request[0]),
                                     static_cast<uint32_t>(str_request.size()), e_tag, arr_answer.data());
    p_answer->clear();
    if (n_ret > 0)
        p_answer->assign(reinterpret_cast<const char *>(arr_answer.data()), static_cast<size_t>(n_ret));
    return n_ret;
}

// ---- what the node hands over ---------------------------------------------------

void sdk_set_acting_backup(bool b_backup) {
    g_b_acting_backup.store(b_backup);
}

void sdk_set_report_table(const report_tbl_t *p_table) {
    g_p_report_table.store(p_table);
}

int32_t report_event_dispatch(const report_tbl_t *p_table, Report_tag e_tag, int8_t *p_buf, uint32_t n_len) {
    for (const report_tbl_t *p_row = p_table; p_row->e_tag != REPORT_UNKNOW; ++p_row) {
        if (p_row->e_tag != e_tag)
            continue;
        if (p_row->func != nullptr)
            p_row->func(p_buf, n_len);
        return 0;
    }
    return -3;
}
