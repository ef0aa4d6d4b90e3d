// A fired trigger's steps (do_event) in this process, driven the way the
// fired-trigger runner drives them: the recorder in place of the port and
// plan actions, network sends at the simulated device-SDK service.
#include <filesystem>
#include <thread>

#include "device.h"
#include "interface.h"
#include "interface_port.h"
#include "json_answer.h"
#include "trigger_test_util.h"
#include "unix.h"

namespace {

// Runs the trigger's steps to their end as the runner does: again after
// each delay once its end time has passed. The number of calls.
int run_fired(Trigger &trigger, uint32_t n_trigger, int32_t *p_ret = nullptr) {
    // A unique_lock cannot be copied, so do_event gets this very lock. It must be held when
    // do_event is called, because the entry and the record it works on belong to the store the
    // lock guards.
    std::unique_lock<std::mutex> lock(trigger.trigger_store_lock);
    trigger.trigger_event.push_back({n_trigger, TRIGGER_UART});
    // The iterator to the entry just queued serves every pass and the final erase, so the entry
    // must stay in the queue while the lock is dropped during a delay.
    auto it_entry = std::prev(trigger.trigger_event.end());
    int n_calls = 0;
    for (;;) {
        // The record is looked up again on each pass because the list may have changed while the
        // lock was released. The search key holds just the id, and an unknown id hands end() to
        // do_event.
        auto it_record = std::find(trigger.com_trigger_list.begin(), trigger.com_trigger_list.end(),
                                   list_stru_t{n_trigger, nullptr});
        int32_t n_ret = trigger.do_event(it_entry, it_record, lock);
        ++n_calls;
        if (p_ret != nullptr)
            *p_ret = n_ret;
        // A flag of 1 means do_event stopped at a delay step and has to be called again. Any other
        // value ends the run, so a list without delays takes one call.
        if (it_entry->n_delay_flag != 1)
            break;
        // The comparison is strict in favour of waiting: at the exact end time the loop still
        // sleeps once more. The lock is released around each sleep so other threads can use the
        // store, and retaken before the entry's end time is read again.
        while (trigger_monotonic_ms() <= it_entry->n_delay_end_time) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }
    }
    trigger.trigger_event.erase(it_entry);
    return n_calls;
}

// Takes the steps as the text of a JSON array, such as the output of step() between brackets. The
// parsed object is handed to the list and not freed here.
void add_trigger(Trigger &trigger, uint32_t n_id, const std::string &str_steps) {
    std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
    std::string str_json = R"({"triggerId":)" + std::to_string(n_id) +
                           R"(,"triggerPara":{"triggerPortType":0,"eventInfo":{"eventIds":)" + str_steps + "}}}";
    trigger.com_trigger_list.push_back({n_id, mio_json_parse(str_json.c_str())});
}

// A negative n_ctl leaves the key out altogether: step(3) gives {"eventId":3,"eventMode":0}, while
// step(1, 2, 1) adds "eventctl":1 at the end.
std::string step(int n_id, int n_mode = 0, int n_ctl = -1) {
    std::string str_step = R"({"eventId":)" + std::to_string(n_id) + R"(,"eventMode":)" + std::to_string(n_mode);
    if (n_ctl >= 0)
        str_step += R"(,"eventctl":)" + std::to_string(n_ctl);
    return str_step + "}";
}

// The interfaces loaded, so the port actions reach the simulator through
// Interface::event_op.
class TriggerPortTest : public InterfaceTest {
  protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        std::filesystem::create_directories(str_root + "/userdata/iot/conf/trigger");
        std::filesystem::create_directories(str_root + "/userdata/iot/conf/event");
    }
    // The JSON must carry its own eventId, since the id is read from it and not assigned. Record
    // and id are pushed under one lock so that the two lists stay in agreement.
    void add_event(const std::string &str_json) {
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        mio_json *p_event = mio_json_parse(str_json.c_str());
        uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_event, "eventId"));
        trigger.event_list.push_back({n_id, p_event});
        trigger.event_id.push_back(static_cast<int32_t>(n_id));
    }
    Trigger &trigger = Trigger::get_instance();
};

}  // namespace

