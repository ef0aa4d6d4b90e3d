// Timeline runner: the clock loop that advances running timelines and
// queues their due time points, the event loop that executes queued lists
// item by item with delays, the controls (start, pause, stop, restart), the
// state and item pushes, and the control route.
//
// Both loops take timeline_event_operation_lock for a pass. The event loop
// releases it while an action runs: it copies what the action needs, acts,
// takes the lock back and finds its queue entry again by its sequence
// number, so a control or a removal made meanwhile takes effect from the
// next item.
#include <time.h>

#include <algorithm>

#include "device.h"
#include "loop_wake.h"
#include "json_answer.h"
#include "order.h"
#include "public.h"
#include "sdk_log.h"
#include "trigger.h"

namespace {

// The clock loop waits on g_clock_wake, the event loop on g_run_wake, and each is noted by the
// other side: queueing a list notes g_run_wake, finishing a list that held the clock notes
// g_clock_wake, and a control notes both. A change that leaves out its note is seen only when the
// loop's next due time comes.
loop_wake_stru_t &g_clock_wake = loop_wake_new();
loop_wake_stru_t &g_run_wake = loop_wake_new();

// A queued list that is neither delayed nor paused is looked at again this soon.
constexpr uint64_t RUN_RETRY_MS = 1;

// The instant a run counts from: the monotonic clock in ms rounded up, so
// that a run time read against the clock rounded down is never ahead of it.
uint64_t timeline_base_ms() {
    struct timespec st_now;
    clock_gettime(CLOCK_MONOTONIC, &st_now);
    // Adding 999999 ns before the division does the rounding up: 5 s and 1 ns gives 5001 ms, while
    // exactly 5 s stays 5000.
    return static_cast<uint64_t>(st_now.tv_sec) * 1000 + (static_cast<uint64_t>(st_now.tv_nsec) + 999999) / 1000000;
}

// Whole seconds run since n_start_ms (0 before it).
int64_t timeline_seconds_since(uint64_t n_start_ms, uint64_t n_now_ms) {
    // The comparison comes first because the unsigned difference would wrap to a huge value for a
    // start in the future. A start of 10000 read at 12999 gives 2.
    return n_now_ms > n_start_ms ? static_cast<int64_t>((n_now_ms - n_start_ms) / 1000) : 0;
}

// The items of a queued list: a time point's "eventList", or the control
// list's own array.
cJSON *list_items(cJSON *p_json) {
    cJSON *p_list = mio_json_getobjectitem(p_json, "eventList");
    return p_list != nullptr ? p_list : p_json;
}

cJSON *item_of_seq(cJSON *p_items, uint32_t n_seq) {
    // The search goes by "eventSeq" and not by array position, so the stored order of the items
    // does not matter; of two items with the same number the first in the array wins.
    int32_t n_num = mio_json_getarraysize(p_items);
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        cJSON *p_item = mio_json_getarrayitem(p_items, n_i);
        if (p_item == nullptr) {
            LOG_ERROR("TRIGGER", "p_date json is NULL i:%d", n_i);
            continue;
        }
        // The sign is tested before the cast, since -1 would turn into 4294967295 and be compared
        // as a valid sequence number.
        const cJSON *p_seq = mio_json_getobjectitem(p_item, "eventSeq");
        if (cJSON_IsNumber(p_seq) && p_seq->valueint >= 0 && static_cast<uint32_t>(p_seq->valueint) == n_seq)
            return p_item;
    }
    return nullptr;
}

// Device orders of an event: "paraInfo"."para1", handed over as a copy.
int32_t order_event_send(const cJSON *p_para) {
    const cJSON *p_orders = mio_json_getobjectitem(mio_json_getobjectitem(p_para, "paraInfo"), "para1");
    if (p_orders == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // The caller deletes the whole p_para tree once the action returns, so the orders must not
    // point into it.
    cJSON *p_copy = mio_json_copy(p_orders);
    if (p_copy == nullptr)
        return CC_ERR_MALFORMED;
    return order_device_do_event(p_copy);
}

// An HTTP request event ("portMode" 3): the curl line in "eventData" aimed
// at "para1":"para2". The line is never logged: it may carry credentials.
int32_t http_event_send(const cJSON *p_para) {
    const cJSON *p_info = mio_json_getobjectitem(p_para, "paraInfo");
    http_curl_data_t st_http;
    // All three strings are required; the first one missing ends the test and nothing is sent.
    if (!json_string(p_info, "para1", &st_http.str_ip) || !json_string(p_info, "para2", &st_http.str_port) ||
        !json_string(p_para, "eventData", &st_http.str_curl_cmd)) {
        LOG_ERROR("TRIGGER", "http event without para1, para2 or eventData");
        return CC_ERR_MALFORMED;
    }
    return Device::send_http_data_via_curl(st_http);
}

}  // namespace

// ---- lookups ------------------------------------------------------------------------

