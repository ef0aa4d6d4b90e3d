// The monitor hooks of the eight-channel pattern (through the PSCPWR
// driver) and the virtual PC driver, with the engine running and the
// scripted SDK link: online state against probe results and its pushes,
// polls that push all channels, the changed ones or nothing, the release of
// the monitor block; the virtual PC's network messages, result pushes and
// reachability pushes, with the ping program's stand-in of the scratch tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"
#include "power_pscpwr_device.h"
#include "public.h"
#include "test_board.h"
#include "virtual_power_ctl_device.h"

namespace {

// Calls the drivers' monitor hooks directly, one pass at a time, and judges them by the calls and
// pushes the scripted link has recorded. A test binds one device, scripts or silences its port,
// makes a pass, and reads the pushes added since a count taken before. The PC tests also send
// orders through the engine and swap the ping program in the scratch tree for small scripts. The
// engine's own loops have to stay held off, as their extra calls and pushes would upset the exact
// counts.
constexpr uint32_t PSCPWR = 0xF00528;
constexpr uint32_t PC = 0xF004ED;
constexpr uint32_t SLOT = 5, PORT = 3;

// The pushes of the code, from the n_from-th push on.
std::vector<fake_push_stru_t> pushes_of(uint32_t n_code, size_t n_from = 0) {
    std::vector<fake_push_stru_t> arr_all = fake_sdk_link::get().pushes();
    std::vector<fake_push_stru_t> arr;
    // n_from is an index into the list of all codes, as push_count() gives it, not into the
    // filtered result.
    for (size_t n_i = n_from; n_i < arr_all.size(); ++n_i)
        if (arr_all[n_i].n_code == n_code)
            arr.push_back(arr_all[n_i]);
    return arr;
}
size_t push_count() { return fake_sdk_link::get().pushes().size(); }

class HookMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        order_engine_reset();
        m_root = order_loops_start();
        // The engine's state loop and monitor tasks stay out of the way (as
        // while the device lists change): the test makes every pass itself.
        g_n_device_operation_flag = 1;
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(g_device_monitor_lock);
            // The release the list upkeep makes before a device leaves.
            for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it) {
                // The release needs the list entries, so it comes before the reset that unbinds
                // them. A model without a registry row or monitor hook is passed over.
                const match_pack_process_stru_t *p_row = order_registry_find(it->n_device_model_id);
                if (p_row != nullptr && p_row->device_data_monitor_process_func != nullptr)
                    p_row->device_data_monitor_process_func(it, 1);
            }
        }
        // Unbound before the state loop may run again (also while the process ends).
        order_engine_reset();
        g_n_device_operation_flag = 0;
    }

    // A test binds only one device, so front() is its entry in both lists. Each list keeps its own
    // str_ip_info, and both are set.
    void bind(const std::string &str_id, uint32_t n_model, const std::string &str_ip = "") {
        fake_bind({str_id, 90, n_model, PACK_UART_485, SLOT, PORT, true, true});
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        std::lock_guard<std::mutex> record_lock(g_device_record_lock);
        device_bind_list.front().str_ip_info = str_ip;
        device_monitor_list.front().str_ip_info = str_ip;
    }
    // Makes one pass of the state hook and returns its code unchanged. The lock is held over the
    // whole probe, including a time-out.
    int32_t probe() {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        return order_registry_find(PSCPWR)->device_state_monitor_process_func(device_bind_list.begin(), 0);
    }
    bool online() {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        return device_bind_list.front().b_online_state;
    }
    std::string m_root;
};

// ---- the eight-channel pattern -------------------------------------------------------

