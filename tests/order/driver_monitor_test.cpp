// The driver kit's common monitor parts with the engine running, through a
// test-only driver row whose probe and query are relay module commands (so
// the scripted link answers them or stays silent): online state against
// sequences of probe results, the state pushes, data passes while offline,
// change pushes, and the release of a binding's monitor state; a sensor's
// readings reported through the kit, and what they free when a node cannot
// be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"
#include "public.h"
#include "rule_value_store.h"

namespace {

constexpr uint32_t RELAY_MODEL = 0xF004FF;
const char *const REPLY_OK = "FE 01 00 00 00 00 01 EF";
constexpr uint32_t SLOT = 6, PORT = 1;

// ---- the test-only driver ----------------------------------------------------

const driver_probe_stru_t PROBE = {0, 0, R"([{"val":1},{"val":1},{"val":1}])", 80};

int32_t test_state_hook(device_bind_iter_t it_bind, uint32_t) { return driver_state_monitor_common(it_bind, PROBE); }

struct test_block_stru_t {
    int32_t n_passes;
    int32_t n_last;  // the last value pushed, 0 before the first
};

// Polls relay 0/0 and pushes its first result value when it changes (and
// keeps it as the binding's latest list).
int32_t test_data_hook(device_bind_iter_t it_bind, uint32_t n_flag) {
    int32_t n_ret = driver_data_monitor_begin(it_bind, n_flag, sizeof(test_block_stru_t));
    if (n_ret != 0)
        return n_ret;
    test_block_stru_t *p_block = static_cast<test_block_stru_t *>(it_bind->p_monitor_info);
    ++p_block->n_passes;
    cJSON *p_params = params_of({1, 1, 1});
    cJSON *p_result = nullptr;
    n_ret = driver_monitor_query(*it_bind, 0, 0, p_params, 300, &p_result);
    mio_json_delete(p_params);
    if (n_ret != 0 || p_result == nullptr)
        return n_ret;
    int32_t n_value = mio_json_getobjectitemint(mio_json_getarrayitem(p_result, 0), "val");
    if (n_value != p_block->n_last) {
        p_block->n_last = n_value;
        cJSON *p_list = mio_json_createarray();
        mio_json_additemtoarray(p_list, driver_monitor_entry(*it_bind, 0, 0, nullptr, mio_json_copy(p_result)));
        driver_monitor_push(p_list, false);
        order_monitor_data_set(it_bind, p_list);
    }
    mio_json_delete(p_result);
    return 0;
}

// Its monitor hooks; the queries go out through the registry's relay row.
const match_pack_process_stru_t TEST_ROW = {RELAY_MODEL, nullptr, nullptr, test_data_hook, nullptr, test_state_hook,
                                            nullptr};

class MonitorKit : public ::testing::Test {
protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
        fake_bind({"dev", 61, RELAY_MODEL, PACK_UART_485, SLOT, PORT, true, true});
    }
    void TearDown() override { release(); }

    // One state pass as the state loop makes it.
    int32_t probe() {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        return TEST_ROW.device_state_monitor_process_func(device_bind_list.begin(), 0);
    }
    // A pass as the model's monitor task makes it (without the list's lock);
    // the release as the list upkeep makes it (with it).
    int32_t data_pass() { return TEST_ROW.device_data_monitor_process_func(device_monitor_list.begin(), 0); }
    int32_t release_pass() {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        return TEST_ROW.device_data_monitor_process_func(device_monitor_list.begin(), 1);
    }
    void release() {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        if (!device_monitor_list.empty())
            TEST_ROW.device_data_monitor_process_func(device_monitor_list.begin(), 1);
    }
    device_bind_data_stru_t bound() {
        std::lock_guard<std::mutex> lock(g_device_record_lock);
        return device_bind_list.front();
    }
    std::vector<std::string> pushes(uint32_t n_code) {
        std::vector<std::string> arr;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            if (st.n_code == n_code)
                arr.push_back(st.str_text);
        return arr;
    }
};