int32_t Trigger::get_timeline_state_id(uint32_t n_id, uint8_t &n_state) {
    // Reads the timeline list without locking, so the caller must hold
    // timeline_event_operation_lock. n_state is left as it was when the id is unknown.
    const list_timeline_stru_t *p_timeline = find_timeline(n_id);
    if (p_timeline == nullptr) {
        LOG_ERROR("TRIGGER", "no find n_id:%d temp_data.n_id:%d", static_cast<int32_t>(n_id),
                  static_cast<int32_t>(n_id));
        return CC_ERR_NOT_FOUND;
    }
    n_state = p_timeline->n_state;
    return 0;
}

int32_t Trigger::get_timeline_run_state() {
    LOG_DEBUG("TRIGGER", "start");
    // The lock is not recursive, so this must not be called from code that already holds it, such
    // as a clock pass or a control.
    std::lock_guard<std::mutex> guard(timeline_event_operation_lock);
    int32_t n_ret = std::any_of(timeline_event.begin(), timeline_event.end(),
                                [](const list_timeline_stru_t &st) { return st.n_state == TIMELINE_RUNNING; })
                        ? 1
                        : 0;
    LOG_DEBUG("TRIGGER", "end");
    return n_ret;
}

int32_t trigger_timeline_run_state() { return Trigger::get_instance().get_timeline_run_state(); }

int32_t Trigger::get_event_type(uint32_t n_event_id, uint32_t &n_type) {
    // The event loop calls this with timeline_event_operation_lock held, which fixes the lock
    // order: timeline lock first, store lock second. Taking the timeline lock while holding
    // trigger_store_lock could deadlock. n_type is untouched on failure.
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    const list_stru_t *p_event = find_event(n_event_id);
    if (p_event == nullptr) {
        LOG_ERROR("TRIGGER", "no find event id : %d", static_cast<int32_t>(n_event_id));
        return CC_ERR_NOT_FOUND;
    }
    const cJSON *p_para = mio_json_getobjectitem(p_event->json, "eventPara");
    if (p_para == nullptr) {
        LOG_ERROR("TRIGGER", "p_para is null");
        return CC_ERR_NOT_FOUND;
    }
    n_type = static_cast<uint32_t>(json_int(p_para, "type"));
    LOG_INFO("TRIGGER", "envent type is : %d", static_cast<int32_t>(n_type));
    return 0;
}

int32_t Trigger::get_delay_event_len_ms(uint32_t n_event_id, uint64_t &n_len_ms) {
    // Also called by do_event with trigger_store_lock held; it takes nothing.
    const list_stru_t *p_event = find_event(n_event_id);
    if (p_event == nullptr) {
        LOG_ERROR("TRIGGER", "not find envent...");
        return CC_ERR_NOT_FOUND;
    }
    const cJSON *p_para = mio_json_getobjectitem(p_event->json, "eventPara");
    if (p_para == nullptr) {
        LOG_ERROR("TRIGGER", "not find eventPara ...");
        return CC_ERR_NOT_FOUND;
    }
    // For a delay event "portMode" is the length in ms, while for a net event the same field
    // selects the kind of request. A negative length counts as 0, so the cast to unsigned cannot
    // make an endless delay.
    int32_t n_ms = std::max(0, json_int(p_para, "portMode"));
    n_len_ms = static_cast<uint64_t>(n_ms);
    LOG_INFO("TRIGGER", "event_id:%d delay_ms:%d", static_cast<int32_t>(n_event_id), n_ms);
    return 0;
}

// ---- pushes ---------------------------------------------------------------------------

int32_t Trigger::timeline_state_report(uint32_t n_id) {
    // Pushes the state as an array with one object. It reads the timeline under the lock held by
    // the caller and takes none itself. Only a failed array gives an error code; an unknown id or
    // a failed object returns 0 with nothing pushed.
    cJSON *p_array = mio_json_createarray();
    if (p_array == nullptr)
        return -4004;
    const list_timeline_stru_t *p_timeline = find_timeline(n_id);
    if (p_timeline == nullptr) {
        mio_json_delete(p_array);
        return 0;
    }
    cJSON *p_state = mio_json_createobject();
    // "timelineState" is 0 while a pending list holds the clock and 1 otherwise. Joining the array
    // is the last link of the chain, so on a failure the object is still separate and both are
    // deleted on their own.
    if (!json_add_number(p_state, "nowTime", static_cast<double>(p_timeline->n_run_time)) ||
        !json_add_number(p_state, "state", p_timeline->n_state) || !json_add_number(p_state, "timelineId", n_id) ||
        !json_add_number(p_state, "timelineState", p_timeline->n_event_run_flag == 1 ? 0 : 1) ||
        !json_add_to_array(p_array, p_state)) {
        LOG_ERROR("TRIGGER", "p_temp_data is null ...");
        mio_json_delete(p_state);
        mio_json_delete(p_array);
        return 0;
    }
    json_push(p_array, REPORT_TIMELINE_STATE);
    return 0;
}

// ---- clock loop -------------------------------------------------------------------------

int Trigger::trigger_timeline_thread() {
    Trigger &trigger = get_instance();
    for (;;) {
        // The sequence is read before the pass, not after it: a later reading would already
        // include a note made during the pass, and the wait could then sleep past that change.
        uint64_t n_seen = loop_wake_seq(g_clock_wake);
        trigger.timeline_clock_pass();
        uint64_t n_now = trigger_monotonic_ms();
        loop_wake_wait_until(g_clock_wake, n_seen, trigger.timeline_clock_next_due_ms(n_now), n_now);
    }
    return 0;
}