TEST_F(HookMonitor, ProbesMoveTheOnlineStateAndPushEachChange) {
    bind("pw", PSCPWR);
    fake_sdk_link &link = fake_sdk_link::get();
    link.reply_uart(SLOT, PORT, hex_bytes("55 01 00 00 F5 AA"));
    EXPECT_EQ(probe(), 0);
    ASSERT_EQ(link.calls().size(), 1u);
    EXPECT_EQ(bytes_hex(link.calls()[0].str_frame), "55 01 00 10 FA AA");

    link.reply_uart(SLOT, PORT, hex_bytes("55 02 00 00 F5 AA"));  // declined: the probe times out
    EXPECT_EQ(probe(), -4001);
    EXPECT_TRUE(online()) << "a declined reply is still an answer";
    link.silence_uart(SLOT, PORT);
    // A single silent probe changes nothing; further down, two in a row take the device offline.
    EXPECT_EQ(probe(), -4001);
    EXPECT_TRUE(online()) << "one failure keeps the device online";
    link.reply_uart(SLOT, PORT, hex_bytes("55 01 00 00 F5 AA"));
    EXPECT_EQ(probe(), 0);
    // The declined reply, the single failure and the successes all left the state as it was, and
    // only a change is pushed.
    EXPECT_TRUE(pushes_of(ORDER_STATE_PUSH_CODE).empty());

    {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        std::lock_guard<std::mutex> record_lock(g_device_record_lock);
        device_bind_list.front().p_link->b_channel_free = false;  // another command in flight
    }
    size_t n_sent = link.calls().size();
    EXPECT_EQ(probe(), -9000);
    EXPECT_EQ(link.calls().size(), n_sent) << "a busy channel sends no probe";
    {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        std::lock_guard<std::mutex> record_lock(g_device_record_lock);
        // Given back by hand, since no command really holds the channel; otherwise the next probes
        // would return -9000 as well.
        device_bind_list.front().p_link->b_channel_free = true;
    }

    link.silence_uart(SLOT, PORT);
    EXPECT_EQ(probe(), -4001);
    EXPECT_EQ(probe(), -4001);
    EXPECT_FALSE(online());
    link.reply_uart(SLOT, PORT, hex_bytes("55 01 00 00 F5 AA"));
    EXPECT_EQ(probe(), 0);
    EXPECT_TRUE(online());
    std::vector<fake_push_stru_t> arr = pushes_of(ORDER_STATE_PUSH_CODE);
    // Over the whole test only the loss and the return were pushed, however many probes ran.
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0].str_text, R"({"deviceId":"pw","state":0})");
    EXPECT_EQ(arr[1].str_text, R"({"deviceId":"pw","state":1})");
}

// Builds the expected text of one channel's entry, compared character by character with the push.
// The ids are fixed: the device has to be bound as pw, and 15729960 is 0xF00528. The same list
// stands under resParaList and respParaList.
std::string channel_item(int n_channel, int n_state) {
    std::string str_list = "[{\"valType\":5,\"val\":" + std::to_string(n_channel) +
                           ",\"valDesc\":\"channel\",\"is_key\":1},{\"valType\":5,\"val\":" + std::to_string(n_state) +
                           ",\"valDesc\":\"type\"}]";
    return "{\"deviceId\":\"pw\",\"devModelid\":15729960,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":2,\"resParaList\":" +
           str_list + ",\"respParaList\":" + str_list + "}}";
}

