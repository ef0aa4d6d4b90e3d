// Trigger lists: the document of the create route and of the file, the
// switch, key, read and clear routes (members of Device) and the start-up
// load, which build the lists and the map of their port and time
// conditions that the trigger-list evaluation watches.
//
// A create reads the whole document into a set of its own first; only a
// set read without a fault replaces the stored one (memory and file), so a
// malformed request changes nothing. Network listeners are closed with no
// list lock held, once the lists that still use them are in place.
#include <algorithm>
#include <mutex>
#include <vector>

#include "board_paths.h"
#include "json_answer.h"
#include "order.h"
#include "public.h"
#include "rule_document.h"
#include "rule_peripheral.h"
#include "rule_records.h"
#include "rule_trigger_eval.h"
#include "sdk_log.h"
#include "trigger.h"

#define TAG "DEVICE"

namespace {

const char *const TRIGGER_LIST_FILE = BP_CONF_DIR "trigger/vi_trigger_list.json";

// Lists and their map entries, built before they go in place.
typedef struct trigger_set_stru_t {
    std::list<trigger_list_stru_t> lst_lists;
    std::list<trigger_peripheral_data_stru_t> lst_map;
} trigger_set_t;

// How a failure ends the reading: a create refuses the document; the
// start-up load skips what it can and stops where it cannot.
typedef enum read_policy_e { READ_ALL_OR_NOTHING, READ_LOAD } read_policy_e;
typedef enum read_end_e { READ_OK, READ_SKIP, READ_STOP } read_end_e;

// A load skips an item with a wrongly typed member (or a refused port
// condition) and stops at a missing one; -18 always stops.
read_end_e end_of(int32_t n_code, read_policy_e e_policy, bool b_port) {
    if (n_code == CC_OK)
        return READ_OK;
    if (e_policy == READ_ALL_OR_NOTHING || n_code == CC_ERR_PARAM_RANGE)
        return READ_STOP;
    if (b_port || n_code == CC_ERR_IO)
        return READ_SKIP;
    return READ_STOP;
}

// Closes the network listeners of the lists' NET conditions (each only
// when no other user remains) and releases the lists and map entries.
void trigger_set_release(trigger_set_t *p_set) {
    for (trigger_list_stru_t &st_list : p_set->lst_lists) {
        for (trigger_data_stru_t &st_cond : st_list.threshold_list)
            if (st_cond.n_trigger_type == TRIGGER_PORT_NET && st_cond.st_peripheral_info.p_trigger_json != nullptr)
                Trigger::get_instance().stop_sdk_net(st_cond.st_peripheral_info.p_trigger_json);
        rule_trigger_list_release(&st_list);
    }
    for (trigger_peripheral_data_stru_t &st_entry : p_set->lst_map)
        rule_peripheral_release(&st_entry);
    p_set->lst_lists.clear();
    p_set->lst_map.clear();
    mio_json_release_heap();
}

// Puts the set in place of the stored one, which it receives; one lock at
// a time. The port data waiting for evaluation belongs to the old set.
void trigger_set_swap(trigger_set_t *p_set) {
    {
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_map_lock);
        g_trigger_peripheral_map_list.swap(p_set->lst_map);
    }
    {
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
        for (trigger_peripheral_data_stru_t &st_entry : g_trigger_peripheral_list)
            rule_peripheral_release(&st_entry);
        g_trigger_peripheral_list.clear();
    }
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        g_trigger_list.swap(p_set->lst_lists);
    }
    time_conditions_changed();
}

