// Threshold rules over device values: the rule document of the create
// route and of the file, the switch, key and clear routes (members of
// Device) and the start-up load. The rules run in rule_engine.cpp.
#include <mutex>

#include "board_paths.h"
#include "json_answer.h"
#include "order.h"
#include "public.h"
#include "rule_document.h"
#include "rule_records.h"
#include "sdk_log.h"

// Turns a JSON rule document into records of g_conditional_trigger_list and keeps that document in
// a file for the next start. The create route and the start-up load share one reader, which
// appends rule by rule; only the route writes the file afterwards. The switch route changes the
// enable flag in the list alone, and the clear route empties list, key and file. List and key are
// touched only under g_conditional_trigger_list_lock, which is taken for short steps and not
// across the parsing, so other threads can see a partly loaded list.
#define TAG "DEVICE"

namespace {

const char *const THRESHOLD_FILE = BP_CONF_DIR "device/threshold_value_list.json";

// How reading one rule or condition ended.
typedef enum read_end_e {
    READ_OK,
    READ_DROP,  // a member of the wrong type: this one is left out, -1
    READ_STOP,  // a member missing (or a list no array): the reading ends
} read_end_e;

// CC_ERR_IO is the one failure that lets the reading go on; any other code ends it.
read_end_e end_of(int32_t n_code) {
    return n_code == CC_OK ? READ_OK : (n_code == CC_ERR_IO ? READ_DROP : READ_STOP);
}

read_end_e condition_read(const mio_json *p_obj, threshold_data_stru_t *p_cond, int32_t *p_code,
                          int32_t *p_kind_drops) {
    int32_t n_ret = rule_sensor_read(p_obj, "thresholdId", &p_cond->str_id, &p_cond->st_threshold_value,
                                     &p_cond->n_compare_type, p_kind_drops);
    // Written on failure only, so a good condition does not wipe out the code an earlier one left.
    if (n_ret != CC_OK)
        *p_code = n_ret;
    return end_of(n_ret);
}

// Reads one rule object into *p_rule (its event list copied on success).
read_end_e rule_read(const mio_json *p_obj, conditional_trigger_stru_t *p_rule, int32_t *p_code,
                     int32_t *p_kind_drops) {
    const mio_json *p_enable = nullptr, *p_id = nullptr, *p_time = nullptr, *p_name = nullptr;
    const mio_json *p_logic = nullptr, *p_events = nullptr, *p_conds = nullptr;
    // Each read runs only while the ones before it succeeded, so the first failing member decides
    // the code and the later pointers stay null.
    int32_t n_ret = rule_member(p_obj, "isEnable", cJSON_Number, &p_enable);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "triggerId", cJSON_String, &p_id);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "triggeringTime", cJSON_Number, &p_time);
    if (n_ret == CC_OK) n_ret = rule_seconds_to_ms(p_time, &p_rule->n_trigger_poll_time);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "triggerName", cJSON_String, &p_name);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "logicFunc", cJSON_String, &p_logic);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "eventList", RULE_JSON_ANY, &p_events);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "thresholdInfo", cJSON_Array, &p_conds);
    // The members are read in order, so a set p_events with p_conds still null places the error at
    // "thresholdInfo". Left as CC_ERR_IO it would drop just this rule and go on with the next.
    if (n_ret == CC_ERR_IO && p_conds == nullptr && p_events != nullptr)
        n_ret = CC_ERR_PARAM_RANGE;  // "thresholdInfo" is no array: the reading ends
    if (n_ret != CC_OK) {
        *p_code = n_ret;
        return end_of(n_ret);
    }
    // All reads succeeded at this point, so every member pointer is set.
    p_rule->n_enable = static_cast<uint8_t>(p_enable->valueint);
    p_rule->str_trigger_id = p_id->valuestring;
    p_rule->str_trigger_name = p_name->valuestring;
    p_rule->str_logic_list = p_logic->valuestring;
    LOG_INFO(TAG, "isEnable:%d triggerId:%s triggeringTime:%d s triggerName:%s logicFunc:%s", p_enable->valueint,
             p_id->valuestring, p_time->valueint, p_name->valuestring, p_logic->valuestring);
    int32_t n_conds = mio_json_getarraysize(p_conds);
    for (int32_t n_i = 0; n_i < n_conds; ++n_i) {
        threshold_data_stru_t st_cond;
        read_end_e e_end =
            condition_read(mio_json_getarrayitem(p_conds, n_i), &st_cond, p_code, p_kind_drops);
        // The whole rule is given up here, including conditions already read. Its event list is
        // not copied yet, so there is no tree to delete.
        if (e_end == READ_STOP)
            return READ_STOP;
        // A dropped condition does not drop its rule: with three conditions and a wrong type in
        // the second, the rule is kept with two and *p_code stays -1.
        if (e_end == READ_OK)
            p_rule->threshold_list.push_back(std::move(st_cond));
    }
    // The caller deletes the document after the reading, so the rule needs its own tree. Copying
    // last keeps the early returns free of cleanup.
    p_rule->p_event_list_json = mio_json_copy(p_events);
    return READ_OK;
}

