// The splicer's monitor passes against the simulator's scripted splicer
// behind the real SDK link: the engine runs in this process (sender and
// matcher only), the test configures the watch list through the set-up
// hook and makes every pass itself, changes the splicer's answers between
// passes and looks at the pushes (0xF0606), the snapshot and the queries
// the simulator recorded. One process per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"
#include "sdk_log.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "splice_device.h"
#include "test_board.h"
#include "thread_pool.h"
#include "unix.h"
#include "unix_event.h"

#ifndef SDK_SIM_BIN
#error "SDK_SIM_BIN must name the simulator"
#endif

namespace {

constexpr uint32_t SPLICER = 0x750A;  // 29962
constexpr uint32_t NET_ID = 700;

std::mutex g_push_lock;
std::vector<std::string> g_pushes;  // 0xF0606 texts

int32_t net_report(int8_t *p_recv, uint32_t n_len) {
    ApiDeviceCtrlPb st_msg;
    if (!st_msg.ParseFromArray(p_recv, static_cast<int>(n_len)))
        return -5;
    order_net_data_received(st_msg.deviceid(), st_msg.data());
    return 0;
}

const report_tbl_t REPORTS[] = {
    {REPORT_DEVICE_ORDER_DATA, net_report},
    {REPORT_UNKNOW, nullptr},
};

int push_record(const char *p_text, uint32_t n_len, uint32_t n_code) {
    std::lock_guard<std::mutex> lock(g_push_lock);
    if (n_code == 0xF0606)
        g_pushes.emplace_back(p_text, n_len);
    return 0;
}

std::string hex(const std::string &str_bytes) {
    static const char arr_hex[] = "0123456789abcdef";
    std::string str;
    for (unsigned char c : str_bytes) {
        str.push_back(arr_hex[c >> 4]);
        str.push_back(arr_hex[c & 0xF]);
    }
    return str;
}

std::string json_text(const cJSON *p_json) {
    if (p_json == nullptr)
        return "";
    char *p_text = mio_json_printunformatted(p_json);
    std::string str = p_text;
    free(p_text);
    return str;
}

// ---- the splicer's texts -------------------------------------------------------------------

std::string screen_query(uint32_t n_screen) {
    return R"([{"cmd":"R0401","param0":0,"param1":)" + std::to_string(n_screen) + "}]";
}
std::string layer_query(uint32_t n_screen, uint32_t n_layer) {
    return R"([{"cmd":"R0501","param0":0,"param1":)" + std::to_string(n_screen) +
           R"(,"param2":)" + std::to_string(n_layer & 0xFF) + R"(,"param3":)" + std::to_string((n_screen >> 8) & 0xFF) +
           "}]";
}
struct screen_state {
    int n_freeze = 0, n_ftb = 1, n_brightness = 50;
    bool b_osd = true, b_ftb_enable = true;
};
std::string screen_answer(const screen_state &st) {
    return std::string(R"([{"ack":"Ok","cmd":"R0401","Freeze":{"enable":)") + std::to_string(st.n_freeze) +
           R"(},"Ftb":{)" + (st.b_ftb_enable ? "\"enable\":" + std::to_string(st.n_ftb) : "") +
           R"(},"Bkg":{"enable":0},"OsdImage":{"enable":0},)" + (st.b_osd ? R"("Osd":{"enable":1},)" : "") +
           R"("screen3D":{"enable":0},"screenHDR":{"hdrEn":0},"brightness":)" + std::to_string(st.n_brightness) +
           "}]";
}
struct layer_state {
    int n_type = 1, n_input = 5, n_stream = 0, n_slot = 3, n_crop = 0, n_template = 0;
};
std::string layer_answer(const layer_state &st) {
    return R"([{"ack":"Ok","cmd":"R0501","source":{"sourceType":)" + std::to_string(st.n_type) +
           R"(,"interfaceType":0,"inputId":)" + std::to_string(st.n_input) + R"(,"streamId":)" +
           std::to_string(st.n_stream) + R"(,"slotId":)" + std::to_string(st.n_slot) + R"(,"cropId":)" +
           std::to_string(st.n_crop) + R"(,"templateId":)" + std::to_string(st.n_template) + "}}]";
}

// ---- configured commands and the entries they give --------------------------------------------

std::string cmd(int n_type, int n_id, const std::vector<int> &arr_vals) {
    std::string str = R"({"deviceId":"wall","cmdInfo":{"cmdType":)" + std::to_string(n_type) + R"(,"cmdId":)" +
                      std::to_string(n_id) + R"(,"reqParaList":[)";
    for (size_t n_i = 0; n_i < arr_vals.size(); ++n_i)
        str += std::string(n_i ? "," : "") + "{\"val\":" + std::to_string(arr_vals[n_i]) + "}";
    return str + "]}}";
}
// The list with its key items marked and values written (item -> value).
std::string res(const std::vector<int> &arr_vals, uint32_t n_keys, const std::vector<std::pair<int, int>> &arr_set) {
    std::string str = "[";
    for (size_t n_i = 0; n_i < arr_vals.size(); ++n_i) {
        int n_val = arr_vals[n_i];
        for (const auto &st : arr_set)
            if (st.first == static_cast<int>(n_i))
                n_val = st.second;
        str += std::string(n_i ? "," : "") + "{\"val\":" + std::to_string(n_val) +
               ((n_keys >> n_i & 1u) ? ",\"is_key\":1" : "") + "}";
    }
    return str + "]";
}
std::string entry(int n_type, int n_id, const std::string &str_res) {
    return R"({"deviceId":"wall","devModelid":29962,"cmdInfo":{"cmdType":)" + std::to_string(n_type) +
           R"(,"cmdId":)" + std::to_string(n_id) + R"(,"resParaList":)" + str_res + R"(,"respParaList":)" + str_res +
           "}}";
}

const std::vector<int> FREEZE_S1 = {0, 1, 0}, FTB_S1 = {0, 1, 0}, BRIGHT_S40000 = {0, 40000, 0};
const std::vector<int> CUT_L2 = {0, 1, 2, 1, 0, 9, 9, 0, 0, 0}, CUT_L3 = {0, 1, 3, 3, 0, 0, 0, 0, 7, 0};
const std::vector<int> TEXT_OSD = {1, 0, 0}, FREEZE_S2 = {0, 2, 0}, CUT_S2_L4 = {0, 2, 4, 2, 0, 0, 0, 0, 0, 0};

std::string e_freeze(int n) { return entry(4, 1, res(FREEZE_S1, 3, {{2, n}})); }
std::string e_ftb(int n) { return entry(4, 0, res(FTB_S1, 3, {{2, n}})); }
std::string e_cut_l2(const std::vector<std::pair<int, int>> &arr) { return entry(2, 0, res(CUT_L2, 7, arr)); }
std::string e_cut_l3(int n_stream) { return entry(2, 0, res(CUT_L3, 7, {{3, 3}, {8, n_stream}})); }
std::string e_bright(int n) { return entry(4, 2, res(BRIGHT_S40000, 3, {{2, n}})); }

class SplicePass : public ::testing::Test {
protected:
    void SetUp() override {
        str_root = use_fresh_board_root();
        str_control = str_root + "/tmp/sim.ctl";
        str_record = str_root + "/tmp/sim.jsonl";
        write_file(str_root + "/log.conf", "sdk_log_rules 20 file:/userdata/log/t.log\n");
        ASSERT_EQ(sdk_log_init((str_root + "/log.conf").c_str()), 0);
        child_spec_stru_t st_spec;
        st_spec.arr_args = {SDK_SIM_BIN, "--scenario", sim_prepare(str_root, "", str_control), "--control",
                            str_control, "--record", str_record};
        n_sim_pid = child_start(st_spec);
        ASSERT_GT(n_sim_pid, 0);
        ASSERT_TRUE(sim_wait_ready(str_control, std::chrono::seconds(30)));
        sdk_set_report_table(REPORTS);
        ASSERT_EQ(sdk_transfer_init(), 0);
        ASSERT_TRUE(wait_until([this] { return sim_control(str_control, "status") == "ok 1 1 1 1 1"; },
                               std::chrono::seconds(30)));
        g_order_links.push = push_record;
        Threadpool::get_instance().start(8);
        order_engine_start_loops();
        fake_bind({"wall", static_cast<int32_t>(NET_ID), SPLICER, PACK_NET_TCP, 0, 0, true, true});
        it = device_monitor_list.begin();
        ASSERT_EQ(it->str_vi_device_id, "wall");
    }
    void TearDown() override { child_stop(&n_sim_pid); }

