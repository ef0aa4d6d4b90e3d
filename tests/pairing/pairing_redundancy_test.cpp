// Redundancy in this process against a fake peer: the heartbeat task's
// cycle on the wire (counts, misses, loss), the heartbeat and count routes,
// the live-data messages the master sends and the merges the backup makes,
// the packing side of a configuration take-over and the download's
// failures against the stand-in front end in the peer's namespace.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "backup_link.h"
#include "board_paths.h"
#include "device.h"
#include "device_backup_sync.h"
#include "httpevent.h"
#include "order.h"
#include "pairing_fixture.h"
#include "public.h"
#include "rule_value_store.h"
#include "test_board.h"
#include "thread_pool.h"

#ifndef PAIR_TOOLS_DIR
#error "PAIR_TOOLS_DIR must name the pair-node tools"
#endif

namespace fs = std::filesystem;

namespace {

constexpr uint32_t CODE_HEARTBEAT = 0x000FFF05;
constexpr uint32_t CODE_CLOCK_SYNC = 0x000FFF04;
constexpr uint32_t CODE_THRESHOLD = 0x000FFF08;
constexpr uint32_t CODE_MODE_PUSH = 0x000FF001;

std::string post(const std::string &str_uri, const std::string &str_body, int32_t *p_ret = nullptr) {
    std::string str_answer;
    int32_t n_ret = post_event(str_uri, str_body, &str_answer);
    if (p_ret != nullptr)
        *p_ret = n_ret;
    return str_answer;
}

device_mode_stru_t &mode_data() {
    return Device::get_instance().st_mode_data;
}

std::vector<conditional_variable_stru_t> values() {
    std::vector<conditional_variable_stru_t> arr_out;
    conditional_variable_list_locked([&](std::list<conditional_variable_stru_t> &lst) {
        arr_out.assign(lst.begin(), lst.end());
    });
    return arr_out;
}

void values_set(const std::vector<conditional_variable_stru_t> &arr_in) {
    conditional_variable_list_locked([&](std::list<conditional_variable_stru_t> &lst) {
        lst.assign(arr_in.begin(), arr_in.end());
    });
}

conditional_variable_stru_t value(const std::string &str_id, uint32_t n_type, uint32_t n_id, conditional_type_e e_type,
                                  int32_t n_int = 0, float f_value = 0, const std::string &str_text = "") {
    conditional_variable_stru_t st;
    st.str_vi_device_id = str_id;
    st.n_cmd_type = n_type;
    st.n_cmd_id = n_id;
    st.st_data.e_type = e_type;
    st.st_data.n_date = n_int;
    st.st_data.f_data = f_value;
    st.st_data.str_data = str_text;
    return st;
}

// One value as "id/type/id:kind=value" for comparing lists.
std::string value_text(const conditional_variable_stru_t &st) {
    std::ostringstream out;
    out << st.str_vi_device_id << "/" << st.n_cmd_type << "/" << st.n_cmd_id << ":" << st.st_data.e_type << "="
        << st.st_data.n_date << "," << st.st_data.f_data << "," << st.st_data.str_data;
    return out.str();
}

std::vector<std::string> value_texts() {
    std::vector<std::string> arr_out;
    for (const conditional_variable_stru_t &st : values())
        arr_out.push_back(value_text(st));
    return arr_out;
}

// The one request of a frame the fake peer received.
sim::request_t request_of(const std::string &str_frame) {
    sim::frame_t st_frame;
    if (!sim::parse(str_frame, &st_frame) || st_frame.arr_requests.size() != 1)
        return {};
    return st_frame.arr_requests[0];
}

// A monitored device of the order engine, in the bound and the monitored
// list as the engine keeps it (the two copies share the state; the monitor
// data, when the text is given, is the monitored copy's).
void monitored_device(const std::string &str_id, device_state_type_e e_state, const char *p_data) {
    device_bind_data_stru_t st_bind;
    st_bind.str_vi_device_id = str_id;
    st_bind.n_device_id = static_cast<int32_t>(device_monitor_list.size()) + 1;
    st_bind.p_device_state = order_device_state_cell_new(e_state);
    order_bind_list_append(st_bind);
    st_bind.p_monitor_data = p_data != nullptr ? mio_json_parse(p_data) : nullptr;
    order_monitor_list_append(st_bind);
}

// The monitored record with that id: its data as text ("" none) and state.
std::string monitored_text(const std::list<device_bind_data_stru_t> &lst, const std::string &str_id) {
    for (const device_bind_data_stru_t &st_bind : lst) {
        if (st_bind.str_vi_device_id != str_id)
            continue;
        char *p_text = st_bind.p_monitor_data != nullptr ? mio_json_printunformatted(st_bind.p_monitor_data) : nullptr;
        std::string str_out = (p_text != nullptr ? std::string(p_text) : std::string()) + " state " +
                              std::to_string(st_bind.p_device_state ? st_bind.p_device_state->load() : -1);
        free(p_text);
        return str_out;
    }
    return "none";
}

}  // namespace

