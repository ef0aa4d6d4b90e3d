// Two complete nodes of a pair on one machine: each in a network namespace
// of its own whose one port is a veth end named eth0, with its own board
// tree, simulated device-SDK service, stand-in web front end on 8080 (it
// serves the archive the node packs for its peer) and a supervisor that
// starts centrald again after it has ended itself. Every byte between the
// nodes stays inside the two namespaces; the tests drive them over their
// REST ports with curl, watch their role pushes with a WebSocket client and
// cut the heartbeat channel with nftables.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_device.pb.h"
#include "http_auth.h"
#include "mio_json.h"
#include "node_common.h"
#include "public.h"
#include "test_board.h"
#include "wire_client.h"

#ifndef CENTRALD_BIN
#error "CENTRALD_BIN must name the service"
#endif
#ifndef PAIR_TOOLS_DIR
#error "PAIR_TOOLS_DIR must name the pair-node tools"
#endif
#ifndef WS_CLIENT_PY
#error "WS_CLIENT_PY must name the WebSocket client"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char *PAIR_USER = "operator";
constexpr const char *PAIR_PASSWORD = "pair test password";
constexpr const char *PAIR_TOKEN = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr const char *PAIR_SALT = "ffeeddccbbaa99887766554433221100";
constexpr uint32_t PAIR_ITERATIONS = 1000;
constexpr uint32_t CODE_MODE_PUSH = 0x000FF001;
constexpr uint32_t TAG_GET_NET = 0x30008;
constexpr auto START_WAIT = std::chrono::seconds(40);
// The hand-back: at least 20 s of waiting on the backup, 3 s more before it
// ends, and the pushes around it.
constexpr auto HAND_BACK_WAIT = std::chrono::seconds(45);
// Role sampling: every 100 ms per node. A node is in control when it
// answers with the pairing on and "realMode":0, standing by when it answers
// otherwise; a query it does not answer within the sample's time-out leaves
// its role unknown (a loaded node, or a master whose API thread waits on a
// mirror or a disk flush, answers late).
constexpr auto SAMPLE_PERIOD = std::chrono::milliseconds(100);
constexpr const char *SAMPLE_TIMEOUT_S = "0.3";
// One heartbeat period and the take-over time (six unanswered heartbeats
// and a cycle); with the link up on both, two nodes in control for the
// hand-back wait (20 s) on top of that.
constexpr int64_t HEARTBEAT_MS = 100;
constexpr int64_t TAKE_OVER_MS = 700;
constexpr int64_t HAND_BACK_MS = 20000;
// What two samples of a node may lie apart on a loaded machine, added to
// the limits as the sampling's own uncertainty.
constexpr int64_t SAMPLE_SLACK_MS = 1000;

std::string ip_tool() {
    for (const char *p_path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(p_path, X_OK) == 0)
            return p_path;
    }
    return "";
}

std::string nft_tool() {
    for (const char *p_path : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
        if (::access(p_path, X_OK) == 0)
            return p_path;
    }
    return "";
}

// Writes a file, creating its folders.
void put_file(const std::string &str_path, const std::string &str_text) {
    fs::create_directories(fs::path(str_path).parent_path());
    write_file(str_path, str_text);
}

bool run(const std::vector<std::string> &arr_args, std::string *p_out = nullptr) {
    return !arr_args[0].empty() && proc_run(arr_args, p_out) == 0;
}

// The roles and counts a node reports (GET device_mode_get).
struct node_mode_stru_t {
    bool b_ok = false;
    int32_t n_enable = -1;
    int32_t n_set = -1;
    int32_t n_real = -1;
    int32_t n_connect = -1;
    int64_t n_self = -1;
    int64_t n_other = -1;
};

// One node of the pair.
struct pair_node_stru_t {
    std::string str_name;
    std::string str_ns;
    std::string str_ip;
    std::string str_root;
    pid_t n_sim = -1;
    pid_t n_front = -1;
    pid_t n_super = -1;
    pid_t n_ws = -1;

    std::string path(const std::string &str_rel) const { return str_root + str_rel; }
    std::string log() const { return read_file(path("/userdata/log/centrald.log")); }
    // Lines of the supervisor's start record: one per start of centrald.
    int32_t starts() const { return text_count(read_file(path("/tmp/starts")), "\n"); }
    pid_t service_pid() const { return static_cast<pid_t>(std::atoi(read_file(path("/tmp/centrald.pid")).c_str())); }
    // The commands given to the process killer stand-in.
    std::string kills() const { return read_file(path("/var/killall/calls")); }
    // Downloads the front end served with status 200.
    int32_t served() const { return text_count(read_file(path("/tmp/front.log")), "sync_file_get 200"); }
};

}  // namespace

class TwoNodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || ip_tool().empty())
            GTEST_SKIP() << "network namespaces need root and the ip tool; the two-node tests are skipped";
        std::string str_tag = "cc2n" + std::to_string(::getpid());
        st_a = {"a", str_tag + "a", "10.203.0.1", make_board_root()};
        st_b = {"b", str_tag + "b", "10.203.0.2", make_board_root()};
        if (!run({ip_tool(), "netns", "add", st_a.str_ns}) || !run({ip_tool(), "netns", "add", st_b.str_ns})) {
            run({ip_tool(), "netns", "del", st_a.str_ns});
            GTEST_SKIP() << "network namespaces cannot be made here; the two-node tests are skipped";
        }
        b_net = true;
        ASSERT_TRUE(run({ip_tool(), "-n", st_a.str_ns, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0",
                         "netns", st_b.str_ns}));
        for (pair_node_stru_t *p_node : {&st_a, &st_b}) {
            ASSERT_TRUE(run({ip_tool(), "-n", p_node->str_ns, "addr", "add", p_node->str_ip + "/24", "dev", "eth0"}));
            ASSERT_TRUE(run({ip_tool(), "-n", p_node->str_ns, "link", "set", "lo", "up"}));
            ASSERT_TRUE(run({ip_tool(), "-n", p_node->str_ns, "link", "set", "eth0", "up"}));
            board_prepare(*p_node);
        }
        pairing_file(st_a, 0);
        pairing_file(st_b, 1);
    }

    void TearDown() override {
        if (!arr_samplers.empty())
            sampling_stop();
        for (pair_node_stru_t *p_node : {&st_a, &st_b}) {
            pid_t n_service = p_node->n_super > 0 ? p_node->service_pid() : -1;
            if (n_service > 0)
                ::kill(n_service, SIGCONT);
            child_stop(&p_node->n_ws);
            child_stop(&p_node->n_super, std::chrono::seconds(10));
            child_stop(&p_node->n_front);
            child_stop(&p_node->n_sim);
        }
        if (b_net) {
            run({ip_tool(), "netns", "del", st_a.str_ns});
            run({ip_tool(), "netns", "del", st_b.str_ns});
        }
        for (pair_node_stru_t *p_node : {&st_a, &st_b}) {
            if (!p_node->str_root.empty() && !HasFailure())
                fs::remove_all(p_node->str_root);
        }
    }

    // API account with a known token, and the node's address answered by
    // the SDK stand-in.
    void board_prepare(pair_node_stru_t &st_node) {
        std::string str_hash;
        ASSERT_EQ(auth_hash_password(PAIR_PASSWORD, PAIR_SALT, PAIR_ITERATIONS, &str_hash), 0);
        std::string str_account = st_node.path(BP_API_ACCOUNT_FILE);
        write_file(str_account, std::string(R"({"user":")") + PAIR_USER + R"(","salt":")" + PAIR_SALT +
                                    R"(","iterations":)" + std::to_string(PAIR_ITERATIONS) + R"(,"hash":")" +
                                    str_hash + R"(","token":")" + PAIR_TOKEN + "\"}");
        ::chmod(str_account.c_str(), 0600);
        // A board that has never taken over a configuration: no sync_file.
        write_file(st_node.path("/var/corvane/env"), "upgrade_mode=0\nupgrade_system=0\n");
    }

    void pairing_file(pair_node_stru_t &st_node, int32_t n_mode) {
        write_file(st_node.path(BP_DEVICE_MODE_FILE),
                   "{\"isEnable\":1,\"mode\":" + std::to_string(n_mode) + ",\"masterIp\":\"" + st_a.str_ip +
                       "\",\"backupIp\":\"" + st_b.str_ip + "\",\"n_current_real_mode\":" + std::to_string(n_mode) +
                       "}");
    }

    // The node's sync_file as if it had just restarted after a take-over.
    void preset_sync_file(pair_node_stru_t &st_node) {
        write_file(st_node.path("/var/corvane/env"), "upgrade_mode=0\nupgrade_system=0\nsync_file=1\n");
    }

    std::string sim_scenario(const pair_node_stru_t &st_node) {
        GetDeviceNetInfo st_net;
        ApiDeviceGetNetInfoPb *p_net = st_net.add_arr();
        p_net->mutable_interface()->set_slot(100);
        p_net->mutable_netinfo()->set_dhcp(false);
        p_net->mutable_netinfo()->set_ipaddr(st_node.str_ip);
        p_net->mutable_netinfo()->set_netmask("255.255.255.0");
        p_net->mutable_netinfo()->set_gateway("10.203.0.254");
        p_net->mutable_netinfo()->set_mac(st_node.str_name == "a" ? "02:00:00:00:20:01" : "02:00:00:00:20:02");
        p_net->set_mode(ALONE);
        std::string str_bytes;
        st_net.SerializeToString(&str_bytes);
        return "rule " + std::to_string(TAG_GET_NET) + " data=" + node_hex(str_bytes) + "\n";
    }

    // argv prefix that runs a program in the node's namespace.
    std::vector<std::string> in_ns(const pair_node_stru_t &st_node, std::vector<std::string> arr_args) {
        std::vector<std::string> arr_out{ip_tool(), "netns", "exec", st_node.str_ns};
        arr_out.insert(arr_out.end(), arr_args.begin(), arr_args.end());
        return arr_out;
    }

    // SDK stand-in, front end and supervised centrald; waits for the end of start-up.
    void start(pair_node_stru_t &st_node) {
        std::string str_control = st_node.path("/tmp/sim.ctl");
        st_node.n_sim = sim_start(st_node.str_root, sim_scenario(st_node), str_control, st_node.path("/tmp/sim.jsonl"));
        ASSERT_GT(st_node.n_sim, 0) << "simulator did not come up";
        child_spec_stru_t st_front;
        st_front.arr_args = in_ns(st_node, {"/usr/bin/python3", std::string(PAIR_TOOLS_DIR) + "/front_end.py", "--root",
                                            st_node.str_root, "--bind", st_node.str_ip, "--log",
                                            st_node.path("/tmp/front.log")});
        st_front.str_out = st_node.path("/tmp/front.out");
        st_front.n_death_signal = SIGTERM;
        st_node.n_front = child_start(st_front);
        ASSERT_GT(st_node.n_front, 0);
        ASSERT_TRUE(wait_until([&] { return read_file(st_node.path("/tmp/front.log")).find("ready") == 0; },
                               std::chrono::seconds(10)));
        child_spec_stru_t st_super;
        st_super.arr_args = in_ns(st_node, {"/usr/bin/python3", std::string(PAIR_TOOLS_DIR) + "/supervisor.py",
                                            "--starts", st_node.path("/tmp/starts"), "--pid",
                                            st_node.path("/tmp/centrald.pid"), "--out",
                                            st_node.path("/tmp/centrald.out"), "--", CENTRALD_BIN});
        st_super.arr_env = {{"BOARD_ROOT", st_node.str_root}, {"BOARD_PORT_OFFSET", "0"}};
        st_super.str_out = st_node.path("/tmp/supervisor.out");
        st_super.n_death_signal = SIGTERM;
        st_node.n_super = child_start(st_super);
        ASSERT_GT(st_node.n_super, 0);
        ASSERT_TRUE(wait_until([&] { return text_count(st_node.log(), "start-up done") >= 1; }, START_WAIT))
            << st_node.str_root;
    }

    // Records the node's pushes from now on.
    void ws_open(pair_node_stru_t &st_node) {
        child_spec_stru_t st_ws;
        std::string str_url = "ws://" + st_node.str_ip + ":" + std::to_string(PORT_WS_REPORT) + "/?token=" + PAIR_TOKEN;
        st_ws.arr_args = in_ns(st_node, {"/usr/bin/python3", WS_CLIENT_PY, "record", str_url, "--out",
                                         st_node.path("/tmp/ws.txt")});
        st_ws.str_out = st_node.path("/tmp/ws.out");
        st_ws.n_death_signal = SIGTERM;
        st_node.n_ws = child_start(st_ws);
        ASSERT_GT(st_node.n_ws, 0);
        ASSERT_TRUE(wait_until([&] { return read_file(st_node.path("/tmp/ws.txt")).find("open\n") == 0; },
                               std::chrono::seconds(15)));
    }

    // The role pushes the node sent to the WebSocket client, in order.
    std::vector<std::string> mode_pushes(const pair_node_stru_t &st_node) {
        return wire_pushes(st_node.path("/tmp/ws.txt"), CODE_MODE_PUSH);
    }

    std::string http(const pair_node_stru_t &st_node, const std::string &str_method, const std::string &str_path,
                     const std::string &str_body = "", const char *p_timeout_s = "10") {
        std::vector<std::string> arr_args = {"/usr/bin/curl", "-s", "-m", p_timeout_s, "-X", str_method, "-H",
                                             std::string("Authorization: Bearer ") + PAIR_TOKEN};
        if (str_method != "GET") {
            arr_args.insert(arr_args.end(), {"-H", "Content-Type: application/json", "--data-binary", str_body});
        }
        arr_args.push_back("http://" + st_node.str_ip + ":" + std::to_string(PORT_HTTP_API) + "/olvan/v1/" + str_path);
        std::string str_out;
        proc_run(in_ns(st_node, arr_args), &str_out);
        return str_out;
    }

    node_mode_stru_t mode(const pair_node_stru_t &st_node, const char *p_timeout_s = "10") {
        node_mode_stru_t st_mode;
        mio_json *p_root =
            mio_json_parse(http(st_node, "GET", "centralctrl/device_mode_get", "", p_timeout_s).c_str());
        mio_json *p_item = mio_json_getarrayitem(mio_json_getobjectitem(p_root, "data"), 0);
        if (p_item != nullptr) {
            st_mode.b_ok = true;
            st_mode.n_enable = mio_json_getobjectitemint(p_item, "isEnable");
            st_mode.n_set = mio_json_getobjectitemint(p_item, "setMode");
            st_mode.n_real = mio_json_getobjectitemint(p_item, "realMode");
            st_mode.n_connect = mio_json_getobjectitemint(p_item, "n_connect_state");
            st_mode.n_self = mio_json_getobjectitemint(p_item, "n_self_count");
            st_mode.n_other = mio_json_getobjectitemint(p_item, "n_other_count");
        }
        mio_json_delete(p_root);
        return st_mode;
    }

    bool roles_are(const pair_node_stru_t &st_node, int32_t n_set, int32_t n_real) {
        node_mode_stru_t st_mode = mode(st_node);
        return st_mode.b_ok && st_mode.n_set == n_set && st_mode.n_real == n_real;
    }

    // Both nodes up with the link seen up on both sides; the backup skips
    // its start-up pull (its sync_file says it has just taken over).
    void start_pair_without_pull() {
        preset_sync_file(st_b);
        start(st_a);
        start(st_b);
        ASSERT_TRUE(wait_until([&] { return text_count(st_b.log(), "#### first heartbeat") >= 1; }, START_WAIT))
            << st_b.str_root;
        ASSERT_TRUE(wait_until([&] { return mode(st_a).n_connect == 1 && mode(st_b).n_connect == 1; },
                               std::chrono::seconds(10)));
        EXPECT_EQ(st_b.starts(), 1);
    }

    // Milliseconds from now until the node pushes "realMode":0; -1 when it
    // does not within the time.
    int64_t ms_until_control_push(pair_node_stru_t &st_node, int64_t n_from_us, std::chrono::milliseconds timeout) {
        auto pushed = [&] {
            for (const std::string &str_push : mode_pushes(st_node)) {
                if (str_push.find("\"realMode\":0") != std::string::npos)
                    return true;
            }
            return false;
        };
        if (!wait_until(pushed, timeout))
            return -1;
        return (monotonic_us() - n_from_us) / 1000;
    }

    // ---- role sampling ----------------------------------------------------------

    enum role_state_t { ROLE_UNKNOWN = 0, ROLE_STANDBY, ROLE_CONTROL };

    struct role_sample_stru_t {
        int64_t n_us = 0;           // query sent and answered (monotonic)
        int64_t n_end_us = 0;
        int64_t n_wall_from_ms = 0;  // query sent and answered, on the clock of the log records
        int64_t n_wall_to_ms = 0;
        int32_t n_node = 0;  // 0 a, 1 b
        pid_t n_pid = -1;    // the service's pid, -1 when it changed during the query
        role_state_t e_role = ROLE_UNKNOWN;
        bool b_link = false;
        bool b_filled = false;  // unknown, but the node's record shows the role held
    };

    static int64_t wall_ms() {
        struct timespec st_now {};
        ::clock_gettime(CLOCK_REALTIME, &st_now);
        return static_cast<int64_t>(st_now.tv_sec) * 1000 + st_now.tv_nsec / 1000000;
    }

    // Times (wall clock, ms) of the node's records of a role change: its
    // role sets and its role pushes.
    static std::vector<int64_t> role_record_times(const pair_node_stru_t &st_node) {
        std::vector<int64_t> arr_out;
        std::istringstream in(st_node.log());
        std::string str_line;
        while (std::getline(in, str_line)) {
            if (str_line.find("role set: ") == std::string::npos && str_line.find("report: {") == std::string::npos)
                continue;
            struct tm st_tm {};
            int32_t n_ms = 0;
            if (std::sscanf(str_line.c_str(), "%d-%d-%d %d:%d:%d.%d", &st_tm.tm_year, &st_tm.tm_mon, &st_tm.tm_mday,
                            &st_tm.tm_hour, &st_tm.tm_min, &st_tm.tm_sec, &n_ms) != 7)
                continue;
            st_tm.tm_year -= 1900;
            st_tm.tm_mon -= 1;
            st_tm.tm_isdst = -1;
            arr_out.push_back(static_cast<int64_t>(std::mktime(&st_tm)) * 1000 + n_ms);
        }
        return arr_out;
    }

    // Samples both nodes' roles until sampling_stop, one thread per node
    // (a stopped node holds only its own thread up).
    void sampling_start() {
        b_sampling = true;
        for (int32_t n_node = 0; n_node < 2; ++n_node) {
            arr_samplers.emplace_back([this, n_node] {
                const pair_node_stru_t &st_node = n_node == 0 ? st_a : st_b;
                while (b_sampling) {
                    role_sample_stru_t st_sample;
                    st_sample.n_node = n_node;
                    st_sample.n_us = monotonic_us();
                    pid_t n_pid = st_node.service_pid();
                    st_sample.n_wall_from_ms = wall_ms();
                    node_mode_stru_t st_mode = mode(st_node, SAMPLE_TIMEOUT_S);
                    st_sample.n_wall_to_ms = wall_ms();
                    st_sample.n_end_us = monotonic_us();
                    st_sample.n_pid = st_node.service_pid() == n_pid ? n_pid : -1;
                    if (st_mode.b_ok)
                        st_sample.e_role = st_mode.n_enable == 1 && st_mode.n_real == 0 ? ROLE_CONTROL : ROLE_STANDBY;
                    st_sample.b_link = st_mode.b_ok && st_mode.n_connect == 1;
                    {
                        std::lock_guard<std::mutex> lock(st_samples_lock);
                        arr_samples.push_back(st_sample);
                    }
                    auto n_spent = std::chrono::microseconds(monotonic_us() - st_sample.n_us);
                    if (n_spent < SAMPLE_PERIOD)
                        std::this_thread::sleep_for(SAMPLE_PERIOD - n_spent);
                }
            });
        }
    }

    // Sends the signal to the node's service; a stop (until SIGCONT or
    // SIGKILL) is noted for the role sampling: a stopped node is not in
    // control, whatever its role bytes say.
    bool service_signal(const pair_node_stru_t &st_node, pid_t n_pid, int n_signal) {
        std::vector<std::pair<int64_t, int64_t>> &arr = arr_stops[st_node.str_name == "a" ? 0 : 1];
        std::lock_guard<std::mutex> lock(st_samples_lock);
        if (n_signal == SIGSTOP)
            arr.emplace_back(monotonic_us(), INT64_MAX);
        bool b_ok = ::kill(n_pid, n_signal) == 0;
        if ((n_signal == SIGCONT || n_signal == SIGKILL) && !arr.empty() && arr.back().second == INT64_MAX)
            arr.back().second = monotonic_us();
        return b_ok;
    }

    // Gives the unknown samples of one node between two answers the role of
    // both answers when they agree, the same process gave them, the test did
    // not stop it in between and the node's record holds no role change from
    // the first query to the second answer. Other unknown samples stay unknown. The link of a filled
    // sample stays unknown. Returns how many were filled.
    size_t unknown_fill(std::vector<role_sample_stru_t> &arr, const std::vector<int64_t> &arr_records,
                        const std::vector<std::pair<int64_t, int64_t>> &arr_stops) {
        size_t n_filled = 0;
        size_t n_prev = arr.size();  // index of the last answered sample
        for (size_t n_i = 0; n_i < arr.size(); ++n_i) {
            if (arr[n_i].e_role == ROLE_UNKNOWN)
                continue;
            if (n_prev < arr.size() && n_i > n_prev + 1) {
                const role_sample_stru_t &st_p = arr[n_prev];
                const role_sample_stru_t &st_q = arr[n_i];
                // Records carry whole milliseconds.
                int64_t n_from = st_p.n_wall_from_ms - 2;
                int64_t n_to = st_q.n_wall_to_ms + 2;
                bool b_changed = std::any_of(arr_records.begin(), arr_records.end(),
                                             [&](int64_t n_t) { return n_t >= n_from && n_t <= n_to; });
                bool b_stopped = std::any_of(arr_stops.begin(), arr_stops.end(), [&](const auto &st_stop) {
                    return st_stop.first <= st_q.n_end_us && st_stop.second >= st_p.n_us;
                });
                if (st_p.e_role == st_q.e_role && st_p.n_pid > 0 && st_p.n_pid == st_q.n_pid && !b_changed &&
                    !b_stopped) {
                    for (size_t n_k = n_prev + 1; n_k < n_i; ++n_k) {
                        arr[n_k].e_role = st_p.e_role;
                        arr[n_k].b_filled = true;
                        ++n_filled;
                    }
                }
            }
            n_prev = n_i;
        }
        return n_filled;
    }

    // Longest stretches, in ms, seen in the samples: no node in control, and
    // both in control while both report the link up; and the largest gap
    // between two samples of one node.
    struct role_stretch_stru_t {
        int64_t n_none_ms = 0;
        int64_t n_none_from_us = 0;
        int64_t n_both_linked_ms = 0;
        int64_t n_gap_ms = 0;
    };

    // A node unknown at the time counts as not in control.
    static role_stretch_stru_t stretches(const std::vector<role_sample_stru_t> &arr) {
        role_stretch_stru_t st_out;
        bool arr_seen[2] = {false, false};
        role_sample_stru_t arr_last[2];
        int64_t n_none_from = -1;
        int64_t n_both_from = -1;
        auto none_end = [&](int64_t n_us) {
            if ((n_us - n_none_from) / 1000 > st_out.n_none_ms) {
                st_out.n_none_ms = (n_us - n_none_from) / 1000;
                st_out.n_none_from_us = n_none_from;
            }
            n_none_from = -1;
        };
        for (const role_sample_stru_t &st : arr) {
            if (arr_seen[st.n_node])
                st_out.n_gap_ms = std::max(st_out.n_gap_ms, (st.n_us - arr_last[st.n_node].n_us) / 1000);
            arr_seen[st.n_node] = true;
            arr_last[st.n_node] = st;
            if (!arr_seen[0] || !arr_seen[1])
                continue;
            bool b_control_a = arr_last[0].e_role == ROLE_CONTROL;
            bool b_control_b = arr_last[1].e_role == ROLE_CONTROL;
            bool b_none = !b_control_a && !b_control_b;
            bool b_both = b_control_a && b_control_b && arr_last[0].b_link && arr_last[1].b_link;
            if (b_none && n_none_from < 0)
                n_none_from = st.n_us;
            if (!b_none && n_none_from >= 0)
                none_end(st.n_us);
            if (b_both && n_both_from < 0)
                n_both_from = st.n_us;
            if (!b_both && n_both_from >= 0) {
                st_out.n_both_linked_ms = std::max(st_out.n_both_linked_ms, (st.n_us - n_both_from) / 1000);
                n_both_from = -1;
            }
        }
        int64_t n_end = arr.empty() ? 0 : arr.back().n_us;
        if (n_none_from >= 0)
            none_end(n_end);
        if (n_both_from >= 0)
            st_out.n_both_linked_ms = std::max(st_out.n_both_linked_ms, (n_end - n_both_from) / 1000);
        return st_out;
    }

    struct role_sampling_stru_t {
        role_stretch_stru_t st_known;   // unknown samples filled where the node's record allows
        role_stretch_stru_t st_answered;  // every unknown sample taken as not in control
        size_t n_samples = 0;
        size_t arr_unknown[2] = {0, 0};
        size_t arr_filled[2] = {0, 0};
        size_t arr_changes[2] = {0, 0};        // role records while sampling
        int64_t arr_unknown_ms[2] = {0, 0};    // longest run of unanswered queries

        std::vector<role_sample_stru_t> arr;
    };

    role_sampling_stru_t sampling_stop() {
        b_sampling = false;
        for (std::thread &th : arr_samplers)
            th.join();
        arr_samplers.clear();
        role_sampling_stru_t st_out;
        {
            std::lock_guard<std::mutex> lock(st_samples_lock);
            st_out.arr.swap(arr_samples);
        }
        auto by_time = [](const role_sample_stru_t &x, const role_sample_stru_t &y) { return x.n_us < y.n_us; };
        std::sort(st_out.arr.begin(), st_out.arr.end(), by_time);
        st_out.n_samples = st_out.arr.size();
        st_out.st_answered = stretches(st_out.arr);
        std::vector<role_sample_stru_t> arr_all;
        for (int32_t n_node = 0; n_node < 2; ++n_node) {
            std::vector<role_sample_stru_t> arr_node;
            for (const role_sample_stru_t &st : st_out.arr) {
                if (st.n_node == n_node)
                    arr_node.push_back(st);
            }
            st_out.arr_unknown[n_node] = static_cast<size_t>(std::count_if(
                arr_node.begin(), arr_node.end(), [](const role_sample_stru_t &st) { return st.e_role == ROLE_UNKNOWN; }));
            int64_t n_unknown_from = -1;
            for (const role_sample_stru_t &st : arr_node) {
                if (st.e_role == ROLE_UNKNOWN && n_unknown_from < 0)
                    n_unknown_from = st.n_us;
                if (st.e_role == ROLE_UNKNOWN)
                    st_out.arr_unknown_ms[n_node] =
                        std::max(st_out.arr_unknown_ms[n_node], (st.n_end_us - n_unknown_from) / 1000);
                else
                    n_unknown_from = -1;
            }
            std::vector<int64_t> arr_records = role_record_times(n_node == 0 ? st_a : st_b);
            if (!arr_node.empty()) {
                st_out.arr_changes[n_node] = static_cast<size_t>(
                    std::count_if(arr_records.begin(), arr_records.end(), [&](int64_t n_t) {
                        return n_t >= arr_node.front().n_wall_from_ms && n_t <= arr_node.back().n_wall_to_ms;
                    }));
            }
            {
                std::lock_guard<std::mutex> lock(st_samples_lock);
                st_out.arr_filled[n_node] = unknown_fill(arr_node, arr_records, arr_stops[n_node]);
            }
            arr_all.insert(arr_all.end(), arr_node.begin(), arr_node.end());
        }
        std::sort(arr_all.begin(), arr_all.end(), by_time);
        st_out.st_known = stretches(arr_all);
        st_out.arr.swap(arr_all);
        return st_out;
    }

    // The samples around a stretch, for the failure's record.
    static std::string samples_around(const std::vector<role_sample_stru_t> &arr, int64_t n_from_us, int64_t n_ms) {
        std::ostringstream out;
        const char *arr_names[] = {"unknown", "standby", "control"};
        for (const role_sample_stru_t &st : arr) {
            if (st.n_us < n_from_us - 1000000 || st.n_us > n_from_us + (n_ms + 1000) * 1000)
                continue;
            out << "  " << (st.n_us - n_from_us) / 1000 << " ms " << (st.n_node == 0 ? "a" : "b") << " "
                << arr_names[st.e_role] << (st.b_filled ? " (filled)" : "") << (st.b_link ? " link" : "")
                << " answered after " << st.n_wall_to_ms - st.n_wall_from_ms << " ms, pid " << st.n_pid << "\n";
        }
        return out.str();
    }

    // Stops the sampling and checks it: no node in control for at most one
    // heartbeat period and the take-over time, two in control with the link
    // up for at most the hand-back wait on top of that. An unanswered query
    // counts only where the node's own record leaves its role open.
    void sampling_check(const char *p_what) {
        role_sampling_stru_t st_run = sampling_stop();
        const role_stretch_stru_t &st = st_run.st_known;
        int64_t n_none_limit = HEARTBEAT_MS + TAKE_OVER_MS;
        int64_t n_both_limit = HAND_BACK_MS + HEARTBEAT_MS + TAKE_OVER_MS;
        int64_t n_slack = std::max(SAMPLE_SLACK_MS, 2 * st.n_gap_ms);
        std::printf("%s: role records while sampling a %zu, b %zu; unanswered queries a %zu (at most %lld ms in a "
                    "row), b %zu (%lld ms)\n",
                    p_what, st_run.arr_changes[0], st_run.arr_changes[1], st_run.arr_unknown[0],
                    static_cast<long long>(st_run.arr_unknown_ms[0]), st_run.arr_unknown[1],
                    static_cast<long long>(st_run.arr_unknown_ms[1]));
        std::printf("%s: %zu role samples, longest sample gap %lld ms; unanswered a %zu (%zu of them shown held by "
                    "its record), b %zu (%zu); no node in control at most %lld ms (limit %lld ms; %lld ms counting "
                    "every unanswered query as not in control), two in control with the link up at most %lld ms "
                    "(limit %lld ms)\n",
                    p_what, st_run.n_samples, static_cast<long long>(st.n_gap_ms), st_run.arr_unknown[0],
                    st_run.arr_filled[0], st_run.arr_unknown[1], st_run.arr_filled[1],
                    static_cast<long long>(st.n_none_ms), static_cast<long long>(n_none_limit),
                    static_cast<long long>(st_run.st_answered.n_none_ms), static_cast<long long>(st.n_both_linked_ms),
                    static_cast<long long>(n_both_limit));
        EXPECT_LE(st.n_none_ms, n_none_limit + n_slack)
            << p_what << ": samples around the stretch\n"
            << samples_around(st_run.arr, st.n_none_from_us, st.n_none_ms);
        EXPECT_LE(st.n_both_linked_ms, n_both_limit + n_slack) << p_what;
    }

    // ---- writes: infrared code records, stored in the configuration ---------------

    // Creates the record with the key; whether the node took it.
    bool ir_write(const pair_node_stru_t &st_node, const std::string &str_key) {
        std::string str_body = R"([{"irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme",)"
                               R"("devModel":"t1","keyNum":")" +
                               str_key + R"(","keyName":"k)" + str_key + R"("},"data":"AQID"}}])";
        return http(st_node, "POST", "interface/irfile-create", str_body).find(R"("code":0,"message":"ok"})") !=
               std::string::npos;
    }

    bool ir_has(const pair_node_stru_t &st_node, const std::string &str_key) {
        return http(st_node, "GET", "interface/irfile-list?irFileId=" + str_key)
                   .find("\"keyNum\":\"" + str_key + "\"") != std::string::npos;
    }

    // Cuts the heartbeat channel into the node (its own heartbeats get no
    // answer, the peer's none through), or lifts the cut.
    bool heartbeat_cut(const pair_node_stru_t &st_node, bool b_cut) {
        if (!b_cut)
            return run(in_ns(st_node, {nft_tool(), "delete", "table", "inet", "ccpair"}));
        return run(in_ns(st_node, {nft_tool(), "add", "table", "inet", "ccpair"})) &&
               run(in_ns(st_node, {nft_tool(), "add", "chain", "inet", "ccpair", "input",
                                   "{ type filter hook input priority 0 ; policy accept ; }"})) &&
               run(in_ns(st_node, {nft_tool(), "add", "rule", "inet", "ccpair", "input", "udp", "dport", "18105",
                                   "drop"}));
    }

    pair_node_stru_t st_a;
    pair_node_stru_t st_b;
    bool b_net = false;
    std::atomic<bool> b_sampling{false};
    std::vector<std::thread> arr_samplers;
    std::mutex st_samples_lock;
    std::vector<role_sample_stru_t> arr_samples;
    std::vector<std::pair<int64_t, int64_t>> arr_stops[2];  // per node, monotonic us
};