TEST_F(TriggerPortTest, SerialDelayAndIoStepsReachTheSimulatorApart) {
    start_interfaces();
    {
        Interface &intf = Interface::get_instance();
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        // The port has to be switched before the trigger fires: the IO request expected below
        // reports IO_MODE_OUTPUT, and this is the same slot 2, connector 1 that port 513 leads to.
        json_replace_number(interface_port_find(intf.find_slot(2)->io_info, 1)->p_json, "workmode", 1);
    }
    // The port ids split by 256: 257 is 1 * 256 + 1 and arrives as slot 1, connector 1, while 513
    // is 2 * 256 + 1 and arrives as slot 2, connector 1.
    add_event(R"({"eventId":1,"eventPara":{"type":0,"portId":257,"portMode":0,"dataType":1,"eventData":"3q2+7w=="}})");
    add_event(R"({"eventId":2,"eventPara":{"type":4,"portMode":500}})");
    add_event(R"({"eventId":3,"eventPara":{"type":1,"portId":513,"portMode":1}})");
    add_trigger(trigger, 1, "[" + step(1) + "," + step(2) + "," + step(3) + "]");
    // The first call sends the serial data and stops at the delay, the second carries on with the
    // IO step.
    EXPECT_EQ(run_fired(trigger, 1), 2);
    std::vector<node_request_stru_t> arr_uart = requests_of(SOCKET_UART_SEND);
    std::vector<node_request_stru_t> arr_io = requests_of(SOCKET_IO_SET);
    ASSERT_EQ(arr_uart.size(), 1u);
    // The number of IO requests is left open and just the last one is examined below. The
    // assertion must stop the test on an empty list, because back() on it is undefined.
    ASSERT_FALSE(arr_io.empty());
    EXPECT_EQ(arr_uart[0].str_msg, R"({"interface":{"slot":1,"connector":1},"data":"3q2+7w=="})");
    EXPECT_EQ(arr_io.back().str_msg,
              R"({"interface":{"slot":2,"connector":1},"workMode":"IO_MODE_OUTPUT","state":"IO_STATE_HIGH"})");
    // The stamps are in microseconds, so dividing by 1000 gives milliseconds. The lower bound is
    // the delay itself, the upper one leaves a second for a busy machine.
    int64_t n_gap_ms = (arr_io.back().n_us - arr_uart[0].n_us) / 1000;
    EXPECT_GE(n_gap_ms, 500);
    EXPECT_LT(n_gap_ms, 1500);
}

