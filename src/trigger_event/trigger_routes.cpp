// Trigger and event API: listing, creating, editing and deleting triggers
// and events, with the count limits and the NET listeners kept in step.
// Each writing request saves its whole store once, on every path. The
// listener requests a request causes are sent after the store lock is
// released, in the order they arose.
#include <algorithm>

#include "httpevent.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"
#include "trigger.h"

namespace {

// One listener request a change causes: open, or close when unused.
struct listener_op_stru_t {
    // Held by value, because the record it was read from may be freed before the request is sent.
    net_listener_t st_listener;
    // The default makes an entry a close; only note_open sets it to true.
    bool b_open = false;
};

typedef std::vector<listener_op_stru_t> listener_ops_t;

// The request as an array of at least one element, else null (freed).
cJSON *array_request(const std::string &w_data) {
    // Text that does not parse, a single object and an empty array all end as null, which
    // store_request answers with error_data. A returned array belongs to the caller.
    cJSON *p_root = mio_json_parse(w_data.c_str());
    if (p_root != nullptr && cJSON_IsArray(p_root) && mio_json_getarraysize(p_root) >= 1)
        return p_root;
    mio_json_delete(p_root);
    return nullptr;
}

// Gives -1 when the member is missing or not a number. The listings take a negative id as a wish
// for all records, while the editing and deleting requests take it as an unknown id.
int32_t record_id(const cJSON *p_item, const char *p_key) {
    const cJSON *p_id = mio_json_getobjectitem(p_item, p_key);
    return cJSON_IsNumber(p_id) ? p_id->valueint : -1;
}

// The number is not range-checked here; create_trigger and set_trigger stop the request when
// typed_list returns null for it.
int32_t trigger_type_of(const cJSON *p_item) {
    const cJSON *p_type = mio_json_getobjectitem(mio_json_getobjectitem(p_item, "triggerPara"), "triggerPortType");
    return cJSON_IsNumber(p_type) ? p_type->valueint : -1;
}

// Sets the id member, in its place when present.
void set_record_id(cJSON *p_item, const char *p_key, uint32_t n_id) {
    cJSON *p_value = mio_json_createnumber(n_id);
    // An id sent by the client is overwritten. A successful replace or add hands p_value to
    // p_item; after a failed add it still belongs to this function and is freed.
    if (mio_json_getobjectitem(p_item, p_key) != nullptr)
        cJSON_ReplaceItemInObject(p_item, p_key, p_value);
    else if (mio_json_additemtoobject(p_item, p_key, p_value) != 0)
        mio_json_delete(p_value);
}

// A NET record added: its listener opens.
void note_open(const list_stru_t &st_record, int32_t n_type, listener_ops_t *p_ops) {
    listener_op_stru_t st_op;
    // A NET record without a complete listener is still stored by the callers; it just causes no
    // open request.
    if (n_type == TRIGGER_NET && trigger_net_listener_of(st_record.json, &st_op.st_listener) == 0) {
        st_op.b_open = true;
        p_ops->push_back(st_op);
    }
}

// A NET record about to leave the store: its listener closes when no other
// NET trigger uses it (trigger-list users are asked when the op runs).
void note_close(Trigger &trigger, const list_stru_t &st_record, std::vector<list_stru_t> *p_list,
                listener_ops_t *p_ops) {
    // Must run before erase_record: it reads the record's json and uses that pointer to leave the
    // record out of the user count. The list it sits in, not its type member, tells whether it is
    // a NET trigger.
    listener_op_stru_t st_op;
    if (p_list != &trigger.net_trigger_list || trigger_net_listener_of(st_record.json, &st_op.st_listener) != 0)
        return;
    if (trigger.net_trigger_users_locked(st_op.st_listener, st_record.json) == 0)
        p_ops->push_back(st_op);
    else
        LOG_DEBUG("DEVICE", "stop_net repeated");
}

// Call it only after store_request has returned and released the lock. The results of the requests
// are dropped, so a listener that fails to open or close does not change the answer already
// written.
void run_listener_ops(Trigger &trigger, const listener_ops_t &arr_ops) {
    // The order matters when an edit keeps its listener. With no other NET trigger on it,
    // set_trigger notes a close and then an open, which leaves it open; the reverse order would
    // leave it closed.
    for (const listener_op_stru_t &st_op : arr_ops) {
        if (st_op.b_open)
            trigger.net_listener_send(st_op.st_listener, true);
        else
            trigger.net_listener_close_unused(st_op.st_listener, nullptr);
    }
}

// Removes a record from its list and frees it.
void erase_record(std::vector<list_stru_t> *p_list, uint32_t n_id) {
    // The erase shifts the records behind it, so pointers into this list, such as one from
    // find_trigger, must not be used afterwards.
    auto it_record = std::find(p_list->begin(), p_list->end(), list_stru_t{n_id, nullptr});
    if (it_record == p_list->end())
        return;
    mio_json_delete(it_record->json);
    p_list->erase(it_record);
    mio_json_release_heap();
}

// Indexed by the type number that typed_list takes, so a new trigger type needs its text at the
// matching place.
const char *const g_trigger_del_logs[TRIGGER_TYPE_NUM] = {"del com trigger", "del io trigger",   "del net trigger",
                                                          "del time trigger", "del can trigger", "del usb trigger"};

// The callers know only the list a record came from, so the type is found by comparing list
// addresses.
void log_removal(Trigger &trigger, std::vector<list_stru_t> *p_list) {
    for (int32_t n_type = 0; n_type < TRIGGER_TYPE_NUM; ++n_type) {
        if (trigger.typed_list(n_type) == p_list)
            LOG_DEBUG("TRIGGER", "%s", g_trigger_del_logs[n_type]);
    }
}

// The listing answer: every record, or the one with the id (-3 when none).
int32_t list_answer(const std::vector<const list_stru_t *> &arr_records, bool b_one, std::string *r_data) {
    // Only a search by id can end as not found; a full listing of an empty store answers with an
    // empty list. The caller holds the store lock, since the pointers lead into the stored
    // vectors.
    if (b_one && arr_records.empty()) {
        LOG_ERROR("TRIGGER", "unkonw id");
        r_data->append(g_event_not_found_answer);
        return 0;
    }
    cJSON *p_data = mio_json_createobject();
    cJSON *p_list = json_add_array(p_data, "list");
    bool b_ok = p_list != nullptr;
    // b_ok is tested first, so no further copies are made after one failed. A partial list is not
    // sent: the whole answer becomes error_data.
    for (const list_stru_t *p_record : arr_records)
        b_ok = b_ok && json_add_to_array(p_list, mio_json_copy(p_record->json));
    if (!b_ok) {
        mio_json_delete(p_data);
        r_data->append(error_data);
        return 0;
    }
    json_data_answer(p_data, 0, "ok", r_data);
    return 0;
}

// Text a step answers to stop the request with: an empty answer (the count
// limit; the request's status is -3 then).
const char *const g_limit_answer = "";

// One writing request over the store, under its lock: every element through
// step (which returns the answer to stop with, or null to go on), then the
// save of the store's file on every path and the answer: the stop answer,
// else the created records ({"data":{"list":[...]}}) or {"code":0}.
template <typename Step>
int32_t store_request(const std::string &w_data, std::string *r_data, bool b_triggers, bool b_list, Step step) {
    // A refused request ends here, before the lock is taken and without a save.
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    Trigger &trigger = Trigger::get_instance();
    cJSON *p_root = array_request(w_data);
    cJSON *p_data = b_list ? mio_json_createobject() : nullptr;
    cJSON *p_list = b_list ? json_add_array(p_data, "list") : nullptr;
    std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
    // For an unusable request n_num is 0, so no step runs, but the save below still takes place.
    const char *p_stop = p_root == nullptr || (b_list && p_list == nullptr) ? error_data : nullptr;
    int32_t n_num = p_stop != nullptr ? 0 : mio_json_getarraysize(p_root);
    // The first element with a stop answer ends the loop, and the changes made before it are kept.
    // Of three deletions with an unknown id in second place, the first is carried out and saved,
    // the third is not tried, and the client gets the not-found answer.
    for (int32_t n_i = 0; n_i < n_num && p_stop == nullptr; ++n_i)
        p_stop = step(mio_json_getarrayitem(p_root, n_i), p_list);
    int32_t n_write = b_triggers ? trigger.sync_trigger_to_json() : trigger.sync_event_to_json();
    // Frees the request's elements, so a step must copy whatever it keeps in the store or in the
    // answer.
    mio_json_delete(p_root);
    // A stop answer takes precedence over a failed save, and the records created so far are left
    // out of it.
    if (p_stop != nullptr) {
        mio_json_delete(p_data);
        r_data->append(p_stop);
        // Compared by pointer, so a step must return g_limit_answer itself to get this status.
        // Every other stop answer gives status 0.
        return p_stop == g_limit_answer ? CC_ERR_NOT_FOUND : 0;
    }
    // What was not stored is not answered as done.
    if (n_write < 0) {
        mio_json_delete(p_data);
        return json_code_answer(n_write, "ok", r_data);
    }
    if (b_list)
        json_data_answer(p_data, 0, "ok", r_data);
    else
        json_code_answer(0, "ok", r_data);
    return 0;
}

}  // namespace