// ---- routes of the heartbeat and the counts ----------------------------------------

class RedundancyRoutes : public NodeTest {};

TEST_F(RedundancyRoutes, HeartbeatAnswersTheOwnCountAndTakesThePeers) {
    struct {
        const char *p_body;
        const char *p_answer;
        int32_t n_ret;
        uint64_t n_other;
    } arr_cases[] = {
        {"{\"modeCount\":7}", "{\"modeCount\":2}", 0, 7},
        {"{\"modeCount\":0}", "{\"modeCount\":2}", 0, 0},
        {"not json", "{}", -5, 9},
        {"{\"count\":1}", "{}", -5, 9},
        {"{\"modeCount\":\"3\"}", "{}", -5, 9},
        {"", "{}", -5, 9},
    };
    for (const auto &st_case : arr_cases) {
        mode_data().n_self_count = 2;
        mode_data().n_other_count = 9;
        int32_t n_ret = 0;
        EXPECT_EQ(node_route(&Device::device_mode_sync_heartbeat_process, st_case.p_body, &n_ret), st_case.p_answer)
            << st_case.p_body;
        EXPECT_EQ(n_ret, st_case.n_ret) << st_case.p_body;
        EXPECT_EQ(mode_data().n_other_count, st_case.n_other) << st_case.p_body;
    }
}

TEST_F(RedundancyRoutes, MasterModeSwitchRaisesTheOwnCountAboveBoth) {
    struct {
        uint64_t n_self, n_other, n_after;
    } arr_cases[] = {{3, 5, 6}, {5, 3, 6}, {0, 0, 1}, {4, 4, 5}};
    for (const auto &st_case : arr_cases) {
        mode_data().n_self_count = st_case.n_self;
        mode_data().n_other_count = st_case.n_other;
        EXPECT_EQ(post("/olvan/v1/centralctrl/master_mode_switch", "ignored"), "{\"data\":[],\"code\":0,\"message\":\"ok\"}");
        EXPECT_EQ(mode_data().n_self_count, st_case.n_after);
        EXPECT_EQ(mode_data().n_other_count, st_case.n_other);
    }
}

