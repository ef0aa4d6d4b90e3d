// The monitor hooks of the power device, the environmental sensor, the
// multi-function card and the presence sensor, with the engine running and
// the scripted SDK link: the first pass pushes every value, an unchanged
// pass nothing, a change only its entries; a failed or malformed answer
// keeps the stored list and pushes nothing; the presence sensor's unasked
// frames, also while its binding goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hook_cases.h"
#include "humanSensing_hbs1_device.h"
#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"
#include "public.h"
#include "rule_value_store.h"
#include "test_board.h"

namespace {

constexpr uint32_t POWER = 0x7213;
constexpr uint32_t SENSOR = 0xF004FE;
constexpr uint32_t CARD = 0x8101;
constexpr uint32_t PRESENCE = 0xF0052B;
constexpr uint32_t SLOT = 5, PORT = 3;

std::vector<fake_push_stru_t> pushes_of(uint32_t n_code, size_t n_from = 0) {
    std::vector<fake_push_stru_t> arr_all = fake_sdk_link::get().pushes();
    std::vector<fake_push_stru_t> arr;
    for (size_t n_i = n_from; n_i < arr_all.size(); ++n_i)
        if (arr_all[n_i].n_code == n_code)
            arr.push_back(arr_all[n_i]);
    return arr;
}
size_t push_count() { return fake_sdk_link::get().pushes().size(); }

std::string monitor_data() {
    std::lock_guard<std::mutex> lock(g_device_monitor_lock);
    char *p_text = mio_json_printunformatted(device_monitor_list.front().p_monitor_data);
    std::string str = p_text != nullptr ? p_text : "";
    free(p_text);
    return str;
}

int32_t array_size(const std::string &str_json) {
    mio_json *p_tree = mio_json_parse(str_json.c_str());
    int32_t n_size = p_tree != nullptr ? mio_json_getarraysize(p_tree) : -1;
    mio_json_delete(p_tree);
    return n_size;
}

class BuildingMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
        // The state loop and monitor tasks stay out of the way: the test
        // makes every pass itself.
        g_n_device_operation_flag = 1;
    }
    void TearDown() override {
        release();
        order_engine_reset();
        g_n_device_operation_flag = 0;
    }
    // The release the list upkeep makes before a device leaves.
    void release() {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
            order_registry_find(it->n_device_model_id)->device_data_monitor_process_func(it, 1);
    }
    void bind(const std::string &str_id, uint32_t n_model) {
        fake_bind({str_id, 90, n_model, PACK_UART_485, SLOT, PORT, true, true});
    }
    int32_t pass() {
        return order_registry_find(device_monitor_list.front().n_device_model_id)
            ->device_data_monitor_process_func(device_monitor_list.begin(), 0);
    }
    int32_t probe() {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        return order_registry_find(device_bind_list.front().n_device_model_id)
            ->device_state_monitor_process_func(device_bind_list.begin(), 0);
    }
};

// ---- power device ----------------------------------------------------------------------

#define PW_ALL_REPLY(s1, s2, s3, s4, s5, s6, s7, s8, sum)                                                             \
    "BB 55 00 00 00 01 29 00 5E 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 " s1                \
    " 00 00 00 F1 00 00 02 00 01 " s2 " 00 00 00 F1 00 00 02 00 02 " s3 " 00 00 00 F1 00 00 02 00 03 " s4              \
    " 00 00 00 F1 00 00 02 00 04 " s5 " 00 00 00 F1 00 00 02 00 05 " s6 " 00 00 00 F1 00 00 02 00 06 " s7              \
    " 00 00 00 F1 00 00 02 00 07 " s8 " " sum

std::string power_entry(int n_channel, int n_state) {
    std::string str_list = "[{\"valType\":5,\"val\":" + std::to_string(n_channel) +
                           ",\"valDesc\":\"channel\",\"is_key\":1},{\"valType\":5,\"val\":" + std::to_string(n_state) +
                           ",\"valDesc\":\"type\"}]";
    return "{\"deviceId\":\"pw\",\"devModelid\":29203,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":2,\"resParaList\":" +
           str_list + ",\"respParaList\":" + str_list + "}}";
}