// ---- state probes ---------------------------------------------------------------

// A answers, S stays silent, B finds the channel busy.
struct probe_step {
    char c_probe;
    int32_t n_ret;
    bool b_online;      // afterwards
    uint8_t n_count;    // n_online_count afterwards
    const char *p_push; // the state push this probe makes, or null
};

struct probe_sequence {
    const char *p_name;
    std::vector<probe_step> arr_steps;
};

const char *const OFF = R"({"deviceId":"dev","state":0})";
const char *const ON = R"({"deviceId":"dev","state":1})";

const probe_sequence SEQUENCES[] = {
    {"second_failure_in_a_row_goes_offline_once_and_one_answer_returns",
     {{'S', -4001, true, 1, nullptr},
      {'S', -4001, false, 0, OFF},
      {'S', -4001, false, 1, nullptr},
      {'S', -4001, false, 0, nullptr},
      {'A', 0, true, 0, ON},
      {'A', 0, true, 0, nullptr}}},
    {"an_answer_between_failures_resets_the_count",
     {{'S', -4001, true, 1, nullptr}, {'A', 0, true, 0, nullptr}, {'S', -4001, true, 1, nullptr}}},
    {"busy_channel_neither_counts_nor_resets",
     {{'S', -4001, true, 1, nullptr},
      {'B', -9000, true, 1, nullptr},
      {'B', -9000, true, 1, nullptr},
      {'S', -4001, false, 0, OFF},
      {'B', -9000, false, 0, nullptr},
      {'A', 0, true, 0, ON}}},
};

class ProbeSequence : public MonitorKit, public ::testing::WithParamInterface<probe_sequence> {};

TEST_P(ProbeSequence, OnlineStateAndPushes) {
    fake_sdk_link &fake = fake_sdk_link::get();
    std::vector<std::string> arr_expected;
    size_t n_frames = 0;
    for (const probe_step &st : GetParam().arr_steps) {
        if (st.c_probe == 'A')
            fake.reply_uart(SLOT, PORT, hex_bytes(REPLY_OK));
        else
            fake.silence_uart(SLOT, PORT);
        update_deivce_communication_channel_state("dev", st.c_probe != 'B');
        EXPECT_EQ(probe(), st.n_ret) << st.c_probe;
        update_deivce_communication_channel_state("dev", true);
        n_frames += st.c_probe == 'B' ? 0 : 1;
        if (st.p_push != nullptr)
            arr_expected.push_back(st.p_push);

        device_bind_data_stru_t st_bind = bound();
        EXPECT_EQ(st_bind.b_online_state, st.b_online);
        EXPECT_EQ(st_bind.n_online_count, st.n_count);
        EXPECT_EQ(st_bind.p_device_state->load(), st.b_online ? DEVICE_ONLINE : DEVICE_OFFLINE);
        EXPECT_EQ(pushes(ORDER_STATE_PUSH_CODE), arr_expected);
        EXPECT_EQ(fake.calls().size(), n_frames) << "a busy channel sends no probe";
    }
    EXPECT_TRUE(pushes(ORDER_RESULT_PUSH_CODE).empty()) << "probes are not command results";
}

INSTANTIATE_TEST_SUITE_P(Kit, ProbeSequence, ::testing::ValuesIn(SEQUENCES),
                         [](const ::testing::TestParamInfo<probe_sequence> &info) {
                             return std::string(info.param.p_name);
                         });

TEST_F(MonitorKit, ProbeOfAnOfflineDeviceStillGoesOut) {
    {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        order_bind_set_online(&device_bind_list.front(), false);
        device_bind_list.front().p_device_state->store(DEVICE_OFFLINE);
    }
    fake_sdk_link::get().reply_uart(SLOT, PORT, hex_bytes(REPLY_OK));
    EXPECT_EQ(probe(), 0);
    EXPECT_TRUE(bound().b_online_state);
    EXPECT_EQ(pushes(ORDER_STATE_PUSH_CODE), std::vector<std::string>{ON});
}

// ---- data passes ---------------------------------------------------------------------