    void answer(const std::string &str_query, const std::string &str_reply) {
        ASSERT_EQ(sim_control(str_control, "module net=" + std::to_string(NET_ID) + " req=" + hex(str_query) +
                                               " reply=" + hex(str_reply)),
                  "ok");
    }
    void silence(const std::string &str_query) {
        ASSERT_EQ(sim_control(str_control, "module net=" + std::to_string(NET_ID) + " req=" + hex(str_query) +
                                               " silent=1"),
                  "ok");
    }
    // A new configuration, as the engine hands it over.
    void configure(const std::vector<std::string> &arr_items) {
        it->n_monitor_list_clear_flag = 1;
        for (const std::string &str : arr_items) {
            cJSON *p_item = mio_json_parse(str.c_str());
            ASSERT_NE(p_item, nullptr) << str;
            device_monitor_order_init_process_func_splice(it, p_item);
            mio_json_delete(p_item);
        }
        it->n_frist_report_flag = 1;
    }
    // One pass; the pushes it made.
    std::vector<std::string> pass(int32_t *p_ret = nullptr) {
        size_t n_before = pushes().size();
        int32_t n_ret = device_monitor_process_func_splice(it, 0);
        if (p_ret != nullptr)
            *p_ret = n_ret;
        std::vector<std::string> arr = pushes();
        return std::vector<std::string>(arr.begin() + static_cast<long>(n_before), arr.end());
    }
    static std::vector<std::string> pushes() {
        std::lock_guard<std::mutex> lock(g_push_lock);
        return g_pushes;
    }
    std::string snapshot() {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        return json_text(it->p_monitor_data);
    }
    // How often the simulator was sent the text.
    size_t sent(const std::string &str_text) const {
        size_t n = 0;
        for (const sim_record_stru_t &st_req : sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL)) {
            ApiDeviceCtrlPb st_msg;
            st_msg.ParseFromString(st_req.str_data);
            n += st_msg.data() == str_text ? 1 : 0;
        }
        return n;
    }
    std::string log_text() {
        sdk_log_flush();
        return read_file(str_root + "/userdata/log/t.log");
    }
    void release() {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        device_monitor_process_func_splice(it, 1);
    }