// Gives the earliest instant at which a clock pass has work. Timelines that are stopped, paused or
// held by a list add nothing, so with no others the result stays LOOP_WAKE_NEVER and only a note
// wakes the loop.
uint64_t Trigger::timeline_clock_next_due_ms(uint64_t n_now_ms) {
    std::lock_guard<std::mutex> guard(timeline_event_operation_lock);
    uint64_t n_due = LOOP_WAKE_NEVER;
    for (const list_timeline_stru_t &st_timeline : timeline_event) {
        // A timeline whose list is pending is woken when the list finishes.
        if (st_timeline.n_state != TIMELINE_RUNNING || st_timeline.n_event_run_flag != 0)
            continue;
        // Both cases need a pass at once: a run at its end has still to be set to stopped, and a
        // list that has just finished has still to be reported.
        bool b_at_end = st_timeline.n_run_time >= static_cast<int64_t>(st_timeline.n_sum_time) &&
                        st_timeline.n_end_run_flag == 1;
        if (b_at_end || st_timeline.n_event_execute_flag == 1)
            return n_now_ms;
        // The next whole second of the run: started at 10000 with 3 s run, the pass is due at
        // 14000. The max keeps a negative run time from becoming a huge unsigned value.
        n_due = std::min(n_due, st_timeline.n_start_absolute_time +
                                    static_cast<uint64_t>(std::max<int64_t>(st_timeline.n_run_time + 1, 0)) * 1000);
    }
    return n_due;
}

// Advances each running timeline by at most one time point. Queueing a point sets
// n_event_run_flag, which stops the timeline here until the event loop has finished the list and
// cleared it.
void Trigger::timeline_clock_pass() {
    std::lock_guard<std::mutex> guard(timeline_event_operation_lock);
    if (timeline_event.empty())
        return;
    uint64_t n_now_ms = trigger_monotonic_ms();
    for (list_timeline_stru_t &st_timeline : timeline_event) {
        if (st_timeline.n_state != TIMELINE_RUNNING)
            continue;
        int64_t n_sum = static_cast<int64_t>(st_timeline.n_sum_time);
        // The end takes two passes: one sets n_end_run_flag, a later one stops the timeline. In
        // between, a list queued for the last second can still run, because the state stays
        // running until n_event_run_flag is 0 and a stopped timeline's time-point lists are
        // dropped.
        if (st_timeline.n_run_time >= n_sum && st_timeline.n_end_run_flag == 1) {
            if (st_timeline.n_event_run_flag == 0) {
                st_timeline.n_state = TIMELINE_STOPPED;
                st_timeline.n_run_time = n_sum;
                st_timeline.n_end_run_flag = 0;
                timeline_state_report(st_timeline.n_id);
            }
            continue;
        }
        // Kept before the run time is overwritten, as it is the lower bound of the search for due
        // points below.
        int64_t n_prev = st_timeline.n_run_time;
        // While a list of the timeline is pending its clock holds and no
        // further time point is queued.
        if (st_timeline.n_event_run_flag != 0)
            continue;
        // n_event_execute_flag was set when the last point was queued. Getting here with it set
        // means that list is done, so the released state is reported once and the flag cleared.
        if (st_timeline.n_event_execute_flag == 1) {
            timeline_state_report(st_timeline.n_id);
            st_timeline.n_event_execute_flag = 0;
        }
        st_timeline.n_run_time = timeline_seconds_since(st_timeline.n_start_absolute_time, n_now_ms);
        // The first time point not yet queued whose second lies in (previous,
        // current] (from second 0 on at the start of a run), so a second
        // passed while the loop waited is not lost; of equal times the first.
        bool b_from_start = st_timeline.n_run_start_flag == 0;
        // If the run stood at 3 and the loop wakes at 7 with points at 5 and 6, this pass takes 5
        // and sets the run time back to 5. After that list is done, the next pass searches from 5
        // on and finds 6.
        int64_t n_upto = std::min(st_timeline.n_run_time, n_sum);
        std::vector<uint64_t> arr_seen;
        for (const time_event_info_stru_t &st_point : st_timeline.n_trigger_list) {
            // A time is remembered even when its point is not due, so a second point at the same
            // second is skipped in every pass and its list is never queued.
            bool b_repeat = std::find(arr_seen.begin(), arr_seen.end(), st_point.n_trigger_time) != arr_seen.end();
            arr_seen.push_back(st_point.n_trigger_time);
            int64_t n_time = static_cast<int64_t>(st_point.n_trigger_time);
            if (b_repeat || n_time < 0 || n_time > n_upto || n_time < n_prev || (n_time == n_prev && !b_from_start))
                continue;
            // The run time is put back to the point's own second, so that points between it and
            // the current second stay ahead of the lower bound of the next pass.
            st_timeline.n_run_time = n_time;
            LOG_INFO("TRIGGER", "id:%d state:%d sum_time:%d run_time:%d ", static_cast<int32_t>(st_timeline.n_id),
                     st_timeline.n_state, static_cast<int32_t>(n_sum), static_cast<int32_t>(n_time));
            st_timeline.n_event_run_flag = 1;
            timeline_state_report(st_timeline.n_id);
            // The queue gets its own entry with fresh progress fields, since the stored point is
            // used again in the next run. The new n_queue_seq is what the event loop finds the
            // entry by.
            time_event_info_stru_t st_queued = st_point;
            st_queued.n_type_flag = 0;
            st_queued.n_run_seqid = 0;
            st_queued.n_delay_flag = 0;
            st_queued.n_delay_end_time = 0;
            st_queued.b_list_started = false;
            st_queued.n_queue_seq = n_queue_seq_next++;
            timeline_event_group.push_back(st_queued);
            loop_wake_note(g_run_wake);
            // From now on a point at the lower bound counts as done. Without this a point at
            // second 0 would be queued again after its list finished, as the run time is still 0
            // then.
            st_timeline.n_run_start_flag = 1;
            st_timeline.n_event_execute_flag = 1;
            break;
        }
        // A point queued before the end has set the run time back below n_sum, so the end is not
        // flagged while later points may still be due.
        if (st_timeline.n_run_time >= n_sum) {
            st_timeline.n_run_time = n_sum;
            st_timeline.n_end_run_flag = 1;
        }
    }
}