TEST_F(BuildingMonitor, PowerProbesWithChannelOneAndPollsAllChannels) {
    bind("pw", POWER);
    fake_sdk_link &link = fake_sdk_link::get();
    link.reply_uart(SLOT, PORT,
                    hex_bytes("BB 55 00 00 00 01 29 00 18 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 "
                              "00 00 01 09 03"));
    EXPECT_EQ(probe(), 0);
    ASSERT_EQ(link.calls().size(), 1u);
    EXPECT_EQ(bytes_hex(link.calls()[0].str_frame),
              "55 BB 00 00 00 01 29 00 17 00 41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 01 00 00 85 02");

    // Channels 1 and 4 on: all eight entries, the sum is not checked.
    link.reply_uart(SLOT, PORT, hex_bytes(PW_ALL_REPLY("01", "00", "00", "01", "00", "00", "00", "00", "00 00")));
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(bytes_hex(link.calls().back().str_frame).substr(0, 36), "55 BB 00 00 00 01 29 00 56 00 41 01 ");
    std::vector<fake_push_stru_t> arr = pushes_of(ORDER_DATA_PUSH_CODE);
    ASSERT_EQ(arr.size(), 1u);
    std::string str_full = "[";
    for (int n_k = 1; n_k <= 8; ++n_k)
        str_full += (n_k > 1 ? "," : "") + power_entry(n_k, n_k == 1 || n_k == 4 ? 1 : 0);
    str_full += "]";
    EXPECT_EQ(arr[0].str_text, str_full);

    size_t n_from = push_count();
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(pushes_of(ORDER_DATA_PUSH_CODE, n_from).empty()) << "nothing changed";

    // Channels 3 and 6 come on: exactly their entries, channel 3 first.
    link.reply_uart(SLOT, PORT, hex_bytes(PW_ALL_REPLY("01", "00", "01", "01", "00", "01", "00", "00", "00 00")));
    EXPECT_EQ(pass(), 0);
    arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, "[" + power_entry(3, 1) + "," + power_entry(6, 1) + "]");

    // A reply one byte short: the poll times out, the list stays, nothing is pushed.
    std::string str_kept = monitor_data();
    n_from = push_count();
    std::string str_short = hex_bytes(PW_ALL_REPLY("00", "00", "00", "00", "00", "00", "00", "00", "00 00"));
    link.reply_uart(SLOT, PORT, str_short.substr(0, str_short.size() - 1));
    EXPECT_EQ(pass(), -4001);
    EXPECT_TRUE(pushes_of(ORDER_DATA_PUSH_CODE, n_from).empty());
    EXPECT_EQ(monitor_data(), str_kept);
}

// ---- environmental sensor ----------------------------------------------------------------

// The data reply of eleven register values, with its CRC.
std::string sensor_reply(const std::vector<uint16_t> &arr_registers) {
    std::string str = hex_bytes("01 03 16");
    for (uint16_t n_reg : arr_registers)
        str += std::string{static_cast<char>(n_reg >> 8), static_cast<char>(n_reg & 0xFF)};
    uint16_t n_crc = hook_cases::crc16_modbus(str);
    return str + std::string{static_cast<char>(n_crc & 0xFF), static_cast<char>(n_crc >> 8)};
}

const char *const SENSOR_KEYS[10] = {"co2", "tvoc", "ch20", "pm2.5", "humi", "temp", "pm10", "pm01", "lux", "db"};
std::string sensor_entry(int n_id, const std::string &str_val) {
    std::string str_list = "[{\"valType\":0,\"val\":" + str_val + ",\"valDesc\":\"" + SENSOR_KEYS[n_id] + "\"}]";
    return "{\"deviceId\":\"env\",\"devModelid\":15729918,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":" +
           std::to_string(n_id) + ",\"resParaList\":" + str_list + ",\"respParaList\":" + str_list + "}}";
}

