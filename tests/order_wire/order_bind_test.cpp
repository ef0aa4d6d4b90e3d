// Binding in-process against the engine's scripted SDK link: the conflict
// rule, the bind id pool, refusals that leave the operation flag down, the
// unbind of a network device whose disconnect fails, and the start-up load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "order_bind.h"
#include "order_fake.h"
#include "test_board.h"

namespace {

// The stored-list JSON in the start-up tests writes this same model in decimal, as 15729919.
constexpr uint32_t RELAY_MODEL = 0xF004FF;
// A second model that also has a driver row: the conflict cases need one that is accepted on a
// port the relay already holds.
constexpr uint32_t DIMMING_MODEL = 0xF00502;

// Serial records use the slot and connector, network ones the address and port strings. The bind
// id is not set here.
device_bind_data_stru_t record(const std::string &str_id, uint32_t n_model, order_pack_type_e e_type,
                               uint32_t n_slot, uint32_t n_connctor, const std::string &str_ip = "",
                               const std::string &str_port = "") {
    device_bind_data_stru_t st_bind;
    st_bind.str_vi_device_id = str_id;
    st_bind.n_device_model_id = n_model;
    st_bind.e_type = e_type;
    st_bind.n_slot = n_slot;
    st_bind.n_connctor = n_connctor;
    st_bind.str_ip_info = str_ip;
    st_bind.str_port_info = str_port;
    st_bind.b_is_ack = false;  // no monitored copy, no monitor task
    return st_bind;
}

// The bind list, the id pool and the operation flag are globals shared by all the tests, so exact
// sizes and ids can be checked only from a known start.
class OrderBind : public ::testing::Test {
  protected:
    // One board root serves the whole suite: a file written by one test is still there for the
    // next. The two start-up tests therefore each write the whole device list before loading it.
    static void SetUpTestSuite() {
        str_root = use_fresh_board_root();
        std::filesystem::create_directories(str_root + BP_CONF_DIR "device");
    }
    // The id pool is emptied under its own lock; the tests that compare its complete contents,
    // such as {11, 12}, depend on this.
    void SetUp() override {
        order_engine_reset();
        std::lock_guard<std::mutex> lock(g_order_bind_id_lock);
        order_device_bind_id.clear();
    }
    static std::string str_root;
};
std::string OrderBind::str_root;

// One further bind tried against those already made: 0 means accepted, -2 refused.
struct clash_case {
    const char *p_name;
    device_bind_data_stru_t st_second;
    int32_t n_expect;
};

}  // namespace

TEST_F(OrderBind, ConflictRule) {
    device_bind_data_stru_t st_com = record("com", RELAY_MODEL, PACK_UART_485, 3, 2);
    ASSERT_EQ(order_bind_device(&st_com), 0);
    device_bind_data_stru_t st_net = record("net", RELAY_MODEL, PACK_NET_TCP, 0, 0, "10.0.0.1", "4001");
    ASSERT_EQ(order_bind_device(&st_net), 0);
    // The cases run in order against one growing list, since an accepted record stays bound for
    // those after it. A clash needs the same identifier, or the same model with the same transport
    // kind and the same endpoint; changing just one of these, as c3, c4, n3 and n4 do, is enough
    // to be accepted.
    const clash_case arr_cases[] = {
        {"same identifier, other port", record("com", DIMMING_MODEL, PACK_UART_232, 1, 1), -2},
        {"same model and serial port", record("c2", RELAY_MODEL, PACK_UART_485, 3, 2), -2},
        {"other model on the port", record("c3", DIMMING_MODEL, PACK_UART_485, 3, 2), 0},
        {"other serial kind on the port", record("c4", RELAY_MODEL, PACK_UART_232, 3, 2), 0},
        {"same model, address and port", record("n2", RELAY_MODEL, PACK_NET_TCP, 0, 0, "10.0.0.1", "4001"), -2},
        {"same address, other port", record("n3", RELAY_MODEL, PACK_NET_TCP, 0, 0, "10.0.0.1", "4002"), 0},
        {"UDP beside TCP", record("n4", RELAY_MODEL, PACK_NET_UDP, 0, 0, "10.0.0.1", "4001"), 0},
        {"model without a driver row", record("x", 0x123456, PACK_UART_485, 5, 5), -2},
        {"empty identifier", record("", RELAY_MODEL, PACK_UART_485, 6, 6), -2},
    };
    for (const clash_case &st_case : arr_cases) {
        // The case is const and the bind takes a pointer to a modifiable record, so it gets a
        // copy.
        device_bind_data_stru_t st_bind = st_case.st_second;
        EXPECT_EQ(order_bind_device(&st_bind), st_case.n_expect) << st_case.p_name;
        // The operation flag is down after refusals too.
        EXPECT_EQ(g_n_device_operation_flag.load(), 0) << st_case.p_name;
    }
    std::lock_guard<std::mutex> lock(g_device_operation_lock);
    // The first two plus the accepted c3, c4, n3 and n4; a refused record leaves nothing in the
    // list.
    EXPECT_EQ(device_bind_list.size(), 6u);
}