read_end_e condition_read(const mio_json *p_obj, trigger_list_stru_t *p_list, read_policy_e e_policy,
                          trigger_set_t *p_set, int32_t *p_code, int32_t *p_kind_drops) {
    const mio_json *p_para = nullptr, *p_type = nullptr, *p_info = nullptr, *p_logic = nullptr;
    int32_t n_ret = rule_member(p_obj, "triggerPara", RULE_JSON_ANY, &p_para);
    if (n_ret == CC_OK) n_ret = rule_member(p_para, "triggerPortType", cJSON_Number, &p_type);
    if (n_ret == CC_OK) n_ret = rule_member(p_para, "paraInfo", cJSON_Object, &p_info);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "logicId", cJSON_String, &p_logic);
    if (n_ret != CC_OK) {
        *p_code = n_ret;
        return end_of(n_ret, e_policy, false);
    }
    trigger_data_stru_t st_cond;
    st_cond.n_trigger_type = static_cast<uint8_t>(p_type->valueint);
    st_cond.str_id = p_logic->valuestring;
    LOG_INFO(TAG, "triggerPortType:%d logicId:%s", p_type->valueint, p_logic->valuestring);
    if (st_cond.n_trigger_type == TRIGGER_PORT_SENSOR) {
        p_list->n_sensor_flag = 1;
        n_ret = rule_sensor_read(p_info, nullptr, nullptr, &st_cond.st_threshold_value,
                                 &st_cond.n_compare_type, p_kind_drops);
        if (n_ret != CC_OK) {
            *p_code = n_ret;
            return end_of(n_ret, e_policy, false);
        }
        st_cond.st_peripheral_info.p_trigger_json = mio_json_copy(p_info);
        p_list->threshold_list.push_back(std::move(st_cond));
        return READ_OK;
    }
    p_list->n_peripheral_flag = 1;
    st_cond.st_peripheral_info.str_trigger_id = p_list->str_trigger_id;
    n_ret = peripheral_parameter_process(&st_cond, const_cast<mio_json *>(p_obj));
    if (n_ret < 0) {
        LOG_ERROR(TAG, "n_ret < 0");
        *p_code = n_ret;
        return end_of(n_ret, e_policy, true);
    }
    trigger_peripheral_data_stru_t st_entry = st_cond.st_peripheral_info;
    st_entry.p_trigger_json = mio_json_copy(p_obj);
    p_set->lst_map.push_back(st_entry);
    p_list->threshold_list.push_back(std::move(st_cond));
    return READ_OK;
}

// Reads one list object and its conditions into the set.
read_end_e list_read(const mio_json *p_obj, read_policy_e e_policy, trigger_set_t *p_set, int32_t *p_code,
                     int32_t *p_kind_drops) {
    const mio_json *p_enable = nullptr, *p_id = nullptr, *p_time = nullptr, *p_name = nullptr;
    const mio_json *p_logic = nullptr, *p_events = nullptr, *p_conds = nullptr;
    trigger_list_stru_t st_list;
    int32_t n_ret = p_obj != nullptr ? CC_OK : CC_ERR_MALFORMED;
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "isEnable", cJSON_Number, &p_enable);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "triggerId", cJSON_String, &p_id);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "triggeringTime", cJSON_Number, &p_time);
    if (n_ret == CC_OK) n_ret = rule_seconds_to_ms(p_time, &st_list.n_trigger_poll_time);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "triggerName", cJSON_String, &p_name);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "logicFunc", cJSON_String, &p_logic);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "eventList", RULE_JSON_ANY, &p_events);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "triggerList", cJSON_Array, &p_conds);
    if (n_ret == CC_ERR_IO && p_events != nullptr && p_conds == nullptr)
        n_ret = CC_ERR_PARAM_RANGE;  // "triggerList" is no array
    if (n_ret != CC_OK) {
        *p_code = n_ret;
        return end_of(n_ret, e_policy, false);
    }
    st_list.n_enable = static_cast<uint8_t>(p_enable->valueint);
    st_list.str_trigger_id = p_id->valuestring;
    st_list.str_trigger_name = p_name->valuestring;
    st_list.str_logic_list = p_logic->valuestring;
    LOG_INFO(TAG, "isEnable:%d triggerId:%s triggeringTime:%d s triggerName:%s logicFunc:%s", p_enable->valueint,
             p_id->valuestring, p_time->valueint, p_name->valuestring, p_logic->valuestring);

    // The list's map entries go after those of the lists read before; a
    // list that is not taken takes its entries along.
    trigger_set_t st_own;
    read_end_e e_end = READ_OK;
    int32_t n_conds = mio_json_getarraysize(p_conds);
    for (int32_t n_i = 0; n_i < n_conds && e_end != READ_STOP; ++n_i) {
        e_end = condition_read(mio_json_getarrayitem(p_conds, n_i), &st_list, e_policy, &st_own, p_code,
                               p_kind_drops);
        if (e_end == READ_SKIP && e_policy == READ_LOAD)
            e_end = READ_OK;  // the load goes on with the list's next condition
    }
    st_own.lst_lists.push_back(st_list);
    if (e_end == READ_STOP) {
        trigger_set_release(&st_own);
        return READ_STOP;
    }
    st_own.lst_lists.back().n_trigger_flag = 0;
    st_own.lst_lists.back().p_trigger_list_json = mio_json_copy(p_obj);
    st_own.lst_lists.back().p_event_list_json = mio_json_copy(p_events);
    p_set->lst_lists.splice(p_set->lst_lists.end(), st_own.lst_lists);
    p_set->lst_map.splice(p_set->lst_map.end(), st_own.lst_map);
    return READ_OK;
}