// The backup's first contact after its start: it takes over the master's
// configuration (all of it but its own custom folder), ends the panel
// through the stand-in killer, ends itself and, started again by its
// supervisor, clears sync_file and pulls nothing more.
TEST_F(TwoNodeTest, BackupTakesMasterConfigurationAtStartAndRestartsOnce) {
    put_file(st_a.path("/userdata/iot/conf/interface/marker.json"), "{\"node\":\"a\"}");
    put_file(st_a.path("/userdata/iot/conf/file/file"), "upload staging of a");
    put_file(st_a.path("/userdata/iot/conf/custom/own_logo.txt"), "logo of a");
    put_file(st_b.path("/userdata/iot/conf/interface/marker.json"), "{\"node\":\"b\"}");
    put_file(st_b.path("/userdata/iot/conf/b_only.json"), "{}");
    put_file(st_b.path("/userdata/iot/conf/custom/own_logo.txt"), "logo of b");
    start(st_a);
    start(st_b);
    // The first start ends in the take-over; the second makes its first
    // contact with sync_file set.
    ASSERT_TRUE(wait_until([&] { return st_b.starts() >= 2 && text_count(st_b.log(), "n_flag:1") >= 1; }, START_WAIT))
        << st_b.str_root;
    EXPECT_EQ(read_file(st_b.path("/userdata/iot/conf/interface/marker.json")), "{\"node\":\"a\"}");
    EXPECT_FALSE(file_exists(st_b.path("/userdata/iot/conf/b_only.json")));
    EXPECT_FALSE(file_exists(st_b.path("/userdata/iot/conf/file/file")));
    EXPECT_EQ(read_file(st_b.path("/userdata/iot/conf/custom/own_logo.txt")), "logo of b");
    EXPECT_EQ(read_file(st_b.path("/userdata/iot/conf_bak/interface/marker.json")), "{\"node\":\"b\"}");
    // The packed archive: folders 0755, the archive 0644.
    struct stat st_file {};
    ASSERT_EQ(::stat(st_a.path(BP_SYNC_ARCHIVE).c_str(), &st_file), 0);
    EXPECT_EQ(st_file.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(st_a.path(BP_UPLOAD_DIR).c_str(), &st_file), 0);
    EXPECT_EQ(st_file.st_mode & 07777, 0755u);
    EXPECT_EQ(st_b.kills(), "-9 lcdrun.sh\n-9 Lcd\n");
    EXPECT_EQ(st_a.kills(), "");
    EXPECT_EQ(text_count(st_b.log(), "configuration taken over, the service restarts"), 1);
    // The clock push made while packing reached the backup although the
    // master's wait for its answer timed out.
    EXPECT_GE(text_count(st_a.log(), "backup_sync_send error :-4001"), 1);
    // After the restart: sync_file cleared, no second pull, roles as configured.
    ASSERT_TRUE(wait_until([&] { return read_file(st_b.path("/var/corvane/env")).find("sync_file") == std::string::npos; },
                           std::chrono::seconds(10)));
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 1) && mode(st_b).n_connect == 1; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(st_b.starts(), 2);
    EXPECT_EQ(st_a.served(), 1);
    EXPECT_TRUE(roles_are(st_a, 0, 0));
}

