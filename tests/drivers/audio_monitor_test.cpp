// The audio processor's monitors with the engine in process. A test-only
// registry row carries the audio driver's get-data and unpack hooks behind
// the simulated processor's scripted send (audio_sim.h).
// The monitors are called directly, as the state loop and the model's
// monitor task call them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_device.h"
#include "audio_sim.h"
#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"
#include "public.h"
#include "test_board.h"

namespace {

constexpr uint32_t TEST_MODEL = 0xFA0204;

// The returned reference is the simulator's live state: assigning to its fields scripts the
// replies, and assigning a fresh struct clears settings and recorded frames together.
audio_sim_processor_stru_t &dev() {
    return audio_sim("dev1");
}

// No state or data hook: the engine's loops leave the test device alone.
const match_pack_process_stru_t TEST_ROWS[] = {
    {TEST_MODEL, audio_sim_send, get_data_process_func_audio, nullptr, driver_table_unpack<AUDIO_COMMANDS>, nullptr,
     nullptr},
};
// The comma expression registers the row while globals are initialised, before a test runs, and
// yields true for SetUp to assert. The 1 is the number of rows in TEST_ROWS and must grow with it.
const bool s_rows_added = (order_registry_extend(TEST_ROWS, 1), true);

// ---- expected texts, written out -------------------------------------------------

// One report item: cmd id 1 volume, 0 mute state.
std::string item(int n_cmd_id, int n_interface, int n_channel, int n_value) {
    // The array is left open on purpose: item() closes it at once for resParaList and appends the
    // value entry before closing it for respParaList. For item(1, 0, 2, -10) both lists hold
    // interface 0 and channel 2, and only the second goes on with -10 as "volume".
    std::string str_keys = R"([{"valType":5,"val":)" + std::to_string(n_interface) +
                           R"(,"valDesc":"interface_type","is_key":1},{"valType":5,"val":)" +
                           std::to_string(n_channel) + R"(,"valDesc":"Channel","is_key":1})";
    // The result is compared as text, so key order and the absence of blanks matter as much as the
    // values.
    return R"({"deviceId":"dev1","devModelid":)" + std::to_string(TEST_MODEL) +
           R"(,"cmdInfo":{"cmdType":6,"cmdId":)" + std::to_string(n_cmd_id) + R"(,"resParaList":)" +
           str_keys + R"(],"respParaList":)" + str_keys + R"(,{"valType":5,"val":)" +
           std::to_string(n_value) + R"(,"valDesc":")" + (n_cmd_id == 1 ? "volume" : "cmd_type") + R"("}]}})";
}
// Interface 0 is the input side and 1 the output side, and channels count from 1: volume(1, 3,
// -20) is output 3 at -20.
std::string volume(int n_interface, int n_channel, int n_value) {
    return item(1, n_interface, n_channel, n_value);
}
std::string mute(int n_interface, int n_channel, int n_value) {
    return item(0, n_interface, n_channel, n_value);
}
std::string one(const std::string &str_item) {
    return "[" + str_item + "]";
}

// The items of a pass over the simulated processor, in pass order.
std::vector<std::string> pass_items() {
    // The order is fixed: 16 input volumes, 16 output volumes, 16 input mutes, 16 output mutes.
    // Tests erase by index and rely on it: index 2 is input 3's volume, indexes 32 to 47 are the
    // input mutes.
    std::vector<std::string> arr;
    for (int n_side = 0; n_side < 2; ++n_side)
        for (int n_ch = 1; n_ch <= 16; ++n_ch)
            arr.push_back(volume(n_side, n_ch, (n_side == 0 ? dev().arr_in : dev().arr_out)[n_ch - 1]));
    // Channel n is bit n - 1 of its side's mask, so 0x8000 shifted right by 15 gives 1 for channel
    // 16 alone.
    for (int n_side = 0; n_side < 2; ++n_side)
        for (int n_ch = 1; n_ch <= 16; ++n_ch)
            arr.push_back(
                mute(n_side, n_ch, ((n_side == 0 ? dev().n_in_mask : dev().n_out_mask) >> (n_ch - 1)) & 1));
    return arr;
}
std::string list_of(const std::vector<std::string> &arr_items) {
    std::string str = "[";
    for (size_t n_i = 0; n_i < arr_items.size(); ++n_i)
        str += (n_i > 0 ? "," : "") + arr_items[n_i];
    return str + "]";
}

// ---- fixture ----------------------------------------------------------------------

class AudioMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(s_rows_added);
        order_engine_reset();
        order_loops_start();
        {
            std::lock_guard<std::mutex> lock(audio_sim_lock());
            dev() = audio_sim_processor_stru_t();
        }
        // The device is bound last, once the engine is reset and the simulator is clean. The id
        // must stay "dev1", which dev() and the expected texts also use.
        fake_bind({"dev1", 71, TEST_MODEL, PACK_UART_485, 5, 1, true, true});
    }
    // The release reaches the monitor's data through the device's entry in device_monitor_list, so
    // it has to come before the engine reset.
    void TearDown() override {
        release();
        order_engine_reset();
    }

    // The fixture binds a single device, so the first entry is the one under test. On an empty
    // list this is the end iterator and must not be dereferenced.
    device_bind_iter_t monitored() { return device_monitor_list.begin(); }
    // The second argument selects the work: 0 polls the processor once, 1 frees what the monitor
    // holds, as release() asks.
    int32_t pass() { return device_monitor_process_func_audio(monitored(), 0); }
    // An empty list gives 0, so TearDown also works when SetUp stopped before binding. After a
    // real release the hook answers CC_ERR_OFFLINE, which is its normal result here and no
    // failure.
    int32_t release() {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        return device_monitor_list.empty() ? 0 : device_monitor_process_func_audio(monitored(), 1);
    }
    int32_t probe() {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        return driver_probe_state<AUDIO_PROBE>(device_bind_list.begin(), 0);
    }
    // The list is cumulative, so tests compare it with a growing expected list or count from an
    // earlier size. Compacting each text makes the comparison independent of its blanks.
    std::vector<std::string> pushes(uint32_t n_code) {
        std::vector<std::string> arr;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            if (st.n_code == n_code)
                arr.push_back(json_compact(st.str_text));
        return arr;
    }
    std::vector<std::string> data_pushes() { return pushes(ORDER_DATA_PUSH_CODE); }
    // The lock is held until the tree is printed, because a pass replaces that tree. "none" stands
    // for a null pointer, which differs from an empty list "[]".
    std::string latest() {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        cJSON *p_data = monitored()->p_monitor_data;
        if (p_data == nullptr)
            return "none";
        char *p_text = mio_json_printunformatted(p_data);
        std::string str = p_text;
        free(p_text);
        return str;
    }
    std::vector<std::string> frames() {
        std::lock_guard<std::mutex> lock(audio_sim_lock());
        return dev().arr_frames;
    }
    // The status applies to that exact frame text, each time it is sent, until map_status is
    // cleared or the simulator state is replaced.
    void fail_frame(const std::string &str_frame, int32_t n_status) {
        std::lock_guard<std::mutex> lock(audio_sim_lock());
        dev().map_status[str_frame] = n_status;
    }
};

