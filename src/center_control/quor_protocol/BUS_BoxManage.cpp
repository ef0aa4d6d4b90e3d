/*
 * Allocates the single box object, then starts the TCP server and the UDP receiver with it as
 * their shared context. Each listener gets its port, object and receive callback before its
 * listening starts, since data can arrive from then on.
 */
#include "BUS_BoxManage.h"

#include <cstdlib>

#include "DAT_ProtocolQuor.h"
#include "board_paths.h"
#include "sdk_log.h"

BUS_BoxManage *gp_box = nullptr;

int32_t Quor_protocol_Init(int32_t n_recv_timeout_s) {
    gp_box = static_cast<BUS_BoxManage *>(std::calloc(1, sizeof(BUS_BoxManage)));
    if (gp_box == nullptr) {
        LOG_ERROR("DEVICE", "stu malloc failed.");
        return -1;
    }
    pthread_mutex_init(&gp_box->device_mutex, nullptr);

    MIO_TCPServer *p_tcp = MIO_TCPServerCreate();
    gp_box->TCPServerQELT = p_tcp;
    p_tcp->recv_timeout_s = n_recv_timeout_s;
    p_tcp->Init(p_tcp, board_port(PORT_QUOR_TCP));
    p_tcp->SetObject(p_tcp, gp_box);
    p_tcp->CallbackReceiveData = DAT_ProtocolQuorProcess;
    p_tcp->StartListen(p_tcp);

    MIO_UDPSingleReceiver *p_udp = MIO_UDPSingleReceiverCreate();
    gp_box->UDPServerQELT = p_udp;
    if (p_udp == nullptr) {
        LOG_ERROR("DEVICE", "UDP receiver not created");
        // The TCP server already runs, so a missing discovery receiver still counts as success.
        return 0;
    }
    p_udp->Init(p_udp, board_port(PORT_QUOR_UDP));
    p_udp->SetObject(p_udp, gp_box);
    p_udp->CallbackReceiveData = DAT_Protocol4UDPBroadcast;
    p_udp->StartListen(p_udp);
    return 0;
}