TEST_F(TriggerTest, FiredTriggerRunsItsStepsWithDelaysPlansAndTimelines) {
    start_sdk();
    record_port_actions();
    add_event(R"({"eventId":1,"eventPara":{"type":0,"portId":256,"eventData":"SGk="}})");
    add_event(R"({"eventId":2,"eventPara":{"type":4,"portMode":500}})");
    add_event(R"({"eventId":3,"eventPara":{"type":1,"portId":513,"portMode":1}})");
    // Events 4 and 5 are well-formed sends in two modes: mode 2 takes net, subnet and universe
    // from para2 to para4, mode 1 takes a port from para2. Event 7 is the malformed one, as it has
    // no para2.
    add_event(R"({"eventId":4,"eventPara":{"type":2,"portMode":2,"paraInfo":{"para1":"10.2.0.1","para2":"4","para3":"5","para4":"6"},"eventData":"AQID"}})");
    add_event(R"({"eventId":5,"eventPara":{"type":2,"portMode":1,"paraInfo":{"para1":"10.2.0.2","para2":"8080"},"eventData":"AQID"}})");
    add_event(R"({"eventId":6,"eventPara":{"type":8,"paraInfo":{"para1":[]}}})");
    add_event(R"({"eventId":7,"eventPara":{"type":2,"portMode":1,"paraInfo":{"para1":"10.2.0.3"},"eventData":"AQID"}})");
    add_event(R"({"eventId":8,"eventPara":{"type":2,"portMode":3,"paraInfo":{"para1":"10.2.0.4","para2":"80"},"eventData":"Y3VybA=="}})");
    {
        Interface &interface = Interface::get_instance();
        std::lock_guard<std::mutex> guard(interface.matrixplan_info_lock);
        matrixplan_info_t st_plan;
        // Plan 12 is the one plan known to the interface. The steps below also ask for plan 13,
        // which must not reach the plan recorder.
        st_plan.n_matrixplan_id = 12;
        interface.matrixplan_info.push_back(st_plan);
    }
    ASSERT_EQ(add_timeline(R"({"cost":50})"), 0);

    // [serial, delay 500, IO]: the IO action 500 ms after the serial one.
    add_trigger(trigger, 1, "[" + step(1) + "," + step(2) + "," + step(3) + "]");
    EXPECT_EQ(run_fired(trigger, 1), 2);
    std::vector<port_call_stru_t> arr_calls = port_calls();
    ASSERT_EQ(arr_calls.size(), 2u);
    int64_t n_gap_ms = (arr_calls[1].n_us - arr_calls[0].n_us) / 1000;
    EXPECT_GE(n_gap_ms, 500);
    EXPECT_LT(n_gap_ms, 1500);
    EXPECT_NE(arr_calls[1].str_para.find(R"("portId":513)"), std::string::npos) << arr_calls[1].str_para;

    // Network sends by mode; an unknown event, an order event, a malformed
    // send and an HTTP event send nothing; a plan; a timeline start.
    add_trigger(trigger, 2, "[" + step(4) + "," + step(99) + "," + step(5) + "," + step(6) + "," + step(7) + "," +
                            step(8) + "," + step(12, 1) + "," + step(13, 1) + "," + step(1, 2, 1) + "," + step(2) + "]");
    // Nine steps run in the first call, up to the delay that closes the list. The second call
    // finds nothing left after the delay, which still makes two calls.
    EXPECT_EQ(run_fired(trigger, 2), 2);
    std::vector<node_request_stru_t> arr_sends = requests_of(SOCKET_NET_SEND);
    ASSERT_EQ(arr_sends.size(), 2u);
    // Sends keep the order of the steps, so index 0 belongs to event 4 and index 1 to event 5.
    std::string str_art = protoc_decode("ApiNetDataPb", arr_sends[0].str_data);
    for (const char *p_want : {"mode: NET_MODE_ART_NET", "net: 4", "subnet: 5", "universe: 6", R"(ipAddr: "10.2.0.1")"})
        EXPECT_NE(str_art.find(p_want), std::string::npos) << p_want << " in " << str_art;
    // Each mode must fill its own fields alone: a port number has no place in the Art-Net message,
    // nor a universe in the TCP one.
    EXPECT_EQ(str_art.find("portNum"), std::string::npos) << str_art;
    std::string str_tcp = protoc_decode("ApiNetDataPb", arr_sends[1].str_data);
    EXPECT_NE(str_tcp.find("portNum: 8080"), std::string::npos) << str_tcp;
    EXPECT_EQ(str_tcp.find("universe"), std::string::npos) << str_tcp;
    EXPECT_EQ(plan_calls(), std::vector<uint32_t>{12});
    EXPECT_EQ(trigger.timeline_event.front().n_state, TIMELINE_RUNNING);

    // Edge entries: no steps, no record object, while acting as backup.
    add_trigger(trigger, 3, "[]");
    EXPECT_EQ(run_fired(trigger, 3), 1);
    int32_t n_ret = 0;
    {
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        // The record is found by its id but has no JSON object, which do_event must answer with -3
        // instead of reading through the null pointer.
        trigger.com_trigger_list.push_back({4, nullptr});
    }
    run_fired(trigger, 4, &n_ret);
    EXPECT_EQ(n_ret, -3);
    Device &device = Device::get_instance();
    // All three mode fields are set together. Trigger 1 is still stored and made two port calls
    // when it ran above, so an unchanged count shows that its actions were held back.
    device.st_mode_data.n_mode_flag = device.st_mode_data.n_device_mode = device.st_mode_data.n_current_real_mode = 1;
    size_t n_before = port_calls().size();
    run_fired(trigger, 1);
    EXPECT_EQ(port_calls().size(), n_before);
}
