// The order engine without its loops: the registry, the records and byte
// helpers, the refusals of the send front, the attribution of received data,
// and the matcher and sender driven one pass at a time where the order of
// events matters (a reply before the wait, a packet completed only once).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "mio_json.h"
#include "order_fake.h"
#include "test_board.h"

namespace {

// Listed in families() with the pattern "SGU": it can be sent to and has a reply check, but has no
// monitor hook. Most tests below bind their devices with this model.
constexpr uint32_t RELAY_MODEL = 0xF004FF;

// ---- the registry ------------------------------------------------------------------

struct family_row {
    // Compared as text with what hook_pattern() builds, so the letters must stand in exactly the
    // order S G M U T P.
    const char *p_hooks;  // S G M U T P present
    std::vector<uint32_t> arr_models;
};

// Both ends are included: range(0xF00200, 0xF00202) gives three ids. A start above the end gives
// an empty list, and n_to must stay below 0xFFFFFFFF or the counter wraps and the loop does not
// end.
std::vector<uint32_t> range(uint32_t n_from, uint32_t n_to) {
    std::vector<uint32_t> arr;
    for (uint32_t n = n_from; n <= n_to; ++n)
        arr.push_back(n);
    return arr;
}

// Keeps the order of the parts and does not remove duplicates, so an id given twice also counts
// twice in the registry test's total.
std::vector<uint32_t> join(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> arr;
    for (const std::vector<uint32_t> &p : parts)
        arr.insert(arr.end(), p.begin(), p.end());
    return arr;
}

// The expected registry, written out independently of the real table. Several rows share one
// pattern because they stand for different families, so the pattern is no key. The row sizes are
// 8, 20, 17, 14, 15, 7, 1, 14, 33 and 2, which add up to 131.
const std::vector<family_row> &families() {
    static const std::vector<family_row> s_rows = {
        {"SGMUT", {0x6124, 0x6126, 0x6207, 0x620F, 0x640F, 0x6208, 0x6214, 0x6212}},
        {"SGMUTP", {0x720D, 0x750B, 0x750A, 0x750E, 0x751E, 0x751F, 0x7520, 0x7513, 0x750F, 0x7511, 0x7512, 0x7521,
                    0x7522, 0x751C, 0x751D, 0x7530, 0x752A, 0x7519, 0x751A, 0x751B}},
        {"SGMUT", join({{0xF00204, 0x180060, 0x180061, 0x180062}, range(0xF004F1, 0xF004FD)})},
        {"SGU", join({range(0xF00200, 0xF00202), range(0xF00205, 0xF0020B), range(0xF00539, 0xF0053C)})},
        {"SG", join({{0xF00203}, range(0xF0052F, 0xF00536), range(0xF0053D, 0xF00542)})},
        {"SGMUT", {0x7213, 0x8101, 0xF004FE, 0xF00527, 0xF00528, 0xF00529, 0xF0052A}},
        {"SMP", {0xF004ED}},
        {"SG", join({range(0xF004EE, 0xF004F0), range(0xF00505, 0xF0050A), range(0xF00518, 0xF0051C)})},
        {"SGU", join({range(0xF004FF, 0xF00503), {0xF00504}, range(0xF0050B, 0xF00517), range(0xF0051D, 0xF00526),
                      {0xF0052D, 0xF0052E, 0xF00537, 0xF00538}})},
        {"MU", {0xF0052B, 0xF0052C}},
    };
    return s_rows;
}

// A hook counts as present when its pointer is not null, so a placeholder function would show up
// here like a real one. A row with only send, monitor and monitor-parse hooks gives "SMP".
std::string hook_pattern(const match_pack_process_stru_t &st_row) {
    std::string str;
    if (st_row.send_data_process_func) str += 'S';
    if (st_row.get_data_process_func) str += 'G';
    if (st_row.device_data_monitor_process_func) str += 'M';
    if (st_row.unpack_process_func) str += 'U';
    if (st_row.device_state_monitor_process_func) str += 'T';
    if (st_row.device_monitor_parse_process_func) str += 'P';
    return str;
}

// Compares the registry with families() from both sides: each listed model must be found with its
// pattern, and both totals must be 131. A new model therefore needs an entry in families() and
// both numbers raised.
TEST(Registry, HoldsEveryModelOnceWithItsFamilysHooks) {
    // The placeholder row that this program adds through order_registry_extend() is not part of
    // this number.
    ASSERT_EQ(n_match_pack_data_process_rows, 131u);
    size_t n_listed = 0;
    for (const family_row &st_family : families()) {
        for (uint32_t n_model : st_family.arr_models) {
            ++n_listed;
            uint32_t n_row = 0;
            const match_pack_process_stru_t *p_row = order_registry_find(n_model, &n_row);
            ASSERT_NE(p_row, nullptr) << std::hex << n_model;
            EXPECT_EQ(hook_pattern(*p_row), st_family.p_hooks) << std::hex << n_model;
            // Scans only the rows behind the one found, which is enough as long as
            // order_registry_find() returns the first match.
            for (uint32_t n_i = n_row + 1; n_i < n_match_pack_data_process_rows; ++n_i)
                EXPECT_NE(match_pack_data_process_func[n_i].n_device_model_id, n_model) << "model listed twice";
        }
    }
    EXPECT_EQ(n_listed, 131u);
    EXPECT_EQ(order_registry_find(0x1234), nullptr);
    // These two are the models of the "MU" row, the ones with neither a send nor a get hook.
    EXPECT_EQ(arr_match_tigger_device[0], 0xF0052Bu);
    EXPECT_EQ(arr_match_tigger_device[1], 0xF0052Cu);
}

// ---- records and helpers --------------------------------------------------------------

TEST(Records, BindingProbesMatchByIdOrByText) {
    device_bind_data_stru_t st_bound;
    st_bound.n_device_id = 42;
    st_bound.str_vi_device_id = "dev-a";
    device_bind_data_stru_t st_by_text;
    // With -1 as id only the text can match. The next probe does the reverse and leaves the text
    // unset, so each of the two comparisons is shown to suffice alone, while -1 with "dev-b" meets
    // neither.
    st_by_text.n_device_id = -1;
    st_by_text.str_vi_device_id = "dev-a";
    device_bind_data_stru_t st_by_id;
    st_by_id.n_device_id = 42;
    device_bind_data_stru_t st_other;
    st_other.n_device_id = -1;
    st_other.str_vi_device_id = "dev-b";
    EXPECT_TRUE(st_bound == st_by_text);
    EXPECT_TRUE(st_bound == st_by_id);
    EXPECT_FALSE(st_bound == st_other);
}

TEST(Records, PacketsAreEqualByIdAndStartAsErrors) {
    send_pack_data_stru_t st_a, st_b;
    EXPECT_EQ(st_a.e_result, PACK_MATCH_ERROR);
    EXPECT_EQ(st_a.e_send_para_mode, EN_VIRTUAL_SEND_MODE_NUM);
    EXPECT_EQ(st_a.e_vr_device_type, EN_DEVICE_TYPE_NUM);
    // Only the pack id is made equal. Device text and command id are then set differently on
    // purpose, to show that they play no part in the comparison.
    st_a.n_pack_id = st_b.n_pack_id = 5;
    st_a.str_vi_device_id = "x";
    st_b.n_cmd_id = 3;
    EXPECT_TRUE(st_a == st_b);
}

struct convert_row {
    const char *p_text;
    const char *p_hex;
};

TEST(Bytes, HexTextBecomesBytes) {
    // An item without a hex digit still yields a byte (ZZ gives 00), and a larger value keeps its
    // low byte: 1FF is 511, of which FF remains. A sign and a 0x prefix are accepted. Repeated,
    // leading and trailing spaces produce no items. With a tab the whole text is one item, so
    // parsing stops after aa and bb is lost.
    const convert_row rows[] = {
        {"55 01 00 10 F0 AA", "55 01 00 10 F0 AA"},
        {"AA 0B", "AA 0B"},
        {"  55   AA ", "55 AA"},
        {"ZZ", "00"},
        {"", ""},
        {"1FF", "FF"},
        {"-1 0x7f", "FF 7F"},
        {"aa\tbb", "AA"},  // only the space separates items
    };
    for (const convert_row &st : rows) {
        // The output starts with old content so that the row with the empty text proves it is
        // replaced and not appended to.
        std::string str_text = st.p_text, str_bytes = "old";
        EXPECT_EQ(str_convert_data_process(&str_text, &str_bytes), 0);
        EXPECT_EQ(bytes_hex(str_bytes), st.p_hex) << '"' << st.p_text << '"';
    }
    // A null input must be refused before the output is touched, so the earlier content has to
    // survive the call.
    std::string str_keep = "keep";
    EXPECT_EQ(str_convert_data_process(nullptr, &str_keep), -1000);
    EXPECT_EQ(str_keep, "keep");
    // The zero byte in front shows that the given length decides how much is copied, not a
    // terminator.
    const uint8_t arr_raw[] = {0x00, 0xFE, 0x41};
    EXPECT_EQ(data_convert_str_process(&str_keep, arr_raw, 3), 0);
    EXPECT_EQ(bytes_hex(str_keep), "00 FE 41");
    EXPECT_EQ(data_convert_str_process(&str_keep, nullptr, 3), -1000);
}

TEST(Packets, DeadlineArithmeticAndIdWrap) {
    struct timespec st_ts;
    // Start is 10 s and 999900 microseconds, to which 1500 ms are added: 0.9999 + 1.5 = 2.4999 s,
    // hence 12 s and 499900000 ns. The carry matters because a timespec with tv_nsec of 1000000000
    // or more is invalid for timed waits.
    pack_deadline_compute(10, 999900, 1500, &st_ts);
    EXPECT_EQ(st_ts.tv_sec, 12);
    EXPECT_EQ(st_ts.tv_nsec, 499900000);
    {
        // The inner scope releases the mutex before get_pack_id() is called, since a std::mutex
        // must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(g_pack_id_lock);
        g_pack_id = 0xFFFFFFFFu;
    }
    // The counter's value is handed out first and advanced afterwards, so the largest id is still
    // used. After the wrap 0 is an ordinary id, not a reserved one.
    EXPECT_EQ(get_pack_id(), 0xFFFFFFFFu);
    EXPECT_EQ(get_pack_id(), 0u);
    EXPECT_EQ(get_pack_id(), 1u);
}

TEST(Packets, DeadlineIsOnTheMonotonicClock) {
    send_pack_data_stru_t st_pack;
    st_pack.n_timeout_ms = 2500;
    ASSERT_EQ(get_pack_timeout_data(&st_pack), 0);
    uint64_t n_deadline_ms = static_cast<uint64_t>(st_pack.st_ts.tv_sec) * 1000 + st_pack.st_ts.tv_nsec / 1000000;
    uint64_t n_now = order_now_ms();
    // The window of 100 ms either side of 2500 ms absorbs scheduling delays, yet is far too small
    // for a deadline taken from the wall clock to pass by accident.
    EXPECT_GE(n_deadline_ms, n_now + 2400);
    EXPECT_LE(n_deadline_ms, n_now + 2600);
    EXPECT_EQ(get_pack_timeout_data(nullptr), -1000);
}

// ---- the send front's refusals -------------------------------------------------------

class SendFront : public ::testing::Test {
protected:
    // The engine's lists are global, so they are reset on both sides: a test that stops at a
    // failed ASSERT leaves nothing behind for the next one.
    void SetUp() override { order_engine_reset(); }
    void TearDown() override { order_engine_reset(); }

