// The timeline runner in this process: the clock and event loops on the
// pool, a recorder in place of the port actions, the pushes caught at the
// push sink and the network sends at the simulated device-SDK service.
#include <thread>

#include "device.h"
#include "trigger_test_util.h"
#include "unix.h"

namespace {

// The event behind nearly every action in these tests. It is of type 0, so it ends at the recorder
// set by record_port_actions, and a test can count the calls and compare their times.
const char *const SERIAL_EVENT = R"({"eventId":1,"eventPara":{"type":0,"portId":256,"eventData":"SGk="}})";

// A delay is an event of type 4 whose length in milliseconds travels in portMode: delay_event(2,
// 1500) gives event 2 with "portMode":1500. It makes no port call and no event push, so tests see
// it only as a gap between its neighbours.
std::string delay_event(int n_id, int n_ms) {
    return R"({"eventId":)" + std::to_string(n_id) + R"(,"eventPara":{"type":4,"portMode":)" + std::to_string(n_ms) +
           "}}";
}

// One entry of an event list. The sequence number also forms the name, so item(2, 1, "c") runs
// event 1 as "n2" and a push shows which seat it came from. The description goes in unescaped and
// must hold no quote or backslash.
std::string item(int n_seq, int n_event, const std::string &str_desc = "") {
    std::string str_item = R"({"eventSeq":)" + std::to_string(n_seq) + R"(,"eventId":)" + std::to_string(n_event) +
                           R"(,"eventName":"n)" + std::to_string(n_seq) + "\"";
    // Without a description the key is left out altogether rather than sent as an empty string.
    if (!str_desc.empty())
        str_item += R"(,"eventDesc":")" + str_desc + "\"";
    return str_item + "}";
}

// The whole text of one state push for timeline 1, compared as a string, so the order of the keys
// matters. n_flag is 0 in the push made when a point's list begins and 1 in the others: state(1,
// 1, 0) is second 1, running, list just begun.
std::string state(int n_now, int n_state, int n_flag) {
    return R"([{"nowTime":)" + std::to_string(n_now) + R"(,"state":)" + std::to_string(n_state) +
           R"(,"timelineId":1,"timelineState":)" + std::to_string(n_flag) + "}]";
}

}  // namespace

// The list at second 0 is stored as 2, 0, 1 and must run by eventSeq: "a", the 1,500 ms delay,
// then "c". Of the two points at second 1 just the first runs, and the point at second 7 lies
// beyond the cost of 2. That leaves three port calls: "a", "c" and "late".
TEST_F(TriggerTest, DelayHoldsTheRunTimeAndPushesComeInOrder) {
    record_port_actions();
    add_event(SERIAL_EVENT);
    add_event(delay_event(2, 1500));
    ASSERT_EQ(add_timeline(R"({"cost":2,"timePoint":[{"time":0,"eventList":[)" + item(2, 1, "c") + "," +
                           item(0, 1, "a") + "," + item(1, 2, "wait") + R"(]},{"time":1,"eventList":[)" +
                           item(0, 1, "late") + R"(]},{"time":1,"eventList":[)" + item(0, 1, "twin") +
                           R"(]},{"time":7,"eventList":[)" + item(0, 1, "beyond") + "]}]}"),
              0);
    start_loops();
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_START), 0);
    // Six pushes make the full run: one for the start, two for each of the two lists (begun,
    // ended) and one for the end at second 2.
    ASSERT_TRUE(wait_pushes(REPORT_TIMELINE_STATE, 6, 15000)) << ::testing::PrintToString(node_pushes_of(REPORT_TIMELINE_STATE));

    std::vector<port_call_stru_t> arr_calls = port_calls();
    ASSERT_EQ(arr_calls.size(), 3u);
    // The runner keeps the delay's end in whole milliseconds of the
    // monotonic clock, so the gap may come out up to 1 ms short.
    int64_t n_gap_us = arr_calls[1].n_us - arr_calls[0].n_us;
    // "a" and "c" are separated by the delay alone, so the gap between their calls measures it.
    EXPECT_GE(n_gap_us, 1499 * 1000);
    EXPECT_LT(n_gap_us, 2500 * 1000);
    // Time for a push too many, such as one from the twin point, to arrive before the lists are
    // compared whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The delay outlasts a second, yet the second list begins at nowTime 1 and not 2: the run time
    // stands still while a list is held.
    EXPECT_EQ(node_pushes_of(REPORT_TIMELINE_STATE),
              (std::vector<std::string>{state(0, 1, 1), state(0, 1, 0), state(0, 1, 1), state(1, 1, 0),
                                        state(1, 1, 1), state(2, 0, 1)}));
    EXPECT_EQ(node_pushes_of(REPORT_TIMELINE_EVENT),
              (std::vector<std::string>{R"({"eventDesc":"a","eventName":"n0","eventState":0,"timelineId":1})",
                                        R"({"eventDesc":"c","eventName":"n2","eventState":0,"timelineId":1})",
                                        R"({"eventDesc":"late","eventName":"n0","eventState":0,"timelineId":1})"}));
    EXPECT_EQ(trigger.get_timeline_run_state(), 0);
}