// ---- data passes --------------------------------------------------------------------

TEST_F(AudioMonitor, FirstPassPushesNonZeroValuesThenTheSnapshotAndAnIdenticalPassNothing) {
    dev().arr_in[1] = -10;      // input 2
    dev().arr_out[2] = -20;     // output 3
    dev().n_out_mask = 0x8000;  // output 16 muted
    dev().n_in_mask = 0x0001;   // input 1 muted
    ASSERT_EQ(pass(), 0);

    std::vector<std::string> arr_items = pass_items();
    ASSERT_EQ(arr_items.size(), 64u);
    // Changes are measured against zeros on a first pass, so just the four non-zero values are
    // pushed singly, in pass order. The full list follows because the first-report flag is still
    // set.
    std::vector<std::string> arr_expected = {one(volume(0, 2, -10)), one(volume(1, 3, -20)),
                                             one(mute(0, 1, 1)), one(mute(1, 16, 1)), list_of(arr_items)};
    EXPECT_EQ(data_pushes(), arr_expected);
    EXPECT_EQ(latest(), list_of(arr_items));
    EXPECT_EQ(monitored()->n_frist_report_flag, 0);

    std::vector<std::string> arr_frames = frames();
    // Volumes take one query per channel and mutes one per side: 16 + 16 + 2 = 34 frames for 64
    // items.
    ASSERT_EQ(arr_frames.size(), 34u);
    // In these six queries the last byte is the sum of the bytes after A5 AB, for example 02 + B7
    // + 01 = BA. The fifth byte of a volume query is the channel in hex, so 10 is channel 16.
    EXPECT_EQ(arr_frames[0], "A5 AB 02 B7 01 00 00 BA");
    EXPECT_EQ(arr_frames[15], "A5 AB 02 B7 10 00 00 C9");
    EXPECT_EQ(arr_frames[16], "A5 AB 03 B7 01 00 00 BB");
    EXPECT_EQ(arr_frames[31], "A5 AB 03 B7 10 00 00 CA");
    EXPECT_EQ(arr_frames[32], "A5 AB 02 B1 00 00 00 B3");
    EXPECT_EQ(arr_frames[33], "A5 AB 03 B1 00 00 00 B4");

    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(data_pushes().size(), arr_expected.size()) << "an identical pass pushes nothing";

    // Unmuting output 16 is reported with value 0, since the comparison is now with the previous
    // pass and no longer with zeros. The cleared flag keeps a second full list from being pushed.
    dev().arr_out[15] = 7;
    dev().n_out_mask = 0;
    ASSERT_EQ(pass(), 0);
    arr_expected.push_back(one(volume(1, 16, 7)));
    arr_expected.push_back(one(mute(1, 16, 0)));
    EXPECT_EQ(data_pushes(), arr_expected);
    EXPECT_EQ(latest(), list_of(pass_items()));
}

