// The trigger and timeline stores in this process: id rules, the files with
// their backup copies and fallbacks, and the factory reset.
#include <filesystem>

#include "public.h"
#include "trigger_test_util.h"
#include "unix.h"

namespace {

// One case: the ids already stored, in the order given and possibly with gaps or duplicates, and
// the id the store must hand out next.
struct id_row_stru_t {
    std::vector<int32_t> arr_ids;
    uint32_t n_next;
};

}  // namespace

// The id lists are set directly, with no file loaded, so each getter is judged on the list alone.
// For triggers and events a gap counts only between two stored ids: {0, 2, 3, 5} has gaps at 1 and
// 4 and gives 4, while {3, 4} gives 5 although 0 to 2 are free. Order and duplicates do not
// matter: {7, 1, 2} gives 3 just as a sorted list would.
TEST_F(TriggerTest, IdRulesOfTriggersEventsAndTimelines) {
    // Triggers and events share one rule: the free id above the highest gap.
    const id_row_stru_t arr_store[] = {
        {{}, 0}, {{5}, 6}, {{0, 1, 2}, 3}, {{0, 2, 3, 5}, 4}, {{3, 4}, 5}, {{7, 1, 2}, 3}, {{1, 1, 2}, 3},
    };
    for (const id_row_stru_t &st_row : arr_store) {
        trigger.trigger_id = st_row.arr_ids;
        trigger.event_id = st_row.arr_ids;
        EXPECT_EQ(trigger.get_trigger_id(), st_row.n_next) << ::testing::PrintToString(st_row.arr_ids);
        EXPECT_EQ(trigger.get_event_id(), st_row.n_next) << ::testing::PrintToString(st_row.arr_ids);
    }
    // Timelines start at 1.
    const id_row_stru_t arr_timeline[] = {
        {{1, 2, 4, 5, 7}, 6}, {{1, 2, 3}, 4}, {{2, 3}, 1}, {{}, 1}, {{1}, 2}, {{1, 1, 2}, 3},
    };
    // Here the gap below the lowest id counts too, as if 0 were taken: {2, 3} gives 1, where the
    // trigger rule would give 4. With {1, 2, 4, 5, 7} the highest gap still wins, so 6 is handed
    // out and not 3.
    for (const id_row_stru_t &st_row : arr_timeline) {
        trigger.timeline_id = st_row.arr_ids;
        EXPECT_EQ(trigger.get_timeline_id(), st_row.n_next) << ::testing::PrintToString(st_row.arr_ids);
    }
    // The vid follows a third rule, one above the highest and 0 for an empty list. {4, 2} gives 5,
    // so neither the gap at 3 nor the order of the list plays a part.
    trigger.timeline_vid = {};
    EXPECT_EQ(trigger.get_timeline_vid(), 0);
    trigger.timeline_vid = {4, 2};
    EXPECT_EQ(trigger.get_timeline_vid(), 5);
}

// Loads a file whose records are in no order of id or type, saves it again and compares. The save
// must group records by port type, keep members it does not interpret and leave the previous bytes
// in the backup.
TEST_F(TriggerTest, TriggerFileSavesByTypeKeepsBackupAndSkipsUnknownTypes) {
    // Builds one trigger record as text. The "keep" member is there to show that a load followed
    // by a save carries unrelated members along.
    auto rec = [](int n_id, int n_type) {
        return R"({"triggerId":)" + std::to_string(n_id) + R"(,"triggerPara":{"triggerPortType":)" +
               std::to_string(n_type) + R"(,"keep":"x"}})";
    };
    std::string str_file = file(TRIGGER_FILE_REL);
    // Seven records: one for each of the types 0 to 5, plus id 2 with type 9, which matches none
    // of the six lists.
    std::string str_old = "[" + rec(4, 2) + "," + rec(1, 0) + "," + rec(9, 3) + "," + rec(2, 9) + "," + rec(6, 5) +
                          "," + rec(5, 4) + "," + rec(3, 1) + "]";
    write_file(str_file, str_old);
    ASSERT_EQ(trigger.init_trigger_form_json(), 0);
    EXPECT_EQ(trigger.com_trigger_list.size() + trigger.io_trigger_list.size() + trigger.net_trigger_list.size() +
                  trigger.time_trigger_list.size() + trigger.can_trigger_list.size() + trigger.usb_trigger_list.size(),
              6u);
    // Id 2 (type 9) is in no list but stays reserved.
    EXPECT_EQ(trigger.get_trigger_id(), 7u);
    {
        // The caller holds the store lock around the save. std::mutex is not recursive, so the
        // save must not take this lock itself.
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        ASSERT_EQ(trigger.sync_trigger_to_json(), 0);
    }
    // The order is by type, 0 to 5, and not by id: id 9 (type 3) comes before id 5 (type 4). The
    // record of type 9 is gone from the saved file.
    EXPECT_EQ(py_json(str_file, "[(r['triggerId'], r['triggerPara']['triggerPortType']) for r in d]"),
              "[[1, 0], [3, 1], [4, 2], [9, 3], [5, 4], [6, 5]]");
    EXPECT_EQ(py_json(str_file, "all(r['triggerPara']['keep'] == 'x' for r in d)"), "true");
    // The backup is compared as bytes with the text written above, so it must be a copy of the old
    // file and not a newly printed form of it.
    EXPECT_EQ(read_file(str_file + ".bak"), str_old);
}

