// The display controller's monitors with the engine in process, against
// the scripted controller (controller_sim.h); pushes are recorded by the
// engine's scripted link. The hooks are
// called as the state loop and the model's monitor task call them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controller_device.h"
#include "controller_frames.h"
#include "controller_sim.h"
#include "device.h"
#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"

namespace {

// ---- the scripted controller ---------------------------------------------------------

using ctl_frames::F1_INFO;
using ctl_frames::F1_LUMINANCE;
using ctl_frames::F1_MODE;
using ctl_frames::F1_PRESET;
using ctl_frames::F1_SOURCE;
using ctl_frames::LAYERS;
using ctl_frames::MODE;
using ctl_frames::PRESET;
using ctl_frames::STATE_3D;

// ---- expected report texts ---------------------------------------------------------------

std::string entry(uint32_t n_model, int n_type, int n_id, const std::string &str_list) {
    // The tests compare whole strings, so key order and spacing here must match the driver's
    // printed JSON exactly. The same parameter list goes in twice, as resParaList and as
    // respParaList.
    return R"({"deviceId":"ctl","devModelid":)" + std::to_string(n_model) + R"(,"cmdInfo":{"cmdType":)" +
           std::to_string(n_type) + R"(,"cmdId":)" + std::to_string(n_id) + R"(,"resParaList":)" + str_list +
           R"(,"respParaList":)" + str_list + "}}";
}
std::string value(int n_val, const char *p_desc) {
    return R"([{"valType":0,"val":)" + std::to_string(n_val) + R"(,"valDesc":")" + p_desc + R"("}])";
}
std::string mode_entry(uint32_t n_model, int n_mode) { return entry(n_model, 0, 1, value(n_mode, "displayMode")); }
std::string preset_entry(uint32_t n_model, int n_preset) { return entry(n_model, 3, 0, value(n_preset, "presetId")); }
// A layer takes two parameters, and the layer number carries is_key. layer_entry(25095, 1, 9)
// therefore reads as layer 1 showing source 9.
std::string layer_entry(uint32_t n_model, int n_layer, int n_source) {
    return entry(n_model, 2, 0,
                 R"([{"valType":0,"val":)" + std::to_string(n_layer) +
                     R"(,"valDesc":"layerID","is_key":1},{"valType":0,"val":)" + std::to_string(n_source) +
                     R"(,"valDesc":"sourceId"}])");
}
std::string list_of(const std::vector<std::string> &arr) {
    std::string str = "[";
    // The comma goes before each element but the first, so an empty vector gives "[]".
    for (size_t n_i = 0; n_i < arr.size(); ++n_i)
        str += (n_i ? "," : "") + arr[n_i];
    return str + "]";
}

// ---- fixture ---------------------------------------------------------------------------------

class ControllerMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the reset puts the scripted link back as the send target, so the
        // simulator has to be installed after it or the reads would never reach the rules.
        order_engine_reset();
        order_loops_start();
        controller_sim::get().install();
        // The engine's state loop and monitor tasks stay out of the way: the test makes every pass.
        g_n_device_operation_flag = 1;
    }
    void TearDown() override {
        // The release hook needs the monitored device and its registry row, so it runs before the
        // reset. The operation flag is cleared last, which keeps the engine's own tasks idle until
        // the teardown is done.
        release();
        order_engine_reset();
        g_n_device_operation_flag = 0;
    }

    // Has to come before pass(), release() or probe(): they look up the driver's row by m_model
    // and use the result without a null check. The id "ctl" is the one the expected texts carry.
    void bind(uint32_t n_model) {
        m_model = n_model;
        fake_bind({"ctl", 64, n_model, PACK_UART_485, 4, 2, true, true});
    }
    device_bind_iter_t monitored() { return device_monitor_list.begin(); }
    // One monitor pass, run on the test's own thread. The second argument selects the hook's work:
    // 0 reads and reports, 1 in release() frees what the passes built up.
    int32_t pass() {
        const match_pack_process_stru_t *p_row = order_registry_find(m_model);
        return p_row->device_data_monitor_process_func(monitored(), 0);
    }
    // Returns 0 when nothing is monitored, so TearDown can call it for a test that bound no
    // device. Otherwise the hook's own code comes back, which is -65 even for a release that
    // worked.
    int32_t release() {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        if (device_monitor_list.empty())
            return 0;
        return order_registry_find(m_model)->device_data_monitor_process_func(monitored(), 1);
    }
    int32_t probe() {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        return order_registry_find(m_model)->device_state_monitor_process_func(device_bind_list.begin(), 0);
    }
    // Takes the operation lock before the record lock. probe() takes the operation lock too, so a
    // test changes the channel between probes and not around one.
    void channel_busy(bool b_busy) {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        std::lock_guard<std::mutex> record_lock(g_device_record_lock);
        device_bind_list.front().p_link->b_channel_free = !b_busy;
    }
    // Filtering by code keeps the two streams apart: 0xF0606 carries the monitor reports and
    // 0xF0605 the online state, so a state push does not disturb a count of reports.
    std::vector<std::string> pushes(uint32_t n_code) {
        std::vector<std::string> arr;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            if (st.n_code == n_code)
                arr.push_back(st.str_text);
        return arr;
    }
    // Both the copied tree and the printed text belong to the caller and are released here. An
    // empty string means that there is no snapshot to copy.
    std::string snapshot() {
        cJSON *p_copy = driver_monitor_snapshot_copy(*monitored());
        if (p_copy == nullptr)
            return "";
        char *p_text = mio_json_printunformatted(p_copy);
        std::string str = p_text;
        free(p_text);
        mio_json_delete(p_copy);
        return str;
    }
    // Copies the driver's block, so a later pass does not alter the result. It needs a completed
    // or partial pass before it and no release since, because the pointer is dereferenced
    // unchecked.
    controller_screen_info_stru_t block() {
        return *static_cast<controller_screen_info_stru_t *>(monitored()->p_monitor_info);
    }
    // A default controller that shows mode c, preset p and layer sources 1, 2, 3, ...
    void default_answers(uint8_t n_mode_code, uint8_t n_preset, uint8_t n_layers) {
        // The 3D rule is set for all models, even those that never read it, since an unused rule
        // adds no frame. n_layers may be at most 6, the length of LAYERS. Layer index k answers
        // source k + 1, so three layers give sources 1, 2 and 3.
        controller_sim &sim = controller_sim::get();
        sim.answer(MODE, n_mode_code);
        sim.answer(PRESET, n_preset);
        sim.answer(STATE_3D, 0xA8);
        for (uint8_t n_k = 0; n_k < n_layers; ++n_k)
            sim.answer(LAYERS[n_k], static_cast<uint8_t>(n_k + 1));
    }

    uint32_t m_model = 0;
};