// Failover and return: the master stops (SIGSTOP), the backup declares the
// link lost after six unanswered heartbeats and takes control; the master
// continues, the backup waits its 20 s, stands by again and hands control
// back, and the master pushes its role.
TEST_F(TwoNodeTest, BackupTakesControlWhenMasterStopsAndHandsBackWhenItReturns) {
    start_pair_without_pull();
    ws_open(st_a);
    ws_open(st_b);
    pid_t n_master = st_a.service_pid();
    ASSERT_GT(n_master, 0);
    int64_t n_stop_us = monotonic_us();
    ASSERT_EQ(::kill(n_master, SIGSTOP), 0);
    int64_t n_ms = ms_until_control_push(st_b, n_stop_us, std::chrono::seconds(10));
    // About 600 ms of unanswered heartbeats and one cycle; the machine may be loaded.
    std::printf("failover: backup in control %lld ms after the master stopped (about 700 ms expected)\n",
                static_cast<long long>(n_ms));
    ASSERT_GE(n_ms, 0);
    EXPECT_LT(n_ms, 5000);
    EXPECT_TRUE(roles_are(st_b, 1, 0));
    EXPECT_EQ(mode(st_b).n_connect, 0);

    ASSERT_EQ(::kill(n_master, SIGCONT), 0);
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 1); }, HAND_BACK_WAIT)) << st_b.str_root;
    ASSERT_TRUE(wait_until([&] { return !mode_pushes(st_a).empty(); }, std::chrono::seconds(5)));
    EXPECT_NE(mode_pushes(st_a).back().find("\"setMode\":0,\"realMode\":0"), std::string::npos);
    EXPECT_TRUE(roles_are(st_a, 0, 0));
    EXPECT_TRUE(wait_until([&] { return text_count(st_b.log(), "recover master mode ...") >= 1; },
                           std::chrono::seconds(10)));
    EXPECT_EQ(st_a.starts(), 1);
    EXPECT_EQ(st_b.starts(), 1);
}

