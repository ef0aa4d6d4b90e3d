/*
 * Runs one accept thread that gives each connection a slot and a receive thread of its own, which
 * cuts the byte stream into 55 AA frames and passes them to CallbackReceiveData. Create fills in
 * the operation pointers; Init or Init2 must open the listening socket before StartListen, and
 * frames that arrive while no callback is set are dropped. The slots in connfd are the state the
 * threads share: the accept thread claims one, the receive thread gives it back, and
 * MIO_TCPServerSend writes only to a descriptor it finds there. The callback's result decides
 * whether the connection stays open.
 */
#include "MIO_TCPServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sdk_log.h"
#include "service_thread.h"

namespace {

constexpr uint8_t FRAME_HEAD0 = 0x55;
constexpr uint8_t FRAME_HEAD1 = 0xAA;
constexpr int32_t FRAME_CODE_OFFSET = 10;
constexpr int32_t FRAME_LEN_OFFSET = 16;
constexpr int32_t LISTEN_BACKLOG = 10;
constexpr int32_t RECV_TIMEOUT_BUDGET = 2;

void *server_get_object(MIO_TCPServer *server) { return server == nullptr ? nullptr : server->object; }

void server_set_object(MIO_TCPServer *server, void *object) {
    if (server != nullptr) server->object = object;
}

// Opens, binds and listens on one address (all addresses: INADDR_ANY).
void server_open(MIO_TCPServer *server, in_addr_t n_addr, int port) {
    if (server == nullptr) return;
    LOG_INFO("DEVICE", "TCP Server Started at port %d!\n", port);
    server->sockfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->sockfd < 0) {
        LOG_INFO("DEVICE", "socket error");
        return;
    }
    std::memset(&server->address, 0, sizeof(server->address));
    server->address.sin_family = AF_INET;
    // Already in network byte order, from inet_addr or htonl, so only the port is converted here.
    server->address.sin_addr.s_addr = n_addr;
    server->address.sin_port = htons(static_cast<uint16_t>(port));
    // Lets a restarted server bind the port again while old connections still linger in TIME_WAIT.
    int n_on = 1;
    ::setsockopt(server->sockfd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
    if (::bind(server->sockfd, reinterpret_cast<sockaddr *>(&server->address), sizeof(server->address)) != 0) {
        LOG_INFO("DEVICE", "bind");
        ::close(server->sockfd);
        // Back to -1 so that server_dispose does not close the same descriptor number a second
        // time.
        server->sockfd = -1;
        return;
    }
    if (::listen(server->sockfd, LISTEN_BACKLOG) != 0) {
        LOG_INFO("DEVICE", "listen");
        ::close(server->sockfd);
        server->sockfd = -1;
        return;
    }
    // A receive thread is handed only its slot and reaches the server through this pointer, so it
    // must be set before any connection is accepted.
    for (connfd_t &st_slot : server->connfd) st_slot.pFather = server;
    server->port = port;
    LOG_INFO("DEVICE", "TCP Server Init finish");
}

void server_init2(MIO_TCPServer *server, const char *p_ip, int port) {
    if (p_ip == nullptr) return;
    server_open(server, ::inet_addr(p_ip), port);
}

void server_dispose(MIO_TCPServer *server) {
    if (server == nullptr) return;
    if (server->sockfd >= 0) ::close(server->sockfd);
    delete server;
}

// Gives a slot back: the socket first, then the hand-off flag.
void slot_release(connfd_t *p_slot) {
    // The exchange takes the descriptor out of the slot before it is closed, so a later
    // MIO_TCPServerSend no longer finds it.
    int n_fd = p_slot->connfd.exchange(-1);
    if (n_fd >= 0) ::close(n_fd);
    // Last, because the accept thread may refill the slot as soon as this is 0; cleared earlier,
    // the exchange above could take and close the new connection's socket.
    p_slot->is_used.store(0);
}

// Drops leading bytes up to the next possible frame head (55 AA, or a
// trailing 55 that may begin one); returns the count left.
int32_t resync(uint8_t *p_buf, int32_t n_len) {
    // Starts at 1 because byte 0 was already rejected; this also guarantees that each call drops
    // at least one byte. With 01 55 AA 02 the search stops at 1 and 3 bytes remain.
    int32_t n_at = 1;
    for (; n_at < n_len; ++n_at) {
        if (p_buf[n_at] == FRAME_HEAD0 && (n_at + 1 == n_len || p_buf[n_at + 1] == FRAME_HEAD1)) break;
    }
    if (n_at >= n_len) return 0;
    std::memmove(p_buf, p_buf + n_at, static_cast<size_t>(n_len - n_at));
    return n_len - n_at;
}

}  // namespace