// Reads the document's key and rules, appending each rule as it is read:
// 0, -1 when something was dropped, -5 or -18 when the reading stopped.
// Conditions refused for their value type are logged once at the end.
int32_t threshold_document_read(const mio_json *p_doc) {
    const mio_json *p_key = nullptr, *p_data = nullptr;
    int32_t n_ret = rule_member(p_doc, "key", cJSON_String, &p_key);
    // A wrong type here must not come back as CC_ERR_IO, which the create route takes for a
    // partial success and stores.
    if (n_ret != CC_OK)
        return n_ret == CC_ERR_IO ? CC_ERR_PARAM_RANGE : n_ret;
    LOG_INFO(TAG, "key:%s", p_key->valuestring);
    {
        // The key is guarded by the rules' lock because the key and clear routes use it under the
        // same one.
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        Device::get_instance().str_threshold_list_key = p_key->valuestring;
    }
    n_ret = rule_member(p_doc, "data", cJSON_Array, &p_data);
    if (n_ret != CC_OK)
        return n_ret == CC_ERR_IO ? CC_ERR_PARAM_RANGE : n_ret;
    int32_t n_items = mio_json_getarraysize(p_data);
    LOG_INFO(TAG, "n_item_num = %d", n_items);
    // Holds the latest failure. If rule 2 is dropped (-1) and rule 4 lacks a member (-5), the
    // result is -5, and rules 1 and 3 are already in the list.
    int32_t n_code = CC_OK;
    int32_t n_kind_drops = 0;
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        conditional_trigger_stru_t st_rule;
        read_end_e e_end = rule_read(mio_json_getarrayitem(p_data, n_i), &st_rule, &n_code, &n_kind_drops);
        if (e_end == READ_STOP)
            break;
        if (e_end == READ_DROP)
            continue;
        st_rule.n_trigger_flag = 0;
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        // The copy shares the event list pointer with st_rule. Destroying st_rule deletes no tree,
        // so the listed record is left as the owner.
        g_conditional_trigger_list.push_back(st_rule);
    }
    rule_kind_drops_log("threshold rules", n_kind_drops);
    return n_code;
}

}  // namespace

int32_t Device::order_device_threshold_value_set(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data, "data") != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO(TAG, "start");
    mio_json *p_doc = mio_json_parse(w_data.c_str());
    if (p_doc == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return rule_answer(CC_ERR_MALFORMED, r_data);
    }
    int32_t n_ret = threshold_document_read(p_doc);
    // A partial success is stored too. The file gets the whole document, dropped parts included,
    // so the next start reads and drops them again. A reading that stopped leaves the file as it
    // was.
    if (n_ret == CC_OK || n_ret == CC_ERR_IO) {
        int32_t n_write = rule_file_write(p_doc, THRESHOLD_FILE);
        if (n_write < 0)
            n_ret = n_write;  // what was not stored is not answered as done
    }
    mio_json_delete(p_doc);
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return rule_answer(n_ret, r_data);
}