TEST_F(RedundancyRoutes, RecoverOnTheConfiguredMasterPutsItInControlAndPushes) {
    {
        std::lock_guard<std::mutex> guard(Device::get_instance().st_ethinfo_lock);
        Device::get_instance().st_ethinfo.assign(1, net_info_stru_t{});
        Device::get_instance().st_ethinfo[0].ip = NODE_IP;
    }
    mode_data().str_master_ip = NODE_IP;
    mode_data().str_backup_ip = PEER_IP;
    mode_data().n_mode_flag = 1;
    mode_data().n_device_mode = 1;  // master standing by after a take-over
    mode_data().n_current_real_mode = 1;
    int32_t n_ret = -1;
    EXPECT_EQ(node_route(&Device::device_master_mode_recover, "", &n_ret), "");
    EXPECT_EQ(n_ret, 0);
    EXPECT_EQ(mode_data().n_device_mode, 0);
    EXPECT_EQ(mode_data().n_current_real_mode, 0);
    std::vector<std::string> arr_pushes = node_pushes_of(CODE_MODE_PUSH);
    ASSERT_EQ(arr_pushes.size(), 1u);
    EXPECT_NE(arr_pushes[0].find("\"setMode\":0,\"realMode\":0"), std::string::npos) << arr_pushes[0];
    EXPECT_EQ(mode_data().n_wait_timeline_flag, 0);
}

// A write a node in control ran without its peer getting it raises the
// node's count above the peer's (the master's step the larger one); a write
// the peer got, a node standing by or one already ahead changes nothing.
// While the peer takes this node's configuration over, a mirrored write
// counts as one it lacks, and the packing puts the own count back to 0.
TEST_F(RedundancyRoutes, WritesThePeerLacksRaiseTheCountOnce) {
    struct {
        uint8_t n_set, n_real;
        bool b_peer_has;
        uint64_t n_self, n_other, n_after;
    } arr_cases[] = {
        {0, 0, false, 0, 0, 2}, {0, 0, false, 1, 3, 5}, {0, 0, false, 4, 3, 4}, {0, 0, true, 0, 0, 0},
        {1, 0, false, 0, 0, 1}, {1, 0, false, 2, 2, 3}, {1, 0, false, 3, 2, 3}, {1, 0, true, 2, 2, 2},
        {1, 1, false, 0, 0, 0},
    };
    mode_data().n_mode_flag = 1;
    for (const auto &st_case : arr_cases) {
        mode_data().n_device_mode = st_case.n_set;
        mode_data().n_current_real_mode = st_case.n_real;
        mode_data().n_self_count = st_case.n_self;
        mode_data().n_other_count = st_case.n_other;
        Device::pairing_write_done(st_case.b_peer_has);
        EXPECT_EQ(mode_data().n_self_count, st_case.n_after)
            << int(st_case.n_set) << int(st_case.n_real) << st_case.b_peer_has << st_case.n_self << st_case.n_other;
    }
    mode_data().n_mode_flag = 0;
    mode_data().n_device_mode = 0;
    mode_data().n_current_real_mode = 0;
    Device::pairing_write_done(false);
    EXPECT_EQ(mode_data().n_self_count, 0u) << "standalone";

    mode_data().n_mode_flag = 1;
    mode_data().n_self_count = 3;
    mode_data().n_other_count = 3;
    pairing_peer_packed();
    EXPECT_EQ(mode_data().n_self_count, 0u);
    mode_data().n_other_count = 0;
    Device::pairing_write_done(true);
    EXPECT_EQ(mode_data().n_self_count, 2u);
}

// ---- what the backup merges ---------------------------------------------------------