// If the start falls at 12.96 s of the monotonic clock, the point may not run before 13.96 s. A
// count of whole seconds would already turn over at 13.00 s, 40 ms after the start.
TEST_F(TriggerTest, APointAtSecondOneComesAWholeSecondAfterALateStart) {
    record_port_actions();
    add_event(SERIAL_EVENT);
    ASSERT_EQ(add_timeline(R"({"cost":3,"timePoint":[{"time":1,"eventList":[)" + item(0, 1) + "]}]}"), 0);
    start_loops();
    // Started late in a second of the monotonic clock, where a clock of
    // whole seconds would run the point a few milliseconds later.
    while (monotonic_us() % 1000000 < 950000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read before the start call, so the measured span can only be longer than the true one and
    // the lower bound of one second cannot fail through the time the call takes.
    int64_t n_before_us = monotonic_us();
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_START), 0);
    // The start and the two pushes of the one list; the end of the run at second 3 is not waited
    // for.
    ASSERT_TRUE(wait_pushes(REPORT_TIMELINE_STATE, 3, 15000)) << ::testing::PrintToString(node_pushes_of(REPORT_TIMELINE_STATE));
    std::vector<port_call_stru_t> arr_calls = port_calls();
    ASSERT_EQ(arr_calls.size(), 1u);
    EXPECT_GE(arr_calls[0].n_us - n_before_us, 1000000);
}