// Each store is started with its main file absent. Events have a backup, triggers have nothing and
// timelines have a backup, so the three parts take different ways to a usable store.
TEST_F(TriggerTest, MissingFilesFallBackToBackupThenFactoryDefault) {
    std::string str_event = file(EVENT_FILE_REL);
    // Only the backup is written; the main file does not exist until the load puts it there.
    write_file(str_event + ".bak", R"([{"eventId":3,"eventPara":{"type":4,"portMode":10}}])");
    ASSERT_EQ(trigger.init_event_form_json(), 0);
    ASSERT_EQ(trigger.event_list.size(), 1u);
    EXPECT_EQ(trigger.event_list[0].n_id, 3u);
    EXPECT_EQ(py_json(str_event, "d[0]['eventId']"), "3");  // the backup was copied over the file
    EXPECT_EQ(trigger.get_event_id(), 4u);

    // Trigger file and backup missing: the factory default "[]".
    ASSERT_FALSE(file_exists(file(TRIGGER_FILE_REL)));
    ASSERT_EQ(trigger.init_trigger_form_json(), 0);
    EXPECT_TRUE(trigger.com_trigger_list.empty());
    EXPECT_EQ(trigger.get_trigger_id(), 0u);
    EXPECT_EQ(py_json(file(TRIGGER_FILE_REL), "d"), "[]");

    // Timelines have no factory default: the backup, else an empty store.
    write_file(file(TIMELINE_FILE_REL ".bak"),
               R"([{"timelineId":4,"vid":-1,"cost":5,"timePoint":[{"time":1,"eventList":[]}]}])");
    // The loaded timeline has one time point with an empty event list. It still counts as one
    // entry of n_trigger_list, and the timeline comes up stopped.
    ASSERT_EQ(trigger.timeline_start_init(), 0);
    ASSERT_EQ(trigger.timeline_event.size(), 1u);
    EXPECT_EQ(trigger.timeline_event.front().n_id, 4u);
    EXPECT_EQ(trigger.timeline_event.front().n_trigger_list.size(), 1u);
    EXPECT_EQ(trigger.timeline_event.front().n_state, TIMELINE_STOPPED);
}