TEST_F(HookMonitor, PollsPushAllChannelsFirstThenTheChangedOnes) {
    bind("pw", PSCPWR);
    fake_sdk_link &link = fake_sdk_link::get();
    auto pass = [] { return order_registry_find(PSCPWR)->device_data_monitor_process_func(device_monitor_list.begin(), 0); };

    link.reply_uart(SLOT, PORT, hex_bytes("55 01 05 00 F5 AA"));  // ports 1 and 3 on
    EXPECT_EQ(pass(), 0);
    std::vector<fake_push_stru_t> arr = pushes_of(ORDER_DATA_PUSH_CODE);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, "[" + channel_item(1, 1) + "," + channel_item(2, 0) + "," + channel_item(3, 1) + "," +
                                   channel_item(4, 0) + "," + channel_item(5, 0) + "," + channel_item(6, 0) + "," +
                                   channel_item(7, 0) + "," + channel_item(8, 0) + "]");
    // Cleared by the first full report; from here on a poll pushes only differences.
    EXPECT_EQ(device_monitor_list.front().n_frist_report_flag, 0);

    size_t n_from = push_count();
    // No new reply is scripted, so the link answers with 05 again.
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(pushes_of(ORDER_DATA_PUSH_CODE, n_from).empty()) << "nothing changed";

    // 0x17 is 0001 0111, ports 1, 2, 3 and 5. Against the 05 of the poll before, the bits 0x12
    // differ, so only 2 and 5 are listed.
    link.reply_uart(SLOT, PORT, hex_bytes("55 01 17 00 F5 AA"));  // ports 2 and 5 come on
    EXPECT_EQ(pass(), 0);
    arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, "[" + channel_item(2, 1) + "," + channel_item(5, 1) + "]");

    n_from = push_count();
    link.reply_uart(SLOT, PORT, hex_bytes("55 02 00 00 F5 AA"));  // declined: the poll times out
    EXPECT_EQ(pass(), -4001);
    EXPECT_TRUE(pushes_of(ORDER_DATA_PUSH_CODE, n_from).empty());
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        char *p_text = mio_json_printunformatted(device_monitor_list.front().p_monitor_data);
        std::string str_kept = p_text;
        free(p_text);
        // A failed poll must not replace the stored list: it still shows port 5 on, from the 0x17
        // reply.
        EXPECT_NE(str_kept.find(channel_item(5, 1)), std::string::npos) << "the previous poll's list stays";
        EXPECT_EQ(mio_json_getarraysize(device_monitor_list.front().p_monitor_data), 8);
        // The second argument 1 releases the block. -65 is the expected return here, the same code
        // that an offline device gives below.
        EXPECT_EQ(order_registry_find(PSCPWR)->device_data_monitor_process_func(device_monitor_list.begin(), 1), -65);
        // Both pointers have to be null afterwards, so that the next poll builds a new block
        // instead of using the released one.
        EXPECT_EQ(device_monitor_list.front().p_monitor_info, nullptr);
        EXPECT_EQ(device_monitor_list.front().p_monitor_data, nullptr);
    }

    // A new block starts at all off: the ports that are on count as changed.
    n_from = push_count();
    // 0x11 is ports 1 and 5. Compared with the earlier 0x17 the changes would be ports 2 and 3, so
    // the expected 1 and 5 show the comparison with all off. The first-report flag is still 0,
    // which keeps the other six channels out of the push.
    link.reply_uart(SLOT, PORT, hex_bytes("55 01 11 00 F5 AA"));
    EXPECT_EQ(pass(), 0);
    arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, "[" + channel_item(1, 1) + "," + channel_item(5, 1) + "]");

    device_monitor_list.front().p_device_state->store(DEVICE_OFFLINE);
    size_t n_sent = link.calls().size();
    EXPECT_EQ(pass(), -65);
    EXPECT_EQ(link.calls().size(), n_sent) << "an offline device is not polled";
}

// ---- temperature and humidity sensor ------------------------------------------------------

std::string reading_item(uint32_t n_cmd_id, const char *p_val, const char *p_desc) {
    // The value comes in as text because it must match the printed single-precision number, such
    // as 50.0999984741211 for 50.1. Temperature has command id 0 and humidity 1; 15729959 is
    // 0xF00527.
    std::string str_list = std::string("[{\"valType\":10,\"val\":") + p_val + ",\"valDesc\":\"" + p_desc + "\"}]";
    return "{\"deviceId\":\"th\",\"devModelid\":15729959,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":" +
           std::to_string(n_cmd_id) + ",\"resParaList\":" + str_list + ",\"respParaList\":" + str_list + "}}";
}