TEST_F(BuildingMonitor, SensorPushesTenValuesFirstThenTheChangedOne) {
    bind("env", SENSOR);
    fake_sdk_link &link = fake_sdk_link::get();
    // Every value zero: the first pass still pushes all ten.
    link.reply_uart(SLOT, PORT, sensor_reply(std::vector<uint16_t>(11, 0)));
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(bytes_hex(link.calls().back().str_frame), "01 03 00 00 00 0B 04 0D");
    std::vector<fake_push_stru_t> arr = pushes_of(ORDER_DATA_PUSH_CODE);
    ASSERT_EQ(arr.size(), 1u);
    std::string str_zeros = "[";
    for (int n_i = 0; n_i < 10; ++n_i)
        str_zeros += (n_i ? "," : "") + sensor_entry(n_i, "0");
    EXPECT_EQ(arr[0].str_text, str_zeros + "]");

    // Every value set: a change report of all ten; then only the humidity.
    std::vector<uint16_t> arr_regs = {400, 50, 10, 12, 4500, 2450, 20, 8, 300, 45, 45};
    link.reply_uart(SLOT, PORT, sensor_reply(arr_regs));
    size_t n_from = push_count();
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pass(), 0);
    arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
    ASSERT_EQ(arr.size(), 1u) << "the same values push nothing the second time";
    EXPECT_EQ(array_size(arr[0].str_text), 10);
    arr_regs[4] = 4567;
    link.reply_uart(SLOT, PORT, sensor_reply(arr_regs));
    n_from = push_count();
    EXPECT_EQ(pass(), 0);
    arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, "[" + sensor_entry(4, "45.669998168945312") + "]");
    std::string str_kept = monitor_data();
    EXPECT_NE(str_kept.find(sensor_entry(9, "45")), std::string::npos);
    // Each value is in the rules' value store under type 0 and its id.
    const float arr_stored[10] = {400, 50, 10, 12, 45.67f, 24.5f, 20, 8, 300, 45};
    for (uint32_t n_id = 0; n_id < 10; ++n_id) {
        conditional_variable_stru_t st_value;
        st_value.str_vi_device_id = "env";
        st_value.n_cmd_type = 0;
        st_value.n_cmd_id = n_id;
        ASSERT_EQ(conditional_variable_find_process(&st_value), 0) << n_id;
        EXPECT_EQ(st_value.st_data.e_type, DATE_TYEP_FLOAT);
        EXPECT_EQ(st_value.st_data.f_data, arr_stored[n_id]) << n_id;
    }

    // A reply with its CRC off by one and a Modbus exception: nothing changes.
    std::string str_bad = sensor_reply(arr_regs);
    str_bad.back() = static_cast<char>(str_bad.back() + 1);
    for (const std::string &str_reply : {str_bad, hex_bytes("01 83 02 C0 F1")}) {
        link.reply_uart(SLOT, PORT, str_reply);
        n_from = push_count();
        EXPECT_EQ(pass(), -4001);
        EXPECT_TRUE(pushes_of(ORDER_DATA_PUSH_CODE, n_from).empty());
        EXPECT_EQ(monitor_data(), str_kept);
    }

    // The probe is the address query; two failures put the sensor offline.
    link.reply_uart(SLOT, PORT, hex_bytes("01 11 02 00 01 7C FC"));
    EXPECT_EQ(probe(), 0);
    EXPECT_EQ(bytes_hex(link.calls().back().str_frame), "FE 11 00 00 00 01 28 06");
    link.silence_uart(SLOT, PORT);
    EXPECT_EQ(probe(), -4001);
    EXPECT_EQ(probe(), -4001);
    arr = pushes_of(ORDER_STATE_PUSH_CODE);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, R"({"deviceId":"env","state":0})");
    EXPECT_EQ(pass(), -65) << "an offline sensor is not polled";
}

// ---- multi-function card -------------------------------------------------------------------

std::string card_entry(int n_channel, int n_state) {
    std::string str_key = "{\"valType\":5,\"val\":" + std::to_string(n_channel) + ",\"valDesc\":\"channel\",\"is_key\":1}";
    return "{\"deviceId\":\"card\",\"devModelid\":33025,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":2,\"resParaList\":[" +
           str_key + ",{\"valType\":5,\"val\":1,\"valDesc\":\"type\"}],\"respParaList\":[" + str_key +
           ",{\"valType\":5,\"val\":" + std::to_string(n_state) + ",\"valDesc\":\"type\"}]}}";
}
#define CARD_STATES "AA 55 00 00 00 FE 00 00 00 00 00 00 10 00 00 05 08 00 "