// A pair at rest writes nothing at INFO or above (the trees log at DEBUG;
// counted are the records the board's rules keep): the backup's paused
// loops note their passes at DEBUG only. The backup's turns, standing by
// at its start, in control while the master is stopped and standing by
// again after the hand-back, are written once each at INFO.
TEST_F(TwoNodeTest, PairAtRestWritesNoRecordsAboveDebugAndEachTurnOnce) {
    const char *const STANDING_BY = "standing by: the automation and device loops pause";
    const char *const IN_CONTROL = "in control: the automation and device loops run";
    start_pair_without_pull();
    // The SNMP agent is the last to come up.
    for (const pair_node_stru_t *p_node : {&st_a, &st_b})
        ASSERT_TRUE(wait_until([&] { return text_count(p_node->log(), "Agent is listening") >= 1; },
                               std::chrono::seconds(20)));
    size_t n_from_a = st_a.log().size();
    size_t n_from_b = st_b.log().size();
    int64_t n_from_us = monotonic_us();
    // 20 passes of each of the backup's four paused loops.
    ASSERT_TRUE(wait_until([&] { return text_count(st_b.log().substr(n_from_b), "#### backup mode , stop run...") >= 80; },
                           std::chrono::seconds(60)))
        << st_b.str_root;
    std::vector<std::string> arr_loud_a = log_loud_records(st_a.log().substr(n_from_a));
    std::vector<std::string> arr_loud_b = log_loud_records(st_b.log().substr(n_from_b));
    double f_s = static_cast<double>(monotonic_us() - n_from_us) / 1e6;
    std::printf("[records] at rest over %.1f s: master %zu, backup %zu records at INFO or above (%.0f and %.0f per "
                "30 s; limit 0)\n",
                f_s, arr_loud_a.size(), arr_loud_b.size(), arr_loud_a.size() * 30.0 / f_s,
                arr_loud_b.size() * 30.0 / f_s);
    for (const std::string &str_line : arr_loud_a)
        ADD_FAILURE() << "master wrote at rest: " << str_line;
    for (const std::string &str_line : arr_loud_b)
        ADD_FAILURE() << "backup wrote at rest: " << str_line;
    EXPECT_EQ(log_loud_count(st_b.log(), STANDING_BY), 1);
    EXPECT_EQ(log_loud_count(st_b.log(), IN_CONTROL), 0);

    pid_t n_master = st_a.service_pid();
    ASSERT_GT(n_master, 0);
    ASSERT_EQ(::kill(n_master, SIGSTOP), 0);
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 0); }, std::chrono::seconds(10)));
    ASSERT_EQ(::kill(n_master, SIGCONT), 0);
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 1); }, HAND_BACK_WAIT)) << st_b.str_root;
    // The role bytes are set just before the record is written.
    EXPECT_TRUE(wait_until([&] { return log_loud_count(st_b.log(), STANDING_BY) >= 2; }, std::chrono::seconds(5)));
    std::string str_log_b = st_b.log();
    EXPECT_EQ(log_loud_count(str_log_b, IN_CONTROL), 1);
    EXPECT_EQ(log_loud_count(str_log_b, STANDING_BY), 2);
    std::string str_log_a = st_a.log();
    EXPECT_EQ(text_count(str_log_a, STANDING_BY) + text_count(str_log_a, IN_CONTROL), 0);
    EXPECT_EQ(st_b.starts(), 1);
}

// A standing-by backup whose master has a device bound without "noAck"
// takes the master's monitor data and threshold list every 5 s: over 20
// threshold syncs (each noted at DEBUG) it writes nothing at INFO or above.
TEST_F(TwoNodeTest, BackupTakingTheMastersSyncsWritesNoRecordsAboveDebug) {
    start_pair_without_pull();
    const std::string str_bind = R"([{"devModelid":15729919,"deviceId":"relay","transferInfo":{"type":0,"usr":"",)"
                                 R"("password":"","cascadeId":"1","InterfaceId":770}}])";
    ASSERT_EQ(http(st_a, "POST", "centralctrl/add_topological", str_bind),
              R"({"data":[{"deviceId":"relay","devModelid":15729919}],"code":0,"message":"ok"})");
    // The first sync after the bind has reached the backup.
    ASSERT_TRUE(wait_until([&] { return text_count(st_b.log(), "in_data.size:") >= 1; }, std::chrono::seconds(30)))
        << st_b.str_root;
    size_t n_from_b = st_b.log().size();
    int64_t n_from_us = monotonic_us();
    ASSERT_TRUE(wait_until([&] { return text_count(st_b.log().substr(n_from_b), "in_data.size:") >= 20; },
                           std::chrono::seconds(200)))
        << st_b.str_root;
    std::string str_window = st_b.log().substr(n_from_b);
    std::vector<std::string> arr_loud = log_loud_records(str_window);
    double f_s = static_cast<double>(monotonic_us() - n_from_us) / 1e6;
    std::printf("[records] backup over 20 threshold syncs in %.1f s: %zu records at INFO or above (%.0f per minute; "
                "limit 0)\n",
                f_s, arr_loud.size(), arr_loud.size() * 60.0 / f_s);
    for (size_t n_i = 0; n_i < arr_loud.size() && n_i < 5; ++n_i)
        ADD_FAILURE() << "backup wrote with the syncs: " << arr_loud[n_i];
}

// master_mode_switch on the backup in control raises its count above the
// master's; the master, started again, pulls the backup's configuration,
// restarts, stands by with the backup's count and asks for control, and
// after the hand-back it is in control again.
TEST_F(TwoNodeTest, RaisedCountOnBackupMovesItsConfigurationToMaster) {
    put_file(st_b.path("/userdata/iot/conf/interface/marker.json"), "{\"node\":\"b\"}");
    start_pair_without_pull();
    pid_t n_master = st_a.service_pid();
    ASSERT_EQ(::kill(n_master, SIGSTOP), 0);
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 0); }, std::chrono::seconds(10)));
    EXPECT_EQ(http(st_b, "POST", "centralctrl/master_mode_switch", "{}"), "{\"data\":[],\"code\":0,\"message\":\"ok\"}");
    EXPECT_EQ(mode(st_b).n_self, 1);
    // The master goes down for good; its supervisor starts it again.
    ASSERT_EQ(::kill(n_master, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return st_a.starts() >= 3 && text_count(st_a.log(), "n_flag:1") >= 1; }, START_WAIT))
        << st_a.str_root;
    EXPECT_EQ(read_file(st_a.path("/userdata/iot/conf/interface/marker.json")), "{\"node\":\"b\"}");
    EXPECT_EQ(st_a.kills(), "-9 lcdrun.sh\n-9 Lcd\n");
    EXPECT_EQ(st_b.served(), 1);
    // Standing by until the backup hands back; the pull put both counts
    // back to 0 (the two configurations are one).
    ASSERT_TRUE(wait_until([&] { return roles_are(st_a, 0, 0) && roles_are(st_b, 1, 1); }, HAND_BACK_WAIT))
        << st_a.str_root;
    node_mode_stru_t st_ma = mode(st_a);
    node_mode_stru_t st_mb = mode(st_b);
    EXPECT_EQ(st_ma.n_self, 0);
    EXPECT_EQ(st_mb.n_self, 0);
    EXPECT_EQ(st_mb.n_other, 0);
    EXPECT_EQ(st_b.starts(), 1);
}

// Heartbeats dropped by the packet filter: the backup takes control; the
// filter lifted, it hands control back.
TEST_F(TwoNodeTest, PartitionOfHeartbeatChannelHeals) {
    if (nft_tool().empty())
        GTEST_SKIP() << "nft is not installed";
    start_pair_without_pull();
    ws_open(st_b);
    ASSERT_TRUE(run(in_ns(st_b, {nft_tool(), "add", "table", "inet", "ccpair"})));
    ASSERT_TRUE(run(in_ns(st_b, {nft_tool(), "add", "chain", "inet", "ccpair", "input",
                                 "{ type filter hook input priority 0 ; policy accept ; }"})));
    int64_t n_cut_us = monotonic_us();
    ASSERT_TRUE(run(in_ns(st_b, {nft_tool(), "add", "rule", "inet", "ccpair", "input", "udp", "dport", "18105", "drop"})));
    ASSERT_GE(ms_until_control_push(st_b, n_cut_us, std::chrono::seconds(10)), 0) << st_b.str_root;
    EXPECT_TRUE(roles_are(st_b, 1, 0));
    // The master keeps its role while it cannot reach the backup.
    EXPECT_TRUE(wait_until([&] { return mode(st_a).n_connect == 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(roles_are(st_a, 0, 0));

    ASSERT_TRUE(run(in_ns(st_b, {nft_tool(), "delete", "table", "inet", "ccpair"})));
    ASSERT_TRUE(wait_until([&] { return mode(st_a).n_connect == 1 && mode(st_b).n_connect == 1; },
                           std::chrono::seconds(5)));
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 1); }, HAND_BACK_WAIT)) << st_b.str_root;
    EXPECT_TRUE(roles_are(st_a, 0, 0));
    EXPECT_EQ(st_a.starts(), 1);
    EXPECT_EQ(st_b.starts(), 1);
}

