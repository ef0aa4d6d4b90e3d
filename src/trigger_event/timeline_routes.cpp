// Timeline REST routes: the definitions (query, create, edit, delete) and
// their run states. Each handler holds the timeline lock for its request.
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"
#include "trigger.h"

namespace {

constexpr int32_t TIMELINE_ERR_ANSWER = -4004;  // the answer could not be built
constexpr int32_t TIMELINE_ERR_NAME = -2;       // no timeline by that name (query, edit)

// Logs an answer with HTTP events' command lines and secrets masked.
void log_answer(const std::string &str_answer) {
    if (!sdk_log_enabled(sdk_log_rules, SDK_LOG_LEVEL_INFO))
        return;
    cJSON *p_tree = mio_json_parse(str_answer.c_str());
    mask_secrets(p_tree);
    std::string str_text;
    if (p_tree != nullptr)
        json_print(p_tree, &str_text);
    mio_json_delete(p_tree);
    mio_json_release_heap();
    LOG_INFO("TRIGGER", "send_date :\n%s\n", str_text.c_str());
}

// The timeline a request names: "timelineId", else "viTimelineId". 0 with
// the id; n_no_key when it names none; -3 for a vi key no timeline has.
int32_t named_timeline(Trigger &trigger, const cJSON *p_item, int32_t n_no_key, uint32_t *p_id) {
    const cJSON *p_id_key = mio_json_getobjectitem(p_item, "timelineId");
    if (cJSON_IsNumber(p_id_key) && p_id_key->valueint >= 0) {
        *p_id = static_cast<uint32_t>(p_id_key->valueint);
        return 0;
    }
    const cJSON *p_vid = mio_json_getobjectitem(p_item, "viTimelineId");
    if (!cJSON_IsString(p_vid))
        return n_no_key;
    if (trigger.vid_get_timeline_id(p_vid->valuestring, *p_id) != 0) {
        LOG_ERROR("TRIGGER", "get_timeline_id err");
        return CC_ERR_NOT_FOUND;
    }
    return 0;
}

list_timeline_stru_t *timeline_by_id(Trigger &trigger, uint32_t n_id) {
    for (list_timeline_stru_t &st_timeline : trigger.timeline_event) {
        if (st_timeline.n_id == n_id)
            return &st_timeline;
    }
    return nullptr;
}

cJSON *state_element(const list_timeline_stru_t &st_timeline) {
    cJSON *p_state = mio_json_createobject();
    if (!json_add_number(p_state, "nowTime", static_cast<double>(st_timeline.n_run_time)) ||
        !json_add_number(p_state, "state", st_timeline.n_state) ||
        !json_add_number(p_state, "timelineId", st_timeline.n_id)) {
        mio_json_delete(p_state);
        return nullptr;
    }
    return p_state;
}

// Stores the elements of a create request (or the first of an edit, under
// n_id); the caller holds the timeline lock. The answer as the routes give
// it; the addition's result.
int32_t store_definitions(Trigger &trigger, cJSON *p_root, bool b_edit, uint32_t n_id, std::string *r_data) {
    cJSON *p_data = mio_json_createarray();
    if (p_data == nullptr) {
        r_data->append(error_data);
        return 0;
    }
    int32_t n_num = b_edit ? std::min(1, mio_json_getarraysize(p_root)) : mio_json_getarraysize(p_root);
    LOG_INFO("TRIGGER", "create timelist list num : %d", n_num);
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        cJSON *p_element = mio_json_getarrayitem(p_root, n_i);
        int32_t n_ret = cJSON_IsObject(p_element) ? trigger.timeline_add_definition(p_element, b_edit, n_id)
                                                  : CC_ERR_NOT_FOUND;
        if (n_ret == CC_ERR_OFFLINE) {
            mio_json_delete(p_data);
            json_data_answer(mio_json_createarray(), CC_ERR_OFFLINE, "ok", r_data);
            return n_ret;
        }
        if (n_ret != 0) {
            mio_json_delete(p_data);
            return n_ret;
        }
        json_add_to_array(p_data, mio_json_copy(p_element));
    }
    std::string str_answer;
    json_data_answer(p_data, 0, "ok", &str_answer);
    log_answer(str_answer);
    r_data->append(str_answer);
    return 0;
}