TEST_F(BuildingMonitor, CardPushesEightChannelsFirstThenTheChangedOnes) {
    bind("card", CARD);
    fake_sdk_link &link = fake_sdk_link::get();
    link.reply_uart(SLOT, PORT, hex_bytes(CARD_STATES "00 01 01 01 01 01 01 01 00 00"));  // channel 1 on
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(bytes_hex(link.calls().back().str_frame),
              "55 AA 00 00 FE 00 00 00 00 00 00 00 10 00 00 05 08 00 70 56");
    std::vector<fake_push_stru_t> arr = pushes_of(ORDER_DATA_PUSH_CODE);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_NE(arr[0].str_text.find('\n'), std::string::npos) << "pushed formatted";
    std::string str_full = "[";
    for (int n_k = 1; n_k <= 8; ++n_k)
        str_full += (n_k > 1 ? "," : "") + card_entry(n_k, n_k == 1 ? 1 : 0);
    EXPECT_EQ(json_compact(arr[0].str_text), str_full + "]");

    size_t n_from = push_count();
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(pushes_of(ORDER_DATA_PUSH_CODE, n_from).empty());
    link.reply_uart(SLOT, PORT, hex_bytes(CARD_STATES "00 01 01 01 00 01 01 01 00 00"));  // channel 5 on
    EXPECT_EQ(pass(), 0);
    arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(json_compact(arr[0].str_text), "[" + card_entry(5, 1) + "]");
    EXPECT_EQ(array_size(monitor_data()), 8);

    // The probe is the state read: one failure keeps the card online, the
    // second in a row puts it offline, one answer brings it back.
    link.silence_uart(SLOT, PORT);
    EXPECT_EQ(probe(), -4001);
    EXPECT_TRUE(pushes_of(ORDER_STATE_PUSH_CODE).empty());
    EXPECT_EQ(probe(), -4001);
    link.reply_uart(SLOT, PORT, hex_bytes(CARD_STATES "00 01 01 01 00 01 01 01 00 00"));
    EXPECT_EQ(probe(), 0);
    arr = pushes_of(ORDER_STATE_PUSH_CODE);
    ASSERT_EQ(arr.size(), 2u);
    // The card's state pushes are the indented text.
    EXPECT_NE(arr[0].str_text.find('\n'), std::string::npos);
    EXPECT_EQ(json_compact(arr[0].str_text), R"({"deviceId":"card","state":0})");
    EXPECT_EQ(json_compact(arr[1].str_text), R"({"deviceId":"card","state":1})");

    // A state reply one byte short of its eight states: nothing changes.
    std::string str_kept = monitor_data();
    link.reply_uart(SLOT, PORT, hex_bytes(CARD_STATES "01 01 01 01 01 01 01"));
    n_from = push_count();
    EXPECT_EQ(pass(), -4001);
    EXPECT_TRUE(pushes_of(ORDER_DATA_PUSH_CODE, n_from).empty());
    EXPECT_EQ(monitor_data(), str_kept);
}

// ---- passes that change nothing ----------------------------------------------------------

// A pass whose values are those last reported builds no list: the published
// tree stays the same one. One whose list went away publishes it again,
// equal, and pushes nothing.
TEST_F(BuildingMonitor, UnchangedPassesKeepThePublishedTree) {
    struct still_case {
        const char *p_id;
        uint32_t n_model;
        std::string str_reply;
    };
    const still_case arr_cases[] = {
        {"pw", POWER, hex_bytes(PW_ALL_REPLY("01", "00", "00", "01", "00", "00", "00", "00", "00 00"))},
        {"env", SENSOR, sensor_reply({400, 50, 10, 12, 4500, 2450, 20, 8, 300, 45, 45})},
        {"card", CARD, hex_bytes(CARD_STATES "00 01 01 01 01 01 01 01 00 00")},
    };
    for (const still_case &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_id);
        bind(st_case.p_id, st_case.n_model);
        fake_sdk_link::get().reply_uart(SLOT, PORT, st_case.str_reply);
        ASSERT_EQ(pass(), 0);
        std::string str_first = monitor_data();
        const cJSON *p_first = device_monitor_list.front().p_monitor_data;
        size_t n_from = push_count();
        ASSERT_EQ(pass(), 0);
        EXPECT_EQ(device_monitor_list.front().p_monitor_data, p_first) << "no list was built";

        driver_monitor_snapshot_set(&device_monitor_list.front(), nullptr);
        ASSERT_EQ(pass(), 0);
        EXPECT_EQ(monitor_data(), str_first);
        EXPECT_TRUE(pushes_of(ORDER_DATA_PUSH_CODE, n_from).empty());
        release();
        order_engine_reset();
        g_n_device_operation_flag = 1;
    }
}

// ---- presence sensor --------------------------------------------------------------------