TEST_F(OrderBind, BindIdsDrawnAndExhausted) {
    for (int32_t n_i = 0; n_i < 50; ++n_i) {
        // Each drawn id is entered in the pool by the draw itself, without any device being bound.
        int32_t n_id = get_device_bind_id();
        EXPECT_GE(n_id, 1);
        EXPECT_LE(n_id, 655449);
    }
    {
        std::lock_guard<std::mutex> lock(g_order_bind_id_lock);
        std::vector<int32_t> arr_sorted = order_device_bind_id;
        // Sorting a copy puts equal ids side by side, so finding no equal neighbours proves that
        // the 50 draws were distinct.
        std::sort(arr_sorted.begin(), arr_sorted.end());
        EXPECT_EQ(std::adjacent_find(arr_sorted.begin(), arr_sorted.end()), arr_sorted.end());
        // Every id taken: no draw can succeed.
        order_device_bind_id.clear();
        // The pool lists the ids in use, so filling it with the full range, both ends included,
        // leaves none free. The block then ends and releases the lock before the bind below.
        for (int32_t n_id = 1; n_id <= 655449; ++n_id)
            order_device_bind_id.push_back(n_id);
    }
    device_bind_data_stru_t st_bind = record("full", RELAY_MODEL, PACK_UART_485, 1, 1);
    // With no id to give, the bind has to return with a refusal instead of drawing on, and must
    // leave neither a list entry nor a raised flag.
    EXPECT_EQ(order_bind_device(&st_bind), -2);
    EXPECT_EQ(g_n_device_operation_flag.load(), 0);
    std::lock_guard<std::mutex> lock(g_device_operation_lock);
    EXPECT_TRUE(device_bind_list.empty());
}

TEST_F(OrderBind, UnbindAFailingDisconnectAndTwice) {
    // The port text has a trailing letter on purpose: the connect request carries its leading
    // digits, 5000.
    device_bind_data_stru_t st_bind = record("udp", RELAY_MODEL, PACK_NET_UDP, 0, 0, "10.0.0.2", "5000x");
    ASSERT_EQ(order_bind_device(&st_bind), 0);
    std::vector<fake_call_stru_t> arr_calls = fake_sdk_link::get().calls();
    ASSERT_EQ(arr_calls.size(), 1u);
    ApiDeviceConnectInfoPb st_msg;
    ASSERT_TRUE(st_msg.ParseFromString(arr_calls[0].str_payload));
    EXPECT_EQ(st_msg.portnum(), 5000u);
    EXPECT_EQ(st_msg.mode(), NET_MODE_UDP);
    // Set after the bind, so that the connect succeeds and the disconnect is what fails.
    fake_sdk_link::get().set_result(-4001);
    // Only the identifier is filled in: the unbind finds the device by it and writes the bind id
    // back into the probe.
    device_bind_data_stru_t st_probe;
    st_probe.str_vi_device_id = "udp";
    // Removed all the same: the unbind stands, the failed disconnect is only logged.
    EXPECT_EQ(order_unbind_device_from_id(&st_probe), 0);
    EXPECT_EQ(st_probe.n_device_id, st_bind.n_device_id);
    // The state is still reachable through the caller's record after the list entry has gone, so a
    // holder of that pointer can see the deletion.
    EXPECT_EQ(st_bind.p_device_state->load(), DEVICE_DEL);
    EXPECT_EQ(order_unbind_device_from_id(&st_probe), -2);
    std::lock_guard<std::mutex> lock(g_order_bind_id_lock);
    // The unbind also gave the id back, although the disconnect failed.
    EXPECT_TRUE(order_device_bind_id.empty());
}