// ---- default models -----------------------------------------------------------------------------

TEST_F(ControllerMonitor, DefaultFullListFirstThenOneObjectPerChange) {
    bind(0x6207);
    default_answers(3, 7, 3);
    EXPECT_EQ(pass(), 0);
    const std::string str_full =
        list_of({mode_entry(25095, 0), preset_entry(25095, 7), layer_entry(25095, 0, 1), layer_entry(25095, 1, 2),
                 layer_entry(25095, 2, 3)});
    ASSERT_EQ(pushes(0xF0606).size(), 1u);
    EXPECT_EQ(pushes(0xF0606)[0], str_full);
    EXPECT_EQ(snapshot(), str_full);
    EXPECT_EQ(monitored()->n_frist_report_flag, 0);
    EXPECT_EQ(controller_sim::get().frames(), 5u) << "three layers, no 3D read";

    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pushes(0xF0606).size(), 1u) << "nothing changed, nothing pushed";

    // The layer is scripted before the mode, yet the expected report has the mode first: entries
    // follow the driver's fixed order. Mode code 4 is reported as 1 and sets the freeze flag,
    // while the unchanged preset and layers 0 and 2 stay out.
    controller_sim::get().answer(LAYERS[1], 9);
    controller_sim::get().answer(MODE, 4);
    EXPECT_EQ(pass(), 0);
    ASSERT_EQ(pushes(0xF0606).size(), 2u);
    EXPECT_EQ(pushes(0xF0606)[1], list_of({mode_entry(25095, 1), layer_entry(25095, 1, 9)}));
    EXPECT_EQ(block().n_freeze_enable, 1);
    EXPECT_EQ(block().n_normal_enable, 0);
}