// Goes through the additions in one growing store, so the counts build on each other: one vi
// timeline with two events, a refused definition, the vi cap, the cap with nothing to evict, and
// last the limit on all timelines. Moving a step changes the numbers expected after it.
TEST_F(TriggerTest, TimelineAdditionCountsCapAndInlineEvents) {
    // The definition brings its own vid 77, timelineId 50 and eventId 99 so that the checks below
    // can tell stored numbers from the client's. It yields two events, one from the time point and
    // one from the start list.
    std::string str_vi = R"({"viTimelineId":"vi","vid":77,"timelineId":50,"cost":3,"timePoint":[{"time":0,
        "eventList":[{"eventSeq":0,"eventId":99,"eventPara":{"type":4,"portMode":5}}]}],
        "startEvent":[{"eventSeq":0,"eventPara":{"type":0,"portId":256}}]})";
    ASSERT_EQ(add_timeline(str_vi), 0);
    // Client ids and order numbers are replaced; each inline item became an event.
    EXPECT_EQ(py_json(file(TIMELINE_FILE_REL), "(d[0]['timelineId'], d[0]['vid'])"), "[1, 0]");
    // Events are numbered in the order the lists are taken: the time point's item gets 0, then the
    // start list's item gets 1.
    EXPECT_EQ(py_json(file(TIMELINE_FILE_REL),
                      "[d[0]['timePoint'][0]['eventList'][0]['eventId'], d[0]['startEvent'][0]['eventId']]"),
              "[0, 1]");
    // An event made from an inline item has its id, written as text, for both name and
    // description.
    EXPECT_EQ(py_json(file(EVENT_FILE_REL), "[(e['eventId'], e['name'], e['desc']) for e in d]"),
              R"([[0, "0", "0"], [1, "1", "1"]])");

    // A vi definition whose second item lacks its action: nothing stays.
    std::string str_bad = R"({"viTimelineId":"bad","timePoint":[{"time":0,"eventList":[
        {"eventSeq":0,"eventPara":{"type":4,"portMode":5}},{"eventSeq":1}]}]})";
    // The first item alone would be valid, so a refusal at the second must also take back what the
    // first one created. The counts stay at one timeline and two events.
    EXPECT_EQ(add_timeline(str_bad), CC_ERR_NOT_FOUND);
    EXPECT_EQ(trigger.timeline_event.size(), 1u);
    EXPECT_EQ(trigger.event_list.size(), 2u);

    // The vi cap: 20 kept, the oldest stopped one goes with its events.
    for (int n_i = 0; n_i < 19; ++n_i)
        ASSERT_EQ(add_timeline(str_vi), 0);
    EXPECT_EQ(trigger.timeline_vid.size(), 20u);
    // The 21st vi timeline is accepted because a stopped one can make room. The size stays 20
    // instead of growing to 21.
    ASSERT_EQ(add_timeline(str_vi), 0);
    EXPECT_EQ(trigger.timeline_vid.size(), 20u);
    // The first vi timeline had vid 0 and is the one evicted. The twenty left hold 2 to 21; none
    // of them has 1, the refused definition having come between the first and the second stored
    // one.
    EXPECT_EQ(py_json(file(TIMELINE_FILE_REL), "sorted(t['vid'] for t in d) == list(range(2, 22))"), "true");
    EXPECT_EQ(py_json(file(TIMELINE_FILE_REL), "1 in [t['timelineId'] for t in d]"), "false");
    // Events 0 and 1 went with timeline 1, so the list now begins at 2. Twenty timelines with two
    // events each make the 40 checked next.
    EXPECT_EQ(py_json(file(EVENT_FILE_REL), "[e['eventId'] for e in d][:2]"), "[2, 3]");
    EXPECT_EQ(trigger.event_list.size(), 40u);

    // All running: a 21st is refused (not stored, no events left behind).
    {
        // The states are changed under the timeline lock, the same one add_timeline takes, and the
        // block releases it before the next addition. Otherwise that call would wait for a lock
        // its own thread holds.
        std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
        for (list_timeline_stru_t &st_timeline : trigger.timeline_event)
            st_timeline.n_state = TIMELINE_RUNNING;
    }
    // With every timeline running there is none to evict, so the answer is an error of its own,
    // different from the one for a full store.
    EXPECT_EQ(add_timeline(str_vi), CC_ERR_OFFLINE);
    EXPECT_EQ(trigger.timeline_event.size(), 20u);
    EXPECT_EQ(trigger.event_list.size(), 40u);

    // Plain timelines do not count towards the cap; the store stops at 499.
    for (size_t n_i = trigger.timeline_event.size(); n_i < TIMELINE_MAX_NUM; ++n_i)
        ASSERT_EQ(add_timeline(R"({"cost":1})"), 0);
    std::string str_before = read_file(file(TIMELINE_FILE_REL));
    EXPECT_EQ(add_timeline(R"({"cost":1})"), CC_ERR_NOT_FOUND);
    // The 20 vi timelines and 479 plain ones make 499. The addition refused above must not have
    // changed this count in memory or in the file.
    EXPECT_EQ(trigger.timeline_event.size(), TIMELINE_MAX_NUM);
    EXPECT_EQ(py_json(file(TIMELINE_FILE_REL), "len(d)"), "499");
}