    std::string str_root, str_control, str_record;
    pid_t n_sim_pid = -1;
    device_bind_iter_t it;
};

std::string array_of(const std::vector<std::string> &arr) {
    std::string str = "[";
    for (size_t n_i = 0; n_i < arr.size(); ++n_i)
        str += (n_i ? "," : "") + arr[n_i];
    return str + "]";
}

TEST_F(SplicePass, SnapshotChangesAndFailures) {
    screen_state st_s1, st_s40000;
    st_s40000.n_brightness = 80;
    layer_state st_l2, st_l3;
    st_l3.n_type = 3;
    st_l3.n_stream = 7;
    answer(screen_query(1), screen_answer(st_s1));
    answer(screen_query(40000), screen_answer(st_s40000));
    answer(layer_query(1, 2), layer_answer(st_l2));
    answer(layer_query(1, 3), layer_answer(st_l3));
    silence(screen_query(2));

    // A watched screen that times out: its layers are not asked; the others
    // are, and the first pass pushes the whole snapshot in configuration
    // order, the silent screen's and its layer's items as configured (never
    // read, they present no value: the layer keeps its "sourceType" 2).
    configure({cmd(4, 1, FREEZE_S1), cmd(4, 0, FTB_S1), cmd(2, 0, CUT_L2), cmd(2, 0, CUT_L3),
               cmd(4, 2, BRIGHT_S40000), cmd(4, 6, TEXT_OSD), cmd(4, 1, FREEZE_S2), cmd(2, 0, CUT_S2_L4)});
    int32_t n_ret = 0;
    std::vector<std::string> arr = pass(&n_ret);
    const std::string str_first =
        array_of({e_freeze(0), e_ftb(0), e_cut_l2({{3, 1}, {5, 5}, {6, 3}}), e_cut_l3(7), e_bright(80),
                  entry(4, 1, res(FREEZE_S2, 3, {})), entry(2, 0, res(CUT_S2_L4, 7, {}))});
    ASSERT_EQ(arr, (std::vector<std::string>{str_first}));
    EXPECT_EQ(snapshot(), str_first);
    EXPECT_EQ(sent(screen_query(2)), 1u);
    EXPECT_EQ(sent(layer_query(2, 4)), 0u);
    EXPECT_EQ(sent(layer_query(1, 2)), 1u);
    EXPECT_NE(log_text().find("order_monitor_data_send_data error n_ret:-4001"), std::string::npos);
    EXPECT_NE(log_text().find("no find screenId:-1"), std::string::npos) << "text OSD has no screen position";
    EXPECT_EQ(it->n_frist_report_flag, 0);

    // Nothing changed: nothing pushed.
    EXPECT_TRUE(pass().empty());

    // Without the silent screen from here on.
    configure({cmd(4, 1, FREEZE_S1), cmd(4, 0, FTB_S1), cmd(2, 0, CUT_L2), cmd(2, 0, CUT_L3),
               cmd(4, 2, BRIGHT_S40000)});
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of(
                          {e_freeze(0), e_ftb(0), e_cut_l2({{3, 1}, {5, 5}, {6, 3}}), e_cut_l3(7), e_bright(80)})}));

    // Three changes on two screens: one push, in configuration order.
    st_s1.n_freeze = 1;
    st_l3.n_stream = 8;
    st_s40000.n_brightness = 81;
    answer(screen_query(1), screen_answer(st_s1));
    answer(layer_query(1, 3), layer_answer(st_l3));
    answer(screen_query(40000), screen_answer(st_s40000));
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of({e_freeze(1), e_cut_l3(8), e_bright(81)})}));

    // FTB: the splicer's "enable" 0 is the command's 1; an "Ftb" without
    // "enable" keeps the stored state.
    st_s1.n_ftb = 0;
    answer(screen_query(1), screen_answer(st_s1));
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of({e_ftb(1)})}));
    st_s1.b_ftb_enable = false;
    answer(screen_query(1), screen_answer(st_s1));
    EXPECT_TRUE(pass().empty());
    EXPECT_NE(log_text().find("p_Ftb is null"), std::string::npos);
    st_s1.b_ftb_enable = true;

    // A crop change alone is a change, though the entry's items look the same.
    st_l2.n_crop = 4;
    answer(layer_query(1, 2), layer_answer(st_l2));
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of({e_cut_l2({{3, 1}, {5, 5}, {6, 3}})})}));

    // The source type decides which items carry the source.
    st_l2 = layer_state{3, 5, 6, 3, 4, 7};
    answer(layer_query(1, 2), layer_answer(st_l2));
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of({e_cut_l2({{3, 3}, {8, 6}})})}));
    st_l2.n_type = 5;
    answer(layer_query(1, 2), layer_answer(st_l2));
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of({e_cut_l2({{3, 5}, {9, 7}})})}));
    st_l2.n_type = 2;
    answer(layer_query(1, 2), layer_answer(st_l2));
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of({e_cut_l2({{3, 2}})})}));

    // A screen answer without "Osd" ends the pass: nothing of it is stored,
    // nothing is pushed, the snapshot stays.
    std::string str_before = snapshot();
    st_s1.b_osd = false;
    st_s1.n_freeze = 0;
    answer(screen_query(1), screen_answer(st_s1));
    EXPECT_TRUE(pass(&n_ret).empty());
    EXPECT_EQ(n_ret, -1000);
    EXPECT_EQ(snapshot(), str_before);
    st_s1.b_osd = true;
    answer(screen_query(1), screen_answer(st_s1));
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of({e_freeze(0)})}));

    // An abandoned walk (a configured item without "cmdInfo") reports
    // nothing and commits nothing: its change goes out with the next walk.
    st_s40000.n_brightness = 82;
    answer(screen_query(40000), screen_answer(st_s40000));
    mio_json_additemtoarray(it->p_monitor_list_info, mio_json_parse(R"({"deviceId":"wall"})"));
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(snapshot(), array_of({e_freeze(0), e_ftb(1), e_cut_l2({{3, 2}}), e_cut_l3(8), e_bright(81)}));
    cJSON_DeleteItemFromArray(it->p_monitor_list_info, 5);
    EXPECT_EQ(pass(), (std::vector<std::string>{array_of({e_bright(82)})}));

    release();
    EXPECT_EQ(snapshot(), "");
}

