// The stores and the timeline loops under concurrent use: creates, edits,
// deletes, controls and factory resets from two threads while the loops run
// and lists wait in the queue (run under the sanitizers of the test build).
#include <atomic>
#include <thread>

#include "trigger_test_util.h"

// Two writer threads hammer the same singleton for three seconds while the timeline loops work on
// it. What the calls return is ignored, since a race can make them succeed or fail; the proof lies
// in the sanitizers and in the consistency checks at the end.
TEST_F(TriggerTest, StoreChangesAndResetsWhileTheLoopsRun) {
    record_port_actions(0, 1);
    start_loops();
    std::atomic<bool> b_stop{false};
    auto writer = [&](int n_seed) {
        for (int n_round = 0; !b_stop; ++n_round) {
            // Each thread adds the same event id in every round, 1000 or 1001, so the store also
            // meets repeated ids.
            add_event(R"({"eventId":)" + std::to_string(1000 + n_seed) + R"(,"eventPara":{"type":4,"portMode":3}})");
            std::string str_def = R"({"cost":2,"timePoint":[{"time":0,"eventList":[{"eventSeq":0,"eventPara":)"
                                  R"({"type":0,"portId":256},"eventDesc":"x"},{"eventSeq":1,"eventId":)" +
                                  std::to_string(1000 + n_seed) + R"(}]},{"time":1,"eventList":[{"eventSeq":0,)"
                                  R"("eventPara":{"type":4,"portMode":400}}]}],"stopEvent":[{"eventSeq":0,"eventId":0}])";
            // Even rounds give the timeline the key "v0" or "v1", odd rounds close the object
            // without one, so both kinds of timeline are created.
            str_def += n_round % 2 == 0 ? R"(,"viTimelineId":"v)" + std::to_string(n_seed) + "\"}" : "}";
            add_timeline(str_def);
            std::vector<uint32_t> arr_ids;
            {
                // The ids are copied out so the lock is free again before the state updates. By
                // then the other thread may have deleted some of them, so updates also hit ids
                // that are gone.
                std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
                for (const list_timeline_stru_t &st_timeline : trigger.timeline_event)
                    arr_ids.push_back(st_timeline.n_id);
            }
            for (uint32_t n_id : arr_ids)
                trigger.update_timeline_state(n_id, static_cast<uint32_t>((n_round + n_id) % 4));
            for (uint32_t n_id : arr_ids) {
                // Thread 0 deletes ids such as 3 and 6, thread 1 ids such as 1 and 4. Ids with
                // remainder 2, such as 2 and 5, are deleted by neither loop. Unlike the state
                // update, delete_timeline_id is called with the lock held.
                if (n_id % 3 == static_cast<uint32_t>(n_seed)) {
                    std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
                    trigger.delete_timeline_id(n_id);
                }
            }
            // The routes on the same stores.
            std::string str_answer;
            Trigger::create_trigger(R"([{"triggerPara":{"triggerPortType":0,"eventInfo":{"eventIds":[]}}}])", &str_answer);
            Trigger::set_trigger(R"([{"triggerId":0,"triggerPara":{"triggerPortType":1}}])", &str_answer);
            Trigger::delete_trigger(R"([{"triggerId":1}])", &str_answer);
            Trigger::create_event(R"([{"eventPara":{"type":4,"portMode":1}}])", &str_answer);
            Trigger::delete_event(R"([{"eventId":0}])", &str_answer);
            Trigger::create_timeline(R"([{"cost":1,"startEvent":[{"eventSeq":0,"eventId":0}]}])", &str_answer);
            Trigger::edit_timeline(R"([{"timelineId":1,"cost":1}])", &str_answer);
            Trigger::get_timeline_info("", &str_answer);
            Trigger::get_timeline_state("", &str_answer);
            Trigger::get_trigger_list("", &str_answer);
            // The resets come in rounds 24, 49, 74 and so on of each thread.
            if (n_round % 25 == 24)
                trigger.reset();
            trigger.get_timeline_run_state();
        }
    };
    std::thread st_a(writer, 0);
    std::thread st_b(writer, 1);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    b_stop = true;
    st_a.join();
    st_b.join();
    // The writers have ended but the loops were not stopped here, so the lock is held while the
    // stores are compared.
    std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
    EXPECT_EQ(trigger.timeline_id.size(), trigger.timeline_event.size());
    for (const time_event_info_stru_t &st_entry : trigger.timeline_event_group) {
        EXPECT_TRUE(std::any_of(trigger.timeline_event.begin(), trigger.timeline_event.end(),
                                [&](const list_timeline_stru_t &st) { return st.n_id == st_entry.n_timeline_id; }));
    }
}