int32_t Device::order_device_threshold_switch(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO(TAG, "start");
    mio_json *p_items = mio_json_parse(w_data.c_str());
    int32_t n_ret = CC_OK;
    int32_t n_items = 0;
    if (p_items == nullptr)
        n_ret = CC_ERR_MALFORMED;
    else if ((p_items->type & 0xFF) != cJSON_Array)
        n_ret = CC_ERR_PARAM_RANGE;
    else if ((n_items = mio_json_getarraysize(p_items)) == 0) {
        LOG_ERROR(TAG, "n_item_num:%d", n_items);
        n_ret = CC_ERR_NOT_FOUND;
    }
    // A null or non-array document leaves n_items at 0, so the loop does not run. A wrong type or
    // an unknown id lets the later items still be switched.
    for (int32_t n_i = 0; n_ret != CC_ERR_MALFORMED && n_i < n_items; ++n_i) {
        const mio_json *p_item = mio_json_getarrayitem(p_items, n_i);
        const mio_json *p_enable = nullptr, *p_id = nullptr;
        int32_t n_read = rule_member(p_item, "isEnable", cJSON_Number, &p_enable);
        if (n_read == CC_OK) n_read = rule_member(p_item, "triggerId", cJSON_String, &p_id);
        if (n_read != CC_OK) {
            n_ret = n_read;
            continue;  // a missing member ends the loop through the condition above
        }
        LOG_INFO(TAG, "triggerId:%s isEnable:%d", p_id->valuestring, p_enable->valueint);
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        bool b_found = false;
        for (conditional_trigger_stru_t &st_rule : g_conditional_trigger_list) {
            // The search ends at the first rule with this id.
            if (st_rule.str_trigger_id == p_id->valuestring) {
                st_rule.n_enable = static_cast<uint8_t>(p_enable->valueint);
                b_found = true;
                break;
            }
        }
        if (!b_found) {
            LOG_ERROR(TAG, "no find triggerId:%s", p_id->valuestring);
            // Later successes do not reset this: an unknown id followed by a known one switches
            // the second and still answers CC_ERR_NOT_FOUND.
            n_ret = CC_ERR_NOT_FOUND;
        }
    }
    mio_json_delete(p_items);
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return rule_answer(n_ret, r_data);
}

int32_t Device::get_threshold_key(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    std::string str_key;
    {
        // The key is copied out so that the answer is built without holding the lock.
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        str_key = Device::get_instance().str_threshold_list_key;
    }
    return rule_key_answer(str_key, r_data);
}

int32_t Device::set_threshold_clear(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_INFO(TAG, "start");
    {
        // Trees and records go under one lock, so no other holder of it meets a rule whose event
        // list is already deleted.
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        for (conditional_trigger_stru_t &st_rule : g_conditional_trigger_list)
            rule_threshold_release(&st_rule);
        g_conditional_trigger_list.clear();
        Device::get_instance().str_threshold_list_key.clear();
    }
    // With the file left in place, the next start would load the cleared rules again.
    rule_file_remove(THRESHOLD_FILE);
    mio_json_release_heap();
    return rule_answer(CC_OK, r_data);
}

int32_t threshold_value_start_init() {
    LOG_INFO(TAG, "start");
    mio_json *p_doc = rule_file_read(THRESHOLD_FILE);
    // Having no stored document is a normal start, so it counts as success.
    if (p_doc == nullptr) {
        LOG_INFO("TRIGGER", "p_data json is null ...");
        return CC_OK;
    }
    int32_t n_ret = threshold_document_read(p_doc);
    mio_json_delete(p_doc);
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return n_ret;
}
