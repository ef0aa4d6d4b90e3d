// Time triggers and the fired-trigger runner. The time loop sleeps until the
// next time trigger is due, the store changes or the wall clock is set, and
// queues an entry for every time trigger due since its last pass (the same
// entries, in the same order, as a pass every second); the runner takes
// the entries in order and runs each trigger's steps through do_event, an
// entry at a delay waiting without holding back those behind it.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "loop_wake.h"
#include "wall_wake.h"

#include "order.h"
#include "public.h"
#include "rule_trigger_eval.h"
#include "sdk_log.h"
#include "trigger.h"

namespace {

// A delayed entry whose end has passed and that is still waiting (the node
// acting as backup runs nothing) is looked at again this soon.
constexpr uint64_t RUNNER_RETRY_MS = 100;

loop_wake_stru_t &g_trigger_event_wake = loop_wake_new();
wall_wake_stru_t &g_time_trigger_wake = wall_wake_new();

}  // namespace

void Trigger::time_trigger_pass(time_t n_last, time_t n_now) {
    struct tm st_today {};
    localtime_r(&n_now, &st_today);
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    for (const list_stru_t &st_record : time_trigger_list) {
        const mio_json *p_para = mio_json_getobjectitem(st_record.json, "triggerPara");
        bool b_unreadable = false;
        int32_t n_count = p_para != nullptr ? rule_time_due_count(p_para, n_last, n_now, st_today, &b_unreadable) : 0;
        if (b_unreadable && arr_bad_time_ids.insert(st_record.n_id).second)
            LOG_ERROR("TRIGGER", "time trigger %u: texts do not read, never due", st_record.n_id);
        for (int32_t n_i = 0; n_i < n_count; ++n_i) {
            trigger_event_stru_t st_entry;
            st_entry.n_trigger_id = st_record.n_id;
            st_entry.e_type = TRIGGER_TIME;
            trigger_event.push_back(st_entry);
            trigger_event_queued();
        }
    }
}

time_t Trigger::time_trigger_next_due(time_t n_now) {
    struct tm st_today {};
    localtime_r(&n_now, &st_today);
    time_t n_next = 0;
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    for (const list_stru_t &st_record : time_trigger_list) {
        const mio_json *p_para = mio_json_getobjectitem(st_record.json, "triggerPara");
        time_t n_due = p_para != nullptr ? rule_time_next_due(p_para, n_now, st_today) : 0;
        if (n_due != 0 && (n_next == 0 || n_due < n_next))
            n_next = n_due;
    }
    return n_next;
}

void Trigger::time_triggers_changed() { wall_wake_note(g_time_trigger_wake); }

int Trigger::time_trigger_event() {
    Trigger &trigger = get_instance();
    time_t n_last = rule_wall_now();
    for (;;) {
        wall_wake_wait_until(g_time_trigger_wake, rule_time_wake_at(n_last, trigger.time_trigger_next_due(n_last)));
        time_t n_now = rule_wall_now();
        trigger.time_trigger_pass(n_last, n_now);
        n_last = n_now;
    }
    return 0;
}

bool Trigger::trigger_event_pass() {
    std::unique_lock<std::mutex> lock(trigger_store_lock);
    if (trigger_event.empty())
        return false;
    uint64_t n_now = order_now_ms();
    for (auto it = trigger_event.begin(); it != trigger_event.end();) {
        if (it->n_run_flag != 1) {
            it->n_run_seqid = 0;
            it->n_delay_end_time = 0;
            it->n_event_sum = 0;
            it->n_delay_flag = 0;
        }
        if (it->n_delay_flag == 1 && n_now <= it->n_delay_end_time) {
            ++it;
            continue;
        }
        std::vector<list_stru_t> *p_list = typed_list(it->e_type);
        std::vector<list_stru_t>::iterator it_record;
        bool b_found = false;
        if (p_list != nullptr)
            for (it_record = p_list->begin(); it_record != p_list->end(); ++it_record)
                if (it_record->n_id == it->n_trigger_id) {
                    b_found = true;
                    break;
                }
        if (!b_found) {
            LOG_INFO("TRIGGER", "trigger %u of type %d is gone: entry dropped", it->n_trigger_id, it->e_type);
            it = trigger_event.erase(it);
            continue;
        }
        // An entry retried at the same delay (the node acting as backup) is
        // logged waiting only once.
        bool b_was_waiting = it->n_delay_flag == 1;
        uint32_t n_seqid = it->n_run_seqid;
        uint64_t n_end = it->n_delay_end_time;
        (void)do_event(it, it_record, lock);
        if (b_was_waiting && (it->n_delay_flag == 0 || it->n_run_seqid != n_seqid))
            LOG_INFO("TRIGGER", "n_now_time_ms:%lu iter->n_delay_end_time:%lu", static_cast<unsigned long>(n_now),
                     static_cast<unsigned long>(n_end));
        if (it->n_run_seqid < it->n_event_sum && it->n_delay_flag == 1) {
            if (!b_was_waiting || it->n_run_seqid != n_seqid)
                LOG_INFO("TRIGGER", "wait delay event trigger_id:%d ", it->n_trigger_id);
            ++it;
            continue;
        }
        if (it->n_run_seqid < it->n_event_sum)
            LOG_ERROR("TRIGGER", "do_event error ...");
        it = trigger_event.erase(it);
    }
    return true;
}

void Trigger::trigger_event_queued() { loop_wake_note(g_trigger_event_wake); }

uint64_t Trigger::trigger_event_next_due_ms(uint64_t n_now) {
    std::lock_guard<std::mutex> lock(trigger_store_lock);
    uint64_t n_due = LOOP_WAKE_NEVER;
    for (const trigger_event_stru_t &st_entry : trigger_event) {
        if (st_entry.n_delay_flag != 1)
            return n_now;
        uint64_t n_end = st_entry.n_delay_end_time + 1;  // runs once the clock is past the end
        n_due = std::min(n_due, n_end > n_now ? n_end : n_now + RUNNER_RETRY_MS);
    }
    return n_due;
}

int Trigger::trigger_event_thread() {
    Trigger &trigger = get_instance();
    for (;;) {
        uint64_t n_seen = loop_wake_seq(g_trigger_event_wake);
        trigger.trigger_event_pass();
        uint64_t n_now = order_now_ms();
        loop_wake_wait_until(g_trigger_event_wake, n_seen, trigger.trigger_event_next_due_ms(n_now), n_now);
    }
    return 0;
}