MIO_TCPServer *MIO_TCPServerCreate() {
    MIO_TCPServer *server = new MIO_TCPServer();
    server->GetObject = server_get_object;
    server->SetObject = server_set_object;
    server->Init = MIO_TCPServerInit;
    server->Init2 = server_init2;
    server->Dispose = server_dispose;
    server->StartListen = MIO_TCPServerStartListen;
    server->SendData = MIO_TCPServerSend;
    return server;
}

MIO_TCP_RECV_STU MIO_CheckPackLength(const uint8_t *buf, int len) {
    if (len < 2 || buf[0] != FRAME_HEAD0 || buf[1] != FRAME_HEAD1) {
        // Two bytes are needed to judge; a lone 55 may still be a head.
        if (len == 1 && buf[0] == FRAME_HEAD0) return MIO_TCP_RECV_STU_ING;
        return MIO_TCP_RECV_STU_ERRORDATA;
    }
    // The code at offset 10 and the length at offsets 16 and 17 can be read only once they have
    // arrived, so MIO_FrameLength is not asked before 20 bytes are here.
    if (len < MIO_TCP_FRAME_MIN_LEN) return MIO_TCP_RECV_STU_ING;
    return len >= MIO_FrameLength(buf) ? MIO_TCP_RECV_STU_FINISH : MIO_TCP_RECV_STU_ING;
}

int MIO_FrameLength(const uint8_t *buf) {
    // A read request carries no data whatever its DataLength.
    if (buf[FRAME_CODE_OFFSET] == 0) return MIO_TCP_FRAME_MIN_LEN;
    // Low byte first: 2C 01 gives 44 + 256 = 300 data bytes and a frame of 320. The largest value,
    // 65,535, gives 65,555.
    int n_data_len = buf[FRAME_LEN_OFFSET] + 256 * buf[FRAME_LEN_OFFSET + 1];
    return n_data_len + MIO_TCP_FRAME_MIN_LEN;
}

int FindAvailableConnfd(MIO_TCPServer *server) {
    if (server == nullptr) {
        LOG_ERROR("DEVICE", "ptr is null");
        return -1;
    }
    // The index is not reserved for the caller. That is enough here because only the accept thread
    // claims slots.
    for (int n = 0; n < MIO_TCP_MAX_CONN; ++n) {
        if (server->connfd[n].is_used.load() == 0) return n;
    }
    return -1;
}

void MIO_TCPServerInit(MIO_TCPServer *server, int port) { server_open(server, htonl(INADDR_ANY), port); }

void MIO_TCPServerStartListen(MIO_TCPServer *server) {
    if (server == nullptr) return;
    if (!service_thread_start("factory_accept", MIO_TCPServerAcceptPthread, server)) {
        LOG_ERROR("DEVICE", "factory accept thread not started");
    }
}

int MIO_TCPServerSend(MIO_TCPServer *server, int fd, const uint8_t *data, int len) {
    if (server == nullptr || data == nullptr) {
        LOG_INFO("DEVICE", "TCP send data error: ptr is null");
        return 0;
    }
    if (fd < 0) {
        LOG_ERROR("DEVICE", "MIO_TCPServerSend connfd is %d", fd);
        return -1;
    }
    // A descriptor that no slot holds is refused, so a reply cannot go out on a connection already
    // given back.
    bool b_found = false;
    for (connfd_t &st_slot : server->connfd) {
        if (st_slot.connfd.load() == fd) {
            b_found = true;
            break;
        }
    }
    if (!b_found) {
        LOG_ERROR("DEVICE", "MIO_TCPServerSend connfd is %d not find", fd);
        return -1;
    }
    int n_sent = 0;
    while (n_sent < len) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data + n_sent, static_cast<size_t>(len - n_sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        n_sent += static_cast<int>(n);
    }
    return n_sent;
}