// Lateness at one point must not add up. Point 1 is due at 1 s but is held until 2 s; were the
// clock to go on from there, point 4 would come 3 s later, at about 5 s, which the upper bound of
// 4.9 s rules out.
TEST_F(TriggerTest, ARunnerHeldWhenAPointIsDueDoesNotMoveLaterPoints) {
    record_port_actions();
    add_event(SERIAL_EVENT);
    ASSERT_EQ(add_timeline(R"({"cost":6,"timePoint":[{"time":1,"eventList":[)" + item(0, 1, "one") +
                           R"(]},{"time":4,"eventList":[)" + item(0, 1, "four") + "]}]}"),
              0);
    start_loops();
    int64_t n_before_us = monotonic_us();
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_START), 0);
    // The start is recorded when the call returns; both loops wait on this
    // lock, taken at once: point 1 falls due while it is held.
    {
        std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
        while (monotonic_us() - n_before_us < 2000000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(wait_until([] { return port_calls().size() >= 2; }, std::chrono::seconds(45)));
    std::vector<port_call_stru_t> arr_calls = port_calls();
    // Point 1 ran late, after the lock was let go...
    EXPECT_GE(arr_calls[0].n_us - n_before_us, 2000000);
    // ...and point 4 still comes at its own instant, not one late second on.
    EXPECT_GE(arr_calls[1].n_us - n_before_us, 4000000);
    EXPECT_LT(arr_calls[1].n_us - n_before_us, 4900000);
    EXPECT_EQ(node_pushes_of(REPORT_TIMELINE_EVENT),
              (std::vector<std::string>{R"({"eventDesc":"one","eventName":"n0","eventState":0,"timelineId":1})",
                                        R"({"eventDesc":"four","eventName":"n0","eventState":0,"timelineId":1})"}));
}

// Each row puts the timeline in a state, sends one control and checks the code, the pushed state
// and the queued list. The loops are not started here, so a queued list stays in
// timeline_event_group to be looked at, and event 9 need not exist. A refused control must leave
// neither a push nor a list.
TEST_F(TriggerTest, ControlTableOfStatesAndControls) {
    // The start, pause and stop lists each hold one item, so every accepted control has a list to
    // queue; with an empty one the size check below would not hold.
    ASSERT_EQ(add_timeline(R"({"cost":100,"startEvent":[{"eventSeq":0,"eventId":9}],)"
                           R"("pauseEvent":[{"eventSeq":0,"eventId":9}],"stopEvent":[{"eventSeq":0,"eventId":9}]})"),
              0);
    struct row_stru_t {
        uint8_t n_from;
        uint32_t n_ctl;
        int32_t n_code;
        int n_pushed_state;  // -1: no push
    };
    const row_stru_t arr_rows[] = {
        {TIMELINE_STOPPED, TIMELINE_CTL_STOP, -3, -1},   {TIMELINE_STOPPED, TIMELINE_CTL_START, 0, 1},
        {TIMELINE_STOPPED, TIMELINE_CTL_PAUSE, -3, -1},  {TIMELINE_STOPPED, TIMELINE_CTL_RESTART, 0, 1},
        {TIMELINE_RUNNING, TIMELINE_CTL_STOP, 0, 0},     {TIMELINE_RUNNING, TIMELINE_CTL_START, -3, -1},
        {TIMELINE_RUNNING, TIMELINE_CTL_PAUSE, 0, 2},    {TIMELINE_RUNNING, TIMELINE_CTL_RESTART, 0, 1},
        {TIMELINE_PAUSED, TIMELINE_CTL_STOP, 0, 0},      {TIMELINE_PAUSED, TIMELINE_CTL_START, 0, 1},
        {TIMELINE_PAUSED, TIMELINE_CTL_PAUSE, -3, -1},   {TIMELINE_PAUSED, TIMELINE_CTL_RESTART, 0, 1},
        {TIMELINE_RUNNING, 7, -3, -1},
    };
    // State, queued lists and pushes are reset for every row, so no row depends on the one before
    // it.
    for (const row_stru_t &st_row : arr_rows) {
        {
            std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
            trigger.timeline_event.front().n_state = st_row.n_from;
            trigger.timeline_event_group.clear();
        }
        node_pushes_clear();
        std::string str_row = "from " + std::to_string(st_row.n_from) + " control " + std::to_string(st_row.n_ctl);
        EXPECT_EQ(trigger.update_timeline_state(1, st_row.n_ctl), st_row.n_code) << str_row;
        std::vector<std::string> arr_pushes = node_pushes_of(REPORT_TIMELINE_STATE);
        if (st_row.n_pushed_state < 0) {
            EXPECT_TRUE(arr_pushes.empty()) << str_row;
            EXPECT_TRUE(trigger.timeline_event_group.empty()) << str_row;
            continue;
        }
        ASSERT_EQ(arr_pushes.size(), 1u) << str_row;
        // The comma after the number ends the match, and the quote before "state" keeps it from
        // matching inside "timelineState".
        EXPECT_NE(arr_pushes[0].find("\"state\":" + std::to_string(st_row.n_pushed_state) + ","), std::string::npos)
            << str_row << " " << arr_pushes[0];
        ASSERT_EQ(trigger.timeline_event_group.size(), 1u) << str_row;  // its control list
        EXPECT_EQ(trigger.timeline_event_group.front().n_type_flag, 1) << str_row;
    }
    // An unknown timeline gets the same code as a control its state does not allow.
    EXPECT_EQ(trigger.update_timeline_state(99, TIMELINE_CTL_START), -3);

    // The control route: the last element's code; an object and an empty array.
    {
        std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
        trigger.timeline_event.front().n_state = TIMELINE_STOPPED;
    }
    int32_t n_ret = 0;
    // The first element is carried out although the second fails: the answer is -3 for timeline
    // 99, while timeline 1 is running afterwards.
    EXPECT_EQ(route(Trigger::timeline_control, R"([{"timelineId":1,"type":1},{"timelineId":99,"type":1}])", &n_ret),
              R"({"data":{},"code":-3,"message":"ok"})");
    EXPECT_EQ(n_ret, -3);
    EXPECT_EQ(trigger.timeline_event.front().n_state, TIMELINE_RUNNING);
    EXPECT_EQ(route(Trigger::timeline_control, R"([{"timelineId":1,"type":2}])"), R"({"data":{},"code":0,"message":"ok"})");
    // The timeline is paused at this point, and the table accepts a stop from there with 0. The -3
    // therefore comes from the object form, whose answer also lacks "data".
    EXPECT_EQ(route(Trigger::timeline_control, R"({"timelineId":1,"type":0})"), R"({"code":-3,"message":"ok"})");
    EXPECT_EQ(route(Trigger::timeline_control, "[]"), R"({"code":-19})");
    EXPECT_EQ(route(Trigger::timeline_control, "[{"), R"({"code":-19})");
    // An id given as a string does not match timeline 1; with the number 1 this stop of a paused
    // timeline would give 0.
    EXPECT_EQ(route(Trigger::timeline_control, R"([{"timelineId":"1","type":0}])"), R"({"data":{},"code":-3,"message":"ok"})");
}

// Two interruptions of the list "a", 600 ms delay, "b". A pause keeps the list and a later start
// goes on with it; a stop drops it, so "b" of the second run never comes. The event pushes must
// read a, paused, b, a, stopped.
TEST_F(TriggerTest, PauseDuringADelayAndStopDuringAList) {
    record_port_actions();
    add_event(SERIAL_EVENT);
    add_event(delay_event(2, 600));
    ASSERT_EQ(add_timeline(R"({"cost":30,"timePoint":[{"time":0,"eventList":[)" + item(0, 1, "a") + "," +
                           item(1, 2) + "," + item(2, 1, "b") + R"(]}],"pauseEvent":[)" + item(0, 1, "paused") +
                           R"(],"stopEvent":[)" + item(0, 1, "stopped") + "]}"),
              0);
    start_loops();
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_START), 0);
    // The push of "a" shows that the list has reached its delay, which leaves about 600 ms in
    // which the pause has to land.
    ASSERT_TRUE(wait_pushes(REPORT_TIMELINE_EVENT, 1));
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_PAUSE), 0);
    // The pause list runs; the held list does not go on although its delay ends.
    ASSERT_TRUE(wait_pushes(REPORT_TIMELINE_EVENT, 2));
    // Longer than the 600 ms delay, so its end passes while the timeline is paused; a third push
    // here would mean the held list went on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(node_pushes_of(REPORT_TIMELINE_EVENT).size(), 2u);
    int64_t n_resume_us = monotonic_us();
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_START), 0);
    ASSERT_TRUE(wait_pushes(REPORT_TIMELINE_EVENT, 3));
    // The calls are "a", "paused" and "b", so index 2 is the action that waited for the resume.
    std::vector<port_call_stru_t> arr_calls = port_calls();
    ASSERT_EQ(arr_calls.size(), 3u);
    EXPECT_LT((arr_calls[2].n_us - n_resume_us) / 1000, 1000);  // at the first pass after the resume
    EXPECT_EQ(node_pushes_of(REPORT_TIMELINE_EVENT)[1],
              R"({"eventDesc":"paused","eventName":"n0","eventState":0,"timelineId":1})");
    // Start list: none; the resumed list finished "b"... stop during a new run's list.
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_RESTART), 0);
    ASSERT_TRUE(wait_pushes(REPORT_TIMELINE_EVENT, 4));
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_STOP), 0);
    ASSERT_TRUE(wait_pushes(REPORT_TIMELINE_EVENT, 5));
    // Past the end of the second run's delay, so a "b" that survived the stop would show up as a
    // sixth push.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    std::vector<std::string> arr_events = node_pushes_of(REPORT_TIMELINE_EVENT);
    ASSERT_EQ(arr_events.size(), 5u);
    EXPECT_EQ(arr_events[2], R"({"eventDesc":"b","eventName":"n2","eventState":0,"timelineId":1})");
    EXPECT_EQ(arr_events[3], R"({"eventDesc":"a","eventName":"n0","eventState":0,"timelineId":1})");
    EXPECT_EQ(arr_events[4], R"({"eventDesc":"stopped","eventName":"n0","eventState":0,"timelineId":1})");
    EXPECT_TRUE(trigger.timeline_event_group.empty());
}