TEST_F(MonitorKit, DataPassesPushChangesOnlyAndIdleWhileOffline) {
    fake_sdk_link &fake = fake_sdk_link::get();
    fake.reply_uart(SLOT, PORT, hex_bytes(REPLY_OK));
    EXPECT_EQ(data_pass(), 0);
    EXPECT_EQ(data_pass(), 0);
    const char *const ENTRY = R"([{"deviceId":"dev","devModelid":15729919,"cmdInfo":{"cmdType":0,"cmdId":0,)"
                              R"("respParaList":[{"valType":5,"val":1,"valDesc":"4.2"}]}}])";
    EXPECT_EQ(pushes(ORDER_DATA_PUSH_CODE), std::vector<std::string>{ENTRY}) << "the same value twice: one push";
    EXPECT_EQ(fake.calls().size(), 2u);
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        auto *p_block = static_cast<test_block_stru_t *>(device_monitor_list.front().p_monitor_info);
        ASSERT_NE(p_block, nullptr);
        EXPECT_EQ(p_block->n_passes, 2);
    }

    bound().p_device_state->store(DEVICE_OFFLINE);  // the cell both records share
    EXPECT_EQ(data_pass(), -65);
    EXPECT_EQ(fake.calls().size(), 2u) << "nothing is sent while offline";
}

TEST_F(MonitorKit, ReleaseFreesWhatThePassesMadeAndIsSafeWithoutThem) {
    EXPECT_EQ(release_pass(), -65) << "nothing made yet";
    fake_sdk_link::get().reply_uart(SLOT, PORT, hex_bytes(REPLY_OK));
    ASSERT_EQ(data_pass(), 0);
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        device_bind_data_stru_t &st_mon = device_monitor_list.front();
        ASSERT_NE(st_mon.p_monitor_info, nullptr);
        ASSERT_NE(st_mon.p_monitor_data, nullptr);
        st_mon.p_monitor_list_info = mio_json_createarray();
    }
    EXPECT_EQ(release_pass(), -65);
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        const device_bind_data_stru_t &st_mon = device_monitor_list.front();
        EXPECT_EQ(st_mon.p_monitor_info, nullptr);
        EXPECT_EQ(st_mon.p_monitor_data, nullptr);
        EXPECT_EQ(st_mon.p_monitor_list_info, nullptr);
    }
    EXPECT_EQ(release_pass(), -65) << "a second release finds nothing to free";
}

TEST_F(MonitorKit, BindingWithoutStateWordIsRefused) {
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        device_monitor_list.front().p_device_state.reset();
    }
    EXPECT_EQ(data_pass(), -1);
    EXPECT_TRUE(fake_sdk_link::get().calls().empty());
}

// ---- numeric readings --------------------------------------------------------------

constexpr uint32_t SENSOR_MODEL = 0xF004FE;

std::string reading_entry(uint32_t n_id, const char *p_key, const char *p_val) {
    std::string str_list =
        std::string(R"([{"valType":0,"val":)") + p_val + R"(,"valDesc":")" + p_key + R"("}])";
    return R"({"deviceId":"env","devModelid":15729918,"cmdInfo":{"cmdType":0,"cmdId":)" + std::to_string(n_id) +
           R"(,"resParaList":)" + str_list + R"(,"respParaList":)" + str_list + "}}";
}

// The engine's loops run, but no monitor task or state pass touches the
// binding: the test makes every report itself.
class MonitorReadings : public ::testing::Test {
protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
        g_n_device_operation_flag = 1;
        fake_bind({"env", 62, SENSOR_MODEL, PACK_UART_485, SLOT, PORT, true, true});
    }
    void TearDown() override {
        driver_monitor_snapshot_set(&device_monitor_list.front(), nullptr);
        order_engine_reset();
        g_n_device_operation_flag = 0;
    }
    device_bind_data_stru_t &monitored() { return device_monitor_list.front(); }
    std::string published() {
        cJSON *p_copy = driver_monitor_snapshot_copy(monitored());
        char *p_text = p_copy != nullptr ? mio_json_printunformatted(p_copy) : nullptr;
        std::string str = p_text != nullptr ? p_text : "(none)";
        free(p_text);
        mio_json_delete(p_copy);
        return str;
    }
    std::vector<std::string> data_pushes() {
        std::vector<std::string> arr;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            if (st.n_code == ORDER_DATA_PUSH_CODE)
                arr.push_back(st.str_text);
        return arr;
    }
};

