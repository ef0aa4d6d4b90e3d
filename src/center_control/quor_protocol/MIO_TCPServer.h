// Multi-connection TCP server of the factory tool protocol: one accept
// thread, one receive thread per connection (at most 100), a frame cutter
// that hands every complete 55 AA frame of a byte stream to a callback.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

constexpr int32_t MIO_TCP_MAX_CONN = 100;
constexpr int32_t MIO_TCP_RECV_BUF_LEN = 65574;  // room for the largest frame (65,555)
constexpr int32_t MIO_TCP_FRAME_MIN_LEN = 20;    // 18-byte head + checksum
constexpr int32_t MIO_TCP_RECV_TIMEOUT_S = 17;   // two in a row close the connection

enum MIO_TCP_RECV_STU : int32_t {
    MIO_TCP_RECV_STU_BEGIN = 0,
    MIO_TCP_RECV_STU_HEAD = 1,
    MIO_TCP_RECV_STU_ING = 2,        // frame incomplete
    MIO_TCP_RECV_STU_FINISH = 3,     // a complete frame starts the buffer
    MIO_TCP_RECV_STU_ERRORDATA = 4,  // the buffer does not start with a frame head
};

struct MIO_TCPServer;

// One connection slot. connfd is -1 while the slot is free (a socket may be fd 0).
typedef struct connfd_stru_t {
    std::atomic<int> is_used{0};
    std::atomic<int> connfd{-1};
    void *pFather = nullptr;
} connfd_t;

typedef struct MIO_TCPServer {
    int isrunning = 0;
    struct sockaddr_in address {};
    int port = 0;
    int sockfd = -1;
    connfd_t connfd[MIO_TCP_MAX_CONN];
    void *object = nullptr;
    // Seconds of silence per receive; set before StartListen (tests shorten it).
    int recv_timeout_s = MIO_TCP_RECV_TIMEOUT_S;

    void *(*GetObject)(MIO_TCPServer *server) = nullptr;
    void (*SetObject)(MIO_TCPServer *server, void *object) = nullptr;
    void (*Init)(MIO_TCPServer *server, int port) = nullptr;
    void (*Init2)(MIO_TCPServer *server, const char *p_ip, int port) = nullptr;
    void (*Dispose)(MIO_TCPServer *server) = nullptr;
    void (*StartListen)(MIO_TCPServer *server) = nullptr;
    int (*CallbackReceiveData)(MIO_TCPServer *server, int fd, uint8_t *buf, int len) = nullptr;
    int (*SendData)(MIO_TCPServer *server, int fd, const uint8_t *data, int len) = nullptr;
} MIO_TCPServer_t;

MIO_TCPServer *MIO_TCPServerCreate();
// Verdict on the first len bytes of buf.
MIO_TCP_RECV_STU MIO_CheckPackLength(const uint8_t *buf, int len);
// Length of the frame that starts buf (call only after a FINISH verdict).
int MIO_FrameLength(const uint8_t *buf);
// Index of the first free slot; -1 when all are used or server is null.
int FindAvailableConnfd(MIO_TCPServer *server);

void MIO_TCPServerInit(MIO_TCPServer *server, int port);
void MIO_TCPServerStartListen(MIO_TCPServer *server);
// Sends every byte on connection fd: len, 0 (null argument) or -1.
int MIO_TCPServerSend(MIO_TCPServer *server, int fd, const uint8_t *data, int len);

void *MIO_TCPServerAcceptPthread(void *p_server);
void *MIO_TCPServerRecvPthread(void *p_slot);