TEST_F(HookMonitor, SensorPollsPushBothReadingsFirstThenTheChangedOne) {
    bind("th", 0xF00527);
    fake_sdk_link &link = fake_sdk_link::get();
    auto pass = [] {
        return order_registry_find(0xF00527)->device_data_monitor_process_func(device_monitor_list.begin(), 0);
    };
    // The last two bytes are the CRC and must fit the registers, or the reply would be declined.
    // 00FA is 250 and 01F5 is 501, both in tenths.
    link.reply_uart(SLOT, PORT, hex_bytes("01 03 04 00 FA 01 F5 1B D5"));  // 25.0, 50.1
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pass(), 0);
    std::vector<fake_push_stru_t> arr = pushes_of(ORDER_DATA_PUSH_CODE);
    ASSERT_EQ(arr.size(), 1u) << "the same readings push nothing the second time";
    EXPECT_EQ(arr[0].str_text, "[" + reading_item(0, "25", "temp") + "," + reading_item(1, "50.0999984741211", "humi") + "]");

    size_t n_from = push_count();
    // 01F6 is 502, so 50.2, and the CRC changes with it. The temperature is the same and must not
    // be listed.
    link.reply_uart(SLOT, PORT, hex_bytes("01 03 04 00 FA 01 F6 5B D4"));  // the humidity alone changes
    EXPECT_EQ(pass(), 0);
    arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, "[" + reading_item(1, "50.200000762939453", "humi") + "]");
    EXPECT_EQ(fake_sdk_link::get().calls().back().str_frame, hex_bytes("01 03 00 00 00 02 C4 0B"));

    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        // With the flag set, the next poll lists both readings again though neither has changed.
        device_monitor_list.front().n_frist_report_flag = 1;  // as after the monitor list was rebuilt
    }
    n_from = push_count();
    EXPECT_EQ(pass(), 0);
    arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, "[" + reading_item(0, "25", "temp") + "," + reading_item(1, "50.200000762939453", "humi") + "]");
}

// ---- virtual PC -------------------------------------------------------------------------

struct pc_send_stru_t {
    int32_t n_ret;
    std::vector<fake_call_stru_t> arr_calls;
    std::vector<fake_push_stru_t> arr_pushes;
};

// Sends one order to the device bound as pc and returns its code with the calls and result pushes
// it caused. The counts are taken before the order, so several orders in one test do not mix.
// Order id 7 and sequence id s1 come back in the pushed text.
pc_send_stru_t pc_send(uint32_t n_cmd_id, const char *p_params) {
    size_t n_calls = fake_sdk_link::get().calls().size();
    size_t n_pushes = push_count();
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "pc";
    st_pack.n_cmd_type = 0;
    st_pack.n_cmd_id = n_cmd_id;
    st_pack.n_order_id = 7;
    st_pack.str_seqId = "s1";
    st_pack.n_sync_flag = 1;
    st_pack.n_timeout_ms = 1000;
    cJSON *p_params_tree = mio_json_parse(p_params);
    pc_send_stru_t st_out;
    st_out.n_ret = order_send_data(&st_pack, p_params_tree);
    mio_json_delete(p_params_tree);
    mio_json_delete(st_pack.p_result_data);
    std::vector<fake_call_stru_t> arr_calls = fake_sdk_link::get().calls();
    st_out.arr_calls.assign(arr_calls.begin() + static_cast<long>(n_calls), arr_calls.end());
    st_out.arr_pushes = pushes_of(ORDER_RESULT_PUSH_CODE, n_pushes);
    return st_out;
}

ApiNetDataPb net_message(const fake_call_stru_t &st_call) {
    // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions that
    // return void.
    EXPECT_EQ(st_call.e_tag, SOCKET_NET_SEND);
    ApiNetDataPb st_msg;
    EXPECT_TRUE(st_msg.ParseFromString(st_call.str_payload));
    return st_msg;
}

// Six FF bytes and sixteen times the 6-byte MAC: 6 + 16 * 6 = 102 bytes.
std::string magic_packet(const std::string &str_mac_hex) {
    std::string str = hex_bytes("FF FF FF FF FF FF");
    for (int n_i = 0; n_i < 16; ++n_i)
        str += hex_bytes(str_mac_hex);
    return str;
}