// Start, stop and pause lists are read even when a definition has no time points. The sums count
// array elements, so two empty objects in the stop list give 2, and the absent pause list gives 0.
TEST_F(TriggerTest, TimelineWithoutTimePointsStillHasItsControlLists) {
    ASSERT_EQ(add_timeline(R"({"cost":2,"startEvent":[{"eventSeq":0,"eventId":1}],"stopEvent":[{},{}]})"), 0);
    const list_timeline_stru_t &st_timeline = trigger.timeline_event.front();
    EXPECT_TRUE(st_timeline.n_trigger_list.empty());
    EXPECT_EQ(st_timeline.start_event.n_event_sum, 1u);
    EXPECT_EQ(st_timeline.stop_event.n_event_sum, 2u);
    EXPECT_EQ(st_timeline.pause_event.n_event_sum, 0u);
}

// Fills all three stores and sets a timeline waiting, then resets. It checks memory, files,
// backups and the requests sent to the device, which is why the simulator and the link must be up
// before the triggers are loaded.
TEST_F(TriggerTest, ResetEmptiesTheStoresAndClosesListenersNoOtherTriggerShares) {
    start_sdk();
    // Builds a network trigger for an address and port. Triggers 0 and 1 below share one pair and
    // trigger 2 has its own, which gives the reset a shared listener and an unshared one.
    auto net = [](int n_id, const char *p_ip, const char *p_port) {
        return std::string(R"({"triggerId":)") + std::to_string(n_id) +
               R"(,"triggerPara":{"triggerPortType":2,"triggerPortMode":0,"paraInfo":{"para1":")" + p_ip +
               R"(","para2":")" + p_port + R"("}}})";
    };
    std::string str_triggers = "[" + net(0, "10.0.0.1", "5000") + "," + net(1, "10.0.0.1", "5000") + "," +
                               net(2, "10.0.0.2", "6000") + "]";
    write_file(file(TRIGGER_FILE_REL), str_triggers);
    write_file(file(EVENT_FILE_REL), R"([{"eventId":0,"eventPara":{"type":4,"portMode":5000}}])");
    ASSERT_EQ(trigger.init_trigger_form_json(), 0);
    ASSERT_EQ(trigger.init_event_form_json(), 0);
    ASSERT_EQ(add_timeline(R"({"cost":9,"timePoint":[{"time":0,"eventList":[{"eventSeq":0,"eventId":0}]}]})"), 0);
    // Kept as bytes before the reset, to compare with the backup the reset leaves.
    std::string str_timelines = read_file(file(TIMELINE_FILE_REL));
    // A running timeline with its list waiting in a delay.
    ASSERT_EQ(trigger.update_timeline_state(1, TIMELINE_CTL_START), 0);
    // The two passes are called by hand on this thread, with no loops running, so the state at the
    // moment of the reset is known: one group waits for its delay.
    trigger.timeline_clock_pass();
    trigger.timeline_event_pass();
    ASSERT_EQ(trigger.timeline_event_group.size(), 1u);

    // Counted just before the reset, so that requests sent while the stores were loaded do not
    // count as the reset's own.
    size_t n_sets = requests_of(SOCKET_NET_SET).size();
    ASSERT_EQ(trigger.reset(), 0);
    EXPECT_TRUE(trigger.timeline_event_group.empty());
    EXPECT_TRUE(trigger.timeline_event.empty());
    for (const char *p_rel : {TRIGGER_FILE_REL, EVENT_FILE_REL, TIMELINE_FILE_REL})
        EXPECT_EQ(py_json(file(p_rel), "d"), "[]") << p_rel;
    EXPECT_EQ(read_file(file(TRIGGER_FILE_REL ".bak")), str_triggers);
    EXPECT_EQ(read_file(file(TIMELINE_FILE_REL ".bak")), str_timelines);
    // The id lists are emptied along with the records, so numbering begins again at 0 for triggers
    // and events and at 1 for timelines.
    EXPECT_EQ(trigger.get_trigger_id(), 0u);
    EXPECT_EQ(trigger.get_event_id(), 0u);
    EXPECT_EQ(trigger.get_timeline_id(), 1u);
    // Only the listener of trigger 2 is closed; the shared one stays.
    std::vector<node_request_stru_t> arr_sets = requests_of(SOCKET_NET_SET);
    ASSERT_EQ(arr_sets.size(), n_sets + 1);
    std::string str_close = protoc_decode("ApiNetInfoPb", arr_sets.back().str_data);
    EXPECT_NE(str_close.find(R"(ipAddr: "10.0.0.2")"), std::string::npos) << str_close;
    EXPECT_NE(str_close.find("portNum: 6000"), std::string::npos) << str_close;
    // A false bool is not sent in proto3, so a request to close shows up as the absence of
    // "enable: true" and not as "enable: false".
    EXPECT_EQ(str_close.find("enable: true"), std::string::npos) << str_close;
    // The loops go on over an empty store.
    trigger.timeline_event_pass();
    trigger.timeline_clock_pass();
}