// Stored bindings whose transport or monitor state names no value are left
// out (the sanitized service used to end at every start on them); the
// others load.
TEST_F(OrderBind, StartUpLeavesOutBindingsOfNoKnownTransportOrMonitorState) {
    write_file(str_root + BP_CONF_DIR "device/order_device_list.json",
               R"([{"device_vi_id":"t99","device_id":21,"device_model_id":15729919,"type":99,"slot":1,"connctor":2},)"
               R"({"device_vi_id":"tneg","device_id":22,"device_model_id":15729919,"type":-1,"slot":1,"connctor":2},)"
               R"({"device_vi_id":"m77","device_id":23,"device_model_id":15729919,"type":0,"monitor_state":77},)"
               R"({"device_vi_id":"ok","device_id":24,"device_model_id":15729919,"type":0,"monitor_state":1,)"
               R"("slot":1,"connctor":2,"noAck":1}])");
    // Entries left out do not make the load fail: it still returns 0.
    EXPECT_EQ(deive_order_start_init(), 0);
    std::lock_guard<std::mutex> lock(g_device_operation_lock);
    ASSERT_EQ(device_bind_list.size(), 1u);
    EXPECT_EQ(device_bind_list.front().str_vi_device_id, "ok");
    EXPECT_EQ(device_bind_list.front().e_monitor_state, MONITOR_YES);
    std::lock_guard<std::mutex> id_lock(g_order_bind_id_lock);
    // Ids 21 to 23 of the entries left out are not reserved; the loaded device keeps its stored id
    // 24.
    EXPECT_EQ(order_device_bind_id, (std::vector<int32_t>{24}));
}

TEST_F(OrderBind, StartUpLoad) {
    write_file(str_root + BP_CONF_DIR "device/order_device_list.json",
               R"([{"device_vi_id":"a","device_id":11,"device_model_id":15729919,"type":4,"ip":"10.0.0.3",)"
               R"("port":"77","noAck":0,"mac":"aa:bb"},)"
               R"({"device_vi_id":"b","device_id":12,"device_model_id":15729919,"type":0,"slot":3,"connctor":2,"noAck":1}])");
    // Set before the load, because the load itself sends the connect request.
    fake_sdk_link::get().set_result(-4000);  // the network device's connection fails
    // A device that cannot be connected is still loaded, only marked offline.
    EXPECT_EQ(deive_order_start_init(), 0);
    std::lock_guard<std::mutex> lock(g_device_operation_lock);
    ASSERT_EQ(device_bind_list.size(), 2u);
    // The list keeps the order of the file, so front is "a" and back is "b".
    const device_bind_data_stru_t &st_a = device_bind_list.front();
    const device_bind_data_stru_t &st_b = device_bind_list.back();
    EXPECT_EQ(st_a.n_device_id, 11);
    EXPECT_FALSE(st_a.b_online_state);  // its connect request failed
    EXPECT_EQ(st_a.str_mac, "aa:bb");
    EXPECT_TRUE(st_b.b_online_state);
    // The entry has no "mac" key, which loads as an empty string.
    EXPECT_EQ(st_b.str_mac, "");
    EXPECT_EQ(st_b.n_slot, 3u);
    EXPECT_TRUE(st_a.b_is_ack);  // each stored device keeps its own "noAck"
    EXPECT_FALSE(st_b.b_is_ack);
    std::lock_guard<std::mutex> id_lock(g_order_bind_id_lock);
    EXPECT_EQ(order_device_bind_id, (std::vector<int32_t>{11, 12}));
    std::lock_guard<std::mutex> monitor_lock(g_device_record_lock);
    // Only "a" gets a monitored copy: its "noAck" of 0 loads as b_is_ack true, while the 1 of "b"
    // loads as false.
    EXPECT_EQ(device_monitor_list.size(), 1u);
}