void *MIO_TCPServerAcceptPthread(void *p_server) {
    MIO_TCPServer *server = static_cast<MIO_TCPServer *>(p_server);
    server->isrunning = 1;
    while (server->isrunning) {
        int n_fd = ::accept4(server->sockfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (n_fd < 0) {
            LOG_INFO("DEVICE", "TCPServer accept:ret=%d\n,errno=%s", n_fd, std::strerror(errno));
            ::sleep(1);
            continue;
        }
        int n_index = FindAvailableConnfd(server);
        if (n_index < 0) {
            LOG_INFO("DEVICE", "TCPServer connfd FULL:(%d)\n", MIO_TCP_MAX_CONN);
            ::close(n_fd);
            ::sleep(1);
            continue;
        }
        connfd_t *p_slot = &server->connfd[n_index];
        // Claimed before the thread starts, so the next search skips this slot; connfd must also
        // be stored by then, because the receive thread reads it once at its start.
        p_slot->is_used.store(1);
        p_slot->connfd.store(n_fd);
        if (!service_thread_start("factory_conn", MIO_TCPServerRecvPthread, p_slot)) {
            LOG_INFO("DEVICE", "factory connection thread not started, connfd(%d)\n", n_fd);
            // No receive thread exists to give the slot back, so it is done here, which also
            // closes the socket.
            slot_release(p_slot);
            ::sleep(1);
            continue;
        }
        ::usleep(10 * 1000);
    }
    return nullptr;
}

void *MIO_TCPServerRecvPthread(void *p_arg) {
    connfd_t *p_slot = static_cast<connfd_t *>(p_arg);
    if (p_slot == nullptr) {
        LOG_ERROR("DEVICE", "pConnfd is NULL !\n");
        return nullptr;
    }
    MIO_TCPServer *server = static_cast<MIO_TCPServer *>(p_slot->pFather);
    if (server == nullptr) {
        LOG_ERROR("DEVICE", "usr is NULL !\n");
        return nullptr;
    }
    const int n_fd = p_slot->connfd.load();
    // The stream buffer keeps bytes after a frame; the frame itself is
    // copied out so that its reply, built in place, spares them.
    std::vector<uint8_t> arr_stream(MIO_TCP_RECV_BUF_LEN, 0);
    std::vector<uint8_t> arr_frame(MIO_TCP_RECV_BUF_LEN, 0);
    int32_t n_total = 0;
    // Counts silent receive periods: with the default 17 seconds, a connection is closed after
    // about 34 seconds without data.
    int32_t n_budget = RECV_TIMEOUT_BUDGET;
    struct timeval st_tv {};
    st_tv.tv_sec = server->recv_timeout_s;
    ::setsockopt(n_fd, SOL_SOCKET, SO_RCVTIMEO, &st_tv, sizeof(st_tv));

    while (n_budget > 0) {
        // The space left is never 0: after the inner loop the buffer holds less than one whole
        // frame, at most 65,554 of 65,574 bytes. A zero-size request would return 0 and look like
        // a closed peer.
        ssize_t n_recv = ::recv(n_fd, arr_stream.data() + n_total, static_cast<size_t>(MIO_TCP_RECV_BUF_LEN - n_total), 0);
        if (n_recv < 0 && errno == EINTR) continue;
        if (n_recv < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            --n_budget;
            continue;
        }
        if (n_recv <= 0) {
            LOG_INFO("DEVICE", "client closed! fd:%d\n", n_fd);
            slot_release(p_slot);
            return nullptr;
        }
        // Any received byte restores the full budget, even if it completes no frame.
        n_budget = RECV_TIMEOUT_BUDGET;
        int32_t n_before = n_total;
        n_total += static_cast<int32_t>(n_recv);
        // Serve every complete frame now in the buffer, in order.
        while (n_total > 0) {
            MIO_TCP_RECV_STU e_stu = MIO_CheckPackLength(arr_stream.data(), n_total);
            if (e_stu == MIO_TCP_RECV_STU_ERRORDATA) {
                LOG_INFO("DEVICE", "recv data error,total len = %d", n_before);
                n_total = resync(arr_stream.data(), n_total);
                n_before = 0;
                continue;
            }
            if (e_stu != MIO_TCP_RECV_STU_FINISH) break;
            int32_t n_frame = MIO_FrameLength(arr_stream.data());
            std::memcpy(arr_frame.data(), arr_stream.data(), static_cast<size_t>(n_frame));
            n_total -= n_frame;
            // Moves the bytes after the frame to the front; the ranges may overlap, which memcpy
            // does not allow.
            std::memmove(arr_stream.data(), arr_stream.data() + n_frame, static_cast<size_t>(n_total));
            n_before = 0;
            if (server->CallbackReceiveData == nullptr) continue;
            // A result of 0 or less ends the connection, and frames still in the buffer are
            // discarded. A callback that sends nothing must therefore return a positive value to
            // keep it open.
            if (server->CallbackReceiveData(server, n_fd, arr_frame.data(), n_frame) <= 0) {
                slot_release(p_slot);
                LOG_INFO("DEVICE", "client abort closed! fd:%d\n", n_fd);
                return nullptr;
            }
        }
    }
    slot_release(p_slot);
    return nullptr;
}