int32_t Trigger::get_trigger_list(const std::string &w_data, std::string *r_data) {
    Trigger &trigger = get_instance();
    cJSON *p_root = mio_json_parse(w_data.c_str());
    // Without a numeric triggerId, or with a negative one, every trigger is listed.
    int32_t n_id = record_id(p_root, "triggerId");
    mio_json_delete(p_root);
    // Held until the answer is built, because arr_records points into the typed lists and a change
    // to them could leave those pointers dangling.
    std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
    std::vector<const list_stru_t *> arr_records;
    if (n_id >= 0) {
        const list_stru_t *p_record = trigger.find_trigger(static_cast<uint32_t>(n_id));
        if (p_record != nullptr)
            arr_records.push_back(p_record);
    } else {
        // The listing is grouped by type number, so it does not follow the order of creation
        // across types.
        for (int32_t n_type = 0; n_type < TRIGGER_TYPE_NUM; ++n_type) {
            for (const list_stru_t &st_record : *trigger.typed_list(n_type))
                arr_records.push_back(&st_record);
        }
    }
    return list_answer(arr_records, n_id >= 0, r_data);
}

int32_t Trigger::get_event_list(const std::string &w_data, std::string *r_data) {
    LOG_INFO("TRIGGER", "start");
    Trigger &trigger = get_instance();
    cJSON *p_root = mio_json_parse(w_data.c_str());
    int32_t n_id = record_id(p_root, "eventId");
    mio_json_delete(p_root);
    // Covers list_answer too, which copies the json of the records collected below.
    std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
    std::vector<const list_stru_t *> arr_records;
    if (n_id >= 0) {
        const list_stru_t *p_record = trigger.find_event(static_cast<uint32_t>(n_id));
        if (p_record != nullptr)
            arr_records.push_back(p_record);
    } else {
        for (const list_stru_t &st_record : trigger.event_list)
            arr_records.push_back(&st_record);
    }
    int32_t n_ret = list_answer(arr_records, n_id >= 0, r_data);
    LOG_INFO("TRIGGER", "end");
    return n_ret;
}