// The document's key (*p_has_key once read) and lists into the set: 0 or
// the code of the last failure (a load keeps what it read before a stop).
int32_t document_read(const mio_json *p_doc, read_policy_e e_policy, trigger_set_t *p_set, std::string *p_key,
                      bool *p_has_key) {
    const mio_json *p_key_item = nullptr, *p_data = nullptr;
    int32_t n_ret = rule_member(p_doc, "key", cJSON_String, &p_key_item);
    *p_has_key = n_ret == CC_OK;
    if (n_ret == CC_OK) {
        *p_key = p_key_item->valuestring;
        LOG_INFO(TAG, "key:%s", p_key->c_str());
        n_ret = rule_member(p_doc, "data", cJSON_Array, &p_data);
    }
    if (n_ret != CC_OK)
        return n_ret == CC_ERR_IO ? CC_ERR_PARAM_RANGE : n_ret;
    int32_t n_code = CC_OK;
    int32_t n_kind_drops = 0;
    int32_t n_items = mio_json_getarraysize(p_data);
    for (int32_t n_i = 0; n_i < n_items; ++n_i)
        if (list_read(mio_json_getarrayitem(p_data, n_i), e_policy, p_set, &n_code, &n_kind_drops) ==
            READ_STOP)
            break;
    rule_kind_drops_log("trigger lists", n_kind_drops);
    return n_code;
}

std::string stored_key_swap(const std::string &str_key) {
    std::lock_guard<std::mutex> guard(g_trigger_list_lock);
    std::string str_old = Device::get_instance().str_trigger_list_key;
    Device::get_instance().str_trigger_list_key = str_key;
    return str_old;
}

// The file's elements with that "triggerId" get the new "isEnable": 0, or
// the code of the first element that does not read (nothing written then).
int32_t file_switch(mio_json *p_file, const std::string &str_id, uint8_t n_enable) {
    const mio_json *p_data = nullptr;
    int32_t n_ret = rule_member(p_file, "data", cJSON_Array, &p_data);
    if (n_ret != CC_OK)
        return n_ret == CC_ERR_IO ? CC_ERR_PARAM_RANGE : n_ret;
    int32_t n_items = mio_json_getarraysize(p_data);
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        mio_json *p_item = mio_json_getarrayitem(p_data, n_i);
        const mio_json *p_enable = nullptr, *p_id = nullptr;
        n_ret = rule_member(p_item, "isEnable", cJSON_Number, &p_enable);
        if (n_ret == CC_OK) n_ret = rule_member(p_item, "triggerId", cJSON_String, &p_id);
        if (n_ret != CC_OK)
            return n_ret;
        if (str_id != p_id->valuestring)
            continue;
        mio_json *p_number = mio_json_createnumber(n_enable);
        if (p_number == nullptr || mio_json_replaceiteminobjectcasesensitive(p_item, p_enable->string, p_number) != 0) {
            mio_json_delete(p_number);
            return CC_ERR_MALFORMED;
        }
    }
    return CC_OK;
}

}  // namespace

int32_t Device::trigger_list_create(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data, "data") != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO(TAG, "start");
    mio_json *p_doc = mio_json_parse(w_data.c_str());
    if (p_doc == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return rule_answer(CC_ERR_MALFORMED, r_data);
    }
    trigger_set_t st_set;
    std::string str_key;
    bool b_has_key = false;
    int32_t n_ret = document_read(p_doc, READ_ALL_OR_NOTHING, &st_set, &str_key, &b_has_key);
    if (n_ret != CC_OK) {
        trigger_set_release(&st_set);  // the stored set and file stay as they were
    } else {
        // Replaced in one atomic write: a kill leaves the old set or the new.
        // The set in force changes only once it is stored.
        n_ret = rule_file_write(p_doc, TRIGGER_LIST_FILE);
        if (n_ret == CC_OK) {
            trigger_set_swap(&st_set);
            stored_key_swap(str_key);
        }
        trigger_set_release(&st_set);  // the replaced set, or the one not stored
    }
    mio_json_delete(p_doc);
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return rule_answer(n_ret, r_data);
}

