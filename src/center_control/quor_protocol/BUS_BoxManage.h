// Box manager of the factory tool protocol: starts the TCP server (5200)
// and the UDP discovery receiver (3800) once, for the life of the process.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "MIO_TCPServer.h"
#include "MIO_UDPReceiver.h"

typedef struct BUS_BoxManage_stru_t {
    MIO_TCPServer *TCPServerQELT;
    MIO_UDPSingleReceiver *UDPServerQELT;
    pthread_mutex_t device_mutex;
} BUS_BoxManage;

extern BUS_BoxManage *gp_box;

// Starts the protocol's threads; 0, or -1 when its state cannot be allocated.
// n_recv_timeout_s: a connection's receive time-out (two in a row close it).
int32_t Quor_protocol_Init(int32_t n_recv_timeout_s = MIO_TCP_RECV_TIMEOUT_S);