// Sensor values written on the master travel to the backup (the write is
// mirrored on the sync channel); a value of a type without a value member
// is taken and the values after it are merged too.
TEST_F(TwoNodeTest, SensorValuesWrittenOnMasterAreMergedOnBackup) {
    start_pair_without_pull();
    std::string str_values =
        R"([{"deviceId":"s-1","cmd_id":1,"cmd_type":2,"conditional_type":12},)"
        R"({"deviceId":"s-2","cmd_id":3,"cmd_type":4,"conditional_type":8,"conditional_data":21},)"
        R"({"deviceId":"s-3","cmd_id":5,"cmd_type":6,"conditional_type":9,"conditional_data":"warm"}])";
    http(st_a, "POST", "centralctrl/sync_order_threshold_data", str_values);
    ASSERT_TRUE(wait_until([&] { return text_count(st_b.log(), "vi_id:s-3 cmd_type:6 cmd_id:5") >= 1; },
                           std::chrono::seconds(5)))
        << st_b.str_root;
    EXPECT_EQ(text_count(st_b.log(), "vi_id:s-1 cmd_type:2 cmd_id:1"), 1);
    EXPECT_EQ(text_count(st_b.log(), "vi_id:s-2 cmd_type:4 cmd_id:3"), 1);
    // A write on the acting backup stays refused; the log-in passes.
    EXPECT_EQ(http(st_b, "POST", "centralctrl/sync_order_threshold_data", str_values), "");
    std::string str_login = http(st_b, "POST", "system/auth/login",
                                 std::string(R"({"username":")") + PAIR_USER + R"(","password":")" + PAIR_PASSWORD +
                                     "\"}");
    EXPECT_NE(str_login.find(PAIR_TOKEN), std::string::npos) << str_login;
}

// ---- hand-back races, writes in control, writes while the link is down ---------------

// The hand-back decides again whenever the link changes during it. The
// master stops again while the backup waits: the backup stays in control
// and its wait gives way; the master back, a new wait hands control back.
// Then the link is lost and back just after the backup stood by: the
// backup takes control and a new wait hands control back once more.
// Sampled every 100 ms, the pair never has none or two nodes in control
// for longer than the limits.
TEST_F(TwoNodeTest, HandBackRacesEndWithExactlyOneNodeInControl) {
    if (nft_tool().empty())
        GTEST_SKIP() << "nft is not installed";
    start_pair_without_pull();
    sampling_start();
    pid_t n_master = st_a.service_pid();
    ASSERT_GT(n_master, 0);
    ASSERT_TRUE(service_signal(st_a, n_master, SIGSTOP));
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 0); }, std::chrono::seconds(10)));
    ASSERT_TRUE(service_signal(st_a, n_master, SIGCONT));
    ASSERT_TRUE(wait_until([&] { return mode(st_b).n_connect == 1; }, std::chrono::seconds(10)));
    // The backup waits to hand back; the master stops again.
    ASSERT_TRUE(service_signal(st_a, n_master, SIGSTOP));
    ASSERT_TRUE(wait_until(
        [&] { return text_count(st_b.log(), "the link changed during the hand-back wait") >= 1; },
        std::chrono::seconds(10)))
        << st_b.str_root;
    EXPECT_TRUE(roles_are(st_b, 1, 0));
    int64_t n_back_us = monotonic_us();
    ASSERT_TRUE(service_signal(st_a, n_master, SIGCONT));
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 1); }, HAND_BACK_WAIT)) << st_b.str_root;
    std::printf("hand-back: backup standing by %lld ms after the master continued\n",
                static_cast<long long>((monotonic_us() - n_back_us) / 1000));
    ASSERT_TRUE(wait_until([&] { return roles_are(st_a, 0, 0); }, std::chrono::seconds(5)));

    // Link lost and back right after the stand-by.
    ASSERT_TRUE(heartbeat_cut(st_b, true));
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 0); }, std::chrono::seconds(10))) << st_b.str_root;
    ASSERT_TRUE(heartbeat_cut(st_b, false));
    ASSERT_TRUE(wait_until([&] { return mode(st_a).n_connect == 1 && mode(st_b).n_connect == 1; },
                           std::chrono::seconds(10)));
    n_back_us = monotonic_us();
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 1) && roles_are(st_a, 0, 0); }, HAND_BACK_WAIT))
        << st_b.str_root;
    std::printf("hand-back after a link cut: backup standing by %lld ms after the link was back\n",
                static_cast<long long>((monotonic_us() - n_back_us) / 1000));
    sampling_check("hand-back races");
    EXPECT_EQ(mode(st_a).n_self, 0);
    EXPECT_EQ(mode(st_b).n_self, 0);
    EXPECT_EQ(st_a.starts(), 1);
    EXPECT_EQ(st_b.starts(), 1);
}

// A write the backup took while in control reaches the master: the
// backup's count goes up, the master (killed and started again by its
// supervisor) takes the backup's configuration over, and after the
// hand-back the master serves the write; both counts end at 0.
TEST_F(TwoNodeTest, WriteOnBackupInControlIsServedByTheReturningMaster) {
    start_pair_without_pull();
    ws_open(st_b);
    sampling_start();
    pid_t n_master = st_a.service_pid();
    ASSERT_GT(n_master, 0);
    int64_t n_stop_us = monotonic_us();
    ASSERT_TRUE(service_signal(st_a, n_master, SIGSTOP));
    int64_t n_control_ms = ms_until_control_push(st_b, n_stop_us, std::chrono::seconds(10));
    ASSERT_GE(n_control_ms, 0);
    ASSERT_TRUE(wait_until([&] { return ir_write(st_b, "700"); }, std::chrono::seconds(10)));
    int64_t n_write_ms = (monotonic_us() - n_stop_us) / 1000;
    std::printf("take-over: backup in control %lld ms after the master stopped, first write accepted at %lld ms\n",
                static_cast<long long>(n_control_ms), static_cast<long long>(n_write_ms));
    EXPECT_EQ(mode(st_b).n_self, 1);
    // A second write needs no second step.
    EXPECT_TRUE(ir_write(st_b, "701"));
    EXPECT_EQ(mode(st_b).n_self, 1);

    int64_t n_back_us = monotonic_us();
    ASSERT_TRUE(service_signal(st_a, n_master, SIGKILL));
    ASSERT_TRUE(wait_until([&] { return st_a.starts() >= 3 && text_count(st_a.log(), "n_flag:1") >= 1; }, START_WAIT))
        << st_a.str_root;
    ASSERT_TRUE(wait_until([&] { return roles_are(st_a, 0, 0) && roles_are(st_b, 1, 1); }, HAND_BACK_WAIT))
        << st_a.str_root;
    std::printf("hand-back: master in control and backup standing by %lld ms after the master was started again\n",
                static_cast<long long>((monotonic_us() - n_back_us) / 1000));
    EXPECT_TRUE(ir_has(st_a, "700"));
    EXPECT_TRUE(ir_has(st_a, "701"));
    EXPECT_TRUE(ir_has(st_b, "700"));
    EXPECT_EQ(st_b.served(), 1);
    EXPECT_EQ(st_b.starts(), 1);
    EXPECT_EQ(mode(st_a).n_self, 0);
    EXPECT_EQ(mode(st_b).n_self, 0);
    sampling_check("write on the backup in control");
}

