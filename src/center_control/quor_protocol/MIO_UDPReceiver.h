// Single-socket UDP receiver: one listen thread hands every datagram to a
// callback, which may answer the last sender through Response.
#pragma once

#include <netinet/in.h>
#include <pthread.h>

#include <cstdint>

// More than the 65,507 payload bytes an IPv4 datagram can carry, so none is cut short.
constexpr int32_t MIO_UDP_MAX_DATAGRAM = 65535;

struct MIO_UDPSingleReceiver;

typedef struct MIO_UDPSingleReceiver {
    struct sockaddr_in address {};
    int sendtimeout = 0;
    int receivetimeout = 0;
    // True only after a successful bind; StartListen requires it.
    bool standby = false;
    int sock = -1;
    int isrunning = 0;
    // The listen loop goes on while this is nonzero. The thread sets it to 1 itself when it
    // starts, so a value stored earlier is overwritten.
    int run = 0;
    pthread_mutex_t singlereceivemutex;
    // Sender of the latest datagram and the destination of Response; rewritten by each receive.
    struct sockaddr_in clientAddr {};
    void *object = nullptr;

    void *(*GetObject)(MIO_UDPSingleReceiver *receiver) = nullptr;
    void (*SetObject)(MIO_UDPSingleReceiver *receiver, void *object) = nullptr;
    void (*Init)(MIO_UDPSingleReceiver *receiver, int port) = nullptr;
    void (*Init2)(MIO_UDPSingleReceiver *receiver, const char *p_ip, int port) = nullptr;
    void (*Init3)(MIO_UDPSingleReceiver *receiver, int port) = nullptr;
    void (*Dispose)(MIO_UDPSingleReceiver *receiver) = nullptr;
    void (*StartListen)(MIO_UDPSingleReceiver *receiver) = nullptr;
    void (*StopListen)(MIO_UDPSingleReceiver *receiver) = nullptr;
    void (*Response)(MIO_UDPSingleReceiver *receiver, const uint8_t *data, int len) = nullptr;
    // Runs on the listen thread, so no further datagram is read until it returns. data is reused
    // for the next one and must be copied to be kept; the result is ignored.
    int (*CallbackReceiveData)(MIO_UDPSingleReceiver *receiver, uint32_t n_addr, uint16_t n_port,
                               uint8_t *data, int len) = nullptr;
} MIO_UDPSingleReceiver_t;

// A new receiver with its operations set; null when memory is short.
MIO_UDPSingleReceiver *MIO_UDPSingleReceiverCreate();
void MIO_UDPSingleReceiverInit(MIO_UDPSingleReceiver *receiver, int port);
void MIO_UDPSingleReceiverStartListen(MIO_UDPSingleReceiver *receiver);
void Response(MIO_UDPSingleReceiver *receiver, const uint8_t *data, int len);
void *UdpSingleListen(void *p_receiver);