int32_t create_request(const std::string &w_data, std::string *r_data, bool b_edit, uint32_t n_id) {
    Trigger &trigger = Trigger::get_instance();
    cJSON *p_root = mio_json_parse(w_data.c_str());
    int32_t n_ret = 0;
    std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
    if (p_root == nullptr) {
        r_data->append(error_data);
    } else if (!b_edit && !cJSON_IsArray(p_root)) {
        LOG_ERROR("TRIGGER", "p_root->type != cJSON_Array");
        n_ret = CC_ERR_NOT_FOUND;
    } else if (mio_json_getarraysize(p_root) < 1) {
        r_data->append(error_data);
    } else {
        n_ret = store_definitions(trigger, p_root, b_edit, n_id, r_data);
    }
    mio_json_delete(p_root);
    trigger.sync_timeline_info_to_json();
    return n_ret;
}

// The timeline query and the state query: every timeline (no query), or
// the one the query names; n_unknown for a query that names none (-3 for
// an unknown vi key). element builds a timeline's entry.
template <typename Element>
int32_t timeline_query(const std::string &w_data, std::string *r_data, int32_t n_unknown, Element element) {
    Trigger &trigger = Trigger::get_instance();
    cJSON *p_query = mio_json_parse(w_data.c_str());
    cJSON *p_data = mio_json_createarray();
    if (p_data == nullptr) {
        mio_json_delete(p_query);
        return json_code_answer(TIMELINE_ERR_ANSWER, "ok", r_data);
    }
    int32_t n_code = 0;
    {
        std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
        LOG_INFO("TRIGGER", "n_linetime_num:%d", static_cast<int32_t>(trigger.timeline_event.size()));
        uint32_t n_id = 0;
        if (p_query == nullptr) {
            for (const list_timeline_stru_t &st_timeline : trigger.timeline_event) {
                if (!json_add_to_array(p_data, element(st_timeline))) {
                    LOG_ERROR("TRIGGER", "p_temp_data is null ...");
                    break;
                }
            }
        } else if ((n_code = named_timeline(trigger, p_query, n_unknown, &n_id)) != 0) {
            if (!json_has(p_query, "viTimelineId"))
                LOG_ERROR("TRIGGER", "no find timeline info arg...");
        } else {
            LOG_INFO("TRIGGER", "temp_data.n_id : %d", static_cast<int32_t>(n_id));
            const list_timeline_stru_t *p_timeline = timeline_by_id(trigger, n_id);
            if (p_timeline == nullptr) {
                LOG_ERROR("TRIGGER", "no find id : %d", static_cast<int32_t>(n_id));
                n_code = n_unknown;
            } else if (!json_add_to_array(p_data, element(*p_timeline))) {
                LOG_ERROR("TRIGGER", "p_temp_data is null ...");
                n_code = TIMELINE_ERR_ANSWER;
            }
        }
    }
    mio_json_delete(p_query);
    json_data_answer(p_data, n_code, "ok", r_data);
    return n_code;
}

}  // namespace

int32_t Trigger::create_timeline(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    return create_request(w_data, r_data, false, 0);
}

int32_t Trigger::create_timeline_save_id(const std::string &w_data, std::string *r_data, uint32_t n_id) {
    return create_request(w_data, r_data, true, n_id);
}