TEST_F(RedundancyRoutes, ThresholdMessagesMergeInOrderAndStopAtABadEntry) {
    values_set({value("a", 1, 1, DATE_TYEP_INT, 5)});
    struct {
        const char *p_body;
        int32_t n_ret;
        std::vector<std::string> arr_after;
    } arr_cases[] = {
        // One known value updated, two appended in message order; a value of
        // another type comes without its value member and is taken as it is.
        {R"([{"deviceId":"c","cmd_id":3,"cmd_type":3,"conditional_type":12},)"
         R"({"deviceId":"a","cmd_id":1,"cmd_type":1,"conditional_type":10,"conditional_data":2.5},)"
         R"({"deviceId":"b","cmd_id":2,"cmd_type":2,"conditional_type":9,"conditional_data":"warm"}])",
         0,
         {"a/1/1:10=0,2.5,", "c/3/3:12=0,0,", "b/2/2:9=0,0,warm"}},
        {"[]", 0, {"a/1/1:10=0,2.5,", "c/3/3:12=0,0,", "b/2/2:9=0,0,warm"}},
        // A bad entry ends the merge; those before it stay merged.
        {R"([{"deviceId":"d","cmd_id":4,"cmd_type":4,"conditional_type":8,"conditional_data":-7},)"
         R"({"deviceId":"e","cmd_type":5,"conditional_type":8,"conditional_data":1},)"
         R"({"deviceId":"f","cmd_id":6,"cmd_type":6,"conditional_type":8,"conditional_data":1}])",
         -5,
         {"a/1/1:10=0,2.5,", "c/3/3:12=0,0,", "b/2/2:9=0,0,warm", "d/4/4:8=-7,0,"}},
        {R"([{"deviceId":"g","cmd_id":1,"cmd_type":1,"conditional_type":9,"conditional_data":3}])", -5,
         {"a/1/1:10=0,2.5,", "c/3/3:12=0,0,", "b/2/2:9=0,0,warm", "d/4/4:8=-7,0,"}},
        {R"([{"deviceId":7,"cmd_id":1,"cmd_type":1,"conditional_type":8,"conditional_data":3}])", -5,
         {"a/1/1:10=0,2.5,", "c/3/3:12=0,0,", "b/2/2:9=0,0,warm", "d/4/4:8=-7,0,"}},
        {R"({"data":[]})", -18, {"a/1/1:10=0,2.5,", "c/3/3:12=0,0,", "b/2/2:9=0,0,warm", "d/4/4:8=-7,0,"}},
        {"no json", -5, {"a/1/1:10=0,2.5,", "c/3/3:12=0,0,", "b/2/2:9=0,0,warm", "d/4/4:8=-7,0,"}},
    };
    for (const auto &st_case : arr_cases) {
        int32_t n_ret = 0;
        EXPECT_EQ(node_route(&Device::backup_sync_threshold_list_data, st_case.p_body, &n_ret), "");
        EXPECT_EQ(n_ret, st_case.n_ret) << st_case.p_body;
        EXPECT_EQ(value_texts(), st_case.arr_after) << st_case.p_body;
    }
}

TEST_F(RedundancyRoutes, MonitorMessagesForUnknownDevicesAreLoggedAndBadOnesRefused) {
    monitored_device("dev-k", DEVICE_OFFLINE, "{\"power\":0}");
    struct {
        const char *p_body;
        int32_t n_ret;
    } arr_cases[] = {
        {R"({"data":[{"deviceId":"dev-x","state":1,"device_data":{"power":1}},)"
         R"({"deviceId":"dev-k","state":1,"device_data":{"power":1,"input":3}},)"
         R"({"deviceId":"dev-y","state":0,"device_data":{}}]})",
         0},
        // Entries after an incomplete one are not applied.
        {R"({"data":[{"deviceId":"dev-k","device_data":{}},{"deviceId":"dev-k","state":2,"device_data":{}}]})", -5},
        {R"({"data":[{"deviceId":"dev-z","state":1}]})", -5},
        {R"({"data":{}})", -18},
        {R"({"other":[]})", -5},
        {"[", -5},
    };
    for (const auto &st_case : arr_cases) {
        int32_t n_ret = 0;
        EXPECT_EQ(node_route(&Device::backup_sync_monitor_data, st_case.p_body, &n_ret), "");
        EXPECT_EQ(n_ret, st_case.n_ret) << st_case.p_body;
    }
    EXPECT_EQ(log_count("no find deviceID:dev-x"), 1);
    EXPECT_EQ(log_count("no find deviceID:dev-y"), 1);
    EXPECT_EQ(log_count("no find deviceID:dev-z"), 0);
    // The known device took the data and the state (the state cell is the
    // bound copy's too).
    EXPECT_EQ(monitored_text(device_monitor_list, "dev-k"), "{\"power\":1,\"input\":3} state 1");
    EXPECT_EQ(monitored_text(device_bind_list, "dev-k"), " state 1");
}

