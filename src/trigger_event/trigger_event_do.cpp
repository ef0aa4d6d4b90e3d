// Event execution of a fired trigger: its "eventIds" steps run one after
// the other (port actions, network sends, matrix plans, timeline controls),
// a delay step parks the queue entry until its end time.
//
// Contract with the fired-trigger runner: it passes a fresh entry with its
// run state all 0, holding trigger_store_lock through the lock it hands
// over. On return n_run_seqid equal to n_event_sum means the list has run
// to its end; n_delay_flag 1 means a delay stopped it, and the runner calls
// again with the same entry once the monotonic clock has passed
// n_delay_end_time. The lock is released while each action runs (the
// trigger inputs take it under interface_operation_lock); the entry must
// stay in the queue meanwhile, which only the runner changes.
#include "device.h"
#include "interface.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"
#include "trigger.h"

namespace {

constexpr int32_t EVENT_MODE_EVENT = 0;
constexpr int32_t EVENT_MODE_PLAN = 1;
constexpr int32_t EVENT_MODE_TIMELINE = 2;

// Runs a matrix plan when Interface holds one with the id.
void run_plan(Trigger &trigger, uint32_t n_plan) {
    bool b_known = false;
    {
        Interface &interface = Interface::get_instance();
        std::lock_guard<std::mutex> guard(interface.matrixplan_info_lock);
        for (const matrixplan_info_t &st_plan : interface.matrixplan_info)
            b_known = b_known || st_plan.n_matrixplan_id == n_plan;
    }
    if (b_known)
        trigger.st_hooks.p_plan_action(n_plan);
    else
        LOG_ERROR("TRIGGER", "no matrix plan %u", n_plan);
}

}  // namespace

int32_t Trigger::do_event(std::list<trigger_event_stru_t>::iterator it_entry,
                          std::vector<list_stru_t>::iterator it_record, std::unique_lock<std::mutex> &store_lock) {
    if (Device::get_instance().acting_backup()) {
        LOG_INFO("TRANSFER", "#### device is backup mdoe");
        return 0;
    }
    it_entry->n_run_flag = 1;
    if (it_record->json == nullptr) {
        LOG_ERROR("TRIGGER", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    const cJSON *p_ids = mio_json_getobjectitem(
        mio_json_getobjectitem(mio_json_getobjectitem(it_record->json, "triggerPara"), "eventInfo"), "eventIds");
    if (p_ids == nullptr) {
        LOG_ERROR("TRIGGER", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_num = mio_json_getarraysize(p_ids);
    if (n_num < 1) {
        LOG_ERROR("TRIGGER", " event argv err");
        return 0;
    }
    it_entry->n_event_sum = static_cast<uint32_t>(n_num);
    if (it_entry->n_delay_flag == 1) {
        it_entry->n_delay_flag = 0;
        ++it_entry->n_run_seqid;
        it_entry->n_delay_end_time = 0;
    }
    // The steps as they are now; the record may change while an action runs.
    cJSON *p_steps = mio_json_copy(p_ids);
    std::string str_steps;
    json_print(p_steps, &str_steps);
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        if (static_cast<uint32_t>(n_i) < it_entry->n_run_seqid)
            continue;
        LOG_DEBUG("TRIGGER", "do event %s", str_steps.c_str());
        const cJSON *p_step = mio_json_getarrayitem(p_steps, n_i);
        const cJSON *p_id = mio_json_getobjectitem(p_step, "eventId");
        const cJSON *p_mode = mio_json_getobjectitem(p_step, "eventMode");
        if (cJSON_IsNumber(p_id) && p_id->valueint >= 0 && cJSON_IsNumber(p_mode)) {
            uint32_t n_id = static_cast<uint32_t>(p_id->valueint);
            if (p_mode->valueint == EVENT_MODE_EVENT) {
                const list_stru_t *p_event = find_event(n_id);
                const cJSON *p_para = p_event == nullptr ? nullptr : mio_json_getobjectitem(p_event->json, "eventPara");
                int32_t n_type = cJSON_IsNumber(mio_json_getobjectitem(p_para, "type")) ? json_int(p_para, "type") : -1;
                if (n_type == EVENT_DELAY) {
                    uint64_t n_len = 0;
                    get_delay_event_len_ms(n_id, n_len);
                    it_entry->n_delay_flag = 1;
                    it_entry->n_delay_end_time = trigger_monotonic_ms() + n_len;
                    LOG_INFO("TRIGGER", "n_delay_end_time:%lu", static_cast<unsigned long>(it_entry->n_delay_end_time));
                } else if (n_type == EVENT_NET && json_int(p_para, "portMode") == 3) {
                    // HTTP requests are timeline and button actions only: the
                    // curl line is never put on the wire as raw data.
                    LOG_ERROR("TRIGGER", "event %u: http events do not run from triggers", n_id);
                } else if (n_type == EVENT_NET || trigger_event_is_port_action(n_type)) {
                    cJSON *p_copy = mio_json_copy(p_para);
                    store_lock.unlock();
                    if (n_type == EVENT_NET) {
                        LOG_DEBUG("TRIGGER", "DO EVENT NET");
                        trigger_event_net_send(p_copy);
                    } else {
                        st_hooks.p_port_action(p_copy);
                    }
                    store_lock.lock();
                    mio_json_delete(p_copy);
                }
            } else if (p_mode->valueint == EVENT_MODE_PLAN) {
                store_lock.unlock();
                run_plan(*this, n_id);
                store_lock.lock();
            } else if (p_mode->valueint == EVENT_MODE_TIMELINE && !cJSON_IsNumber(mio_json_getobjectitem(p_step, "eventctl"))) {
                LOG_ERROR("TRIGGER", "timeline step without eventctl: error code %d", CC_ERR_MALFORMED);
            } else if (p_mode->valueint == EVENT_MODE_TIMELINE) {
                uint32_t n_ctl = static_cast<uint32_t>(json_int(p_step, "eventctl"));
                store_lock.unlock();
                update_timeline_state(n_id, n_ctl);
                store_lock.lock();
            }
        }
        if (it_entry->n_delay_flag == 1)
            break;
        ++it_entry->n_run_seqid;
    }
    mio_json_delete(p_steps);
    mio_json_release_heap();
    return 0;
}