TEST_F(HookMonitor, PcPowerOnSendsTheWakePacketAndReportsSuccess) {
    bind("pc", PC, "192.168.1.20");
    // Colons, dashes and a field of one digit all have to give the same packet, and a power value
    // of 2 switches on like 1.
    for (const char *p_params : {R"([{"val":1},{"val":"00:11:22:33:44:55"}])", R"([{"val":2},{"val":"00-11-22-33-44-55"}])",
                                 R"([{"val":1},{"val":"0:11:22:33:44:55"}])"}) {
        pc_send_stru_t st = pc_send(0, p_params);
        EXPECT_EQ(st.n_ret, 0) << p_params;
        ASSERT_EQ(st.arr_calls.size(), 1u) << p_params;
        ApiNetDataPb st_msg = net_message(st.arr_calls[0]);
        // The message does not use the SLOT and PORT the device is bound to.
        EXPECT_EQ(st_msg.interface().slot(), 100u);
        EXPECT_EQ(st_msg.interface().connector(), 0u);
        EXPECT_EQ(st_msg.mode(), NET_MODE_UDP);
        // A machine that is switched off does not answer for its own address, so the packet goes
        // out as a broadcast.
        EXPECT_EQ(st_msg.ipaddr(), "255.255.255.255");
        EXPECT_EQ(st_msg.portnum(), 9u);
        EXPECT_EQ(st_msg.data(), magic_packet("00 11 22 33 44 55")) << p_params;
        ASSERT_EQ(st.arr_pushes.size(), 1u);
        // The parameters come back in the result as they were sent, so the list above is written
        // without spaces to match the printed text.
        EXPECT_EQ(st.arr_pushes[0].str_text,
                  std::string(R"({"orderId":7,"code":0,"deviceId":"pc","cmdResult":0,"seqId":"s1","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":)") +
                      p_params + R"(,"respParaList":[{"valType":0,"val":0,"valDesc":"success"}]}})");
    }
}

TEST_F(HookMonitor, PcPowerOffSendsPcoffToTheBoundAddress) {
    bind("pc", PC, "192.168.1.20");
    // Switching off reads no MAC: a malformed one does not stop it.
    for (const char *p_params : {R"([{"val":0},{"val":"00:11:22:33:44:55"}])", R"([{"val":0},{"val":"zz"}])"}) {
        pc_send_stru_t st = pc_send(0, p_params);
        EXPECT_EQ(st.n_ret, 0);
        ASSERT_EQ(st.arr_calls.size(), 1u);
        ApiNetDataPb st_msg = net_message(st.arr_calls[0]);
        EXPECT_EQ(st_msg.mode(), NET_MODE_TCP);
        EXPECT_EQ(st_msg.ipaddr(), "192.168.1.20");
        EXPECT_EQ(st_msg.portnum(), 9000u);
        EXPECT_EQ(st_msg.data(), "pcoff");
        EXPECT_EQ(st.arr_pushes.size(), 1u);
    }
}

TEST_F(HookMonitor, PcRefusalsSendAndPushNothing) {
    bind("pc", PC, "192.168.1.20");
    struct refusal {
        const char *p_params;
        int32_t n_ret;
    };
    // A valid MAC has six fields of one or two hex digits, one kind of separator and nothing after
    // them. A list that is too short gives -1000, a wrong type or form -18. The type of the MAC is
    // checked for switching off as well, but its form is not.
    const refusal arr_cases[] = {
        {R"([{"val":1},{"val":5}])", -18},                        // MAC as a number
        {R"([{"val":0},{"val":5}])", -18},                        // checked for switching off too
        {R"([{"val":"1"},{"val":"00:11:22:33:44:55"}])", -18},   // power as text
        {R"([{"val":1}])", -1000},
        {R"([{"val":1},{"val":"00:11:22:33:44"}])", -18},        // five fields
        {R"([{"val":1},{"val":"00:11:22:33:44:55:66"}])", -18},  // seven
        {R"([{"val":1},{"val":"00:11:22:33:44:5g"}])", -18},
        {R"([{"val":1},{"val":"001:11:22:33:44:55"}])", -18},    // three digits
        {R"([{"val":1},{"val":"00-11:22-33-44-55"}])", -18},     // mixed separators
        {R"([{"val":1},{"val":"00:11:22:33:44:55 "}])", -18},    // something after
        {R"([{"val":1},{"val":"00::11:22:33:44:55"}])", -18},
        {R"([{"val":1},{"val":""}])", -18},
    };
    for (const refusal &st_case : arr_cases) {
        pc_send_stru_t st = pc_send(0, st_case.p_params);
        EXPECT_EQ(st.n_ret, st_case.n_ret) << st_case.p_params;
        // Refused parameters show in the return code alone; a failed send or an unknown command
        // also pushes a result.
        EXPECT_TRUE(st.arr_calls.empty()) << st_case.p_params;
        EXPECT_TRUE(st.arr_pushes.empty()) << st_case.p_params;
    }
}