// The count limit is checked for each element. With room for one more trigger, a request for two
// stores the first and opens its listener if it is a NET trigger, then stops at the second with
// the limit answer and CC_ERR_NOT_FOUND.
int32_t Trigger::create_trigger(const std::string &w_data, std::string *r_data) {
    LOG_INFO("TRIGGER", "start");
    Trigger &trigger = get_instance();
    listener_ops_t arr_ops;
    int32_t n_ret = store_request(w_data, r_data, true, true, [&](cJSON *p_item, cJSON *p_list) -> const char * {
        // trigger_id holds one entry per trigger across all typed lists, so its size is the count
        // the limit applies to.
        if (trigger.trigger_id.size() >= TRIGGER_MAX_NUM) {
            LOG_INFO("TRIGGER", "over trigger_list num");
            return g_limit_answer;
        }
        int32_t n_type = trigger_type_of(p_item);
        // The type is checked before an id is drawn, so a refused element leaves no trace in the
        // store.
        std::vector<list_stru_t> *p_typed = trigger.typed_list(n_type);
        if (p_typed == nullptr)
            return error_data;
        uint32_t n_id = trigger.get_trigger_id();
        // Set before the copies are made, so the stored record and the answer both carry the new
        // id.
        set_record_id(p_item, "triggerId", n_id);
        list_stru_t st_record{n_id, mio_json_copy(p_item)};
        p_typed->push_back(st_record);
        note_open(st_record, n_type, &arr_ops);
        trigger.trigger_id.push_back(static_cast<int32_t>(n_id));
        json_add_to_array(p_list, mio_json_copy(st_record.json));
        return nullptr;
    });
    // Also runs after a stopped request, since the elements before the stop are stored and need
    // their listeners.
    run_listener_ops(trigger, arr_ops);
    LOG_INFO("TRIGGER", "end");
    return n_ret;
}