// Six layers and 3D for 0x6208; 0x640F watches three layers and no 3D in
// its reads and in its report alike.
TEST_F(ControllerMonitor, FamiliesListTheirLayersAndTheir3D) {
    struct row {
        uint32_t n_model;
        size_t n_entries;
        size_t n_reads;
    } rows[] = {{0x6208, 9, 9}, {0x640F, 5, 5}, {0x6212, 9, 9}};
    for (const row &st : rows) {
        // Each row needs a fresh engine, because the push and frame counts below are for one
        // model. For 0x6208 that is mode, preset, six layers and 3D, 1 + 1 + 6 + 1 = 9; for 0x640F
        // it is 1 + 1 + 3 = 5.
        order_engine_reset();
        controller_sim::get().install();
        bind(st.n_model);
        default_answers(5, 2, 6);
        EXPECT_EQ(pass(), 0);
        ASSERT_EQ(pushes(0xF0606).size(), 1u) << st.n_model;
        cJSON *p_list = mio_json_parse(pushes(0xF0606)[0].c_str());
        EXPECT_EQ(static_cast<size_t>(mio_json_getarraysize(p_list)), st.n_entries) << st.n_model;
        // The display mode entry also has cmdType 0 but cmdId 1, so both numbers are needed to
        // find the 3D entry.
        bool b_has_3d = pushes(0xF0606)[0].find(R"("cmdType":0,"cmdId":3,)") != std::string::npos;
        EXPECT_EQ(b_has_3d, st.n_entries == 9) << st.n_model;
        mio_json_delete(p_list);
        EXPECT_EQ(controller_sim::get().frames(), st.n_reads) << st.n_model;
        EXPECT_EQ(block().n_display_mode, 2);
        EXPECT_EQ(block().n_ftb_enable, 1);
        release();
    }
}

// Codes 3, 4 and 5 map to modes 0, 1 and 2; code 6 becomes mode 3 with none of the three flags
// set. Unlike a failed layer read, a failed mode read lets the pass go on and return 0.
TEST_F(ControllerMonitor, DefaultModeSixReadsAsOtherAndAFailedModeReadKeepsThePass) {
    bind(0x6207);
    default_answers(6, 1, 3);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(block().n_display_mode, 3);
    EXPECT_EQ(block().n_normal_enable + block().n_freeze_enable + block().n_ftb_enable, 0);
    EXPECT_NE(pushes(0xF0606)[0].find(mode_entry(25095, 3)), std::string::npos);

    controller_sim::get().answer(MODE, 3);
    EXPECT_EQ(pass(), 0);
    ASSERT_EQ(pushes(0xF0606).size(), 2u);
    EXPECT_EQ(pushes(0xF0606)[1], list_of({mode_entry(25095, 0)}));

    // A silent mode read: the preset is still read and reported, the mode kept.
    controller_sim::get().silence(MODE);
    controller_sim::get().answer(PRESET, 4);
    EXPECT_EQ(pass(), 0);
    ASSERT_EQ(pushes(0xF0606).size(), 3u);
    EXPECT_EQ(pushes(0xF0606)[2], list_of({preset_entry(25095, 4)}));
    EXPECT_EQ(block().n_display_mode, 0);
}