// Creates a timeline whose inline event carries a command line as its data, then compares the
// answer to the client with what the log holds.
TEST_F(TriggerTest, LoggedAnswersNeverCarryAnHttpEventsCommandLine) {
    // curl -u admin:secret -H 'Authorization: Bearer abc' http://user:pw@host/x?a=1&token=t1
    const std::string str_cmd = "Y3VybCAtdSBhZG1pbjpzZWNyZXQgLUggJ0F1dGhvcml6YXRpb246IEJlYXJlciBhYmMnIGh0dHA6Ly91c2VyOnB3"
                                "QGhvc3QveD9hPTEmdG9rZW49dDE=";
    std::string str_answer = route(Trigger::create_timeline,
                                   R"([{"viTimelineId":"h","timePoint":[{"time":0,"eventList":[{"eventSeq":0,)"
                                   R"("eventPara":{"type":2,"portMode":3,"paraInfo":{"para1":"1.2.3.4","para2":"80"},)"
                                   R"("eventData":")" + str_cmd + R"("}}]}]}])");
    EXPECT_NE(str_answer.find(str_cmd), std::string::npos);  // the client gets what it stored
    // The masked member must be in the log. This proves that the answer was logged at all; without
    // it the checks for absent text would pass on an empty log.
    EXPECT_TRUE(log_has(R"("eventData":"******")")) << log_text();
    // The list has words of the plain command and also the beginning of its encoded form, so
    // neither form may reach the log.
    for (const char *p_secret : {"secret", "Bearer", "pw@", "t1", "host/x", "Y3VybCAtdSBh"})
        EXPECT_FALSE(log_has(p_secret)) << p_secret;
}

// Event ids are reused, so an id in a timeline's list does not prove that the event is still the
// timeline's. The test replaces one event, edits another and leaves a third untouched, then
// removes both timelines.
TEST_F(TriggerTest, RemovedTimelineTakesOnlyTheEventsItsItemsStillOwn) {
    ASSERT_EQ(add_timeline(R"({"viTimelineId":"v","startEvent":[{"eventSeq":0,"eventPara":{"type":4,"portMode":5}},)"
                           R"({"eventSeq":1,"eventPara":{"type":4,"portMode":6}}]})"),
              0);
    // Event 1 deleted by a client and its id taken by a new event; event 0 edited.
    EXPECT_NE(route(Trigger::create_event, R"([{"eventPara":{"type":4,"portMode":8}}])").find(R"("eventId":2)"),
              std::string::npos);
    // With event 1 deleted the ids are 0 and 2, so the gap rule gives the next new event the id 1,
    // which timeline 1 still names in its start list.
    EXPECT_EQ(route(Trigger::delete_event, R"([{"eventId":1}])"), R"({"code":0,"message":"ok"})");
    EXPECT_NE(route(Trigger::create_event, R"([{"eventPara":{"type":4,"portMode":8}}])").find(R"("eventId":1)"),
              std::string::npos);
    // The edit changes the port mode of event 0 but leaves its name "0" as the store set it. The
    // event must then survive the removal of its timeline.
    EXPECT_EQ(route(Trigger::set_event, R"([{"eventId":0,"eventPara":{"type":4,"portMode":9},"name":"0"}])"),
              R"({"code":0,"message":"ok"})");
    // The ids 0 to 2 are taken, so this timeline's event gets 3. It is the one event left as
    // created, and the one that goes.
    ASSERT_EQ(add_timeline(R"({"viTimelineId":"w","startEvent":[{"eventSeq":0,"eventPara":{"type":4,"portMode":7}}]})"), 0);
    {
        std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
        ASSERT_EQ(trigger.delete_timeline_id(1), 0);
        ASSERT_EQ(trigger.delete_timeline_id(2), 0);
    }
    // The client's events 2 and 1 and the edited event 0 remain, in stored order: the new event 1
    // was appended after 2.
    EXPECT_EQ(py_json(file(EVENT_FILE_REL), "[e['eventId'] for e in d]"), "[0, 2, 1]");
}
