// Fixtures of the pairing tests.
//
// PairingNetTest puts this process's main thread into a network namespace
// of its own whose one port, a veth end named eth0, carries the node's
// address; the other end lies in a second namespace where the fake peer's
// sockets live (the peer's address, a stranger's address on the same
// port). Every thread the test starts afterwards (link receivers, pool
// workers) is in the node's namespace; no traffic leaves the two.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_frame.h"
#include "node_fixture.h"
#include "test_board.h"

// Addresses inside the namespaces.
constexpr const char *NODE_IP = "10.201.0.1";
constexpr const char *PEER_IP = "10.201.0.2";
constexpr const char *STRANGER_IP = "10.201.0.3";
constexpr uint16_t HB_PORT = 18105;
constexpr uint16_t SYNC_PORT = 18106;
constexpr uint16_t OTHER_PORT = 40000;

// A datagram received by the fake peer with its source.
struct peer_datagram_stru_t {
    std::string str_bytes;
    std::string str_from_ip;
    uint16_t n_from_port = 0;
};

class PairingNetTest : public NodeTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Node record for the link: own address NODE_IP, the peer PEER_IP as
    // backup (this node master), the pairing flag on or off.
    void node_as_master(uint8_t n_mode_flag);
    // Fake peer sockets (in the peer namespace), bound at ip:port.
    int peer_socket(const char *p_ip, uint16_t n_port);
    // Sends bytes from the socket to the node's port.
    void peer_send_to_node(int n_fd, const std::string &str_bytes, uint16_t n_port);
    // One datagram, "" in str_bytes when none came in time.
    peer_datagram_stru_t peer_recv(int n_fd, std::chrono::milliseconds timeout);

    bool b_net_ready = false;
    std::string str_ns_node;
    std::string str_ns_peer;
    int n_host_ns = -1;
    int n_peer_ns = -1;
    std::vector<int> arr_peer_fds;
    int n_peer_hb = -1;        // PEER_IP:18105
    int n_peer_sync = -1;      // PEER_IP:18106
    int n_stranger_sync = -1;  // STRANGER_IP:18106
    int n_peer_other = -1;     // PEER_IP:40000
};

// One-request frame as the peer writes it (dst and src 0).
std::string peer_frame(uint32_t n_seqid, uint32_t n_code, const std::string &str_data, int16_t n_err = 0);