// Works like create_trigger without types or listeners. The content of an event is not checked
// here; do_event looks at its eventPara when a step runs.
int32_t Trigger::create_event(const std::string &w_data, std::string *r_data) {
    LOG_INFO("TRIGGER", "start");
    Trigger &trigger = get_instance();
    int32_t n_ret = store_request(w_data, r_data, false, true, [&](cJSON *p_item, cJSON *p_list) -> const char * {
        if (trigger.event_id.size() >= EVENT_MAX_NUM) {
            LOG_INFO("CENTRAL_CTRL", "over event_list num");
            return g_limit_answer;
        }
        // The id goes into the element first, then into the stored copy and the answer copy, and
        // event_id gains an entry so that the limit counts the event.
        uint32_t n_id = trigger.get_event_id();
        set_record_id(p_item, "eventId", n_id);
        trigger.event_list.push_back({n_id, mio_json_copy(p_item)});
        trigger.event_id.push_back(static_cast<int32_t>(n_id));
        json_add_to_array(p_list, mio_json_copy(p_item));
        return nullptr;
    });
    LOG_INFO("TRIGGER", "end");
    return n_ret;
}

// An edit replaces the whole record: members missing from the request are gone afterwards. The id
// stays, so trigger_id needs no change. The status is always 0, and failures show only in the
// answer.
int32_t Trigger::set_trigger(const std::string &w_data, std::string *r_data) {
    LOG_INFO("TRIGGER", "start");
    Trigger &trigger = get_instance();
    listener_ops_t arr_ops;
    store_request(w_data, r_data, true, false, [&](cJSON *p_item, cJSON *) -> const char * {
        int32_t n_id = record_id(p_item, "triggerId");
        int32_t n_type = trigger_type_of(p_item);
        std::vector<list_stru_t> *p_new = trigger.typed_list(n_type);
        // Checked before the old record is touched, so an edit with an unusable type leaves the
        // trigger as it was.
        if (p_new == nullptr)
            return error_data;
        std::vector<list_stru_t> *p_old = nullptr;
        // p_old receives the list that holds the record now, which differs from p_new when the
        // edit changes the trigger's type.
        list_stru_t *p_record = n_id < 0 ? nullptr : trigger.find_trigger(static_cast<uint32_t>(n_id), &p_old);
        if (p_record == nullptr) {
            LOG_ERROR("TRIGGER", "unkonw id");
            return g_event_not_found_answer;
        }
        // The close is noted while the record still exists; erase_record then frees its json and
        // makes p_record invalid.
        note_close(trigger, *p_record, p_old, &arr_ops);
        log_removal(trigger, p_old);
        erase_record(p_old, static_cast<uint32_t>(n_id));
        list_stru_t st_record{static_cast<uint32_t>(n_id), mio_json_copy(p_item)};
        // The edited trigger moves to the end of its list, even when the type is unchanged. p_new
        // points to the vector and not to an element, so the erase above does not affect it.
        p_new->push_back(st_record);
        note_open(st_record, n_type, &arr_ops);
        return nullptr;
    });
    // Elements edited before a stop have their listener changes sent as well.
    run_listener_ops(trigger, arr_ops);
    LOG_INFO("TRIGGER", "end");
    return 0;
}