// The recorder would answer -7, so an eventState of 0 together with no recorded call shows that
// the action was skipped and not just reported differently. The point at second 1 equals the cost
// and still runs.
TEST_F(TriggerTest, BackupReportsZeroForEveryActionWhileClocksAndPushesGoOn) {
    record_port_actions(-7);
    add_event(SERIAL_EVENT);
    ASSERT_EQ(add_timeline(R"({"cost":1,"timePoint":[{"time":0,"eventList":[)" + item(0, 1, "a") +
                           R"(]},{"time":1,"eventList":[)" + item(0, 1, "b") + "]}]}"),
              0);
    Device &device = Device::get_instance();
    device.st_mode_data.n_mode_flag = 1;
    device.st_mode_data.n_device_mode = 1;
    device.st_mode_data.n_current_real_mode = 1;
    start_loops();
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_START), 0);
    ASSERT_TRUE(wait_until([&] { return node_pushes_of(REPORT_TIMELINE_STATE).size() >= 5; }, std::chrono::seconds(30)));
    EXPECT_TRUE(port_calls().empty());
    EXPECT_EQ(node_pushes_of(REPORT_TIMELINE_EVENT),
              (std::vector<std::string>{R"({"eventDesc":"a","eventName":"n0","eventState":0,"timelineId":1})",
                                        R"({"eventDesc":"b","eventName":"n0","eventState":0,"timelineId":1})"}));
    // The end of the run comes before the push of the last list's end.
    EXPECT_EQ(node_pushes_of(REPORT_TIMELINE_STATE),
              (std::vector<std::string>{state(0, 1, 1), state(0, 1, 0), state(0, 1, 1), state(1, 1, 0),
                                        state(1, 0, 1)}));
}