// ---- event loop ---------------------------------------------------------------------------

int Trigger::timeline_event_process_thread() {
    Trigger &trigger = get_instance();
    for (;;) {
        uint64_t n_seen = loop_wake_seq(g_run_wake);
        trigger.timeline_event_pass();
        uint64_t n_now = trigger_monotonic_ms();
        loop_wake_wait_until(g_run_wake, n_seen, trigger.timeline_event_next_due_ms(n_now), n_now);
    }
    return 0;
}

// Gives the earliest instant at which a queued list can go on: the end of its delay, or almost at
// once when nothing holds it. A delay end already in the past is returned as it is and makes the
// loop run again without waiting.
uint64_t Trigger::timeline_event_next_due_ms(uint64_t n_now_ms) {
    std::lock_guard<std::mutex> guard(timeline_event_operation_lock);
    uint64_t n_due = LOOP_WAKE_NEVER;
    for (const time_event_info_stru_t &st_entry : timeline_event_group) {
        if (st_entry.n_delay_flag == 1) {
            n_due = std::min(n_due, st_entry.n_delay_end_time);
            continue;
        }
        // An entry whose timeline is gone also gets the short retry, so the next pass removes it.
        const list_timeline_stru_t *p_timeline = find_timeline(st_entry.n_timeline_id);
        // A time-point list held by a pause waits for the control that resumes it.
        if (st_entry.n_type_flag == 0 && p_timeline != nullptr && p_timeline->n_state == TIMELINE_PAUSED)
            continue;
        n_due = std::min(n_due, n_now_ms + RUN_RETRY_MS);
    }
    return n_due;
}

void Trigger::timeline_event_pass() {
    std::unique_lock<std::mutex> lock(timeline_event_operation_lock);
    if (timeline_event_group.empty())
        return;
    // The pass works from a copy of the sequence numbers because the lock is released during
    // actions, when entries may be added or removed and iterators may go stale. A list queued
    // meanwhile has its turn in the next pass.
    std::vector<uint64_t> arr_seqs;
    for (const time_event_info_stru_t &st_entry : timeline_event_group)
        arr_seqs.push_back(st_entry.n_queue_seq);
    for (uint64_t n_seq : arr_seqs)
        timeline_do_event_list(n_seq, lock);
}