int32_t Trigger::edit_timeline(const std::string &w_data, std::string *r_data) {
    Trigger &trigger = get_instance();
    cJSON *p_root = mio_json_parse(w_data.c_str());
    std::unique_lock<std::mutex> lock(trigger.timeline_event_operation_lock);
    int32_t n_ret = 0;
    uint32_t n_id = 0;
    if (p_root != nullptr && !cJSON_IsArray(p_root)) {
        LOG_ERROR("TRIGGER", "p_root->type != cJSON_Array");
        mio_json_delete(p_root);
        return json_code_answer(CC_ERR_NOT_FOUND, "ok", r_data);
    }
    LOG_INFO("TRIGGER", "n_linetime_num:%d", static_cast<int32_t>(trigger.timeline_event.size()));
    cJSON *p_first = mio_json_getarrayitem(p_root, 0);
    const list_timeline_stru_t *p_timeline = nullptr;
    if (p_first == nullptr) {
        n_ret = TIMELINE_ERR_NAME;
    } else if (named_timeline(trigger, p_first, TIMELINE_ERR_NAME, &n_id) != 0) {
        n_ret = TIMELINE_ERR_NAME;
    } else if ((p_timeline = timeline_by_id(trigger, n_id)) == nullptr) {
        LOG_ERROR("TRIGGER", "no find id : %d", static_cast<int32_t>(n_id));
        n_ret = TIMELINE_ERR_NAME;
    } else if (p_timeline->n_state != TIMELINE_STOPPED) {
        LOG_ERROR("TRIGGER", "timeline_id:%d no stop...", static_cast<int32_t>(n_id));
        n_ret = CC_ERR_OFFLINE;
    } else if (p_timeline->n_vid == -1 && cJSON_IsString(mio_json_getobjectitem(p_first, "viTimelineId")) &&
               trigger.timeline_vid.size() >= VI_TIMELINE_MAX_NUM &&
               std::none_of(trigger.timeline_event.begin(), trigger.timeline_event.end(),
                            [](const list_timeline_stru_t &st) { return st.n_vid != -1 && st.n_state == TIMELINE_STOPPED; })) {
        // Turning it into a vi timeline would need a stopped vi timeline to
        // drop; refused before the old definition goes.
        LOG_ERROR("TRIGGER", "all vi timeline_id is run delete err...");
        n_ret = CC_ERR_OFFLINE;
    }
    if (n_ret != 0) {
        mio_json_delete(p_root);
        json_data_answer(mio_json_createarray(), n_ret, "ok", r_data);
        return n_ret;
    }
    // The new definition is checked whole before the old one goes: what the
    // addition would refuse is refused here, and nothing changes.
    const cJSON *p_vid_key = mio_json_getobjectitem(p_first, "viTimelineId");
    if (p_vid_key != nullptr && !cJSON_IsString(p_vid_key)) {
        LOG_ERROR("TRIGGER", "viTimelineId is no text");
        mio_json_delete(p_root);
        return json_code_answer(CC_ERR_NOT_FOUND, "ok", r_data);
    }
    LOG_INFO("TRIGGER", "temp_data.n_id : %d", static_cast<int32_t>(n_id));
    // One out, one in: the old record leaves the store without a write, so
    // that neither the store limit nor the vi cap counts it, and the file is
    // written once with the new definition in it.
    cJSON *p_old = mio_json_copy(p_timeline->json);
    trigger.delete_timeline_id(n_id, false);
    std::string str_answer;
    n_ret = store_definitions(trigger, p_root, true, n_id, &str_answer);
    if (n_ret != 0) {
        // Not foreseen by the checks (no memory): the old definition goes back.
        LOG_ERROR("TRIGGER", "timeline_id:%d edit failed, old definition kept", static_cast<int32_t>(n_id));
        if (p_old != nullptr)
            trigger.timeline_add_definition(p_old, true, n_id);
        json_code_answer(CC_ERR_NOT_FOUND, "ok", r_data);
    } else {
        r_data->append(str_answer);
    }
    mio_json_delete(p_old);
    mio_json_delete(p_root);
    trigger.sync_timeline_info_to_json();
    return n_ret != 0 ? CC_ERR_NOT_FOUND : 0;
}

int32_t Trigger::timeline_delete(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    Trigger &trigger = get_instance();
    cJSON *p_root = mio_json_parse(w_data.c_str());
    if (p_root == nullptr)
        return json_code_answer(TIMELINE_ERR_ANSWER, "ok", r_data);
    if (!cJSON_IsArray(p_root) || mio_json_getarraysize(p_root) < 1) {
        if (!cJSON_IsArray(p_root))
            LOG_ERROR("TRIGGER", "p_root->type != cJSON_Array");
        mio_json_delete(p_root);
        return json_code_answer(CC_ERR_NOT_FOUND, "ok", r_data);
    }
    int32_t n_code = 0;
    {
        std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
        int32_t n_num = mio_json_getarraysize(p_root);
        for (int32_t n_i = 0; n_i < n_num; ++n_i) {
            uint32_t n_id = 0;
            n_code = named_timeline(trigger, mio_json_getarrayitem(p_root, n_i), CC_ERR_NOT_FOUND, &n_id);
            if (n_code == 0)
                n_code = trigger.delete_timeline_id(n_id);
            else
                LOG_ERROR("TRIGGER", "no find timeline info arg...");
        }
    }
    mio_json_delete(p_root);
    json_data_answer(mio_json_createobject(), n_code, "ok", r_data);
    return n_code;
}

int32_t Trigger::get_timeline_info(const std::string &w_data, std::string *r_data) {
    return timeline_query(w_data, r_data, TIMELINE_ERR_NAME,
                          [](const list_timeline_stru_t &st_timeline) { return mio_json_copy(st_timeline.json); });
}

int32_t Trigger::get_timeline_state(const std::string &w_data, std::string *r_data) {
    return timeline_query(w_data, r_data, CC_ERR_NOT_FOUND, state_element);
}