TEST_F(ControllerMonitor, AFailingLayerReadEndsThePassUnreported) {
    bind(0x6208);
    default_answers(3, 1, 6);
    EXPECT_EQ(pass(), 0);
    ASSERT_EQ(pushes(0xF0606).size(), 1u);

    controller_sim::get().answer(PRESET, 8);
    controller_sim::get().silence(LAYERS[4]);
    EXPECT_EQ(pass(), -4001);
    EXPECT_EQ(pushes(0xF0606).size(), 1u) << "a pass cut short reports nothing";
    EXPECT_EQ(block().n_preset_id, 8) << "what it read waits for the next complete pass";

    // Layer index 4 gets back the 5 it had in the first pass, so it is no change. The report then
    // holds just the preset 8 that the failed pass had stored without reporting.
    controller_sim::get().answer(LAYERS[4], 5);
    EXPECT_EQ(pass(), 0);
    ASSERT_EQ(pushes(0xF0606).size(), 2u);
    EXPECT_EQ(pushes(0xF0606)[1], list_of({preset_entry(25096, 8)}));
}

// ---- variant 1 ----------------------------------------------------------------------------------

TEST_F(ControllerMonitor, Variant1SourceFiveShowsAsFourAndFourIsNeverAChange) {
    bind(0x6124);
    controller_sim &sim = controller_sim::get();
    sim.answer(F1_MODE, 0xDD);
    sim.answer(F1_PRESET, 3);
    sim.answer(F1_LUMINANCE, 0xFF);
    sim.answer(F1_SOURCE, 5);
    EXPECT_EQ(pass(), 0);
    ASSERT_EQ(pushes(0xF0606).size(), 1u);
    EXPECT_EQ(pushes(0xF0606)[0],
              list_of({mode_entry(24868, 1), preset_entry(24868, 3), entry(24868, 0, 0, value(255, "brightness")),
                       entry(24868, 2, 0, value(4, "sourceType"))}));

    // Source 5 was stored and reported as 4. A real change to 2 is reported next, which gives the
    // following read of 4 an older value to leave in place.
    sim.answer(F1_SOURCE, 2);
    EXPECT_EQ(pass(), 0);
    ASSERT_EQ(pushes(0xF0606).size(), 2u);
    EXPECT_EQ(pushes(0xF0606)[1], list_of({entry(24868, 2, 0, value(2, "sourceType"))}));

    sim.answer(F1_SOURCE, 4);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pushes(0xF0606).size(), 2u) << "source 4 keeps the last reported source";
    EXPECT_EQ(block().arr_layer_source_id[0], 2);

    // Any failed read ends the pass before the next one is sent.
    sim.answer(F1_MODE, 0xCC);
    sim.silence(F1_PRESET);
    // Two more frames are expected: the mode read, which succeeds and sets the ftb flag, and the
    // preset read, which counts although it gets no answer. Luminance and source are not asked
    // for, and the silent read is not repeated.
    size_t n_frames = sim.frames();
    EXPECT_EQ(pass(), -4001);
    EXPECT_EQ(sim.frames(), n_frames + 2);
    EXPECT_EQ(pushes(0xF0606).size(), 2u);
    EXPECT_EQ(block().n_ftb_enable, 1);
}

// ---- state ----------------------------------------------------------------------------------------