// Runs one queued list until it ends, meets a delay, is paused or is removed. It is entered and
// left with the lock held, but the lock is open during each action. The lists of a pass run in
// turn, so a slow action holds up those behind it.
void Trigger::timeline_do_event_list(uint64_t n_queue_seq, std::unique_lock<std::mutex> &lock) {
    auto find_entry = [this, n_queue_seq] {
        return std::find_if(timeline_event_group.begin(), timeline_event_group.end(),
                            [n_queue_seq](const time_event_info_stru_t &st) { return st.n_queue_seq == n_queue_seq; });
    };
    bool b_logged = false;
    for (;;) {
        // Looked up anew for each item, so that a stop or pause made during the last action is
        // seen before the next item starts.
        auto it_entry = find_entry();
        if (it_entry == timeline_event_group.end())
            return;
        uint8_t n_state = TIMELINE_STOPPED;
        if (get_timeline_state_id(it_entry->n_timeline_id, n_state) != 0) {
            timeline_event_group.erase(it_entry);  // its timeline is gone
            return;
        }
        // Only time-point lists depend on the timeline's state. Control lists carry n_type_flag 1
        // and run on, as a stop list has to run while its timeline is stopped and a pause list
        // while it is paused.
        if (it_entry->n_type_flag == 0 && n_state == TIMELINE_STOPPED) {
            timeline_event_group.erase(it_entry);
            return;
        }
        if (it_entry->n_type_flag == 0 && n_state == TIMELINE_PAUSED)
            return;
        uint64_t n_now_ms = trigger_monotonic_ms();
        // Stamped when the list is first looked at, not when it is queued, so the time spent
        // waiting behind other lists is not counted in its length.
        if (!it_entry->b_list_started) {
            it_entry->b_list_started = true;
            it_entry->n_list_start_ms = n_now_ms;
        }
        if (it_entry->n_delay_flag == 1 && n_now_ms < it_entry->n_delay_end_time)
            return;
        if (it_entry->n_delay_flag == 1 && !b_logged)
            LOG_INFO("TRIGGER", "n_now_time_ms:%lu iter->n_delay_end_time:%lu", static_cast<unsigned long>(n_now_ms),
                     static_cast<unsigned long>(it_entry->n_delay_end_time));
        cJSON *p_items = it_entry->json == nullptr ? nullptr : list_items(it_entry->json);
        int32_t n_num = mio_json_getarraysize(p_items);
        if (!b_logged) {
            if (it_entry->json == nullptr)
                LOG_ERROR("TRIGGER", "st_envent_list->json is null");
            else if (n_num <= 0)
                LOG_ERROR("TRIGGER", "p_eventList num is 0");
            else
                LOG_INFO("TRIGGER", "event_sum_num:%d type:%d trigger_time:%d", n_num, it_entry->n_type_flag,
                         static_cast<int32_t>(it_entry->n_trigger_time));
            b_logged = true;
        }
        if (n_num <= 0 || it_entry->n_run_seqid >= static_cast<uint32_t>(n_num)) {
            // Finished: the timeline's clock counts on from where it held,
            // unless another of its time-point lists still holds it. Its later
            // points move back by the list's own length (first item to now);
            // how late the list began after its point's instant moves nothing.
            uint32_t n_id = it_entry->n_timeline_id;
            // Read before the erase, which ends the entry's life. The erase then comes before the
            // search for other lists, so this list does not count as one that still holds the
            // clock.
            uint64_t n_list_ms = n_now_ms - it_entry->n_list_start_ms;
            timeline_event_group.erase(it_entry);
            list_timeline_stru_t *p_timeline = find_timeline(n_id);
            bool b_other = std::any_of(timeline_event_group.begin(), timeline_event_group.end(),
                                       [n_id](const time_event_info_stru_t &st) {
                                           return st.n_timeline_id == n_id && st.n_type_flag == 0;
                                       });
            if (p_timeline != nullptr && p_timeline->n_event_run_flag == 1 && !b_other) {
                // For a run started at 10000 with a point at 5 s, a list that runs from 15020 to
                // 17020 moves the start to 12000. The clock then reads 5 s at 17020, and a point
                // at 6 s is due at 18000.
                p_timeline->n_start_absolute_time += n_list_ms;
                p_timeline->n_event_run_flag = 0;
                loop_wake_note(g_clock_wake);
                LOG_INFO("TRIGGER", "timeline_id:%d n_event_run_flag:%d", static_cast<int32_t>(n_id), 0);
            }
            LOG_INFO("TRIGGER", "end : %d", 0);
            return;
        }
        LOG_INFO("TRIGGER", "event_sum_num:%d n_run_seqid:%d", n_num, static_cast<int32_t>(it_entry->n_run_seqid));
        const cJSON *p_item = item_of_seq(p_items, it_entry->n_run_seqid);
        // Numbers are expected to run from 0 to n_num - 1. A gap is stepped over, and an item
        // numbered n_num or above is not reached, because the list ends when n_run_seqid gets to
        // n_num.
        if (p_item == nullptr) {
            LOG_ERROR("TRIGGER", "no find seqid:%d", static_cast<int32_t>(it_entry->n_run_seqid));
            ++it_entry->n_run_seqid;
            continue;
        }
        int32_t n_event = json_int(p_item, "eventId");
        uint32_t n_type = 0;
        // An item whose type can't be found must not be taken for a delay. With this type it goes
        // the way of an action; when the event is missing, the action does nothing and returns 0,
        // and the list moves on.
        if (n_event < 0 || get_event_type(static_cast<uint32_t>(n_event), n_type) != 0)
            n_type = EVENT_UART;
        std::string str_name = json_text(p_item, "eventName");
        LOG_INFO("TRIGGER", "seq:%d eventName:%s envent_type:%d", static_cast<int32_t>(it_entry->n_run_seqid),
                 str_name.c_str(), static_cast<int32_t>(n_type));
        if (n_type == EVENT_DELAY) {
            // A delay item is visited twice: the first visit sets the end time and leaves, the
            // second, after that time, clears the flag and steps on.
            if (it_entry->n_delay_flag == 1) {  // its end is reached (tested above)
                LOG_INFO("TRIGGER", "n_run_seqid:%d eventState:%d", static_cast<int32_t>(it_entry->n_run_seqid), 0);
                it_entry->n_delay_flag = 0;
                it_entry->n_delay_end_time = 0;
                ++it_entry->n_run_seqid;
                continue;
            }
            uint64_t n_len = 0;
            {
                // The length lookup takes no lock itself. The store was unlocked since the type
                // was read, so the event may have been removed; the delay is then 0 and ends in
                // the next pass.
                std::lock_guard<std::mutex> guard(trigger_store_lock);
                if (get_delay_event_len_ms(static_cast<uint32_t>(n_event), n_len) != 0)
                    n_len = 0;
            }
            it_entry->n_delay_flag = 1;
            it_entry->n_delay_end_time = n_now_ms + n_len;
            LOG_INFO("TRIGGER", "n_delay_end_time:%lu", static_cast<unsigned long>(it_entry->n_delay_end_time));
            return;
        }
        it_entry->n_delay_flag = 0;
        // All that is needed after the action is copied here, because the entry and the JSON that
        // p_item points into may be gone once the lock is released.
        std::string str_desc;
        bool b_push = json_string(p_item, "eventDesc", &str_desc);
        uint32_t n_timeline = it_entry->n_timeline_id;
        lock.unlock();
        // Runs unlocked, so a slow request does not block the clock loop or a control. A negative
        // event id has no action and counts as success.
        int32_t n_result = n_event < 0 ? 0 : do_timeline_event_id(static_cast<uint32_t>(n_event));
        lock.lock();
        it_entry = find_entry();
        // The step is counted even if the timeline was paused during the action. The loop then
        // returns at its next check, and a resume goes on with the following item instead of
        // repeating this one.
        if (it_entry != timeline_event_group.end()) {
            ++it_entry->n_run_seqid;
            LOG_INFO("TRIGGER", "n_run_seqid:%d eventState:%d", static_cast<int32_t>(it_entry->n_run_seqid),
                     n_result);
        }
        // Only items with an "eventDesc" are pushed. The result is sent even if the entry was
        // removed during the action, as the push uses just the copies.
        if (b_push) {
            cJSON *p_push = mio_json_createobject();
            if (!json_add_text(p_push, "eventDesc", str_desc) || !json_add_text(p_push, "eventName", str_name) ||
                !json_add_number(p_push, "eventState", n_result) || !json_add_number(p_push, "timelineId", n_timeline)) {
                // Leaves the list queued with its step already counted, so the next pass goes on
                // from the following item.
                LOG_ERROR("TRIGGER", "json create err");
                mio_json_delete(p_push);
                return;
            }
            json_push(p_push, REPORT_TIMELINE_EVENT);
        }
    }
}