int32_t Trigger::set_event(const std::string &w_data, std::string *r_data) {
    LOG_INFO("TRIGGER", "start");
    Trigger &trigger = get_instance();
    store_request(w_data, r_data, false, false, [&](cJSON *p_item, cJSON *) -> const char * {
        int32_t n_id = record_id(p_item, "eventId");
        list_stru_t *p_record = n_id < 0 ? nullptr : trigger.find_event(static_cast<uint32_t>(n_id));
        if (p_record == nullptr) {
            LOG_ERROR("TRIGGER", "unkonw id");
            return g_event_not_found_answer;
        }
        // The json is swapped in place, so the event keeps its position. do_event copies eventPara
        // before it releases the store lock, so a running action does not depend on the json freed
        // here.
        mio_json_delete(p_record->json);
        p_record->json = mio_json_copy(p_item);
        return nullptr;
    });
    LOG_INFO("TRIGGER", "end");
    return 0;
}

// Ids are handled one by one, and an unknown one ends the request. The queue of fired triggers is
// left alone, because only the runner changes it.
int32_t Trigger::delete_trigger(const std::string &w_data, std::string *r_data) {
    LOG_INFO("TRIGGER", "start");
    Trigger &trigger = get_instance();
    listener_ops_t arr_ops;
    store_request(w_data, r_data, true, false, [&](cJSON *p_item, cJSON *) -> const char * {
        int32_t n_id = record_id(p_item, "triggerId");
        LOG_INFO("TRIGGER", "trigger id %d", n_id);
        std::vector<list_stru_t> *p_list = nullptr;
        list_stru_t *p_record = n_id < 0 ? nullptr : trigger.find_trigger(static_cast<uint32_t>(n_id), &p_list);
        if (p_record == nullptr) {
            LOG_ERROR("TRIGGER", "unkonw id");
            return g_event_not_found_answer;
        }
        // The listener has to be read and counted before erase_record frees the record.
        note_close(trigger, *p_record, p_list, &arr_ops);
        log_removal(trigger, p_list);
        erase_record(p_list, static_cast<uint32_t>(n_id));
        // Gives the place back: create_trigger checks its limit against the size of trigger_id, so
        // an id left behind would count as a trigger.
        auto it_id = std::find(trigger.trigger_id.begin(), trigger.trigger_id.end(), n_id);
        if (it_id != trigger.trigger_id.end())
            trigger.trigger_id.erase(it_id);
        return nullptr;
    });
    run_listener_ops(trigger, arr_ops);
    LOG_INFO("TRIGGER", "end");
    return 0;
}

// Triggers whose steps name the event are not changed. When such a step runs, do_event finds no
// event for the id and goes on to the next step.
int32_t Trigger::delete_event(const std::string &w_data, std::string *r_data) {
    LOG_INFO("TRIGGER", "start");
    Trigger &trigger = get_instance();
    store_request(w_data, r_data, false, false, [&](cJSON *p_item, cJSON *) -> const char * {
        int32_t n_id = record_id(p_item, "eventId");
        // The sign is checked before the cast, so a missing id, read as -1, does not become a
        // large unsigned one.
        if (n_id < 0 || !trigger.remove_event(static_cast<uint32_t>(n_id))) {
            LOG_ERROR("TRIGGER", "unkonw id");
            return g_event_not_found_answer;
        }
        return nullptr;
    });
    LOG_INFO("TRIGGER", "end");
    return 0;
}