TEST_F(AudioMonitor, TimeOutMidPassKeepsTheLastSnapshotAndTheNextPassStartsAgain) {
    ASSERT_EQ(pass(), 0);
    std::string str_before = latest();
    size_t n_pushes = data_pushes().size();  // the all-zero snapshot
    monitored()->n_frist_report_flag = 1;    // a due full report waits for a complete pass

    dev().arr_in[0] = 5;
    dev().arr_out[0] = 6;
    dev().arr_out[4] = 9;
    fail_frame("A5 AB 03 B7 05 00 00 BF", CC_ERR_SDK_TIMEOUT);  // output 5
    size_t n_frames = frames().size();
    EXPECT_EQ(pass(), CC_ERR_SDK_TIMEOUT);
    // All 16 inputs and outputs 1 to 5 are asked. The query that times out is counted, and nothing
    // is sent after it.
    EXPECT_EQ(frames().size(), n_frames + 16 + 5);
    std::vector<std::string> arr_pushes = data_pushes();
    ASSERT_EQ(arr_pushes.size(), n_pushes + 2);
    EXPECT_EQ(arr_pushes[n_pushes], one(volume(0, 1, 5)));
    EXPECT_EQ(arr_pushes[n_pushes + 1], one(volume(1, 1, 6)));
    // The two changes found before the time-out were already pushed, yet the stored snapshot is
    // replaced by complete passes only.
    EXPECT_EQ(latest(), str_before);
    EXPECT_EQ(monitored()->n_frist_report_flag, 1);

    dev().map_status.clear();
    n_frames = frames().size();
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(frames()[n_frames], "A5 AB 02 B7 01 00 00 BA");
    arr_pushes = data_pushes();
    // Two pushes came from the broken pass and two come from this one. Input 1 and output 1 are
    // not pushed again, because their new values were remembered when they were first reported.
    ASSERT_EQ(arr_pushes.size(), n_pushes + 4) << "output 5, then the full report";
    EXPECT_EQ(arr_pushes[n_pushes + 2], one(volume(1, 5, 9)));
    EXPECT_EQ(arr_pushes[n_pushes + 3], list_of(pass_items()));
    EXPECT_EQ(latest(), list_of(pass_items()));
}