// Until the matcher has handled every received frame (trigger frames on its
// second pass), at most 10 s.
void frames_handled() {
    for (int n_i = 0; n_i < 5000; ++n_i) {
        {
            std::lock_guard<std::mutex> lock(g_recv_pack_operation_lock);
            if (recv_pack_list.empty())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string presence_push(int n_state) {
    std::string str_list = "[{\"valType\":0,\"val\":" + std::to_string(n_state) + ",\"valDesc\":\"human\"}]";
    return "[{\"deviceId\":\"hbs\",\"devModelid\":15729963,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":0,\"resParaList\":" +
           str_list + ",\"respParaList\":" + str_list + "}}]";
}

TEST(PresenceFrames, ChecksumOfBytesOneToFive) {
    EXPECT_EQ(HBS1_check_computation(hex_bytes("B2 04 C0 01 01 01 C7 2B")), 0xC7);
    EXPECT_EQ(HBS1_check_computation(hex_bytes("B2 04 C0 05 01 01 CB 2B")), 0xCB);
    EXPECT_EQ(HBS1_check_computation(hex_bytes("B2 04 C0 01 01 01 C7 2B 00")), -1);
    EXPECT_EQ(HBS1_check_computation(""), -1);
}

TEST_F(BuildingMonitor, PresenceFramesPushEachChangeOnTheNextCycle) {
    bind("hbs", PRESENCE);
    g_n_device_operation_flag = 0;  // frames are attributed only outside list changes
    // Before the first cycle there is no block: the frame is dropped.
    EXPECT_TRUE(order_uart_data_received(SLOT, PORT, hex_bytes("B2 04 C0 01 01 01 C7 2B")));
    frames_handled();
    EXPECT_EQ(pass(), 0);
    std::vector<fake_push_stru_t> arr = pushes_of(ORDER_DATA_PUSH_CODE);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].str_text, presence_push(0));

    struct step_stru_t {
        const char *p_frame;
        int n_pushed;  // the state the next cycle pushes, -1 for none
    } arr_steps[] = {
        {"B2 04 C0 01 01 01 C7 2B", 1},   // presence
        {"B2 04 C0 01 01 01 C7 2B", -1},  // the same again
        {"B2 04 C0 01 01 00 C6 2B", 0},   // nobody
        {"B2 04 C0 05 01 01 CB 2B", 1},   // another byte 3
        {"B2 04 C0 01 01 00 C7 2B", -1},  // wrong checksum
        {"B3 04 C0 01 01 00 C7 2B", -1},  // wrong first byte
        {"B2 04 C0 01 01 00 C6 2B 00", -1},  // 9 bytes
        {"B2 04 C0 01 01 02 C8 2B", 0},   // neither 0 nor 1: nobody
    };
    for (const step_stru_t &st_step : arr_steps) {
        size_t n_from = push_count();
        order_uart_data_received(SLOT, PORT, hex_bytes(st_step.p_frame));
        frames_handled();
        EXPECT_EQ(pass(), 0);
        arr = pushes_of(ORDER_DATA_PUSH_CODE, n_from);
        if (st_step.n_pushed < 0) {
            EXPECT_TRUE(arr.empty()) << st_step.p_frame;
        } else {
            ASSERT_EQ(arr.size(), 1u) << st_step.p_frame;
            EXPECT_EQ(arr[0].str_text, presence_push(st_step.n_pushed)) << st_step.p_frame;
        }
    }
    EXPECT_EQ(monitor_data(), presence_push(0));
    EXPECT_TRUE(fake_sdk_link::get().calls().empty()) << "the sensor is never sent anything";
    conditional_variable_stru_t st_value;
    st_value.str_vi_device_id = "hbs";
    ASSERT_EQ(conditional_variable_find_process(&st_value), 0);
    EXPECT_EQ(st_value.st_data.e_type, DATE_TYEP_FLOAT);
    EXPECT_EQ(st_value.st_data.f_data, 0.0f);

    // A command to the sensor is refused; its state stays.
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "hbs";
    st_pack.n_sync_flag = 1;
    st_pack.n_timeout_ms = 100;
    cJSON *p_params = mio_json_parse("[]");
    EXPECT_EQ(order_send_data(&st_pack, p_params), -3);
    mio_json_delete(p_params);
    EXPECT_TRUE(fake_sdk_link::get().calls().empty());
}

// Frames keep arriving while the binding is released and removed: a frame
// attributed before the release finds no block afterwards and is dropped.
TEST_F(BuildingMonitor, PresenceFramesDuringAnUnbind) {
    for (int n_round = 0; n_round < 20; ++n_round) {
        bind("hbs", PRESENCE);
        g_n_device_operation_flag = 0;
        EXPECT_EQ(pass(), 0);
        std::atomic<bool> b_stop{false};
        std::thread st_sender([&] {
            const std::string arr_frames[2] = {hex_bytes("B2 04 C0 01 01 01 C7 2B"), hex_bytes("B2 04 C0 01 01 00 C6 2B")};
            for (int n_i = 0; !b_stop; ++n_i)
                order_uart_data_received(SLOT, PORT, arr_frames[n_i % 2]);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard<std::mutex> lock(g_device_monitor_lock);
            device_monitor_list.front().p_device_state->store(DEVICE_DEL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            // What the list upkeep does for a removed device.
            std::lock_guard<std::mutex> lock(g_device_monitor_lock);
            EXPECT_EQ(device_monitor_process_func_human_hbs1(device_monitor_list.begin(), 1), -65);
            order_monitor_list_erase(device_monitor_list.begin());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        b_stop = true;
        st_sender.join();
        frames_handled();
        order_engine_reset();
        g_n_device_operation_flag = 1;
    }
}

}  // namespace