// A configuration applied while a pass waits on a silent screen: the pass
// stops at its next screen without a report, and the first report waits
// for a pass that completes.
TEST_F(SplicePass, RebuildStopsAPassWithoutReport) {
    answer(screen_query(1), screen_answer(screen_state{}));
    silence(screen_query(2));
    configure({cmd(4, 1, FREEZE_S2), cmd(4, 1, FREEZE_S1)});
    std::thread th([this] { pass(); });
    ASSERT_TRUE(wait_until([this] { return sent(screen_query(2)) == 1; }, std::chrono::seconds(30)));
    g_monitor_info_init_flag = 1;
    th.join();
    g_monitor_info_init_flag = 0;
    EXPECT_EQ(sent(screen_query(1)), 0u) << "stopped before the next screen";
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(it->n_frist_report_flag, 1);
    EXPECT_EQ(snapshot(), "");
    release();
}

// A first report longer than one push frame goes out as several arrays of
// whole entries, together the snapshot.
TEST_F(SplicePass, LongFirstReportInSeveralPushes) {
    answer(screen_query(1), screen_answer(screen_state{}));
    std::string str_pad = "{\"val\":0,\"valDesc\":\"" + std::string(1000, 'p') + "\"}";
    std::vector<std::string> arr_items;
    for (int n_id : {0, 1, 2, 3, 4, 5, 7}) {
        std::string str = cmd(4, n_id, {n_id == 3 || n_id == 4 || n_id == 7 ? 1 : 0, 1, 0, 0});
        std::string str_list;
        for (int n_k = 0; n_k < 5; ++n_k)
            str_list += "," + str_pad;
        str.insert(str.rfind("]}}"), str_list);
        arr_items.push_back(str);
    }
    configure(arr_items);
    std::vector<std::string> arr = pass();
    ASSERT_GE(arr.size(), 2u);
    std::string str_joined;
    for (const std::string &str : arr) {
        EXPECT_LE(str.size(), SPLICE_PUSH_MAX);
        cJSON *p_part = mio_json_parse(str.c_str());
        ASSERT_NE(p_part, nullptr);
        EXPECT_GE(mio_json_getarraysize(p_part), 1);
        mio_json_delete(p_part);
        str_joined += (str_joined.empty() ? "" : ",") + str.substr(1, str.size() - 2);
    }
    EXPECT_EQ("[" + str_joined + "]", snapshot());
    cJSON *p_all = mio_json_parse(snapshot().c_str());
    EXPECT_EQ(mio_json_getarraysize(p_all), 7);
    mio_json_delete(p_all);
    release();
}

}  // namespace
