// The state rule in-process with the engine's loops and its scripted SDK
// link, on a device of the test driver (relay-module frames with a state
// hook): one failure leaves the device online, a busy channel counts
// nothing, the second failure in a row takes it offline, one success brings
// it back; each change is pushed once.
#include <gtest/gtest.h>

#include "order_fake.h"
#include "mio_json.h"
#include "order_monitor.h"

namespace {

constexpr uint32_t PROBE_MODEL = 0xF0FF01;
constexpr int32_t BIND_ID = 4400;
const char *const REPLY_OK = "FE 01 00 00 00 00 01 EF";

struct probe_step {
    const char *p_name;
    bool b_reply;        // the module answers
    bool b_busy;         // a command holds the device's channel
    int32_t n_result;    // the probe's result
    bool b_online;       // the state after the probe
    uint8_t n_failures;  // failed probes in a row after it
    size_t n_pushes;     // state pushes so far
};

}  // namespace

TEST(OrderState, SecondFailureInARowTakesTheDeviceOffline) {
    order_engine_reset();
    order_loops_start();
    fake_sdk_link &fake = fake_sdk_link::get();
    fake_bind({"probe", BIND_ID, PROBE_MODEL, PACK_NET_TCP});
    // Held throughout, so that the state monitor's own passes stay out of the way.
    std::lock_guard<std::mutex> lock(g_device_operation_lock);
    const probe_step arr_steps[] = {
        {"answered", true, false, 0, true, 0, 0},
        {"first failure", false, false, -4001, true, 1, 0},
        {"channel busy", false, true, ORDER_CHANNEL_BUSY, true, 1, 0},
        {"second failure", false, false, -4001, false, 0, 1},
        {"still silent", false, false, -4001, false, 1, 1},
        {"answered again", true, false, 0, true, 0, 2},
    };
    for (const probe_step &st_step : arr_steps) {
        fake.reset();
        if (st_step.b_reply)
            fake.reply_net(BIND_ID, hex_bytes(REPLY_OK), 2);
        update_deivce_communication_channel_state("probe", !st_step.b_busy);
        device_bind_iter_t it_bind = device_bind_list.begin();
        cJSON *p_params = params_of({1, 0});  // the pause command: address 1, pause 0
        EXPECT_EQ(order_device_state_check(it_bind, 0, 3, p_params, 200), st_step.n_result) << st_step.p_name;
        mio_json_delete(p_params);
        EXPECT_EQ(it_bind->b_online_state, st_step.b_online) << st_step.p_name;
        EXPECT_EQ(it_bind->p_device_state->load(), st_step.b_online ? DEVICE_ONLINE : DEVICE_OFFLINE)
            << st_step.p_name;
        EXPECT_EQ(it_bind->n_online_count, st_step.n_failures) << st_step.p_name;
        EXPECT_EQ(fake.calls().size(), st_step.b_busy ? 0u : 1u) << st_step.p_name;
        static size_t s_pushes = 0;
        s_pushes += fake.pushes().size();
        EXPECT_EQ(s_pushes, st_step.n_pushes) << st_step.p_name;
        if (!fake.pushes().empty()) {
            EXPECT_EQ(fake.pushes()[0].str_text,
                      std::string(R"({"deviceId":"probe","state":)") + (st_step.b_online ? "1" : "0") + "}");
        }
    }
    update_deivce_communication_channel_state("probe", true);
}