int32_t Device::trigger_list_switch(const std::string &w_data, std::string *r_data) {
    LOG_INFO(TAG, "start");
    mio_json *p_body = mio_json_parse(w_data.c_str());
    const mio_json *p_enable = nullptr, *p_id = nullptr;
    int32_t n_ret = p_body == nullptr ? CC_ERR_MALFORMED
                                      : ((p_body->type & 0xFF) != cJSON_Object ? CC_ERR_PARAM_RANGE : CC_OK);
    if (n_ret == CC_OK) n_ret = rule_member(p_body, "isEnable", cJSON_Number, &p_enable);
    if (n_ret == CC_OK) n_ret = rule_member(p_body, "triggerId", cJSON_String, &p_id);
    bool b_changed = false;
    std::string str_id;
    uint8_t n_enable = 0;
    if (n_ret == CC_OK) {
        str_id = p_id->valuestring;
        n_enable = static_cast<uint8_t>(p_enable->valueint);
        LOG_INFO(TAG, "triggerId:%s isEnable:%d", str_id.c_str(), p_enable->valueint);
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        auto it = std::find_if(g_trigger_list.begin(), g_trigger_list.end(),
                               [&](const trigger_list_stru_t &st) { return st.str_trigger_id == str_id; });
        if (it == g_trigger_list.end()) {
            LOG_ERROR(TAG, "no find triggerId:%s", str_id.c_str());
            n_ret = CC_ERR_NOT_FOUND;
        } else if (it->n_enable != n_enable) {
            it->n_enable = n_enable;
            b_changed = true;
            LOG_INFO(TAG, "isEnable changed");
        }
    }
    mio_json_delete(p_body);
    if (b_changed) {
        mio_json *p_file = rule_file_read(TRIGGER_LIST_FILE);
        if (p_file == nullptr) {
            LOG_ERROR("TRIGGER", "p_file_data json is null ...");
        } else {
            n_ret = file_switch(p_file, str_id, n_enable);
            if (n_ret == CC_OK)
                n_ret = rule_file_write(p_file, TRIGGER_LIST_FILE);
            mio_json_delete(p_file);
        }
    }
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return rule_answer(n_ret, r_data);
}

int32_t Device::get_trigger_list_key(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_INFO(TAG, "start");
    std::string str_key;
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        str_key = Device::get_instance().str_trigger_list_key;
    }
    return rule_key_answer(str_key, r_data);
}

int32_t Device::get_trigger_list_info(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_INFO(TAG, "start");
    mio_json *p_data = mio_json_createarray();
    mio_json *p_file = rule_file_read(TRIGGER_LIST_FILE);
    if (p_file == nullptr)
        LOG_ERROR("TRIGGER", "p_data json is null ...");
    else if (p_data == nullptr || !json_add_to_array(p_data, p_file))
        mio_json_delete(p_file);
    return rule_answer(CC_OK, r_data, p_data);
}

int32_t Device::set_trigger_list_clear(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    trigger_set_t st_old;
    trigger_set_swap(&st_old);
    stored_key_swap("");
    rule_file_remove(TRIGGER_LIST_FILE);
    trigger_set_release(&st_old);
    return rule_answer(CC_OK, r_data);
}

int32_t trigger_list_start_init() {
    LOG_INFO(TAG, "start");
    mio_json *p_doc = rule_file_read(TRIGGER_LIST_FILE);
    if (p_doc == nullptr) {
        LOG_INFO("TRIGGER", "p_data json is null ...");
        return CC_OK;
    }
    trigger_set_t st_set;
    std::string str_key;
    bool b_has_key = false;
    int32_t n_ret = document_read(p_doc, READ_LOAD, &st_set, &str_key, &b_has_key);
    mio_json_delete(p_doc);
    if (b_has_key)
        stored_key_swap(str_key);
    {
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_map_lock);
        g_trigger_peripheral_map_list.splice(g_trigger_peripheral_map_list.end(), st_set.lst_map);
    }
    time_conditions_changed();
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        g_trigger_list.splice(g_trigger_list.end(), st_set.lst_lists);
    }
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return n_ret;
}