TEST_F(AudioMonitor, AReplyForAnotherChannelIsNotFiled) {
    dev().arr_in[4] = 4;
    // Input 3 is answered with input 5's (late) value -30.
    dev().map_reply["A5 AB 02 B7 03 00 00 BC"] = "A5 AB 02 B7 05 FF E2 E6";
    ASSERT_EQ(pass(), 0);
    std::vector<std::string> arr_items = pass_items();
    arr_items.erase(arr_items.begin() + 2);  // no item for input 3
    EXPECT_EQ(latest(), list_of(arr_items));
    EXPECT_EQ(data_pushes(), std::vector<std::string>({one(volume(0, 5, 4)), list_of(arr_items)}));
    auto *p_block = static_cast<device_audio_monitor_info_stru_t *>(monitored()->p_monitor_info);
    // The arrays count from 0, so index 2 is input 3 and index 4 is input 5. The latter holds its
    // own answer 4, not the stray -30.
    EXPECT_EQ(p_block->arr_input_volume_old_state[2], 0);
    EXPECT_EQ(p_block->arr_input_volume_old_state[4], 4);
}

TEST_F(AudioMonitor, MuteQueryWithoutResultLeavesItsItemsOut) {
    // With every input muted, a result that was used would cause 16 mute pushes. Their absence
    // shows that the missing result was skipped, while the pass still succeeds and pushes the
    // other 48 items.
    dev().n_in_mask = 0xFFFF;
    dev().set_no_result.insert("A5 AB 02 B1 00 00 00 B3");
    ASSERT_EQ(pass(), 0);
    std::vector<std::string> arr_items = pass_items();
    arr_items.erase(arr_items.begin() + 32, arr_items.begin() + 48);
    EXPECT_EQ(latest(), list_of(arr_items));
    EXPECT_EQ(data_pushes(), std::vector<std::string>({list_of(arr_items)}));
}

TEST_F(AudioMonitor, PassesThatEndEarly) {
    struct {
        const char *p_frame;
        int32_t n_status;
        size_t n_frames;
    } arr_cases[] = {
        {"A5 AB 02 B7 01 00 00 BA", ORDER_CHANNEL_BUSY, 1},
        {"A5 AB 02 B1 00 00 00 B3", ORDER_CHANNEL_BUSY, 33},
        {"A5 AB 03 B1 00 00 00 B4", ORDER_CHANNEL_BUSY, 34},
        {"A5 AB 03 B1 00 00 00 B4", CC_ERR_NOT_FOUND, 34},
    };
    // The expected counts include the failing query: 33 is the 32 volume queries and the first
    // mute query. The pass returns that query's status unchanged, and with no pass completed there
    // is never a snapshot.
    for (const auto &st : arr_cases) {
        {
            std::lock_guard<std::mutex> lock(audio_sim_lock());
            dev() = audio_sim_processor_stru_t();
            dev().map_status[st.p_frame] = st.n_status;
        }
        EXPECT_EQ(pass(), st.n_status) << st.p_frame;
        EXPECT_EQ(frames().size(), st.n_frames) << st.p_frame;
        EXPECT_EQ(latest(), "none") << st.p_frame;
    }
    EXPECT_TRUE(data_pushes().empty());

    monitored()->p_device_state->store(DEVICE_OFFLINE);
    // Clearing the simulator empties its frame list, so the check below sees only what the offline
    // pass sends.
    dev() = audio_sim_processor_stru_t();
    EXPECT_EQ(pass(), CC_ERR_OFFLINE);
    EXPECT_TRUE(frames().empty()) << "no query while offline";
    monitored()->p_device_state->store(DEVICE_ONLINE);
}

TEST_F(AudioMonitor, ReleaseFreesEverythingAndTheNextPassStartsFromZeros) {
    dev().arr_in[0] = 3;
    ASSERT_EQ(pass(), 0);
    ASSERT_EQ(pass(), 0);
    size_t n_pushes = data_pushes().size();
    EXPECT_EQ(release(), CC_ERR_OFFLINE);
    EXPECT_EQ(monitored()->p_monitor_info, nullptr);
    EXPECT_EQ(latest(), "none");

    // The release dropped the remembered values, so input 1 at 3 counts as a change from 0 once
    // more. The flag was cleared by the first pass and the release does not set it again.
    ASSERT_EQ(pass(), 0);
    std::vector<std::string> arr_pushes = data_pushes();
    ASSERT_EQ(arr_pushes.size(), n_pushes + 1);
    EXPECT_EQ(arr_pushes.back(), one(volume(0, 1, 3))) << "reported again, no full report without the flag";
}