// Writes on the master during a minute of a link flapping every 3 s: each
// one acknowledged is on the backup once the pair has settled, the master
// in control and the backup standing by.
TEST_F(TwoNodeTest, WritesOnMasterDuringFlappingAreAllOnTheBackupAfterItSettles) {
    if (nft_tool().empty())
        GTEST_SKIP() << "nft is not installed";
    start_pair_without_pull();
    sampling_start();
    std::vector<std::string> arr_acked;
    int32_t n_tried = 0;
    bool b_cut = false;
    int64_t n_now = monotonic_us();
    const int64_t n_end = n_now + 60 * 1000000LL;
    int64_t n_flip = n_now + 3 * 1000000LL;
    while ((n_now = monotonic_us()) < n_end) {
        if (n_now >= n_flip) {
            b_cut = !b_cut;
            ASSERT_TRUE(heartbeat_cut(st_b, b_cut));
            n_flip += 3 * 1000000LL;
        }
        std::string str_key = std::to_string(100 + n_tried++);
        if (ir_write(st_a, str_key))
            arr_acked.push_back(str_key);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the pace of the writes
    }
    if (b_cut) {
        ASSERT_TRUE(heartbeat_cut(st_b, false));
    }
    int64_t n_settle_us = monotonic_us();
    // The backup's file can hold the writes while the process that served
    // before the take-over is still ending; what counts is what the running
    // service serves.
    auto all_served = [&] {
        for (const std::string &str_key : arr_acked) {
            if (!ir_has(st_b, str_key))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(wait_until(
        [&] {
            return roles_are(st_a, 0, 0) && roles_are(st_b, 1, 1) && mode(st_a).n_connect == 1 &&
                   mode(st_b).n_connect == 1 && all_served();
        },
        std::chrono::seconds(150)))
        << st_b.str_root;
    std::printf("flapping: %zu of %d writes acknowledged, backup started %d times, settled %lld ms after the "
                "flapping ended\n",
                arr_acked.size(), n_tried, st_b.starts(), static_cast<long long>((monotonic_us() - n_settle_us) / 1000));
    EXPECT_GE(arr_acked.size(), 50u);
    EXPECT_EQ(st_a.starts(), 1);
    sampling_check("flapping");
}

// ---- what raises the take-over count, short link cuts ----------------------------

// On the backup in control, a request that no route serves and a write its
// route refuses (a negative "code") leave the take-over count; an accepted
// write raises it.
TEST_F(TwoNodeTest, OnlyAcceptedWritesRaiseTheCountOfTheBackupInControl) {
    start_pair_without_pull();
    pid_t n_master = st_a.service_pid();
    ASSERT_GT(n_master, 0);
    ASSERT_TRUE(service_signal(st_a, n_master, SIGSTOP));
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 0); }, std::chrono::seconds(10))) << st_b.str_root;
    ASSERT_EQ(mode(st_b).n_self, 0);
    struct row_t {
        const char *p_method;
        const char *p_path;
        const char *p_body;
        const char *p_answer_has;  // shows the route's answer, or that none ran
    } rows[] = {
        {"POST", "acc/no-such-route", "{}", R"({"code":-3})"},
        {"PUT", "centralctrl/no-such-route", "{}", R"({"code":-3})"},
        {"DELETE", "interface/no-such-route", "{}", R"({"code":-3})"},
        {"POST", "centralctrl/trigger-create", "[]", R"("code":-)"},
        {"POST", "centralctrl/timeline_ctl", "{}", R"("code":-3)"},
    };
    for (const row_t &row : rows) {
        std::string str_answer = http(st_b, row.p_method, row.p_path, row.p_body);
        EXPECT_NE(str_answer.find(row.p_answer_has), std::string::npos) << row.p_path << ": " << str_answer;
        EXPECT_EQ(mode(st_b).n_self, 0) << row.p_method << " " << row.p_path;
    }
    EXPECT_TRUE(ir_write(st_b, "800"));
    EXPECT_EQ(mode(st_b).n_self, 1);
}

// An unbind, which waits on the runners, is still mirrored: one on the
// master reaches the backup, one sent to the backup standing by is refused
// there (HTTP 500, empty body) and the device stays bound on both.
TEST_F(TwoNodeTest, AnUnbindOnTheMasterReachesTheBackupAndTheBackupRefusesItsOwn) {
    start_pair_without_pull();
    const std::string str_bind = R"([{"devModelid":15729919,"deviceId":"relay","transferInfo":{"type":0,"usr":"",)"
                                 R"("password":"","cascadeId":"1","InterfaceId":770,"noAck":1}}])";
    ASSERT_EQ(http(st_a, "POST", "centralctrl/add_topological", str_bind),
              R"({"data":[{"deviceId":"relay","devModelid":15729919}],"code":0,"message":"ok"})");
    auto bound = [&](const pair_node_stru_t &st_node) {
        return http(st_node, "GET", "centralctrl/topological_list").find(R"("deviceId":"relay")") != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return bound(st_b); }, std::chrono::seconds(10)));

    const std::string str_unbind = R"([{"deviceId":"relay"}])";
    EXPECT_EQ(http(st_b, "DELETE", "centralctrl/del_topological", str_unbind), "");
    EXPECT_TRUE(bound(st_b));
    EXPECT_TRUE(bound(st_a));
    EXPECT_EQ(http(st_a, "DELETE", "centralctrl/del_topological", str_unbind), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_FALSE(bound(st_a));
    EXPECT_TRUE(wait_until([&] { return !bound(st_b); }, std::chrono::seconds(10)));
}

// On the pair, an unbind, a bind right after it, a network send whose HTTP
// item takes half a second and a write right after that are each on the
// backup, in its files, once the master has answered them: the backup
// answers each mirror in time, so no write counts as missing there, the
// master's take-over count stays at 0 and the backup neither pulls the
// configuration nor restarts.
TEST_F(TwoNodeTest, UnbindsAndSlowSendsAreOnTheBackupWithoutAPullOrARestart) {
    start_pair_without_pull();
    const std::string str_file = "/userdata/iot/conf/device/order_device_list.json";
    auto bind = [&](const std::string &str_id, int32_t n_host) {
        return http(st_a, "POST", "centralctrl/add_topological",
                    R"([{"devModelid":15729919,"deviceId":")" + str_id +
                        R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"0","ip":"10.0.3.)" +
                        std::to_string(n_host) + R"(","port":4001}}])");
    };
    auto bound_answer = [](const std::string &str_id) {
        return R"({"data":[{"deviceId":")" + str_id + R"(","devModelid":15729919}],"code":0,"message":"ok"})";
    };
    auto in_file = [&](const pair_node_stru_t &st_node, const std::string &str_id) {
        return read_file(st_node.path(str_file)).find("\"" + str_id + "\"") != std::string::npos;
    };
    const std::string str_unbound = R"({"data":[],"code":0,"message":"ok"})";
    ASSERT_EQ(bind("one", 1), bound_answer("one"));
    ASSERT_EQ(bind("two", 2), bound_answer("two"));
    ASSERT_TRUE(wait_until([&] { return in_file(st_b, "one") && in_file(st_b, "two"); }, std::chrono::seconds(10)));

    // Each answer of the master finds the change in the backup's file.
    EXPECT_EQ(http(st_a, "DELETE", "centralctrl/del_topological", R"([{"deviceId":"one"}])"), str_unbound);
    EXPECT_FALSE(in_file(st_b, "one")) << read_file(st_b.path(str_file));
    EXPECT_EQ(bind("three", 3), bound_answer("three"));
    EXPECT_TRUE(in_file(st_b, "three")) << read_file(st_b.path(str_file));

    // The HTTP item asks the master's front end for a page that takes half
    // a second ("curl -m 5 http://front/slow").
    std::string str_send = http(st_a, "PUT", "centralctrl/net-send",
                                R"([{"dataType":0,"ip":")" + st_a.str_ip +
                                    R"(","port":"8080","netType":3,"waitType":"0","seqId":"slow",)"
                                    R"("dataString":"Y3VybCAtbSA1IGh0dHA6Ly9mcm9udC9zbG93"}])");
    EXPECT_EQ(str_send, R"({"data":[{"code":0,"seqId":"slow"}],"code":0,"message":"ok"})");
    EXPECT_TRUE(ir_write(st_a, "801"));
    EXPECT_TRUE(ir_has(st_b, "801"));
    EXPECT_EQ(http(st_a, "DELETE", "centralctrl/del_topological", R"([{"deviceId":"two"}])"), str_unbound);
    EXPECT_FALSE(in_file(st_b, "two")) << read_file(st_b.path(str_file));
    // The backup ran the send too, after its answer.
    EXPECT_TRUE(wait_until([&] { return text_count(read_file(st_a.path("/tmp/front.log")), "GET /slow 200") == 2; },
                           std::chrono::seconds(10)));

    node_mode_stru_t st_master = mode(st_a);
    EXPECT_EQ(st_master.n_self, 0);
    EXPECT_EQ(text_count(st_a.log(), "write not on the peer"), 0);
    EXPECT_EQ(text_count(st_a.log(), "backup_sync_send error"), 0);
    EXPECT_EQ(text_count(st_b.log(), "configuration taken over"), 0);
    EXPECT_EQ(st_b.starts(), 1);
    std::printf("backup starts: %d, master's take-over count: %lld, writes counted missing: %d\n", st_b.starts(),
                static_cast<long long>(st_master.n_self), text_count(st_a.log(), "write not on the peer"));
}