TEST_F(ControllerMonitor, FailBusyFailTakesTheControllerOfflineOnce) {
    bind(0x6126);
    controller_sim &sim = controller_sim::get();
    // The information read returns the model number low byte first, so 0x26, 0x61 stands for
    // 0x6126.
    sim.answer(F1_INFO, 0x26, 0x61, true);
    EXPECT_EQ(probe(), 0);
    sim.silence(F1_INFO);
    EXPECT_EQ(probe(), -4001);
    // A busy channel neither counts as a failure nor clears the count. No state is pushed after
    // fail and busy, yet the next failure is enough to go offline; one good probe brings the
    // device back.
    channel_busy(true);
    EXPECT_EQ(probe(), -9000);
    channel_busy(false);
    EXPECT_TRUE(pushes(0xF0605).empty());
    EXPECT_EQ(probe(), -4001);
    ASSERT_EQ(pushes(0xF0605).size(), 1u);
    EXPECT_EQ(pushes(0xF0605)[0], R"({"deviceId":"ctl","state":0})");
    EXPECT_EQ(monitored()->p_device_state->load(), DEVICE_OFFLINE);
    EXPECT_EQ(pass(), -65) << "an offline controller is not read";

    sim.answer(F1_INFO, 0x26, 0x61, true);
    EXPECT_EQ(probe(), 0);
    ASSERT_EQ(pushes(0xF0605).size(), 2u);
    EXPECT_EQ(pushes(0xF0605)[1], R"({"deviceId":"ctl","state":1})");
}

TEST_F(ControllerMonitor, DefaultHeartbeatIsTheModeRead) {
    bind(0x6214);
    // Only the mode read has a rule, so a probe that asked for anything else would fail. Success
    // on a device already online pushes no state.
    controller_sim::get().answer(MODE, 3);
    EXPECT_EQ(probe(), 0);
    EXPECT_EQ(controller_sim::get().frames(), 1u);
    EXPECT_TRUE(pushes(0xF0605).empty());
}

TEST_F(ControllerMonitor, ReleaseLeavesNoBlockListOrSnapshot) {
    bind(0x6207);
    default_answers(3, 1, 3);
    EXPECT_EQ(pass(), 0);
    // Planted by hand so that the release has a list to free; the hook takes ownership of it.
    monitored()->p_monitor_list_info = mio_json_parse("[]");
    EXPECT_NE(monitored()->p_monitor_info, nullptr);
    EXPECT_EQ(release(), -65);
    EXPECT_EQ(monitored()->p_monitor_info, nullptr);
    EXPECT_EQ(monitored()->p_monitor_data, nullptr);
    EXPECT_EQ(monitored()->p_monitor_list_info, nullptr);
}

// get_topological copies the snapshots while passes replace them.
TEST_F(ControllerMonitor, TopologyReadsCopySnapshotsWhilePassesReplaceThem) {
    bind(0x6208);
    default_answers(3, 1, 6);
    std::atomic<bool> b_stop{false};
    std::atomic<int> n_bad{0}, n_reads{0};
    std::thread th_reader([&] {
        while (!b_stop) {
            std::string str_answer;
            Device::get_order_device_init_data("", &str_answer);
            cJSON *p_answer = mio_json_parse(str_answer.c_str());
            int n_items = mio_json_getarraysize(mio_json_getobjectitem(p_answer, "data"));
            // 0 items is valid before the first snapshot exists, and 9 is the full list for
            // 0x6208. Any other size, or text that does not parse, would mean that the reader saw
            // a half-replaced snapshot.
            if (p_answer == nullptr || (n_items != 0 && n_items != 9))
                ++n_bad;
            mio_json_delete(p_answer);
            ++n_reads;
        }
    });
    for (uint8_t n_i = 0; n_i < 4; ++n_i) {
        controller_sim::get().answer(PRESET, n_i);
        // Must stay an EXPECT: a failing ASSERT would return while the reader thread is still
        // joinable, and its destructor would end the program.
        EXPECT_EQ(pass(), 0);
    }
    b_stop = true;
    th_reader.join();
    EXPECT_EQ(n_bad.load(), 0);
    EXPECT_GT(n_reads.load(), 0);
    // The first pass pushes the full list with preset 0, and presets 1, 2 and 3 each push one
    // change.
    EXPECT_EQ(pushes(0xF0606).size(), 4u);
}

}  // namespace