// ---- one action ---------------------------------------------------------------------------

int32_t Trigger::do_timeline_event_id(uint32_t n_event_id) {
    // A backup device sends nothing but reports success, so its queued lists still step through
    // their items and delays.
    if (Device::get_instance().acting_backup()) {
        LOG_INFO("TRANSFER", "#### device is backup mdoe");
        return 0;
    }
    LOG_INFO("TRIGGER", "do event_id:%d", static_cast<int32_t>(n_event_id));
    cJSON *p_para = nullptr;
    {
        // The parameters are copied under the store lock and used after it is released, so the
        // event can be changed or removed while the action is still running.
        std::lock_guard<std::mutex> guard(trigger_store_lock);
        const list_stru_t *p_event = find_event(n_event_id);
        const cJSON *p_stored = p_event == nullptr ? nullptr : mio_json_getobjectitem(p_event->json, "eventPara");
        if (p_stored != nullptr)
            p_para = mio_json_copy(p_stored);
    }
    if (p_para == nullptr)
        return 0;
    // Stays 0 for a numeric type that matches none of the branches, so such an event passes as
    // done without any action.
    int32_t n_ret = 0;
    const cJSON *p_type = mio_json_getobjectitem(p_para, "type");
    if (!cJSON_IsNumber(p_type)) {
        n_ret = CC_ERR_MALFORMED;
    } else if (p_type->valueint == EVENT_ORDER) {
        n_ret = order_event_send(p_para);
    } else if (p_type->valueint == EVENT_NET) {
        LOG_DEBUG("TRIGGER", "DO EVENT NET");
        const cJSON *p_mode = mio_json_getobjectitem(p_para, "portMode");
        if (cJSON_IsNumber(p_mode) && p_mode->valueint == 3)
            n_ret = http_event_send(p_para);
        else
            n_ret = trigger_event_net_send(p_para);
    } else if (trigger_event_is_port_action(p_type->valueint)) {
        n_ret = st_hooks.p_port_action(p_para);
    }
    // The copy belongs to this method; the senders and the port hook only borrow it and must not
    // free or keep it.
    mio_json_delete(p_para);
    mio_json_release_heap();
    LOG_INFO("TRIGGER", "end : %d", n_ret);
    return n_ret;
}

// ---- controls -------------------------------------------------------------------------------

