/*
 * Receives UDP datagrams on one bound socket and hands each to CallbackReceiveData from a single
 * listen thread. Create fills in the operation pointers, an Init variant binds the socket and sets
 * standby, and StartListen does nothing without standby. The sender's address is kept in
 * clientAddr, which the next datagram overwrites, so Response has to be called before the callback
 * returns to reach the right peer.
 */
#include "MIO_UDPReceiver.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "service_thread.h"

namespace {

void *receiver_get_object(MIO_UDPSingleReceiver *receiver) {
    return receiver == nullptr ? nullptr : receiver->object;
}

void receiver_set_object(MIO_UDPSingleReceiver *receiver, void *object) {
    if (receiver != nullptr) receiver->object = object;
}

void receiver_bind(MIO_UDPSingleReceiver *receiver, in_addr_t n_addr, int port) {
    if (receiver == nullptr) return;
    ::pthread_mutex_init(&receiver->singlereceivemutex, nullptr);
    // Stays false if the socket or the bind fails, which keeps StartListen from running a thread
    // on an unbound socket.
    receiver->standby = false;
    receiver->sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (receiver->sock < 0) return;
    std::memset(&receiver->address, 0, sizeof(receiver->address));
    receiver->address.sin_family = AF_INET;
    receiver->address.sin_addr.s_addr = n_addr;
    receiver->address.sin_port = htons(static_cast<uint16_t>(port));
    int n_on = 1;
    ::setsockopt(receiver->sock, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
    if (::bind(receiver->sock, reinterpret_cast<sockaddr *>(&receiver->address), sizeof(receiver->address)) == 0) {
        receiver->standby = true;
    }
}

void receiver_init2(MIO_UDPSingleReceiver *receiver, const char *p_ip, int port) {
    if (p_ip == nullptr) return;
    receiver_bind(receiver, ::inet_addr(p_ip), port);
}

void receiver_dispose(MIO_UDPSingleReceiver *receiver) {
    if (receiver == nullptr) return;
    ::pthread_mutex_destroy(&receiver->singlereceivemutex);
    if (receiver->standby && receiver->sock >= 0) ::close(receiver->sock);
    delete receiver;
}

}  // namespace

MIO_UDPSingleReceiver *MIO_UDPSingleReceiverCreate() {
    MIO_UDPSingleReceiver *receiver = new (std::nothrow) MIO_UDPSingleReceiver();
    if (receiver == nullptr) {
        std::printf("MIO_UDPSingleReceiver usr malloc failed.\n");
        return nullptr;
    }
    receiver->GetObject = receiver_get_object;
    receiver->SetObject = receiver_set_object;
    receiver->Init = MIO_UDPSingleReceiverInit;
    receiver->Init2 = receiver_init2;
    receiver->Init3 = MIO_UDPSingleReceiverInit;
    receiver->Dispose = receiver_dispose;
    receiver->StartListen = MIO_UDPSingleReceiverStartListen;
    receiver->Response = Response;
    return receiver;
}

void MIO_UDPSingleReceiverInit(MIO_UDPSingleReceiver *receiver, int port) {
    receiver_bind(receiver, htonl(INADDR_ANY), port);
}

void MIO_UDPSingleReceiverStartListen(MIO_UDPSingleReceiver *receiver) {
    if (receiver == nullptr || !receiver->standby) return;
    (void)service_thread_start("factory_udp", UdpSingleListen, receiver);
}

void Response(MIO_UDPSingleReceiver *receiver, const uint8_t *data, int len) {
    if (receiver == nullptr || data == nullptr || len < 0) return;
    ::sendto(receiver->sock, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr *>(&receiver->clientAddr),
             sizeof(receiver->clientAddr));
}

void *UdpSingleListen(void *p_arg) {
    MIO_UDPSingleReceiver *receiver = static_cast<MIO_UDPSingleReceiver *>(p_arg);
    receiver->run = 1;
    receiver->isrunning = 1;
    // One byte more than recvfrom may fill, leaving room for the terminator after the longest
    // datagram.
    std::vector<uint8_t> arr_buf(MIO_UDP_MAX_DATAGRAM + 1, 0);
    while (receiver->run) {
        // Set anew for every call, because recvfrom overwrites it with the length of the address
        // it stored.
        socklen_t n_addr_len = sizeof(receiver->clientAddr);
        ssize_t n_recv = ::recvfrom(receiver->sock, arr_buf.data(), MIO_UDP_MAX_DATAGRAM, 0,
                                    reinterpret_cast<sockaddr *>(&receiver->clientAddr), &n_addr_len);
        // Checked again after the blocking call, so a datagram that arrives once run is cleared is
        // not delivered.
        if (!receiver->run) break;
        // A negative count must not reach the index below.
        if (n_recv < 0) continue;
        // Ends the data with a zero so that the callback can read it as a C string; the byte is
        // not counted in the length passed on.
        arr_buf[static_cast<size_t>(n_recv)] = 0;
        if (receiver->CallbackReceiveData != nullptr) {
            // The address is passed in network byte order but the port in host order: port bytes
            // 1F 90 arrive as 8080.
            receiver->CallbackReceiveData(receiver, receiver->clientAddr.sin_addr.s_addr,
                                          ntohs(receiver->clientAddr.sin_port), arr_buf.data(),
                                          static_cast<int>(n_recv));
        }
    }
    ::close(receiver->sock);
    receiver->isrunning = 0;
    return nullptr;
}