// What the list held before a step, as the engine or another pass may leave it.
enum before_step_e { KEEP, FIRST_REPORT_DUE, NONE_PUBLISHED, EMPTY_PUBLISHED };

struct reading_step {
    const char *p_what;
    before_step_e e_before;
    const char *p_co2;
    const char *p_tvoc;
    bool b_tvoc_changed;
    const char *p_push;  // "full", "tvoc", or null for none
    bool b_built;        // a new list was published
};

TEST_F(MonitorReadings, AReportIsBuiltOnlyWhenOneIsDue) {
    const reading_step arr_steps[] = {
        {"the first report", FIRST_REPORT_DUE, "400", "50", false, "full", true},
        {"the same values", KEEP, "400", "50", false, nullptr, false},
        {"one value moves", KEEP, "400", "51.5", true, "tvoc", true},
        {"the same again", KEEP, "400", "51.5", false, nullptr, false},
        {"nothing published", NONE_PUBLISHED, "400", "51.5", false, nullptr, true},
        {"an empty list published", EMPTY_PUBLISHED, "400", "51.5", false, nullptr, true},
        {"a full report due again", FIRST_REPORT_DUE, "400", "51.5", false, "full", true},
    };
    for (const reading_step &st_step : arr_steps) {
        SCOPED_TRACE(st_step.p_what);
        if (st_step.e_before == FIRST_REPORT_DUE)
            monitored().n_frist_report_flag = 1;
        if (st_step.e_before == NONE_PUBLISHED)
            driver_monitor_snapshot_set(&monitored(), nullptr);
        if (st_step.e_before == EMPTY_PUBLISHED)
            driver_monitor_snapshot_set(&monitored(), mio_json_createarray());
        const cJSON *p_before = monitored().p_monitor_data;
        size_t n_pushes = data_pushes().size();
        const driver_reading_stru_t arr_readings[2] = {
            {0, 0, "co2", std::atof(st_step.p_co2), false},
            {1, 0, "tvoc", std::atof(st_step.p_tvoc), st_step.b_tvoc_changed},
        };
        ASSERT_EQ(driver_monitor_readings(device_monitor_list.begin(), 0, arr_readings, 2), 0);

        std::string str_co2 = reading_entry(0, "co2", st_step.p_co2);
        std::string str_tvoc = reading_entry(1, "tvoc", st_step.p_tvoc);
        std::string str_full = "[" + str_co2 + "," + str_tvoc + "]";
        EXPECT_EQ(published(), str_full);
        EXPECT_EQ(monitored().p_monitor_data != p_before, st_step.b_built);
        EXPECT_EQ(monitored().n_frist_report_flag, 0);
        std::vector<std::string> arr = data_pushes();
        std::vector<std::string> arr_new(arr.begin() + static_cast<long>(n_pushes), arr.end());
        std::vector<std::string> arr_want;
        if (st_step.p_push != nullptr)
            arr_want.push_back(std::string(st_step.p_push) == "full" ? str_full : "[" + str_tvoc + "]");
        EXPECT_EQ(arr_new, arr_want);
    }
}

// Counts the JSON nodes and texts the test's thread allocates, and fails
// the one numbered n_fail_at; the engine's own threads allocate as usual.
struct json_heap_probe {
    static std::mutex s_lock;
    static std::set<void *> s_live;
    static std::thread::id s_owner;
    static int s_fail_at;
    static int s_count;