// ---- the wire ----------------------------------------------------------------------

class RedundancyWire : public PairingNetTest {
  protected:
    void SetUp() override {
        PairingNetTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Threadpool::get_instance().start(4);
        node_as_master(1);
        ASSERT_EQ(backup_transfer_init(), 0);
    }

    void TearDown() override {
        mode_data().n_mode_flag = 0;
        wait_until([] { return backup_link_running() == 0; }, std::chrono::seconds(3));
        child_stop(&n_front_pid);
        PairingNetTest::TearDown();
    }

    // This node as the configured backup of the fake peer, standing by.
    void node_as_backup() {
        mode_data().str_master_ip = PEER_IP;
        mode_data().str_backup_ip = NODE_IP;
        mode_data().n_device_mode = 1;
        mode_data().n_current_real_mode = 1;
        mode_data().n_connect_state = 1;
        mode_data().n_mode_flag = 1;
    }

    // The fake peer answers the next heartbeat with the body ("" when none came).
    std::string answer_heartbeat(const std::string &str_body, std::chrono::milliseconds wait) {
        peer_datagram_stru_t st_got = peer_recv(n_peer_hb, wait);
        if (st_got.str_bytes.empty())
            return "";
        sim::request_t st_req = request_of(st_got.str_bytes);
        uint32_t n_seqid = sim::get32(st_got.str_bytes, 22);
        if (!str_body.empty())
            peer_send_to_node(n_peer_hb, sim::answer(n_seqid, {{st_req.n_code, 0, str_body}}, 0, 0), HB_PORT);
        return st_req.str_data;
    }

    // The stand-in front end in the peer's namespace.
    void front_end(const std::vector<std::string> &arr_extra) {
        child_spec_stru_t st_spec;
        st_spec.arr_args = {"/usr/sbin/ip", "netns", "exec", str_ns_peer, "/usr/bin/python3",
                            std::string(PAIR_TOOLS_DIR) + "/front_end.py", "--root", root_path(""), "--bind", PEER_IP,
                            "--log", root_path("/tmp/front.log")};
        st_spec.arr_args.insert(st_spec.arr_args.end(), arr_extra.begin(), arr_extra.end());
        st_spec.str_out = root_path("/tmp/front.out");
        n_front_pid = child_start(st_spec);
        ASSERT_GT(n_front_pid, 0);
        ASSERT_TRUE(wait_until([&] { return read_file(root_path("/tmp/front.log")).find("ready") == 0; },
                               std::chrono::seconds(10)));
    }

    pid_t n_front_pid = -1;
};

