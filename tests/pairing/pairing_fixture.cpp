/*
 * Builds a private two-sided network for the peer-link tests and plays the peer on its far side.
 * SetUp makes the namespaces, joins them with a veth pair, moves the calling thread to the node's
 * side and only then opens the peer's sockets; TearDown goes back before it deletes anything. A
 * socket stays in the namespace it was created in, so peer_send_to_node and peer_recv work from
 * the node's side without switching.
 */
#include "pairing_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device.h"
#include "public.h"
#include "test_board.h"

namespace {

// Returns the first of the usual places that holds an executable ip, or an empty string, which
// SetUp takes as a reason to skip.
std::string ip_tool() {
    for (const char *p_path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(p_path, X_OK) == 0)
            return p_path;
    }
    return "";
}

bool run_ip(const std::vector<std::string> &arr_args) {
    std::vector<std::string> arr_cmd{ip_tool()};
    arr_cmd.insert(arr_cmd.end(), arr_args.begin(), arr_args.end());
    return !arr_cmd[0].empty() && proc_run(arr_cmd) == 0;
}

// Opens the handle that "ip netns add" leaves under /run/netns; setns needs such a descriptor. The
// caller closes it.
int open_ns(const std::string &str_name) {
    return ::open(("/run/netns/" + str_name).c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

std::string peer_frame(uint32_t n_seqid, uint32_t n_code, const std::string &str_data, int16_t n_err) {
    return sim::frame(n_seqid, {{n_code, n_err, str_data}}, 0, 0);
}

void PairingNetTest::SetUp() {
    NodeTest::SetUp();
    if (HasFatalFailure())
        return;
    // A skip ends SetUp early but TearDown still runs, so b_net_ready stays false until there is
    // something to delete.
    if (::geteuid() != 0 || ip_tool().empty())
        GTEST_SKIP() << "network namespaces need root and the ip tool; the peer-link tests are skipped";
    // The process id keeps the names apart when several test processes run at once.
    std::string str_tag = "ccpair" + std::to_string(::getpid());
    str_ns_node = str_tag + "n";
    str_ns_peer = str_tag + "p";
    if (!run_ip({"netns", "add", str_ns_node}) || !run_ip({"netns", "add", str_ns_peer})) {
        // The second add may have failed after the first succeeded, so the first is removed here.
        // If it was never made, the delete just fails and its result is ignored.
        run_ip({"netns", "del", str_ns_node});
        GTEST_SKIP() << "network namespaces cannot be made here; the peer-link tests are skipped";
    }
    b_net_ready = true;
    // Both ends can be named eth0 because the second is created directly in the peer's namespace.
    ASSERT_TRUE(run_ip({"-n", str_ns_node, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns",
                        str_ns_peer}));
    ASSERT_TRUE(run_ip({"-n", str_ns_node, "addr", "add", std::string(NODE_IP) + "/24", "dev", "eth0"}));
    ASSERT_TRUE(run_ip({"-n", str_ns_peer, "addr", "add", std::string(PEER_IP) + "/24", "dev", "eth0"}));
    ASSERT_TRUE(run_ip({"-n", str_ns_peer, "addr", "add", std::string(STRANGER_IP) + "/24", "dev", "eth0"}));
    for (const std::string &str_ns : {str_ns_node, str_ns_peer}) {
        ASSERT_TRUE(run_ip({"-n", str_ns, "link", "set", "lo", "up"}));
        ASSERT_TRUE(run_ip({"-n", str_ns, "link", "set", "eth0", "up"}));
    }
    // Must be opened before setns, as it is the only way back to the original namespace in
    // TearDown.
    n_host_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    n_peer_ns = open_ns(str_ns_peer);
    int n_node_ns = open_ns(str_ns_node);
    ASSERT_GE(n_host_ns, 0);
    ASSERT_GE(n_peer_ns, 0);
    ASSERT_GE(n_node_ns, 0);
    ASSERT_EQ(::setns(n_node_ns, CLONE_NEWNET), 0);
    ::close(n_node_ns);
    // peer_socket switches into n_peer_ns, so that handle has to be open by now.
    n_peer_hb = peer_socket(PEER_IP, HB_PORT);
    n_peer_sync = peer_socket(PEER_IP, SYNC_PORT);
    n_stranger_sync = peer_socket(STRANGER_IP, SYNC_PORT);
    n_peer_other = peer_socket(PEER_IP, OTHER_PORT);
    ASSERT_TRUE(n_peer_hb >= 0 && n_peer_sync >= 0 && n_stranger_sync >= 0 && n_peer_other >= 0);
}

void PairingNetTest::TearDown() {
    for (int n_fd : arr_peer_fds)
        ::close(n_fd);
    if (b_net_ready) {
        // Leaves the node's namespace before its name is deleted, so later tests on this thread
        // start from the original network.
        if (n_host_ns >= 0)
            ::setns(n_host_ns, CLONE_NEWNET);
        run_ip({"netns", "del", str_ns_node});
        run_ip({"netns", "del", str_ns_peer});
    }
    if (n_host_ns >= 0)
        ::close(n_host_ns);
    if (n_peer_ns >= 0)
        ::close(n_peer_ns);
    NodeTest::TearDown();
}

void PairingNetTest::node_as_master(uint8_t n_mode_flag) {
    Device &dev = Device::get_instance();
    {
        std::lock_guard<std::mutex> guard(dev.st_ethinfo_lock);
        // Replaces the whole interface list by one entry, so NODE_IP is the only address the node
        // can find as its own.
        dev.st_ethinfo.assign(1, net_info_stru_t{});
        dev.st_ethinfo[0].ip = NODE_IP;
    }
    dev.st_mode_data.str_master_ip = NODE_IP;
    dev.st_mode_data.str_backup_ip = PEER_IP;
    dev.st_mode_data.n_device_mode = 0;
    dev.st_mode_data.n_current_real_mode = 0;
    dev.st_mode_data.n_mode_flag = n_mode_flag;
}

// Enters the peer's namespace just long enough to create and bind the socket, then returns to
// where the thread was. Gives -1 if the switch, the socket or the bind fails.
int PairingNetTest::peer_socket(const char *p_ip, uint16_t n_port) {
    int n_back = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (n_back < 0 || ::setns(n_peer_ns, CLONE_NEWNET) != 0)
        return -1;
    int n_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in st_addr {};
    st_addr.sin_family = AF_INET;
    st_addr.sin_port = htons(n_port);
    ::inet_pton(AF_INET, p_ip, &st_addr.sin_addr);
    if (n_fd >= 0 && ::bind(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        ::close(n_fd);
        n_fd = -1;
    }
    ::setns(n_back, CLONE_NEWNET);
    ::close(n_back);
    // Recorded so that TearDown closes it; callers must not close the descriptor themselves.
    if (n_fd >= 0)
        arr_peer_fds.push_back(n_fd);
    return n_fd;
}

void PairingNetTest::peer_send_to_node(int n_fd, const std::string &str_bytes, uint16_t n_port) {
    struct sockaddr_in st_addr {};
    st_addr.sin_family = AF_INET;
    st_addr.sin_port = htons(n_port);
    ::inet_pton(AF_INET, NODE_IP, &st_addr.sin_addr);
    // A datagram is sent whole or not at all, so the count must equal the full length.
    ASSERT_EQ(::sendto(n_fd, str_bytes.data(), str_bytes.size(), 0, reinterpret_cast<struct sockaddr *>(&st_addr),
                       sizeof(st_addr)),
              static_cast<ssize_t>(str_bytes.size()));
}

// A timeout or a receive error gives the default result, with an empty sender address as well as
// empty bytes.
peer_datagram_stru_t PairingNetTest::peer_recv(int n_fd, std::chrono::milliseconds timeout) {
    peer_datagram_stru_t st_out;
    struct pollfd st_poll {n_fd, POLLIN, 0};
    if (::poll(&st_poll, 1, static_cast<int>(timeout.count())) != 1)
        return st_out;
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    std::string str_buf(70000, '\0');
    struct sockaddr_in st_from {};
    socklen_t n_len = sizeof(st_from);
    ssize_t n_got =
        ::recvfrom(n_fd, &str_buf[0], str_buf.size(), 0, reinterpret_cast<struct sockaddr *>(&st_from), &n_len);
    if (n_got < 0)
        return st_out;
    str_buf.resize(static_cast<size_t>(n_got));
    st_out.str_bytes = str_buf;
    char arr_ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &st_from.sin_addr, arr_ip, sizeof(arr_ip));
    st_out.str_from_ip = arr_ip;
    st_out.n_from_port = ntohs(st_from.sin_port);
    return st_out;
}