    static void *allocate(size_t n_size) {
        if (std::this_thread::get_id() != s_owner)
            return malloc(n_size);
        if (++s_count == s_fail_at)
            return nullptr;
        void *p = malloc(n_size);
        std::lock_guard<std::mutex> lock(s_lock);
        s_live.insert(p);
        return p;
    }
    static void release(void *p) {
        {
            std::lock_guard<std::mutex> lock(s_lock);
            s_live.erase(p);
        }
        free(p);
    }
    static void install(int n_fail_at) {
        s_owner = std::this_thread::get_id();
        s_fail_at = n_fail_at;
        s_count = 0;
        s_live.clear();
        cJSON_Hooks st_hooks = {allocate, release};
        cJSON_InitHooks(&st_hooks);
    }
    static void remove() { cJSON_InitHooks(nullptr); }
};
std::mutex json_heap_probe::s_lock;
std::set<void *> json_heap_probe::s_live;
std::thread::id json_heap_probe::s_owner;
int json_heap_probe::s_fail_at = 0;
int json_heap_probe::s_count = 0;

// Every allocation of a report in turn fails: the report is refused, the
// published list and the pushes stay as they were, and nothing it made is
// left behind. The run without a failure shows that all were tried.
TEST_F(MonitorReadings, AReportThatCannotBeBuiltFreesWhatItMade) {
    const driver_reading_stru_t arr_readings[2] = {{0, 0, "co2", 400, true}, {1, 0, "tvoc", 50, true}};
    cJSON *p_kept = mio_json_parse("[1]");
    for (int n_fail_at = 1;; ++n_fail_at) {
        SCOPED_TRACE(n_fail_at);
        driver_monitor_snapshot_set(&monitored(), mio_json_copy(p_kept));
        size_t n_pushes = data_pushes().size();
        json_heap_probe::install(n_fail_at);
        int32_t n_ret = driver_monitor_readings(device_monitor_list.begin(), 0, arr_readings, 2);
        bool b_failed = json_heap_probe::s_count >= n_fail_at;
        if (!b_failed) {
            EXPECT_EQ(n_ret, 0);
            driver_monitor_snapshot_set(&monitored(), nullptr);  // frees what the report published
        }
        json_heap_probe::remove();
        EXPECT_TRUE(json_heap_probe::s_live.empty()) << json_heap_probe::s_live.size() << " blocks left";
        if (!b_failed) {
            EXPECT_GT(n_fail_at, 20) << "a report of two entries makes more nodes than that";
            break;
        }
        EXPECT_EQ(n_ret, CC_ERR_MALFORMED);
        EXPECT_EQ(published(), "[1]");
        EXPECT_EQ(data_pushes().size(), n_pushes);
    }
    mio_json_delete(p_kept);
}

// ---- a sensor's poll through the kit ------------------------------------------------

// A test model whose poll gets the result list the test gives it.
constexpr uint32_t POLLED_MODEL = 0xFA0527;
std::string g_str_poll_answer;

int32_t poll_answer_send(send_pack_data_stru_t *p_pack, cJSON *, uint32_t) {
    p_pack->p_result_data = mio_json_parse(g_str_poll_answer.c_str());
    p_pack->e_result = PACK_MATCH_SUCCEES;
    return 0;
}
const match_pack_process_stru_t POLLED_ROWS[] = {
    {POLLED_MODEL, poll_answer_send, nullptr, nullptr, nullptr, nullptr, nullptr},
};
const bool s_polled_added = (order_registry_extend(POLLED_ROWS, 1), true);

// Three values: a 16-bit one, a float one, a 16-bit one, reported under type 7.
const driver_sensor_value_stru_t POLLED_VALUES[] = {{0, 0, "a", true}, {1, 10, "b", false}, {2, 0, "c", true}};
const driver_sensor_stru_t POLLED_SENSOR = {4, 1, 7, POLLED_VALUES, 3};