TEST_F(HookMonitor, PcFailuresAndOtherCommandsPushCodeMinus5) {
    bind("pc", PC, "192.168.1.20");
    // Makes the send itself fail. It is set back right after the order so that the next one is not
    // affected.
    fake_sdk_link::get().set_result(-4001);
    pc_send_stru_t st = pc_send(0, R"([{"val":1},{"val":"00:11:22:33:44:55"}])");
    fake_sdk_link::get().set_result(0);
    EXPECT_EQ(st.n_ret, -4001);
    ASSERT_EQ(st.arr_pushes.size(), 1u);
    // The caller gets the link's own code, while the push carries -5 in its place and has no
    // respParaList.
    EXPECT_NE(st.arr_pushes[0].str_text.find(R"({"orderId":7,"code":-5,"deviceId":"pc")"), std::string::npos);
    EXPECT_EQ(st.arr_pushes[0].str_text.find("respParaList"), std::string::npos);

    st = pc_send(1, R"([{"val":1},{"val":"00:11:22:33:44:55"}])");
    EXPECT_EQ(st.n_ret, -3);
    EXPECT_TRUE(st.arr_calls.empty());
    ASSERT_EQ(st.arr_pushes.size(), 1u);
    EXPECT_NE(st.arr_pushes[0].str_text.find(R"("code":-5)"), std::string::npos);
}

void write_ping(const std::string &str_root, const char *p_script) {
    std::string str_path = board_path(BP_PING);
    // The path must lie under the scratch root, as the next line overwrites whatever is there.
    ASSERT_EQ(str_path.rfind(str_root, 0), 0u);
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable and started.
    std::ofstream(str_path, std::ios::trunc) << p_script;
    ::chmod(str_path.c_str(), 0755);
}

std::string ping_calls(const std::string &str_root) { return read_file(str_root + "/bin/ping.calls"); }

// Logs its arguments, one line per start, then fails without output, which counts as unreachable.
const char *const RECORDING_PING =
    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/ping.calls\"\nexit 1\n";
const char *const ANSWERING_PING =
    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/ping.calls\"\n"
    "echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms'\n";