void Trigger::timeline_queue_control(list_timeline_stru_t &st_timeline, time_event_info_stru_t &st_list,
                                     const char *p_empty_log) {
    // Marks the list as a control list and sets its progress back, so that each use starts at its
    // first item. The caller holds the timeline lock.
    st_list.n_type_flag = 1;
    st_list.n_delay_flag = 0;
    st_list.n_delay_end_time = 0;
    st_list.n_run_seqid = 0;
    st_list.n_trigger_timeSeq = 0;
    st_list.n_timeline_id = st_timeline.n_id;
    // An empty list is not queued and wakes no one; the control itself still takes effect.
    if (st_list.n_event_sum == 0) {
        LOG_INFO("TRIGGER", "%s", p_empty_log);
        return;
    }
    // A copy goes into the queue, so the same control list can be queued twice, each entry with
    // its own number and progress.
    time_event_info_stru_t st_queued = st_list;
    st_queued.n_queue_seq = n_queue_seq_next++;
    timeline_event_group.push_back(st_queued);
    loop_wake_note(g_run_wake);
}

int32_t Trigger::timeline_start(std::list<list_timeline_stru_t>::iterator it_timeline) {
    uint64_t n_now = timeline_base_ms();
    uint32_t n_id = it_timeline->n_id;
    if (it_timeline->n_state == TIMELINE_PAUSED) {
        // Re-based on the clock as read by the clock loop, so that the run
        // time held is never read back a second short.
        it_timeline->n_start_absolute_time =
            trigger_monotonic_ms() - static_cast<uint64_t>(it_timeline->n_run_time) * 1000;
        // A time-point list held by the pause holds the clock again. The
        // re-base puts its point's instant at the resume, so the list counts
        // its length from here.
        for (time_event_info_stru_t &st_entry : timeline_event_group) {
            if (st_entry.n_timeline_id != n_id || st_entry.n_type_flag != 0)
                continue;
            // The pause had cleared this flag. Without setting it again the clock would run on and
            // queue later points beside the unfinished list.
            it_timeline->n_event_run_flag = 1;
            // The time already spent on the list is covered by the new base; counting it again at
            // the end of the list would move the later points back too far.
            if (st_entry.b_list_started)
                st_entry.n_list_start_ms = trigger_monotonic_ms();
        }
        LOG_INFO("TRIGGER", "timeline [pause -> start]");
    } else {
        // n_run_start_flag at 0 lets a point at second 0 be taken, and n_end_run_flag must be
        // cleared so that the end of an earlier run does not stop this one.
        it_timeline->n_run_time = 0;
        it_timeline->n_start_absolute_time = n_now;
        it_timeline->n_run_start_flag = 0;
        it_timeline->n_event_run_flag = 0;
        it_timeline->n_end_run_flag = 0;
        LOG_INFO("TRIGGER", "timeline [stop -> start]");
    }
    it_timeline->n_state = TIMELINE_RUNNING;
    // The start list does not hold the clock here: time points may fall due while it runs. It is
    // also queued when a paused timeline resumes.
    timeline_queue_control(*it_timeline, it_timeline->start_event, "start_event.n_event_sum is 0");
    timeline_state_report(n_id);
    return 0;
}

int32_t Trigger::timeline_restart(std::list<list_timeline_stru_t>::iterator it_timeline) {
    // Allowed from any state and always begins at second 0, also for a paused timeline.
    it_timeline->n_run_time = 0;
    it_timeline->n_start_absolute_time = timeline_base_ms();
    it_timeline->n_state = TIMELINE_RUNNING;
    it_timeline->n_run_start_flag = 0;
    it_timeline->n_event_run_flag = 0;
    it_timeline->n_end_run_flag = 0;
    // Unlike a plain start, a restart holds the clock until the start list is done. The end of
    // that list then moves the start time by its length, so second 0 follows it. With no start
    // list the flag must stay 0, since nothing would clear it.
    if (it_timeline->start_event.n_event_sum > 0)
        it_timeline->n_event_run_flag = 1;
    LOG_INFO("TRIGGER", "timeline [stop -> start]");
    timeline_queue_control(*it_timeline, it_timeline->start_event, "start_event.n_event_sum is 0");
    timeline_state_report(it_timeline->n_id);
    return 0;
}

int32_t Trigger::timeline_pause(std::list<list_timeline_stru_t>::iterator it_timeline) {
    // The pending time-point list stays in the queue with its progress, and a resume finds it
    // there. Clearing the flag keeps the end of the pause list from moving the start time.
    it_timeline->n_state = TIMELINE_PAUSED;
    it_timeline->n_event_run_flag = 0;
    LOG_INFO("TRIGGER", "timeline [start -> pause]");
    timeline_queue_control(*it_timeline, it_timeline->pause_event, "pause_event.n_event_sum is 0");
    timeline_state_report(it_timeline->n_id);
    return 0;
}

int32_t Trigger::timeline_stop(std::list<list_timeline_stru_t>::iterator it_timeline) {
    LOG_INFO("TRIGGER", it_timeline->n_state == TIMELINE_PAUSED ? "timeline [pause -> stop]" : "timeline [start -> stop]");
    // n_id is copied for the removal below, which leaves lists of other timelines and control
    // lists already queued in place; the stop list goes in behind them.
    uint32_t n_id = it_timeline->n_id;
    it_timeline->n_run_time = 0;
    it_timeline->n_start_absolute_time = 0;
    it_timeline->n_state = TIMELINE_STOPPED;
    it_timeline->n_event_run_flag = 0;
    // Its pending time-point lists end here, so a quick start again does not
    // run the rest of them.
    timeline_event_group.remove_if(
        [n_id](const time_event_info_stru_t &st) { return st.n_timeline_id == n_id && st.n_type_flag == 0; });
    timeline_queue_control(*it_timeline, it_timeline->stop_event, "stop_event.n_event_sum is 0");
    timeline_state_report(n_id);
    return 0;
}