class SensorPoll : public MonitorReadings {
protected:
    void SetUp() override {
        MonitorReadings::SetUp();
        fake_bind({"sensor", 63, POLLED_MODEL, PACK_UART_485, SLOT, PORT + 1, true, true});
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(g_device_monitor_lock);
            driver_sensor_monitor(polled(), 1, POLLED_SENSOR);
        }
        MonitorReadings::TearDown();
    }
    device_bind_iter_t polled() {
        for (auto it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
            if (it->str_vi_device_id == "sensor")
                return it;
        return device_monitor_list.end();
    }
    int32_t pass(const std::string &str_answer) {
        g_str_poll_answer = str_answer;
        return driver_sensor_monitor(polled(), 0, POLLED_SENSOR);
    }
    std::string polled_published() {
        cJSON *p_copy = driver_monitor_snapshot_copy(*polled());
        char *p_text = p_copy != nullptr ? mio_json_printunformatted(p_copy) : nullptr;
        std::string str = p_text != nullptr ? p_text : "(none)";
        free(p_text);
        mio_json_delete(p_copy);
        return str;
    }
    static float stored(uint32_t n_id) {
        conditional_variable_stru_t st_value;
        st_value.str_vi_device_id = "sensor";
        st_value.n_cmd_type = 7;
        st_value.n_cmd_id = n_id;
        return conditional_variable_find_process(&st_value) == 0 ? st_value.st_data.f_data : -1.0f;
    }
    static std::string entry(uint32_t n_id, int n_val_type, const char *p_key, const char *p_val) {
        std::string str_list = "[{\"valType\":" + std::to_string(n_val_type) + ",\"val\":" + p_val +
                               ",\"valDesc\":\"" + p_key + "\"}]";
        return R"({"deviceId":"sensor","devModelid":)" + std::to_string(POLLED_MODEL) +
               R"(,"cmdInfo":{"cmdType":7,"cmdId":)" + std::to_string(n_id) + R"(,"resParaList":)" + str_list +
               R"(,"respParaList":)" + str_list + "}}";
    }
};

// Each value is kept in its own form, fed to the value store and compared
// with the value last reported; a mistyped item ends the pass there: the
// values before it are kept and fed, nothing is reported, and the next
// complete pass reports against the last report.
TEST_F(SensorPoll, ValuesKeptInTheirFormFedAndReportedAgainstTheLastReport) {
    std::string str_first = "[" + entry(0, 0, "a", "4464") + "," + entry(1, 10, "b", "1.5") + "," +
                            entry(2, 0, "c", "3") + "]";
    size_t n_pushes = data_pushes().size();
    EXPECT_EQ(pass(R"([{"val":70000.9},{"val":1.5},{"val":3}])"), 0);
    EXPECT_EQ(polled_published(), str_first);
    std::vector<std::string> arr = data_pushes();
    ASSERT_EQ(arr.size(), n_pushes + 1);
    EXPECT_EQ(arr.back(), str_first) << "the first report is the full list";
    EXPECT_EQ(stored(0), 4464.0f);
    EXPECT_EQ(stored(1), 1.5f);
    EXPECT_EQ(stored(2), 3.0f);

    EXPECT_EQ(pass(R"([{"val":5},{"val":"x"},{"val":9}])"), CC_ERR_PARAM_RANGE);
    EXPECT_EQ(data_pushes().size(), n_pushes + 1);
    EXPECT_EQ(polled_published(), str_first);
    EXPECT_EQ(stored(0), 5.0f) << "the value before the mistyped one is fed";
    EXPECT_EQ(stored(2), 3.0f) << "the values after it are not";

    EXPECT_EQ(pass(R"([{"val":5},{"val":1.5},{"val":3}])"), 0);
    arr = data_pushes();
    ASSERT_EQ(arr.size(), n_pushes + 2);
    EXPECT_EQ(arr.back(), "[" + entry(0, 0, "a", "5") + "]") << "changed against the last report";

    // 5.7 keeps 5, 1.50000000001 keeps the float 1.5: nothing changed.
    EXPECT_EQ(pass(R"([{"val":5.7},{"val":1.50000000001},{"val":3}])"), 0);
    EXPECT_EQ(data_pushes().size(), n_pushes + 2);
}

}  // namespace