TEST_F(HookMonitor, PcReachabilityIsPushedOnChangeWithTheConfiguredMac) {
    bind("pc", PC, "127.0.0.1");
    cJSON *p_item = mio_json_parse(
        R"({"deviceId":"pc","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":"00:11:22:33:44:55"}]}})");
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        EXPECT_EQ(device_monitor_order_init_process_func_virtual_power(device_monitor_list.begin(), p_item), 0);
    }
    mio_json_delete(p_item);
    // Read after the tree was deleted, so the MAC must have been copied. It is found in the bind
    // list's entry, though the hook was given the monitor list's.
    EXPECT_EQ(device_bind_list.front().str_mac, "00:11:22:33:44:55");
    auto pass = [] { return device_monitor_process_func_virtual_power(device_monitor_list.begin(), 0); };
    auto item = [](int n_state) {
        std::string str_list = "[{\"valType\":5,\"val\":" + std::to_string(n_state) +
                               ",\"valDesc\":\"switch\"},{\"valType\":5,\"val\":\"00:11:22:33:44:55\",\"valDesc\":"
                               "\"mac\",\"is_key\":1}]";
        return "[{\"deviceId\":\"pc\",\"devModelid\":15729901,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":0,\"resParaList\":" +
               str_list + ",\"respParaList\":" + str_list + "}}]";
    };

    write_ping(m_root, ANSWERING_PING);
    ::unlink((m_root + "/bin/ping.calls").c_str());
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pass(), 0);
    // Two passes with an answer and two without give just one push for each state.
    write_ping(m_root, RECORDING_PING);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pass(), 0);
    std::vector<fake_push_stru_t> arr = pushes_of(ORDER_DATA_PUSH_CODE);
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0].str_text, item(1)) << "the first pass pushes the full list";
    EXPECT_EQ(arr[1].str_text, item(0)) << "then only the change";
    // Every pass starts the program once, whether or not the state changes.
    EXPECT_EQ(ping_calls(m_root), "-c 1 -W 1 127.0.0.1\n-c 1 -W 1 127.0.0.1\n-c 1 -W 1 127.0.0.1\n-c 1 -W 1 127.0.0.1\n");
}

TEST_F(HookMonitor, PingStartsOnlyForAddressesAndHostNames) {
    write_ping(m_root, ANSWERING_PING);
    ::unlink((m_root + "/bin/ping.calls").c_str());
    // ping would take a text that starts with a dash as options, so such texts and the empty one
    // must not reach it.
    for (const char *p_refused : {"-f", "--help", "-c1000 127.0.0.1", ""}) {
        // 7 is neither of the two results, so the check proves that the state is written even when
        // the address is refused.
        uint8_t n_state = 7;
        EXPECT_EQ(get_device_state_ping(&n_state, p_refused), 0);
        EXPECT_EQ(n_state, 0) << p_refused;
    }
    EXPECT_EQ(ping_calls(m_root), "") << "nothing was started";
    // A dash inside a host name is accepted, and so is an IPv6 address.
    for (const char *p_taken : {"10.1.2.3", "::1", "pc-7.local"}) {
        uint8_t n_state = 7;
        EXPECT_EQ(get_device_state_ping(&n_state, p_taken), 0);
        EXPECT_EQ(n_state, 1) << p_taken;
    }
    EXPECT_EQ(ping_calls(m_root), "-c 1 -W 1 10.1.2.3\n-c 1 -W 1 ::1\n-c 1 -W 1 pc-7.local\n");
    write_ping(m_root, RECORDING_PING);
}

// The system's own ping against loopback, where this machine has one that may send.
TEST_F(HookMonitor, RealPingAnswersOnLoopback) {
    std::string str_system;
    for (const char *p_path : {"/bin/ping", "/usr/bin/ping", "/sbin/ping"})
        if (::access(p_path, X_OK) == 0) {
            str_system = p_path;
            break;
        }
    if (str_system.empty())
        GTEST_SKIP() << "no ping program on this machine";
    std::string str_out;
    // Tried outside the driver first: where ping lacks the right to send, the test is skipped
    // instead of failing.
    if (proc_run({str_system, "-c", "1", "-W", "1", "127.0.0.1"}, &str_out) != 0)
        GTEST_SKIP() << "ping may not send here";
    std::string str_path = board_path(BP_PING);
    ::unlink(str_path.c_str());
    // symlink() fails when the path exists, so whatever stands there is removed first.
    ASSERT_EQ(::symlink(str_system.c_str(), str_path.c_str()), 0);
    uint8_t n_state = 7;
    EXPECT_EQ(get_device_state_ping(&n_state, "127.0.0.1"), 0);
    EXPECT_EQ(n_state, 1);
    ::unlink(str_path.c_str());
    // The link has to be gone by now: writing through it would overwrite the system's ping itself.
    write_ping(m_root, RECORDING_PING);
}

}  // namespace