// The device-data route copies the latest values while passes replace them.
TEST_F(AudioMonitor, LatestValuesReadWhilePassesReplaceThem) {
    std::atomic<bool> b_stop{false};
    std::atomic<int> n_reads{0};
    std::thread st_reader([&] {
        while (!b_stop) {
            std::string str_answer;
            Device::get_order_device_init_data("", &str_answer);
            cJSON *p_answer = mio_json_parse(str_answer.c_str());
            EXPECT_EQ(mio_json_getobjectitemint(p_answer, "code"), 0) << str_answer;
            mio_json_delete(p_answer);
            ++n_reads;
        }
    });
    for (int n_i = 0; n_i < 30; ++n_i) {
        // From the second round on each pass finds one changed input, for example input 2 going
        // from 1 to 17 in round 17, so the reader meets differing snapshots.
        dev().arr_in[n_i % 16] = static_cast<int16_t>(n_i);
        ASSERT_EQ(pass(), 0);
    }
    b_stop = true;
    st_reader.join();
    // Without a completed read the test would have shown nothing about reading during passes.
    EXPECT_GT(n_reads.load(), 0);
}

// ---- state probes ----------------------------------------------------------------------

struct probe_step {
    int32_t n_status;    // of the probe: 0 answered
    bool b_online;       // afterwards
    const char *p_push;  // the state push it makes, or null
};

const char *const OFF = R"({"deviceId":"dev1","state":0})";
const char *const ON = R"({"deviceId":"dev1","state":1})";
constexpr int32_t TIMEOUT = CC_ERR_SDK_TIMEOUT;

// One time-out alone changes nothing and an answer clears it. The second in a row takes the device
// offline with a single push, and a later answer brings it back with another. A busy channel
// neither counts nor clears: time-out, busy, time-out still ends offline.
const std::vector<probe_step> PROBE_SEQUENCES[] = {
    {{TIMEOUT, true, nullptr}, {0, true, nullptr}, {TIMEOUT, true, nullptr}},
    {{TIMEOUT, true, nullptr}, {TIMEOUT, false, OFF}, {TIMEOUT, false, nullptr}, {0, true, ON}},
    {{ORDER_CHANNEL_BUSY, true, nullptr},
     {TIMEOUT, true, nullptr},
     {ORDER_CHANNEL_BUSY, true, nullptr},
     {TIMEOUT, false, OFF}},
};

TEST_F(AudioMonitor, ProbeSequences) {
    for (const std::vector<probe_step> &arr_steps : PROBE_SEQUENCES) {
        // A new engine state and binding keep time-outs of one sequence from counting in the next.
        order_engine_reset();
        fake_bind({"dev1", 71, TEST_MODEL, PACK_UART_485, 5, 1, true, true});
        std::vector<std::string> arr_expected;
        size_t n_step = 0;
        for (const probe_step &st : arr_steps) {
            {
                std::lock_guard<std::mutex> lock(audio_sim_lock());
                // The simulator is renewed at every step, so exactly one frame is expected each
                // time, while the time-out count lives on with the binding.
                dev() = audio_sim_processor_stru_t();
                if (st.n_status != 0)
                    dev().map_status["A5 AB 02 B7 01 00 00 BA"] = st.n_status;
            }
            EXPECT_EQ(probe(), st.n_status) << n_step;
            EXPECT_EQ(frames(), std::vector<std::string>({"A5 AB 02 B7 01 00 00 BA"})) << n_step;
            device_bind_data_stru_t st_bind;
            ASSERT_TRUE(order_bind_device_copy(-1, "dev1", &st_bind));
            // The flag and the shared state value must agree after every step.
            EXPECT_EQ(st_bind.b_online_state, st.b_online) << n_step;
            EXPECT_EQ(st_bind.p_device_state->load(), st.b_online ? DEVICE_ONLINE : DEVICE_OFFLINE) << n_step;
            if (st.p_push != nullptr)
                arr_expected.push_back(st.p_push);
            EXPECT_EQ(pushes(ORDER_STATE_PUSH_CODE), arr_expected) << n_step;
            ++n_step;
        }
    }
}

}  // namespace