// Checks the control against the current state and applies it, all under one lock, so two controls
// cannot both act on the same old state. Stop needs a run or a pause, start a stop or a pause,
// pause a run; restart has no condition.
int32_t Trigger::update_timeline_state(uint32_t n_id, uint32_t n_ctl) {
    LOG_INFO("TRIGGER", "set timeline_id=%d n_state=%d", static_cast<int32_t>(n_id), static_cast<int32_t>(n_ctl));
    std::lock_guard<std::mutex> guard(timeline_event_operation_lock);
    auto it_timeline = std::find_if(timeline_event.begin(), timeline_event.end(),
                                    [n_id](const list_timeline_stru_t &st) { return st.n_id == n_id; });
    if (it_timeline == timeline_event.end()) {
        LOG_ERROR("TRIGGER", "unfound timeline id=%d", static_cast<int32_t>(n_id));
        return CC_ERR_NOT_FOUND;
    }
    uint8_t n_state = it_timeline->n_state;
    // A refused control keeps this code, so the caller gets the same answer for an unknown
    // timeline, a wrong state and an unknown control number.
    int32_t n_ret = CC_ERR_NOT_FOUND;
    switch (n_ctl) {
        case TIMELINE_CTL_STOP:
            if (n_state == TIMELINE_STOPPED)
                LOG_ERROR("TRIGGER", "timeline_id=%d already stop", static_cast<int32_t>(n_id));
            else
                n_ret = timeline_stop(it_timeline);
            break;
        case TIMELINE_CTL_START:
            if (n_state == TIMELINE_RUNNING)
                LOG_ERROR("TRIGGER", "timeline_id=%d already start", static_cast<int32_t>(n_id));
            else
                n_ret = timeline_start(it_timeline);
            break;
        case TIMELINE_CTL_PAUSE:
            if (n_state != TIMELINE_RUNNING)
                LOG_ERROR("TRIGGER", "timeline_id=%d already pause or stop", static_cast<int32_t>(n_id));
            else
                n_ret = timeline_pause(it_timeline);
            break;
        case TIMELINE_CTL_RESTART:
            n_ret = timeline_restart(it_timeline);
            break;
        default:
            LOG_INFO("TRIGGER", "error n_state=%d", static_cast<int32_t>(n_ctl));
            break;
    }
    LOG_INFO("TRIGGER", "n_ret:%d", n_ret);
    // Both loops are noted after any control, even a refused one; an extra pass changes nothing
    // that is not due. They are woken while the lock is still held and go on once this method
    // returns.
    loop_wake_note(g_clock_wake);
    loop_wake_note(g_run_wake);
    return n_ret;
}

int32_t Trigger::timeline_control(const std::string &w_data, std::string *r_data) {
    // A refused request ends here, before parsing, and nothing more is added to the answer.
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    cJSON *p_root = mio_json_parse(w_data.c_str());
    if (p_root == nullptr) {
        r_data->append(error_data);
        return 0;
    }
    if (!cJSON_IsArray(p_root)) {
        LOG_ERROR("TRIGGER", "p_root->type != cJSON_Array");
        mio_json_delete(p_root);
        return json_code_answer(CC_ERR_NOT_FOUND, "ok", r_data);
    }
    // An empty array gets the same fixed error text as unreadable JSON, with 0 returned.
    int32_t n_num = mio_json_getarraysize(p_root);
    if (n_num <= 0) {
        mio_json_delete(p_root);
        r_data->append(error_data);
        return 0;
    }
    Trigger &trigger = get_instance();
    int32_t n_code = 0;
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        const cJSON *p_item = mio_json_getarrayitem(p_root, n_i);
        const cJSON *p_id = mio_json_getobjectitem(p_item, "timelineId");
        const cJSON *p_type = mio_json_getobjectitem(p_item, "type");
        // A bad item is skipped and the rest are still handled. Negative numbers are refused here
        // because the casts below would turn them into large ids.
        if (!cJSON_IsNumber(p_id) || !cJSON_IsNumber(p_type) || p_id->valueint < 0 || p_type->valueint < 0) {
            LOG_ERROR("TRIGGER", "timeline control without timelineId or type");
            n_code = CC_ERR_NOT_FOUND;
            continue;
        }
        // Items are applied in order, each under its own lock, and not as one unit. n_code keeps
        // the outcome of the last item, which is both answered and returned.
        n_code = trigger.update_timeline_state(static_cast<uint32_t>(p_id->valueint),
                                               static_cast<uint32_t>(p_type->valueint));
    }
    mio_json_delete(p_root);
    std::string str_answer;
    json_data_answer(mio_json_createobject(), n_code, "ok", &str_answer);
    LOG_INFO("TRIGGER", "send_date :\n%s\n", str_answer.c_str());
    r_data->append(str_answer);
    return n_code;
}