// The backup's task: a heartbeat every cycle carrying its count, the
// peer's count taken from the answers, sync_file cleared at the first
// contact, five misses forgiven, the sixth declares the link lost and the
// backup takes control with one push.
TEST_F(RedundancyWire, BackupTaskCountsMissesAndTakesControlOnTheSixth) {
    write_file(root_path("/var/corvane/env"), "sync_file=1\n");
    node_as_backup();
    mode_data().n_self_count = 3;
    uint32_t n_gen = backup_link_stop_wait();
    ASSERT_EQ(backup_link_start_receivers(), 0);
    Threadpool::get_instance().submit(&Device::heartbeat_process_backup_device_create, n_gen);
    // Back from a take-over with the peer's count: nothing more is pulled.
    EXPECT_EQ(answer_heartbeat("{\"modeCount\":3}", std::chrono::seconds(2)), "{\"modeCount\":3}");
    ASSERT_TRUE(wait_until([] { return mode_data().n_other_count == 3; }, std::chrono::seconds(2)));
    EXPECT_TRUE(wait_until([&] { return read_file(root_path("/var/corvane/env")).find("sync_file") == std::string::npos; },
                           std::chrono::seconds(5)));
    // An answer that is not JSON still counts as one.
    EXPECT_EQ(answer_heartbeat("not json", std::chrono::seconds(1)), "{\"modeCount\":3}");
    for (int n_i = 0; n_i < 5; ++n_i)
        EXPECT_EQ(answer_heartbeat("", std::chrono::seconds(1)), "{\"modeCount\":3}");
    EXPECT_EQ(answer_heartbeat("{\"modeCount\":3}", std::chrono::seconds(1)), "{\"modeCount\":3}");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(mode_data().n_connect_state, 1);
    EXPECT_EQ(mode_data().n_current_real_mode, 1);
    EXPECT_TRUE(node_pushes_of(CODE_MODE_PUSH).empty());
    // The peer goes silent: six misses, then the backup is in control.
    for (int n_i = 0; n_i < 6; ++n_i)
        EXPECT_EQ(answer_heartbeat("", std::chrono::seconds(1)), "{\"modeCount\":3}");
    ASSERT_TRUE(wait_until([] { return mode_data().n_current_real_mode == 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(mode_data().n_connect_state, 0);
    // The role push follows the role change on the task's thread.
    ASSERT_TRUE(wait_until([&] { return node_pushes_of(CODE_MODE_PUSH).size() >= 1; }, std::chrono::seconds(2)));
    std::vector<std::string> arr_pushes = node_pushes_of(CODE_MODE_PUSH);
    ASSERT_EQ(arr_pushes.size(), 1u);
    EXPECT_NE(arr_pushes[0].find("\"setMode\":1,\"realMode\":0"), std::string::npos) << arr_pushes[0];
    EXPECT_EQ(log_count("#### backup_sync_send error"), 0);  // no pull was asked for
    // Switched off: one push with "realMode":1, then the acting role is 0.
    mode_data().n_mode_flag = 0;
    ASSERT_TRUE(wait_until([] { return backup_link_running() == 0; }, std::chrono::seconds(3)));
    arr_pushes = node_pushes_of(CODE_MODE_PUSH);
    ASSERT_EQ(arr_pushes.size(), 2u);
    EXPECT_NE(arr_pushes[1].find("\"realMode\":1"), std::string::npos) << arr_pushes[1];
    EXPECT_EQ(mode_data().n_current_real_mode, 0);
}

// The master's threshold message: every value of the list in list order,
// the value member by type and none for another type.
TEST_F(RedundancyWire, ThresholdMessageCarriesTheWholeListInOrder) {
    values_set({value("t-1", 2, 3, DATE_TYEP_INT, -4), value("t-2", 5, 6, DATE_TYEP_STR, 0, 0, "dry"),
                value("t-3", 7, 8, DATE_TYEP_FLOAT, 0, 2.5f), value("t-4", 9, 10, DATE_TYEP_STATE, 1)});
    std::atomic<int32_t> n_ret{1};
    std::thread st_send([&] { n_ret = backup_get_threshold_data(); });
    peer_datagram_stru_t st_got = peer_recv(n_peer_sync, std::chrono::seconds(2));
    st_send.join();
    EXPECT_EQ(n_ret, 0);
    sim::request_t st_req = request_of(st_got.str_bytes);
    EXPECT_EQ(st_req.n_code, CODE_THRESHOLD);
    EXPECT_EQ(st_req.str_data,
              R"([{"deviceId":"t-1","cmd_id":3,"cmd_type":2,"conditional_type":8,"conditional_data":-4},)"
              R"({"deviceId":"t-2","cmd_id":6,"cmd_type":5,"conditional_type":9,"conditional_data":"dry"},)"
              R"({"deviceId":"t-3","cmd_id":8,"cmd_type":7,"conditional_type":10,"conditional_data":2.5},)"
              R"({"deviceId":"t-4","cmd_id":10,"cmd_type":9,"conditional_type":12}])");
    // No monitored device yet: the monitor pass sends nothing.
    EXPECT_EQ(backup_get_order_device_monitor_data(), 0);
    EXPECT_TRUE(peer_recv(n_peer_sync, std::chrono::milliseconds(200)).str_bytes.empty());
}

// The master's monitor pass: one message per monitored device that has
// monitor data, in list order; a device without data is not sent.
TEST_F(RedundancyWire, MonitorPassSendsOneMessagePerDeviceWithData) {
    monitored_device("m-1", DEVICE_ONLINE, "{\"volume\":12}");
    monitored_device("m-2", DEVICE_OFFLINE, nullptr);
    monitored_device("m-3", DEVICE_DEL, "{\"on\":true}");
    std::thread st_send([] { backup_get_order_device_monitor_data(); });
    std::vector<std::string> arr_texts;
    for (int n_i = 0; n_i < 3; ++n_i) {
        peer_datagram_stru_t st_got = peer_recv(n_peer_sync, std::chrono::milliseconds(800));
        if (st_got.str_bytes.empty())
            break;
        sim::request_t st_req = request_of(st_got.str_bytes);
        EXPECT_EQ(st_req.n_code, 0x000FFF07u);
        arr_texts.push_back(st_req.str_data);
    }
    st_send.join();
    EXPECT_EQ(arr_texts, (std::vector<std::string>{R"({"data":[{"deviceId":"m-1","state":1,"device_data":{"volume":12}}]})",
                                                   R"({"data":[{"deviceId":"m-3","state":2,"device_data":{"on":true}}]})"}));
}

// The packing side: the clock goes to the peer, the archive holds the
// configuration without the upload staging file and with only the factory
// branding file as its custom folder, and nobody but the service may write it.
TEST_F(RedundancyWire, PackingPushesTheClockAndWritesTheArchive) {
    start_node();
    node_as_master(1);
    write_file(root_path("/userdata/iot/conf/marker.json"), "{}");
    fs::create_directories(root_path("/userdata/iot/conf/file"));
    write_file(root_path("/userdata/iot/conf/file/file"), "staging");
    fs::create_directories(root_path("/userdata/iot/conf/custom"));
    write_file(root_path("/userdata/iot/conf/custom/own_logo.txt"), "logo");
    int32_t n_ret = -1;
    EXPECT_EQ(node_route(&Device::backup_conf_file_sync, "", &n_ret), "");
    EXPECT_EQ(n_ret, 0);
    sim::request_t st_clock = request_of(peer_recv(n_peer_sync, std::chrono::seconds(1)).str_bytes);
    EXPECT_EQ(st_clock.n_code, CODE_CLOCK_SYNC);
    EXPECT_EQ(st_clock.str_data.find("{\"nodeId\":0,\"time\":{\"timestamp\":"), 0u) << st_clock.str_data;
    EXPECT_NE(st_clock.str_data.find(",\"timezone\":"), std::string::npos) << st_clock.str_data;
    EXPECT_EQ(log_count("backup_sync_send error :-4001"), 1);
    std::string str_archive = root_path(BP_SYNC_ARCHIVE);
    std::string str_list;
    ASSERT_EQ(proc_run({"/bin/tar", "-tzf", str_archive}, &str_list), 0);
    EXPECT_NE(str_list.find("conf/marker.json\n"), std::string::npos) << str_list;
    EXPECT_EQ(str_list.find("conf/file/file"), std::string::npos) << str_list;
    EXPECT_EQ(str_list.find("own_logo"), std::string::npos) << str_list;
    EXPECT_NE(str_list.find("conf/custom/custom_file.json\n"), std::string::npos) << str_list;
    struct stat st_file {};
    ASSERT_EQ(::stat(str_archive.c_str(), &st_file), 0);
    EXPECT_EQ(st_file.st_mode & 07777, 0644u);
    EXPECT_FALSE(fs::exists(root_path(BP_SYNC_WORK_DIR)));
}

// Downloads that fail leave the configuration as it was: a status other
// than 200, an answer slower than 1 s, no front end, an archive of another
// model (-3, the previous folder back).
TEST_F(RedundancyWire, FailedTakeOversLeaveTheConfigurationInPlace) {
    node_as_backup();
    mode_data().n_mode_flag = 0;  // no link threads: only the download runs
    write_file(root_path("/userdata/iot/conf/marker.json"), "{\"node\":\"own\"}");
    EXPECT_EQ(Device::backup_get_conf_file(PEER_IP), -1003);  // nothing listens: no status either
    front_end({"--status", "404"});
    EXPECT_EQ(Device::backup_get_conf_file(PEER_IP), -1003);
    child_stop(&n_front_pid);
    ::unlink(root_path("/tmp/front.log").c_str());
    front_end({"--delay", "1.5"});
    int64_t n_start = monotonic_us();
    EXPECT_LT(Device::backup_get_conf_file(PEER_IP), 0);
    EXPECT_LT(monotonic_us() - n_start, 1400 * 1000);
    child_stop(&n_front_pid);
    EXPECT_EQ(Device::backup_get_conf_file("10.201.0.2:8080/x?"), -1);

    // An archive of another model.
    std::string str_other = root_path("/tmp/other");
    fs::create_directories(str_other + "/conf/device");
    write_file(str_other + "/conf/device/device.json", "{\"modelid\":29204}");
    write_file(str_other + "/conf/marker.json", "{\"node\":\"peer\"}");
    ASSERT_EQ(proc_run({"/bin/tar", "-czf", root_path("/tmp/other.iot"), "-C", str_other, "conf"}), 0);
    ::unlink(root_path("/tmp/front.log").c_str());
    front_end({"--file", root_path("/tmp/other.iot")});
    EXPECT_EQ(device_conf_file_sync_process(), -3);
    EXPECT_EQ(read_file(root_path("/userdata/iot/conf/marker.json")), "{\"node\":\"own\"}");
    EXPECT_EQ(log_count("file ERRO"), 1);
    EXPECT_EQ(read_file(root_path("/var/corvane/env")).find("sync_file=1"), std::string::npos);
    EXPECT_FALSE(file_exists(root_path("/var/killall/calls")));

    // An archive of this model that unpacks to more than 64 MiB: refused
    // before it is copied or unpacked; the backup keeps its configuration
    // and stands by.
    child_stop(&n_front_pid);
    write_file(str_other + "/conf/device/device.json", "{\"modelid\":29205}");
    ASSERT_EQ(proc_run({"/usr/bin/truncate", "-s", "65M", str_other + "/conf/huge.json"}), 0);
    ASSERT_EQ(proc_run({"/bin/tar", "-czf", root_path("/tmp/big.iot"), "-C", str_other, "conf"}), 0);
    ::unlink(root_path("/tmp/front.log").c_str());
    front_end({"--file", root_path("/tmp/big.iot")});
    EXPECT_EQ(device_conf_file_sync_process(), -3);
    EXPECT_EQ(read_file(root_path("/userdata/iot/conf/marker.json")), "{\"node\":\"own\"}");
    EXPECT_FALSE(file_exists(root_path("/userdata/iot/conf/huge.json")));
    EXPECT_FALSE(file_exists(root_path("/userdata/iot/conf.bf")) &&
                 read_file(root_path("/userdata/iot/conf.bf")) == read_file(root_path("/tmp/big.iot")));
    EXPECT_EQ(log_count("archive refused: more than 10000 members or 67108864 bytes"), 1);
    EXPECT_EQ(mode_data().n_current_real_mode, 1);
    EXPECT_FALSE(file_exists(root_path("/var/killall/calls")));
}