// The master killed and started again while no count was raised: until
// the backup hands control back (its 20 s wait), the backup stays in
// control and mirrors its writes to the master. A camera bound on the
// backup, unbound after the master has stored the bind, and an infrared
// write right after: the master applies and answers each mirror within the
// backup's wait, so none counts as missing there, nothing is pulled and
// neither node restarts; the hand-back ends with the master in control.
TEST_F(TwoNodeTest, UnbindMirroredToTheReturningMasterIsOnItWithoutAPullOrARestart) {
    start_pair_without_pull();
    const std::string str_file = "/userdata/iot/conf/device/order_device_list.json";
    auto in_file = [&](const pair_node_stru_t &st_node) {
        return read_file(st_node.path(str_file)).find("\"cam\"") != std::string::npos;
    };
    pid_t n_master = st_a.service_pid();
    ASSERT_GT(n_master, 0);
    ASSERT_TRUE(service_signal(st_a, n_master, SIGKILL));
    ASSERT_TRUE(wait_until([&] { return roles_are(st_b, 1, 0); }, std::chrono::seconds(10))) << st_b.str_root;
    // Started again by its supervisor; the window: the backup, still in
    // control, sees the link up again (its hand-back wait has begun).
    ASSERT_TRUE(wait_until([&] { return st_a.starts() >= 2 && text_count(st_a.log(), "start-up done") >= 2; },
                           START_WAIT))
        << st_a.str_root;
    ASSERT_TRUE(wait_until(
        [&] {
            node_mode_stru_t st_mb = mode(st_b);
            return st_mb.n_connect == 1 && st_mb.n_real == 0 && mode(st_a).n_connect == 1;
        },
        std::chrono::seconds(10)))
        << st_b.str_root;
    size_t n_from_b = st_b.log().size();

    ASSERT_EQ(http(st_b, "POST", "centralctrl/add_topological",
                   R"([{"devModelid":15729925,"deviceId":"cam","transferInfo":{"type":3,"usr":"","password":"",)"
                   R"("cascadeId":"0","ip":"10.0.3.9","port":4001}}])"),
              R"({"data":[{"deviceId":"cam","devModelid":15729925}],"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_until([&] { return in_file(st_a); }, std::chrono::seconds(5))) << st_a.str_root;
    int64_t n_unbind_us = monotonic_us();
    EXPECT_EQ(http(st_b, "DELETE", "centralctrl/del_topological", R"([{"deviceId":"cam"}])"),
              R"({"data":[],"code":0,"message":"ok"})");
    int64_t n_unbind_ms = (monotonic_us() - n_unbind_us) / 1000;
    EXPECT_FALSE(in_file(st_a)) << read_file(st_a.path(str_file));
    EXPECT_TRUE(ir_write(st_b, "810"));
    EXPECT_TRUE(ir_has(st_a, "810"));
    // Both mirrors were taken while the backup was in control.
    std::string str_window = st_b.log().substr(n_from_b);
    EXPECT_EQ(text_count(str_window, "role set: "), 0) << str_window;

    ASSERT_TRUE(wait_until([&] { return roles_are(st_a, 0, 0) && roles_are(st_b, 1, 1); }, HAND_BACK_WAIT))
        << st_a.str_root << " " << st_b.str_root;
    int32_t n_missing = text_count(st_b.log(), "write not on the peer");
    int32_t n_errors = text_count(st_b.log(), "backup_sync_send error");
    int32_t n_pulls = text_count(st_a.log(), "configuration taken over");
    std::printf("mirrors to the returning master: unbind answered in %lld ms, writes counted missing %d, send "
                "errors %d, pulls %d, master starts %d (2 expected: before and after the kill), backup's count "
                "%lld\n",
                static_cast<long long>(n_unbind_ms), n_missing, n_errors, n_pulls, st_a.starts(),
                static_cast<long long>(mode(st_b).n_self));
    EXPECT_EQ(n_missing, 0);
    EXPECT_EQ(n_errors, 0);
    EXPECT_EQ(n_pulls, 0);
    EXPECT_EQ(st_a.starts(), 2);
    EXPECT_EQ(st_b.starts(), 1);
    EXPECT_EQ(mode(st_b).n_self, 0);
    EXPECT_EQ(text_count(st_a.log(), "the backup in control mirrors its writes here"), 1);
    EXPECT_TRUE(ir_has(st_a, "810"));
    EXPECT_FALSE(in_file(st_a));
}

class TwoNodeCutTest : public TwoNodeTest {
  protected:
    // Takes the node's port down or up. Its own sends then fail at once, so
    // it sees the cut at once; the peer's go out unanswered, and the peer
    // sees a cut only after its loss detection (about 600 ms).
    bool port_up(const pair_node_stru_t &st_node, bool b_up) {
        return run(in_ns(st_node, {ip_tool(), "link", "set", "eth0", b_up ? "up" : "down"}));
    }

    // The pair as it stands after settling: the master in control, the
    // backup standing by, the link up on both.
    bool settled() {
        node_mode_stru_t st_ma = mode(st_a, "2");
        node_mode_stru_t st_mb = mode(st_b, "2");
        return st_ma.b_ok && st_mb.b_ok && st_ma.n_real == 0 && st_ma.n_set == 0 && st_mb.n_real == 1 &&
               st_mb.n_connect == 1 && st_ma.n_connect == 1;
    }

    struct cut_stru_t {
        int64_t n_cut_ms = 0;     // how long the port was down
        int64_t n_settle_ms = -1;  // from the port's return until settled with the writes served
        bool b_backup_write = false;
        bool b_master_write = false;
    };

    // Takes the backup's port down for n_cut_ms. With a backup key, the
    // backup is written to until it has acknowledged (it must take control
    // first): the port stays down until then. With a master key, the master
    // is written to once meanwhile. Then waits until the pair has settled
    // and serves, on the master in control, the write that must win: the
    // master's when both were written, else the backup's.
    cut_stru_t cut(int64_t n_cut_ms, const std::string &str_backup_key, const std::string &str_master_key = "") {
        cut_stru_t st_cut;
        int64_t n_down_us = monotonic_us();
        EXPECT_TRUE(port_up(st_b, false));
        std::thread th_master;
        if (!str_master_key.empty())
            th_master = std::thread([&] { st_cut.b_master_write = ir_write(st_a, str_master_key); });
        if (!str_backup_key.empty()) {
            const int64_t n_give_up = n_down_us + 10 * 1000000LL;
            while (!st_cut.b_backup_write && monotonic_us() < n_give_up)
                st_cut.b_backup_write = ir_write(st_b, str_backup_key);
        }
        int64_t n_left_us = n_down_us + n_cut_ms * 1000 - monotonic_us();
        if (n_left_us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(n_left_us));
        if (th_master.joinable())
            th_master.join();
        EXPECT_TRUE(port_up(st_b, true));
        int64_t n_up_us = monotonic_us();
        st_cut.n_cut_ms = (n_up_us - n_down_us) / 1000;
        const std::string &str_winner = st_cut.b_master_write ? str_master_key : str_backup_key;
        bool b_wanted = !str_winner.empty() && (st_cut.b_master_write || st_cut.b_backup_write);
        if (wait_until([&] { return settled() && (!b_wanted || ir_has(st_a, str_winner)); },
                       std::chrono::seconds(90)))
            st_cut.n_settle_ms = (monotonic_us() - n_up_us) / 1000;
        return st_cut;
    }

    void cut_report(const char *p_what, const cut_stru_t &st_cut) {
        std::printf("%s: port down %lld ms, backup write %s, master write %s; settled %lld ms after the port was up "
                    "(goal: one node in control within 30000 ms)\n",
                    p_what, static_cast<long long>(st_cut.n_cut_ms), st_cut.b_backup_write ? "acknowledged" : "none",
                    st_cut.b_master_write ? "acknowledged" : "none", static_cast<long long>(st_cut.n_settle_ms));
    }
};

// Cuts of the backup's port shorter and longer than the master's loss
// detection, without writes: the backup, which sees each cut at once, takes
// control and hands it back; the pair settles with the master in control.
TEST_F(TwoNodeCutTest, ShortCutsWithoutWritesSettleWithTheMasterInControl) {
    start_pair_without_pull();
    sampling_start();
    for (int64_t n_ms : {100, 200, 500, 2000, 5000}) {
        cut_stru_t st_cut = cut(n_ms, "");
        std::string str_what = "cut of " + std::to_string(n_ms) + " ms without writes";
        cut_report(str_what.c_str(), st_cut);
        EXPECT_GE(st_cut.n_settle_ms, 0) << str_what << " " << st_a.str_root << " " << st_b.str_root;
    }
    sampling_check("short cuts without writes");
    EXPECT_EQ(st_a.starts(), 1);
    EXPECT_EQ(st_b.starts(), 1);
}

// The same cuts, each with a write acknowledged by the backup in control:
// the master, whether or not it saw the cut, finds the backup's count above
// its own once the link is up, takes the backup's configuration and, after
// the hand-back, serves every acknowledged write.
TEST_F(TwoNodeCutTest, ShortCutsWithABackupWriteEndWithTheWriteOnTheMasterInControl) {
    start_pair_without_pull();
    sampling_start();
    std::vector<std::string> arr_acked;
    int32_t n_key = 900;
    for (int64_t n_ms : {100, 200, 500, 2000, 5000}) {
        std::string str_key = std::to_string(n_key++);
        cut_stru_t st_cut = cut(n_ms, str_key);
        std::string str_what = "cut of " + std::to_string(n_ms) + " ms with a backup write";
        cut_report(str_what.c_str(), st_cut);
        ASSERT_TRUE(st_cut.b_backup_write) << str_what << " " << st_b.str_root;
        arr_acked.push_back(str_key);
        EXPECT_GE(st_cut.n_settle_ms, 0) << str_what << " " << st_a.str_root << " " << st_b.str_root;
        for (const std::string &str_acked : arr_acked)
            EXPECT_TRUE(ir_has(st_a, str_acked)) << str_what << ": write " << str_acked;
    }
    sampling_check("short cuts with a backup write");
}

// Writes on both sides of a cut the master does not see: the master's
// configuration wins, the backup takes it and logs the write it drops.
TEST_F(TwoNodeCutTest, WritesOnBothSidesOfACutLeaveTheMastersConfiguration) {
    start_pair_without_pull();
    cut_stru_t st_cut = cut(500, "950", "951");
    cut_report("cut of 500 ms with writes on both sides", st_cut);
    ASSERT_TRUE(st_cut.b_backup_write && st_cut.b_master_write);
    EXPECT_GE(st_cut.n_settle_ms, 0) << st_a.str_root << " " << st_b.str_root;
    ASSERT_TRUE(wait_until([&] { return settled() && ir_has(st_b, "951"); }, std::chrono::seconds(60)))
        << st_b.str_root;
    EXPECT_FALSE(ir_has(st_a, "950"));
    EXPECT_FALSE(ir_has(st_b, "950"));
    EXPECT_EQ(text_count(st_b.log(), "taking the peer's configuration: 1 writes taken here without the peer are dropped"),
              1);
    EXPECT_EQ(st_a.starts(), 1);
}