    // Takes over p_params and deletes it after the call, so a tree may be passed in only once and
    // order_send_data() must not free it. With n_sync set, the call waits for its hand-over and
    // needs with_sender() around it.
    int32_t send(const char *p_id, uint32_t n_type, uint32_t n_id, cJSON *p_params, uint8_t n_sync = 0) {
        send_pack_data_stru_t st_pack;
        st_pack.str_vi_device_id = p_id;
        // No numeric id is given, so the device has to be found through its text id.
        st_pack.n_device_id = static_cast<uint32_t>(-1);
        st_pack.n_cmd_type = n_type;
        st_pack.n_cmd_id = n_id;
        st_pack.n_timeout_ms = 1000;
        st_pack.n_sync_flag = n_sync;
        int32_t n_ret = order_send_data(&st_pack, p_params);
        mio_json_delete(p_params);
        EXPECT_EQ(st_pack.p_param, nullptr) << "the parameter tree is released in every case";
        return n_ret;
    }
    // Takes the list's mutex itself, so it must not be called from a block that already holds
    // g_send_pack_operation_lock.
    size_t queued() {
        std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
        return send_pack_list.size();
    }
    // A synchronous call that waits for its hand-over: the test's thread
    // plays the sender until it returns (by its time-out at the latest).
    int32_t with_sender(const std::function<int32_t()> &fn_call) {
        // The async policy is required: a deferred call would start only at get(), wait_for()
        // would report "deferred" each time, and the loop below would never end.
        std::future<int32_t> f_call = std::async(std::launch::async, fn_call);
        while (f_call.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            send_pack_manager_cycle();
        return f_call.get();
    }
};

// A registry row whose driver is not built: its placeholder hooks.
constexpr uint32_t NOT_BUILT_MODEL = 0xFA0001;
// Unlike a model without a send hook, this row has non-null hooks that lead to placeholders. The
// refusal test expects the same -3 for both cases.
const match_pack_process_stru_t NOT_BUILT_ROWS[] = {
    {NOT_BUILT_MODEL, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
};
// The comma expression drops the call's result and yields true. Its purpose is to register the row
// during start-up, before a test runs; the test then asserts the flag.
const bool s_not_built_added = (order_registry_extend(NOT_BUILT_ROWS, 1), true);

TEST_F(SendFront, RefusesBeforeAnythingIsQueued) {
    ASSERT_TRUE(s_not_built_added);
    fake_bind({"relay", 1, RELAY_MODEL, PACK_UART_485, 1, 1});
    fake_bind({"off", 2, RELAY_MODEL, PACK_UART_485, 1, 2, true, false, false});
    fake_bind({"presence", 3, 0xF0052B, PACK_UART_485, 1, 3});
    fake_bind({"controller", 4, NOT_BUILT_MODEL, PACK_UART_485, 1, 4});
    // The trees are built when the array is initialised and each is freed by send(). The loop
    // therefore uses EXPECT and not ASSERT, as leaving early would leak the remaining ones.
    struct row {
        const char *p_id;
        uint32_t n_type, n_id;
        cJSON *p_params;
        int32_t n_ret;
    } rows[] = {
        {"nobody", 0, 0, params_of({1, 1, 1}), -3},
        {"off", 0, 0, params_of({1, 1, 1}), -65},
        {"presence", 0, 0, params_of({}), -3},    // a model without a send hook
        {"controller", 0, 0, params_of({}), -3},  // a driver not built yet
        {"relay", 9, 9, params_of({1, 1, 1}), -3},  // a command the driver lacks
        {"relay", 0, 0, mio_json_parse(R"({"val":1})"), -18},
        {"relay", 0, 0, params_of({1, 1}), -1000},
        {"relay", 0, 0, mio_json_parse(R"([{"val":1},{"val":"1"},{"val":1}])"), -18},
    };
    for (row &st : rows) {
        // -3 covers an unknown device, a missing send hook, an unbuilt driver and an unknown
        // command; -65 is an offline device. For the relay's command 0/0, which takes three
        // numbers, a list that is too short gives -1000, while an object instead of a list, or a
        // text among the numbers, gives -18.
        EXPECT_EQ(send(st.p_id, st.n_type, st.n_id, st.p_params), st.n_ret) << st.p_id << " " << st.n_id;
        EXPECT_EQ(queued(), 0u);
    }
    send_pack_data_stru_t st_pack;
    EXPECT_EQ(order_send_data(&st_pack, nullptr), -1000);
    EXPECT_EQ(order_send_data(nullptr, nullptr), -1000);
}

TEST_F(SendFront, PollingSkipsBusyChannelsButNotOfflineDevices) {
    fake_bind({"off", 2, RELAY_MODEL, PACK_UART_485, 1, 2, true, false, false});
    fake_bind({"busy", 5, RELAY_MODEL, PACK_UART_485, 1, 5});
    update_deivce_communication_channel_state("busy", false);
    // The counterpart of send() for the polling entry point: it too owns and deletes its parameter
    // tree, and it leaves the numeric id at its default.
    auto poll = [](const char *p_id) {
        send_pack_data_stru_t st_pack;
        st_pack.str_vi_device_id = p_id;
        st_pack.n_timeout_ms = 3000;
        cJSON *p_params = params_of({1, 1, 1});
        int32_t n_ret = order_monitor_data_send_data(&st_pack, p_params);
        mio_json_delete(p_params);
        return n_ret;
    };
    // A busy channel and an unbound device give the same code, so a poller cannot tell them apart
    // from the result.
    EXPECT_EQ(poll("busy"), -9000);
    EXPECT_EQ(poll("nobody"), -9000);
    EXPECT_EQ(queued(), 0u);
    // An offline device is still polled, whereas order_send_data() refuses it with -65.
    EXPECT_EQ(poll("off"), 0);
    EXPECT_EQ(queued(), 1u);
    {
        // The binding list may be changed only under its lock. The front entry is "off", the first
        // device bound here.
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        order_bind_set_online(&device_bind_list.front(), true);
    }
    EXPECT_EQ(send("off", 0, 0, params_of({1, 1, 1})), 0) << "online again";
    EXPECT_EQ(order_monitor_data_send_data(nullptr, nullptr), -1000);
}

// ---- attribution of received data --------------------------------------------------------

// Data on a serial port goes to the command sent there that awaits its
// reply, never to one still queued; with none, to the port's first
// monitored device.
TEST_F(SendFront, SerialDataGoesToTheSentCommandOrAMonitoredDevice) {
    fake_bind({"queued", 21, RELAY_MODEL, PACK_UART_485, 2, 1});
    fake_bind({"watched", 22, 0xF0052B, PACK_UART_232, 2, 2, true, true});
    // Static because TearDown() resets the engine after the test body's locals are gone, while the
    // list still holds this address. Only the address matters, not the value.
    static int n_block = 0;
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        device_monitor_list.front().p_monitor_info = &n_block;  // any block
    }
    ASSERT_EQ(send("queued", 0, 0, params_of({1, 1, 1})), 0);  // queued, not yet sent

    unpack_func_process_stru_t st_recv;
    EXPECT_FALSE(recv_uart_pack_check(2, 1, &st_recv)) << "a command not yet sent awaits nothing";
    // This pass hands the command over. Only from then on does data on port 2:1 belong to it,
    // which is why the same lookup failed just before and succeeds now.
    ASSERT_TRUE(send_pack_manager_cycle());
    EXPECT_TRUE(recv_uart_pack_check(2, 1, &st_recv));
    EXPECT_EQ(st_recv.n_device_id, 21u);
    // Data matched to a sent command leaves the model id at 0, while the monitored lookup below
    // fills in the model and the monitor block. This tells the two routes apart.
    EXPECT_EQ(st_recv.n_device_model_id, 0u);

    unpack_func_process_stru_t st_watched;
    EXPECT_TRUE(recv_uart_pack_check(2, 2, &st_watched));
    EXPECT_EQ(st_watched.n_device_id, 22u);
    EXPECT_EQ(st_watched.n_device_model_id, 0xF0052Bu);
    EXPECT_EQ(st_watched.p_monitor_info, static_cast<void *>(&n_block));

    // Blocks the lookup of monitored devices while set. It is a global, so it is put back to 0
    // before the remaining checks.
    g_n_device_operation_flag = 1;
    EXPECT_FALSE(recv_uart_pack_check(2, 2, &st_watched)) << "no monitored lookup while the lists change";
    g_n_device_operation_flag = 0;
    EXPECT_FALSE(recv_uart_pack_check(2, 3, &st_recv));
    EXPECT_FALSE(recv_uart_pack_check(2, 1, nullptr));
    EXPECT_FALSE(order_uart_data_received(7, 7, "x"));

    // This check goes by device id: 21 has a sent command in the list, 22 is merely monitored.
    // After the reset the command is gone, so network data for 21 is refused as well.
    EXPECT_TRUE(recv_pack_in_list_check(21));
    EXPECT_FALSE(recv_pack_in_list_check(22));
    order_engine_reset();
    EXPECT_FALSE(recv_pack_in_list_check(21));
    EXPECT_FALSE(order_net_data_received(21, "x"));
}

// ---- the loops one pass at a time --------------------------------------------------------------

class Cycles : public SendFront {
protected:
    // A synchronous acknowledged command queued as a driver's send hook does.
    send_pack_data_stru_t queue(const char *p_id, uint32_t n_device_id, uint8_t n_sync) {
        // Fills the packet by hand and skips the checks of order_send_data(). The device id
        // doubles as the connector on slot 1, so a test that binds another port has to correct the
        // queued entry.
        send_pack_data_stru_t st_pack;
        st_pack.str_vi_device_id = p_id;
        st_pack.n_device_id = n_device_id;
        st_pack.n_device_model_id = RELAY_MODEL;
        st_pack.e_type = PACK_UART_485;
        st_pack.n_slot = 1;
        st_pack.n_connctor = n_device_id;
        st_pack.n_ack_state = 1;
        st_pack.n_order_ack_state = 1;
        st_pack.n_sync_flag = n_sync;
        st_pack.n_timeout_ms = 5000;
        get_pack_timeout_data(&st_pack);
        EXPECT_EQ(send_pack_insert(&st_pack), 0);
        // The list stores packets by value, so the caller gets a separate copy. Changing its
        // time-out does not reach the queued entry; tests that need that edit send_pack_list under
        // its lock.
        return st_pack;
    }
    bool channel_free(const char *p_id) {
        bool b_free = false;
        // Checking the return code keeps an unknown device from being mistaken for a busy one,
        // since b_free would stay false in both cases.
        EXPECT_EQ(get_deivce_communication_channel_state(p_id, &b_free), 0);
        return b_free;
    }
    size_t received() {
        std::lock_guard<std::mutex> lock(g_recv_pack_operation_lock);
        return recv_pack_list.size();
    }
};

TEST_F(Cycles, ReplyBeforeTheWaitEndsTheWaitAtOnce) {
    fake_bind({"A", 1, RELAY_MODEL, PACK_UART_485, 1, 1});
    send_pack_data_stru_t st_pack = queue("A", 1, 1);
    EXPECT_TRUE(send_pack_manager_cycle());
    EXPECT_FALSE(channel_free("A"));
    ASSERT_TRUE(order_uart_data_received(1, 1, hex_bytes("FE 01 00 00 00 00 01 EF")));
    // Nobody is waiting yet. The matcher stores the result and frees the channel, and the finished
    // packet stays in the list until its waiter collects it.
    EXPECT_TRUE(pack_match_manager_cycle());
    EXPECT_TRUE(channel_free("A"));
    uint64_t n_start = order_now_ms();
    EXPECT_EQ(wait_pack_match_process(&st_pack), 0);
    // The packet's time-out is 5000 ms. A wait that slept without first looking for a finished
    // result would miss the earlier wake-up and run until then.
    EXPECT_LT(order_now_ms() - n_start, 1000u);
    EXPECT_EQ(st_pack.e_result, PACK_MATCH_SUCCEES);
    ASSERT_NE(st_pack.p_result_data, nullptr);
    // The result tree passes to the waiter, who has to delete it. The wait has also taken the
    // packet off the list, as the next check shows.
    mio_json_delete(st_pack.p_result_data);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(Cycles, APacketIsCompletedOnlyOnce) {
    fake_bind({"A", 1, RELAY_MODEL, PACK_UART_485, 1, 1});
    send_pack_data_stru_t st_first = queue("A", 1, 1);
    send_pack_manager_cycle();
    ASSERT_TRUE(order_uart_data_received(1, 1, hex_bytes("FE 01 00 00 00 00 01 EF")));
    pack_match_manager_cycle();  // completes the first; its waiter has not taken it yet
    ASSERT_TRUE(channel_free("A"));

    // Same device and port, but asynchronous. The finished first packet is still in the list ahead
    // of it, which is the situation where a late frame could be matched to the wrong command.
    queue("A", 1, 0);
    send_pack_manager_cycle();  // the second goes out and holds the channel
    ASSERT_FALSE(channel_free("A"));
    EXPECT_EQ(fake_sdk_link::get().calls().size(), 2u);

    // A frame the driver does not accept must neither free the channel
    // through the finished first packet nor be consumed by it.
    ASSERT_TRUE(order_uart_data_received(1, 1, hex_bytes("FE 01 00 00 00 00 00 EF")));
    pack_match_manager_cycle();
    EXPECT_FALSE(channel_free("A"));
    EXPECT_EQ(received(), 1u) << "kept for its one extra pass";
    pack_match_manager_cycle();
    EXPECT_EQ(received(), 0u);
    EXPECT_FALSE(channel_free("A"));
    send_pack_manager_cycle();
    EXPECT_EQ(fake_sdk_link::get().calls().size(), 2u) << "nothing else went out";

    // The waiter still gets the first reply's success, untouched by the rejected frame that
    // arrived in between.
    EXPECT_EQ(wait_pack_match_process(&st_first), 0);
    EXPECT_EQ(st_first.e_result, PACK_MATCH_SUCCEES);
    mio_json_delete(st_first.p_result_data);
    EXPECT_FALSE(channel_free("A")) << "the waiter of a finished packet leaves the channel alone";
}

TEST_F(Cycles, SyncWaitTimesOutAndFreesTheChannel) {
    fake_bind({"A", 1, RELAY_MODEL, PACK_UART_485, 1, 1});
    send_pack_data_stru_t st_pack = queue("A", 1, 1);
    // Shortens only the waiter's copy; the queued entry keeps its 5000 ms. No matcher pass runs
    // here, so it must be the waiter itself that frees the channel and removes the packet.
    st_pack.n_timeout_ms = 30;
    get_pack_timeout_data(&st_pack);
    send_pack_manager_cycle();
    ASSERT_FALSE(channel_free("A"));
    uint64_t n_start = order_now_ms();
    EXPECT_EQ(wait_pack_match_process(&st_pack), -4001);
    // Slightly less than 30 ms, because the deadline was computed before the sender pass and the
    // clock is read in whole milliseconds.
    EXPECT_GE(order_now_ms() - n_start, 25u);
    EXPECT_EQ(st_pack.e_result, PACK_MATCH_TIMEOUT);
    EXPECT_TRUE(channel_free("A"));
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(wait_pack_match_process(nullptr), -1000);
}

// Two devices on serial port 1:5: the second device's command waits until
// the first's has ended, and each reply is filed under the command sent.
TEST_F(Cycles, OneSerialPortCarriesOneExchangeAtATime) {
    fake_bind({"A", 1, RELAY_MODEL, PACK_UART_485, 1, 5});
    fake_bind({"B", 2, RELAY_MODEL, PACK_UART_485, 1, 5});
    queue("A", 1, 0);
    queue("B", 2, 0);
    {  // both on the port
        std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
        for (send_pack_data_stru_t &st_pack : send_pack_list)
            st_pack.n_connctor = 5;
    }
    send_pack_manager_cycle();
    ASSERT_EQ(fake_sdk_link::get().calls().size(), 1u) << "B waits for A's exchange";
    // B's own channel is still free although B was held back, so the occupied port is judged
    // separately from the device's channel.
    EXPECT_TRUE(channel_free("B"));
    unpack_func_process_stru_t st_recv;
    ASSERT_TRUE(recv_uart_pack_check(1, 5, &st_recv));
    EXPECT_EQ(st_recv.n_device_id, 1u);

    ASSERT_TRUE(order_uart_data_received(1, 5, hex_bytes("FE 01 00 00 00 00 01 EF")));
    pack_match_manager_cycle();  // A's reply ends A
    EXPECT_TRUE(channel_free("A"));
    send_pack_manager_cycle();
    ASSERT_EQ(fake_sdk_link::get().calls().size(), 2u) << "B goes out once A has ended";
    EXPECT_FALSE(channel_free("B"));
    ASSERT_TRUE(recv_uart_pack_check(1, 5, &st_recv));
    EXPECT_EQ(st_recv.n_device_id, 2u);
}

// A command whose SDK request failed frees its channel at once and never
// again: its time-out leaves the channel to the command that holds it now.
TEST_F(Cycles, FailedHandOverFreesTheChannelOnce) {
    fake_bind({"A", 1, RELAY_MODEL, PACK_UART_485, 1, 1});
    // The hand-over is still recorded by the fake when it fails, which is why two calls are
    // counted further down.
    fake_sdk_link::get().set_result(-4000);
    queue("A", 1, 0);
    {
        std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
        // Changed in the list because this command has no waiter. Only n_timeout_ms is set, and
        // the deadline that queue() computed from 5000 ms stays as it was, yet the command is
        // expected to expire after the short time.
        send_pack_list.front().n_timeout_ms = 30;
    }
    send_pack_manager_cycle();
    ASSERT_TRUE(channel_free("A")) << "freed at once";
    fake_sdk_link::get().set_result(0);
    queue("A", 1, 0);
    send_pack_manager_cycle();
    ASSERT_EQ(fake_sdk_link::get().calls().size(), 2u);
    ASSERT_FALSE(channel_free("A"));
    // 40 ms is past the first command's 30 ms but far below the second's 5000 ms, so exactly one
    // of the two is due.
    uint64_t n_due = order_now_ms() + 40;
    while (order_now_ms() < n_due)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pack_match_manager_cycle();  // the failed one times out and is pushed
    ASSERT_EQ(fake_sdk_link::get().pushes().size(), 1u);
    // The push reports the time-out as -2, not the -4000 that the failed request returned.
    EXPECT_NE(fake_sdk_link::get().pushes()[0].str_text.find(R"("cmdResult":-2)"), std::string::npos);
    EXPECT_FALSE(channel_free("A")) << "the second command still holds the channel";
    EXPECT_EQ(queued(), 1u);
}

TEST_F(Cycles, UnclaimedDataLivesTwoPasses) {
    fake_bind({"watched", 22, RELAY_MODEL, PACK_UART_485, 2, 2, true, true});
    // No command is outstanding on port 2:2, so the data is accepted on behalf of the monitored
    // device. The first pass finds no taker and keeps it, the second drops it, and the third has
    // nothing left to do.
    ASSERT_TRUE(order_uart_data_received(2, 2, "\x01"));
    EXPECT_TRUE(pack_match_manager_cycle());
    EXPECT_EQ(received(), 1u);
    pack_match_manager_cycle();
    EXPECT_EQ(received(), 0u);
    EXPECT_FALSE(pack_match_manager_cycle()) << "both lists empty";
}

TEST_F(Cycles, TransportsOtherThanSerialAndNetworkAreNotHandedOn) {
    fake_bind({"ir", 9, RELAY_MODEL, PACK_IR});
    queue("ir", 9, 0);
    {
        std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
        // queue() marks each packet as serial, so the transport is overwritten in the list before
        // the sender sees it.
        send_pack_list.front().e_type = PACK_IR;
        EXPECT_EQ(pack_transport_send(pack_transport_of(send_pack_list.front())), -3);
    }
    send_pack_manager_cycle();
    EXPECT_TRUE(fake_sdk_link::get().calls().empty());
    // A transport that is refused must not leave the device's channel occupied, as no reply would
    // ever come to free it.
    EXPECT_TRUE(channel_free("ir"));
}

TEST_F(Cycles, SelfReportingSendQueuesWithoutReplyAndPushesAtOnce) {
    // The kit's send form for devices that never answer, over the relay's builders.
    fake_bind({"mute", 6, RELAY_MODEL, PACK_UART_485, 1, 6});
    uint32_t n_row = 0;
    ASSERT_NE(order_registry_find(RELAY_MODEL, &n_row), nullptr);
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "mute";
    st_pack.n_device_id = 6;
    st_pack.n_ack_state = 1;
    st_pack.n_sync_flag = 1;
    st_pack.n_timeout_ms = 1000;
    st_pack.n_order_id = 3;
    st_pack.str_seqId = "q";
    cJSON *p_params = params_of({1, 1, 1});
    // The packet gets its own copy because the push consumes p_param, while p_params stays with
    // the test and is deleted below.
    st_pack.p_param = mio_json_copy(p_params);
    // The sync flag makes the call wait for its hand-over, so the sender has to be run alongside
    // it.
    EXPECT_EQ(with_sender([&] { return driver_send_no_reply(&st_pack, p_params, n_row); }), 0);
    EXPECT_EQ(fake_sdk_link::get().calls().size(), 1u) << "answered once handed over";
    mio_json_delete(p_params);
    EXPECT_EQ(st_pack.p_param, nullptr) << "the list went with the push";
    char *p_result = mio_json_printunformatted(st_pack.p_result_data);
    ASSERT_NE(p_result, nullptr) << "the synchronous caller's answer";
    EXPECT_STREQ(p_result, R"([{"valType":5,"val":0,"valDesc":"success"}])");
    free(p_result);
    mio_json_delete(st_pack.p_result_data);
    std::vector<fake_push_stru_t> arr_pushes = fake_sdk_link::get().pushes();
    ASSERT_EQ(arr_pushes.size(), 1u);
    // The whole text is compared, so the order of the fields counts too, and the parameters appear
    // as they were sent.
    EXPECT_EQ(arr_pushes[0].str_text,
              R"({"orderId":3,"code":0,"cmdResult":0,"deviceId":"mute","seqId":"q","cmdInfo":{"cmdType":0,"cmdId":0,)"
              R"("reqParaList":[{"valType":5,"val":1},{"valType":5,"val":1},{"valType":5,"val":1}]}})");
    send_pack_manager_cycle();
    EXPECT_TRUE(channel_free("mute")) << "no reply is awaited";
    pack_match_manager_cycle();
    EXPECT_EQ(queued(), 0u) << "dropped once sent, without a push of the engine";
    EXPECT_EQ(fake_sdk_link::get().pushes().size(), 1u);
}

// A device that answers although no reply is awaited (a matrix without a
// reply check, a gateway whose check only logs): its command was reported
// when it was queued and the answer never ends it a second time.
TEST_F(Cycles, AnswerToACommandWithoutReplyIsNotReportedAgain) {
    fake_bind({"matrix", 7, 0xF004EE, PACK_UART_485, 1, 7});
    fake_bind({"light", 8, 0xF0052D, PACK_UART_485, 1, 8});
    // The replies are prepared before the commands go out, because the fake answers on hand-over.
    fake_sdk_link::get().reply_uart(1, 7, "OK");
    fake_sdk_link::get().reply_uart(1, 8, hex_bytes("55 AA 02 AA 00"));
    EXPECT_EQ(send("matrix", 0, 2, params_of({})), 0);
    EXPECT_EQ(with_sender([&] { return send("light", 0, 0, params_of({5, 1}), 1); }), 0);
    // Both commands are already reported at this point, before the matcher has looked at an
    // answer. The count must still be two at the end.
    ASSERT_EQ(fake_sdk_link::get().pushes().size(), 2u);
    send_pack_manager_cycle();
    // The answers arrive on their own time, so the loop polls for at most 500 times 2 ms, about
    // one second, and the ASSERT after it reports a miss.
    for (int n_i = 0; n_i < 500 && received() < 2; ++n_i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(received(), 2u);
    EXPECT_TRUE(pack_match_manager_cycle());
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(fake_sdk_link::get().pushes().size(), 2u);
    EXPECT_TRUE(channel_free("matrix"));
    EXPECT_TRUE(channel_free("light"));
}

// ---- the SDK messages as the schema reads them -----------------------------------------------

TEST_F(Cycles, HandOffMessagesDecodeWithTheSchema) {
    fake_bind({"serial", 1, RELAY_MODEL, PACK_UART_422, 3, 2});
    fake_bind({"udp", 4711, RELAY_MODEL, PACK_NET_UDP});
    ASSERT_EQ(send("serial", 0, 0, params_of({1, 1, 1})), 0);
    ASSERT_EQ(send("udp", 0, 3, params_of({1, 10})), 0);
    send_pack_manager_cycle();
    std::vector<fake_call_stru_t> arr_calls = fake_sdk_link::get().calls();
    ASSERT_EQ(arr_calls.size(), 2u);
    EXPECT_EQ(arr_calls[0].e_tag, SOCKET_UART_SEND);
    // The serial message names the port by slot and connector, the network one below names the
    // device by its id, 4711. protoc prints unprintable bytes as octal escapes, so \262 stands for
    // 0xB2.
    EXPECT_EQ(protoc_decode("ApiUartDataPb", arr_calls[0].str_payload),
              "interface {\n  slot: 3\n  connector: 2\n}\ndata: \"\\262\\001\\241\\001\\000\\001\\244+\"\n");
    EXPECT_EQ(arr_calls[1].e_tag, SOCKET_NET_DEVICE_CTRL);
    EXPECT_EQ(protoc_decode("ApiDeviceCtrlPb", arr_calls[1].str_payload),
              "deviceId: 4711\ndata: \"\\262A\\257\\360\\n\\000\\352+\"\n");
}

}  // namespace