// All rows sit in one list at second 0 with their index as eventSeq, so the pushes come back in
// row order. An action that fails does not end the list: the rows after it still run and report.
TEST_F(TriggerTest, ActionResultsArePushedAsEventState) {
    start_sdk();
    record_port_actions(-7);
    struct row_stru_t {
        const char *p_para;
        int32_t n_state;
    };
    // The -5 rows lack a field, or have one of the wrong kind: the fourth row differs from the
    // second just in para2 being the number 4000 instead of the string "4000".
    const row_stru_t arr_rows[] = {
        {R"({"type":0,"portId":256,"eventData":"SGk="})", -7},
        {R"({"type":2,"portMode":0,"paraInfo":{"para1":"10.1.1.1","para2":"4000"},"eventData":"AQID"})", 0},
        {R"({"type":2,"portMode":2,"paraInfo":{"para1":"10.1.1.2","para2":"1","para3":"2","para4":"3"},"eventData":"AA=="})", 0},
        {R"({"type":2,"portMode":0,"paraInfo":{"para1":"10.1.1.1","para2":4000},"eventData":"AQID"})", -5},
        {R"({"type":2,"portMode":0,"paraInfo":{"para1":"10.1.1.1","para2":"4000"}})", -5},
        {R"({"type":2,"portMode":1,"eventData":"AQID"})", -5},
        {R"({"type":2,"portMode":3,"paraInfo":{"para1":"127.0.0.1"},"eventData":"Y3VybA=="})", -5},
        {R"({"type":2,"portMode":3,"paraInfo":{"para1":"127.0.0.1","para2":"1"},"eventData":"Y3VybCBodHRwOi8vaC9w"})", -4007},
        {R"({"type":8,"paraInfo":{}})", -5},
        {R"({"type":4,"portMode":0})", 0},
        {R"({"portMode":0})", -5},
    };
    std::string str_items;
    for (size_t n_i = 0; n_i < std::size(arr_rows); ++n_i) {
        add_event(R"({"eventId":)" + std::to_string(n_i + 10) + R"(,"eventPara":)" + arr_rows[n_i].p_para + "}");
        if (n_i > 0)
            str_items += ",";
        // The delay row is a delay item: not pushed; its seat gets an action.
        str_items += item(static_cast<int>(n_i), static_cast<int>(n_i + 10), "d" + std::to_string(n_i));
    }
    ASSERT_EQ(add_timeline(R"({"cost":5,"timePoint":[{"time":0,"eventList":[)" + str_items + "]}]}"), 0);
    start_loops();
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_START), 0);
    // Eleven rows, of which the delay makes no push, so ten are awaited.
    ASSERT_TRUE(wait_pushes(REPORT_TIMELINE_EVENT, std::size(arr_rows) - 1, 30000));
    std::vector<std::string> arr_pushes = node_pushes_of(REPORT_TIMELINE_EVENT);
    size_t n_push = 0;
    for (size_t n_i = 0; n_i < std::size(arr_rows); ++n_i) {
        // Row 9 is the delay. n_push stays where it is, so row 10 is compared with push 9.
        if (n_i == 9)
            continue;
        ASSERT_LT(n_push, arr_pushes.size());
        // The closing quote keeps "d1" from matching "d10".
        EXPECT_NE(arr_pushes[n_push].find("\"eventDesc\":\"d" + std::to_string(n_i) + "\""), std::string::npos)
            << arr_pushes[n_push];
        EXPECT_NE(arr_pushes[n_push].find("\"eventState\":" + std::to_string(arr_rows[n_i].n_state) + ","),
                  std::string::npos)
            << n_i << ": " << arr_pushes[n_push];
        ++n_push;
    }
    // Just the two type 2 rows with result 0 reach the network send, in list order; the rows
    // refused with -5 and the one with -4007 leave no request there.
    std::vector<node_request_stru_t> arr_sends = requests_of(SOCKET_NET_SEND);
    ASSERT_EQ(arr_sends.size(), 2u);
    std::string str_udp = protoc_decode("ApiNetDataPb", arr_sends[0].str_data);
    EXPECT_NE(str_udp.find(R"(data: "\001\002\003")"), std::string::npos) << str_udp;
    EXPECT_NE(str_udp.find("portNum: 4000"), std::string::npos) << str_udp;
    EXPECT_NE(str_udp.find("slot: 100"), std::string::npos) << str_udp;
    std::string str_art = protoc_decode("ApiNetDataPb", arr_sends[1].str_data);
    for (const char *p_want : {"mode: NET_MODE_ART_NET", "net: 1", "subnet: 2", "universe: 3"})
        EXPECT_NE(str_art.find(p_want), std::string::npos) << p_want << " in " << str_art;
    // The second send is addressed by net, subnet and universe, so it carries no port number.
    EXPECT_EQ(str_art.find("portNum"), std::string::npos) << str_art;
    // The HTTP event's command line is never logged.
    EXPECT_FALSE(log_has("http://h/p"));
}
