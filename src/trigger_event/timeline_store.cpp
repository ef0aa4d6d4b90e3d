// Timeline store: timeline ids and order numbers, the vi cap, reading a
// definition into its record, the events made from inline items, removal,
// the file and the load at start-up. Every function here but the load runs
// with timeline_event_operation_lock held by its caller.
#include <algorithm>
#include <cstdio>

#include "board_paths.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"
#include "trigger.h"

namespace {

// Holds the whole store as one JSON array, one definition per timeline. The load and the write
// both pass it through board_path() and add ".bak" for the backup, so the two must keep building
// the names the same way.
#define TIMELINE_FILE BP_CONF_DIR "trigger/timeline_list.json"

// Sets a number member, in place when it is present (any letter case).
bool json_set_number(cJSON *p_obj, const char *p_key, double f_value) {
    // The new value is built before the object is touched, so a failed allocation leaves the old
    // member as it was.
    cJSON *p_value = mio_json_createnumber(f_value);
    if (p_value == nullptr)
        return false;
    if (mio_json_getobjectitem(p_obj, p_key) != nullptr)
        return cJSON_ReplaceItemInObject(p_obj, p_key, p_value) != 0;
    // A non-zero result means the object did not take the value, which is then still owned here
    // and has to be freed.
    if (mio_json_additemtoobject(p_obj, p_key, p_value) != 0) {
        mio_json_delete(p_value);
        return false;
    }
    return true;
}

// The default covers a missing key as well as a value of another type: "vid":"3" is text and gives
// n_default. A fraction is cut off, so 2.9 reads as 2.
int32_t json_number_or(const cJSON *p_obj, const char *p_key, int32_t n_default) {
    const cJSON *p_item = mio_json_getobjectitem(p_obj, p_key);
    return cJSON_IsNumber(p_item) ? p_item->valueint : n_default;
}

// One control list of a definition: its array (or none) and its size.
void parse_control_list(cJSON *p_json, const char *p_key, uint32_t n_id, time_event_info_stru_t *p_list,
                        const char *p_log) {
    *p_list = time_event_info_stru_t();
    cJSON *p_array = mio_json_getobjectitem(p_json, p_key);
    // The pointer is borrowed from the definition's tree, so the list is usable only while that
    // tree lives. Anything but an array is taken as no list, with a size of 0.
    p_list->json = cJSON_IsArray(p_array) ? p_array : nullptr;
    p_list->n_event_sum = static_cast<uint32_t>(std::max(0, mio_json_getarraysize(p_list->json)));
    // The owner's id travels with the list, so that timeline_withdraw_queued() can find a queued
    // copy of it later.
    p_list->n_timeline_id = n_id;
    LOG_INFO("TRIGGER", p_log, static_cast<int32_t>(p_list->n_event_sum));
}

// The event items of a definition in conversion order: the time points'
// lists, then the start, stop and pause lists. Read at every create, edit
// and free of a vi timeline: what repeats with each point or item is DEBUG.
std::vector<cJSON *> definition_items(cJSON *p_json) {
    // The result holds borrowed pointers into p_json. Callers may write into the items, as
    // timeline_create_event() does with "eventId", but must not use them once the tree is freed.
    // Two points with 2 and 1 items and a start list of 1 give 4 entries, the start item last.
    std::vector<cJSON *> arr_items;
    // Lists are walked by their links, each item reached once.
    cJSON *p_points = mio_json_getobjectitem(p_json, "timePoint");
    int32_t n_points = mio_json_getarraysize(p_points);
    if (n_points <= 0)
        LOG_INFO("TRIGGER", "time_point is null...");
    LOG_INFO("TRIGGER", "n_point_event_num:%d", n_points);
    int32_t n_i = 0;
    cJSON *p_point = nullptr;
    cJSON_ArrayForEach(p_point, p_points) {
        cJSON *p_list = mio_json_getobjectitem(p_point, "eventList");
        int32_t n_num = mio_json_getarraysize(p_list);
        if (n_num <= 0)
            LOG_DEBUG("TRIGGER", "event_num is 0...");
        LOG_DEBUG("TRIGGER", "index:%d n_event_num:%d", n_i++, n_num);
        int32_t n_j = 0;
        cJSON *p_item = nullptr;
        cJSON_ArrayForEach(p_item, p_list) {
            LOG_DEBUG("TRIGGER", "p_even_data index:%d", n_j++);
            arr_items.push_back(p_item);
        }
    }
    struct control_row_stru_t {
        const char *p_key;
        const char *p_null_log;
        const char *p_zero_log;
        const char *p_num_log;
        const char *p_index_log;
    };
    // The row order sets the order in which the control items get their event ids. The last two
    // texts of a row are format strings, each taking one int.
    static const control_row_stru_t arr_rows[] = {
        {"startEvent", "start_event is null...", "p_start_event num is 0", "n_start_event_num:%d",
         "p_start_event index:%d"},
        {"stopEvent", "stop_event is null...", "p_stop_event num is 0", "n_stop_event_num:%d",
         "p_stop_event index:%d"},
        {"pauseEvent", "pause_event is null...", "p_pause_event num is 0", "n_pause_event_num:%d",
         "p_pause_event index:%d"},
    };
    for (const control_row_stru_t &st_row : arr_rows) {
        cJSON *p_list = mio_json_getobjectitem(p_json, st_row.p_key);
        // A missing list is skipped here, while a present but empty one goes on and is logged with
        // the number 0.
        if (p_list == nullptr) {
            LOG_INFO("TRIGGER", "%s", st_row.p_null_log);
            continue;
        }
        int32_t n_num = mio_json_getarraysize(p_list);
        if (n_num <= 0)
            LOG_INFO("TRIGGER", "%s", st_row.p_zero_log);
        LOG_INFO("TRIGGER", st_row.p_num_log, n_num);
        int32_t n_j = 0;
        cJSON *p_item = nullptr;
        cJSON_ArrayForEach(p_item, p_list) {
            LOG_DEBUG("TRIGGER", st_row.p_index_log, n_j++);
            arr_items.push_back(p_item);
        }
    }
    return arr_items;
}

// Whether the event is the one an inline item made: named by its own id,
// with the item's action unchanged.
bool made_from_item(const list_stru_t &st_event, const cJSON *p_item) {
    // timeline_create_event() names an event after its id, so event 7 must still be called "7" and
    // carry an equal "eventPara". An event renamed or given another action since then fails the
    // test and is treated as the client's own.
    const cJSON *p_para = mio_json_getobjectitem(p_item, "eventPara");
    const char *p_name = json_string_member(st_event.json, "name");
    return p_para != nullptr && p_name != nullptr && std::to_string(st_event.n_id) == p_name &&
           cJSON_Compare(p_para, mio_json_getobjectitem(st_event.json, "eventPara"), 1);
}

// Takes out one occurrence, so a duplicate stays, and does nothing when the value is absent. T is
// deduced from both arguments, which is why callers cast an unsigned timeline id to int32_t.
template <typename T>
void erase_first(std::vector<T> &arr_values, T value) {
    auto it_value = std::find(arr_values.begin(), arr_values.end(), value);
    if (it_value != arr_values.end())
        arr_values.erase(it_value);
}

}  // namespace

uint32_t Trigger::get_timeline_id() {
    std::sort(timeline_id.begin(), timeline_id.end());
    // The list is sorted first, so its front is the smallest id; 1 is handed out whenever that is
    // not 1.
    if (timeline_id.empty() || timeline_id.front() != 1)
        return 1;
    // Starts from the number after the largest id, used when there is no gap. The sum is made in
    // 64 bits so that the largest int32_t does not overflow.
    int64_t n_id = static_cast<int64_t>(timeline_id.back()) + 1;
    for (size_t n_i = 1; n_i < timeline_id.size(); ++n_i) {
        // Each gap overwrites the one before, so the highest gap wins: ids 1, 2, 4, 7 set 3 and
        // then 5, and 5 is returned. Equal neighbours do not count as a gap, so 1, 1, 2 gives 3.
        if (timeline_id[n_i] != timeline_id[n_i - 1] + 1 && timeline_id[n_i] != timeline_id[n_i - 1])
            n_id = static_cast<int64_t>(timeline_id[n_i - 1]) + 1;
    }
    return static_cast<uint32_t>(n_id);
}

// Order numbers grow with age and gaps are not refilled: 0, 2, 5 gives 6, and an empty list gives
// 0. A larger number therefore means a newer vi timeline, which timeline_vid_manage() relies on to
// find the oldest. The number is not recorded here; the caller adds it to timeline_vid.
int32_t Trigger::get_timeline_vid() {
    std::sort(timeline_vid.begin(), timeline_vid.end());
    return timeline_vid.empty() ? 0 : timeline_vid.back() + 1;
}

// Renumbers the vi timelines from 1 by the rank of their old number, which closes gaps and keeps
// the age order: 0, 3, 5 become 1, 2, 3. Record, timeline_vid and the definition's "vid" change
// together, because the next load reads the number back from the definition. The file is not
// written here.
int32_t Trigger::timeline_vid_sort_process() {
    std::vector<int32_t> arr_old = timeline_vid;
    std::sort(arr_old.begin(), arr_old.end());
    timeline_vid.clear();
    for (list_timeline_stru_t &st_timeline : timeline_event) {
        if (st_timeline.n_vid == -1)
            continue;
        auto it_old = std::find(arr_old.begin(), arr_old.end(), st_timeline.n_vid);
        // A number missing from the old list goes behind all the others: with three old entries it
        // becomes 4.
        int32_t n_new = it_old == arr_old.end() ? static_cast<int32_t>(arr_old.size()) + 1
                                                : static_cast<int32_t>(it_old - arr_old.begin()) + 1;
        LOG_INFO("TRIGGER", "arr_old_vid:%d arr_new_vid:%d", st_timeline.n_vid, n_new);
        st_timeline.n_vid = n_new;
        timeline_vid.push_back(n_new);
        json_set_number(st_timeline.json, "vid", n_new);
    }
    return 0;
}

// Brings the vi timelines back under the cap after an addition by removing one, the oldest that is
// stopped. It runs after the new timeline is in the store, and since that one has the highest
// number it is looked at last.
int32_t Trigger::timeline_vid_manage() {
    if (timeline_vid.size() <= VI_TIMELINE_MAX_NUM)
        return 0;
    // The loop below counts from 1 without gaps, so the numbers must be made dense first.
    timeline_vid_sort_process();
    int32_t n_count = static_cast<int32_t>(timeline_vid.size());
    for (int32_t n_k = 1; n_k <= n_count; ++n_k) {
        auto it_timeline = std::find_if(timeline_event.begin(), timeline_event.end(),
                                        [n_k](const list_timeline_stru_t &st) { return st.n_vid == n_k; });
        if (it_timeline == timeline_event.end())
            break;
        // A running or paused timeline is passed over, however old. If number 1 runs and number 2
        // is stopped, number 2 goes.
        if (it_timeline->n_state != TIMELINE_STOPPED) {
            LOG_INFO("TRIGGER", "timeline_id:%d index:%d is no stop index++ ...", it_timeline->n_id, n_k);
            continue;
        }
        // The id is copied because the log line below still needs it after the record has been
        // erased.
        uint32_t n_id = it_timeline->n_id;
        erase_first(timeline_id, static_cast<int32_t>(n_id));
        erase_first(timeline_vid, it_timeline->n_vid);
        // Queued lists point into the definition's tree, so they have to leave the queue before
        // timeline_free() deletes it.
        timeline_withdraw_queued(n_id);
        timeline_free(*it_timeline);
        timeline_event.erase(it_timeline);
        LOG_INFO("TRIGGER", "delete succeed timeline_id:%d...", n_id);
        sync_timeline_info_to_json();
        return 0;
    }
    LOG_ERROR("TRIGGER", "all vi timeline_id is run delete err...");
    return CC_ERR_OFFLINE;
}

// Fills the record's point and control lists with pointers into p_json. The caller must pass the
// tree the record itself owns, not the request's, which is freed after the answer. The record's
// n_id must be set beforehand, as it is copied into each list.
int32_t Trigger::timeline_parse(cJSON *p_json, list_timeline_stru_t &st_timeline) {
    if (p_json == nullptr) {
        LOG_ERROR("TRIGGER", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    st_timeline.n_trigger_list.clear();
    // With no time points the control lists are still read: a timeline of
    // start and stop lists alone is a valid script.
    cJSON *p_points = mio_json_getobjectitem(p_json, "timePoint");
    int32_t n_points = mio_json_getarraysize(p_points);
    if (n_points <= 0)
        LOG_ERROR("TRIGGER", "n_trigger_num is 0...");
    cJSON *p_point = nullptr;
    cJSON_ArrayForEach(p_point, p_points) {
        time_event_info_stru_t st_point;
        st_point.n_trigger_time = static_cast<uint64_t>(static_cast<int64_t>(json_number_or(p_point, "time", 0)));
        st_point.n_trigger_timeSeq = static_cast<uint32_t>(json_number_or(p_point, "timeSeq", 0));
        // A point keeps its whole object, with the items one level down under "eventList"; a
        // control list keeps the array itself.
        st_point.json = p_point;
        st_point.n_event_sum =
            static_cast<uint32_t>(std::max(0, mio_json_getarraysize(mio_json_getobjectitem(p_point, "eventList"))));
        st_point.n_timeline_id = st_timeline.n_id;
        LOG_DEBUG("TRIGGER", "n_trigger_time:%d n_trigger_timeSeq :%d n_event_sum :%d",
                 static_cast<int32_t>(st_point.n_trigger_time), static_cast<int32_t>(st_point.n_trigger_timeSeq),
                 static_cast<int32_t>(st_point.n_event_sum));
        // Points are stored in the order of the definition; they are not sorted by time here.
        st_timeline.n_trigger_list.push_back(st_point);
    }
    parse_control_list(p_json, "startEvent", st_timeline.n_id, &st_timeline.start_event, "start n_event_sum:%d");
    parse_control_list(p_json, "stopEvent", st_timeline.n_id, &st_timeline.stop_event, "stop n_event_sum:%d");
    parse_control_list(p_json, "pauseEvent", st_timeline.n_id, &st_timeline.pause_event, "pause n_event_sum:%d");
    return 0;
}

// Turns one inline item into a stored event: a copy of its "eventPara" under a fresh id, which is
// also written back into the item as "eventId". It takes trigger_store_lock itself, so the caller
// must not hold that lock; the order is timeline lock first, then store lock. The event file is
// left to the caller, so that many items cost one write.
int32_t Trigger::timeline_create_event(cJSON *p_item, std::vector<uint32_t> *p_made) {
    cJSON *p_para = mio_json_getobjectitem(p_item, "eventPara");
    if (!cJSON_IsObject(p_para)) {
        LOG_INFO("CENTRAL_CTRL", "p_eventPara is null");
        return -4004;
    }
    // Held from the limit check to the push into event_id, so that no other holder of the lock can
    // be given the same id in between.
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    if (event_id.size() >= EVENT_MAX_NUM) {
        LOG_INFO("CENTRAL_CTRL", "over event_list num");
        return CC_ERR_NOT_FOUND;
    }
    uint32_t n_id = get_event_id();
    LOG_DEBUG("TRIGGER", "eventId : %d", static_cast<int32_t>(n_id));
    std::string str_name = std::to_string(n_id);
    cJSON *p_event = mio_json_createobject();
    cJSON *p_para_copy = mio_json_copy(p_para);
    // The item is changed last, so a failure in an earlier step leaves it without a new "eventId".
    if (p_event == nullptr || p_para_copy == nullptr || mio_json_additemtoobject(p_event, "eventPara", p_para_copy) != 0 ||
        !json_set_number(p_event, "eventId", n_id) ||
        mio_json_additemtoobject(p_event, "name", mio_json_createstring(str_name.c_str())) != 0 ||
        mio_json_additemtoobject(p_event, "desc", mio_json_createstring(str_name.c_str())) != 0 ||
        !json_set_number(p_item, "eventId", n_id)) {
        LOG_INFO("CENTRAL_CTRL", "p_event is null");
        mio_json_delete(p_event);
        return -4004;
    }
    // From here event_list owns the tree.
    event_list.push_back({n_id, p_event});
    event_id.push_back(static_cast<int32_t>(n_id));
    // The id is reported so that the caller can undo the event, or later tell it apart from events
    // made by others.
    if (p_made != nullptr)
        p_made->push_back(n_id);
    return 0;
}

int32_t Trigger::timeline_info_convert_envent(cJSON *p_json, std::vector<uint32_t> *p_made) {
    if (p_json == nullptr) {
        LOG_ERROR("TRIGGER", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    for (cJSON *p_item : definition_items(p_json)) {
        // Stops at the first item that fails. Events made so far stay in the store and in p_made,
        // and the event file is not written; timeline_add_definition() decides what becomes of
        // them.
        if (timeline_create_event(p_item, p_made) != 0)
            return CC_ERR_NOT_FOUND;
    }
    // Taken only after the loop, because timeline_create_event() locks the same non-recursive
    // mutex for each item.
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    sync_event_to_json();
    return 0;
}

// Looks up a vi timeline by its text key; the first match in store order wins. On a miss n_id is
// left unchanged.
int32_t Trigger::vid_get_timeline_id(const std::string &str_vid, uint32_t &n_id) {
    for (const list_timeline_stru_t &st_timeline : timeline_event) {
        if (st_timeline.n_vid != -1 && st_timeline.str_vid == str_vid) {
            n_id = st_timeline.n_id;
            LOG_INFO("TRIGGER", "timeline vid:%s id:%d", str_vid.c_str(), static_cast<int32_t>(n_id));
            return 0;
        }
    }
    LOG_ERROR("TRIGGER", "no find timeline vid:%s", str_vid.c_str());
    return CC_ERR_NOT_FOUND;
}

// The pointer leads into the store, so it must not be kept past the removal of that timeline or
// the release of the lock.
list_timeline_stru_t *Trigger::find_timeline(uint32_t n_id) {
    for (list_timeline_stru_t &st_timeline : timeline_event) {
        if (st_timeline.n_id == n_id)
            return &st_timeline;
    }
    return nullptr;
}

void Trigger::timeline_withdraw_queued(uint32_t n_id) {
    timeline_event_group.remove_if([n_id](const time_event_info_stru_t &st) { return st.n_timeline_id == n_id; });
}

// Removes the events the timeline's items made, then its definition tree. The point and control
// lists still hold pointers into that tree afterwards, so callers withdraw queued lists first and
// erase the record right after. A timeline that made no events skips the event store and its file.
void Trigger::timeline_free(list_timeline_stru_t &st_timeline) {
    if (!st_timeline.arr_event_ids.empty()) {
        // Only events still as the items made them: a client may have
        // deleted one meanwhile, and its id may name another event now.
        std::lock_guard<std::mutex> guard(trigger_store_lock);
        for (const cJSON *p_item : definition_items(st_timeline.json)) {
            // The id comes from the item and must also be in arr_event_ids. If item 12's event was
            // deleted and a client's event "Door" now has id 12, the name differs from "12" and it
            // stays.
            int32_t n_event = json_number_or(p_item, "eventId", -1);
            const list_stru_t *p_event = n_event < 0 ? nullptr : find_event(static_cast<uint32_t>(n_event));
            if (p_event != nullptr &&
                std::find(st_timeline.arr_event_ids.begin(), st_timeline.arr_event_ids.end(),
                          static_cast<uint32_t>(n_event)) != st_timeline.arr_event_ids.end() &&
                made_from_item(*p_event, p_item))
                remove_event(static_cast<uint32_t>(n_event));
        }
        sync_event_to_json();
    }
    st_timeline.arr_event_ids.clear();
    mio_json_delete(st_timeline.json);
    st_timeline.json = nullptr;
    mio_json_release_heap();
}

// Removes a stopped timeline; a running or paused one is refused with CC_ERR_OFFLINE and nothing
// changes. With b_write false the file keeps the old definition until the caller writes it, which
// edit_timeline() uses to replace a record in one write.
int32_t Trigger::delete_timeline_id(uint32_t n_id, bool b_write) {
    auto it_timeline = std::find_if(timeline_event.begin(), timeline_event.end(),
                                    [n_id](const list_timeline_stru_t &st) { return st.n_id == n_id; });
    if (it_timeline == timeline_event.end()) {
        LOG_ERROR("TRIGGER", "no find timeline_id:%d", static_cast<int32_t>(n_id));
        return CC_ERR_NOT_FOUND;
    }
    if (it_timeline->n_state == TIMELINE_RUNNING) {
        LOG_ERROR("TRIGGER", "delete error timeline_id:%d is run state...", static_cast<int32_t>(n_id));
        return CC_ERR_OFFLINE;
    }
    if (it_timeline->n_state == TIMELINE_PAUSED) {
        LOG_ERROR("TRIGGER", "delete error timeline_id:%d is pause state...", static_cast<int32_t>(n_id));
        return CC_ERR_OFFLINE;
    }
    erase_first(timeline_id, static_cast<int32_t>(n_id));
    if (it_timeline->n_vid != -1)
        erase_first(timeline_vid, it_timeline->n_vid);
    // A stop list may still be queued; it points into the tree.
    timeline_withdraw_queued(n_id);
    // The tree is freed through the record, so this must come before the erase.
    timeline_free(*it_timeline);
    timeline_event.erase(it_timeline);
    LOG_INFO("TRIGGER", "delete succeed timeline_id:%d", static_cast<int32_t>(n_id));
    if (b_write)
        sync_timeline_info_to_json();
    return 0;
}

// Rewrites the whole file from the store. The array is built completely before anything is
// written, so one failed copy leaves the existing file as it was.
int32_t Trigger::sync_timeline_info_to_json() {
    cJSON *p_array = mio_json_createarray();
    if (p_array == nullptr) {
        LOG_ERROR("TRIGGER", "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    for (const list_timeline_stru_t &st_timeline : timeline_event) {
        // The array takes ownership of what is added to it, so it gets copies and the records keep
        // their own trees.
        cJSON *p_copy = mio_json_copy(st_timeline.json);
        if (p_copy == nullptr || mio_json_additemtoarray(p_array, p_copy) != 0) {
            mio_json_delete(p_copy);
            mio_json_delete(p_array);
            LOG_ERROR("TRIGGER", "error code %d", CC_ERR_MISSING_ARG);
            return CC_ERR_MISSING_ARG;
        }
    }
    std::string str_file = board_path(TIMELINE_FILE);
    std::string str_bak = str_file + ".bak";
    // HTTP actions' command lines may carry a user's password.
    Control_Module::get_instance().write_data_to_json(p_array, str_file.c_str(), str_bak.c_str(), SECRET_FILE_MODE);
    mio_json_delete(p_array);
    mio_json_release_heap();
    return 0;
}

// Rebuilds one record from its saved definition, keeping the saved id and order number instead of
// giving new ones.
int32_t Trigger::timeline_info_init(cJSON *p_json) {
    list_timeline_stru_t st_timeline;
    const cJSON *p_vid_key = mio_json_getobjectitem(p_json, "viTimelineId");
    if (cJSON_IsString(p_vid_key))
        st_timeline.str_vid = p_vid_key->valuestring;
    // A definition without a numeric "timelineId" is loaded with id 0, and one without "vid"
    // counts as a plain timeline.
    st_timeline.n_id = static_cast<uint32_t>(json_number_or(p_json, "timelineId", 0));
    timeline_id.push_back(static_cast<int32_t>(st_timeline.n_id));
    st_timeline.n_vid = json_number_or(p_json, "vid", -1);
    if (st_timeline.n_vid != -1)
        timeline_vid.push_back(st_timeline.n_vid);
    // The record needs its own copy, since timeline_start_init() frees the loaded array at the
    // end.
    st_timeline.json = mio_json_copy(p_json);
    st_timeline.n_sum_time = static_cast<uint64_t>(std::max(0, json_number_or(p_json, "cost", 0)));
    timeline_parse(st_timeline.json, st_timeline);
    // The events its inline items made.
    if (st_timeline.n_vid != -1) {
        std::lock_guard<std::mutex> guard(trigger_store_lock);
        // The list of made events is worked out again from the items, so the events must be loaded
        // before the timelines. An event not found or changed since is not claimed, and
        // timeline_free() will then leave it alone.
        for (cJSON *p_item : definition_items(st_timeline.json)) {
            int32_t n_event = json_number_or(p_item, "eventId", -1);
            const list_stru_t *p_event = n_event < 0 ? nullptr : find_event(static_cast<uint32_t>(n_event));
            if (p_event != nullptr && made_from_item(*p_event, p_item))
                st_timeline.arr_event_ids.push_back(static_cast<uint32_t>(n_event));
        }
    }
    timeline_event.push_back(st_timeline);
    // The record is already stored at this point, so the result only reports the excess; the load
    // goes on with the next definition.
    if (timeline_event.size() > TIMELINE_MAX_NUM + 1) {
        LOG_INFO("TRIGGER", "over timelist_list num : %d", static_cast<int32_t>(TIMELINE_MAX_NUM + 1));
        return CC_ERR_NOT_FOUND;
    }
    return 0;
}

// Takes the timeline lock itself, unlike the other functions here, so it must not be called with
// the lock held. A file that cannot be read gives 0 and leaves the store as it is.
int32_t Trigger::timeline_start_init() {
    std::string str_file = board_path(TIMELINE_FILE);
    std::string str_bak = str_file + ".bak";
    cJSON *p_data = Control_Module::get_instance().read_data_from_json(str_file.c_str(), str_bak.c_str(), nullptr);
    if (p_data == nullptr) {
        LOG_ERROR("TRIGGER", "p_data json is null ...");
        return 0;
    }
    std::lock_guard<std::mutex> guard(timeline_event_operation_lock);
    int32_t n_num = mio_json_getarraysize(p_data);
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        cJSON *p_item = mio_json_getarrayitem(p_data, n_i);
        if (cJSON_IsObject(p_item))
            timeline_info_init(p_item);
    }
    mio_json_delete(p_data);
    mio_json_release_heap();
    return 0;
}

// Checks a definition, makes its events, numbers it and stores it. It also writes "vid",
// "timelineId" and the items' "eventId" into p_element, which the create and edit answers then
// copy. The timeline file is left to the caller, so a request with several definitions need not
// write it for each.
int32_t Trigger::timeline_add_definition(cJSON *p_element, bool b_edit, uint32_t n_keep_id) {
    if (timeline_event.size() >= TIMELINE_MAX_NUM) {
        LOG_INFO("TRIGGER", "over timelist_list num : %d", static_cast<int32_t>(TIMELINE_MAX_NUM + 1));
        return CC_ERR_NOT_FOUND;
    }
    list_timeline_stru_t st_timeline;
    const cJSON *p_vid_key = mio_json_getobjectitem(p_element, "viTimelineId");
    if (p_vid_key != nullptr) {
        if (!cJSON_IsString(p_vid_key)) {
            LOG_ERROR("TRIGGER", "viTimelineId is no text");
            return CC_ERR_NOT_FOUND;
        }
        // The cap removes the oldest stopped vi timeline; with none stopped
        // the new one is refused rather than stored and dropped at once.
        if (timeline_vid.size() >= VI_TIMELINE_MAX_NUM &&
            std::none_of(timeline_event.begin(), timeline_event.end(), [](const list_timeline_stru_t &st) {
                return st.n_vid != -1 && st.n_state == TIMELINE_STOPPED;
            })) {
            LOG_ERROR("TRIGGER", "all vi timeline_id is run delete err...");
            return CC_ERR_OFFLINE;
        }
        st_timeline.str_vid = p_vid_key->valuestring;
        // Done before the tree is copied, so that the stored definition carries the event ids its
        // items were given.
        int32_t n_ret = timeline_info_convert_envent(p_element, &st_timeline.arr_event_ids);
        if (n_ret != 0 && !b_edit) {
            // Nothing of a refused definition stays: the events it made go too.
            std::lock_guard<std::mutex> guard(trigger_store_lock);
            for (uint32_t n_event : st_timeline.arr_event_ids)
                remove_event(n_event);
            return CC_ERR_NOT_FOUND;
        }
        // An edit goes on with the events that could be made, since the old record has already
        // been taken out. The conversion returned before its own write, so the event file is
        // written here.
        if (n_ret != 0) {
            std::lock_guard<std::mutex> guard(trigger_store_lock);
            sync_event_to_json();
        }
        st_timeline.n_vid = get_timeline_vid();
        timeline_vid.push_back(st_timeline.n_vid);
    }
    // Written for plain timelines too: the load reads the order number from this key, so a "vid"
    // sent by a client must not survive.
    json_set_number(p_element, "vid", st_timeline.n_vid);
    // An edit keeps its id, so clients can go on using it. delete_timeline_id() has taken that id
    // out of timeline_id, and the push below puts it back.
    st_timeline.n_id = b_edit ? n_keep_id : get_timeline_id();
    timeline_id.push_back(static_cast<int32_t>(st_timeline.n_id));
    json_set_number(p_element, "timelineId", st_timeline.n_id);
    st_timeline.json = mio_json_copy(p_element);
    st_timeline.n_sum_time = static_cast<uint64_t>(std::max(0, json_number_or(p_element, "cost", 0)));
    // Reads the record's own copy, so the list pointers outlive the request. Pushing the record
    // copies only pointers, and the stored record then owns the tree.
    timeline_parse(st_timeline.json, st_timeline);
    timeline_event.push_back(st_timeline);
    // The new order number may have taken timeline_vid one over the cap. The check above made sure
    // that an older stopped vi timeline exists to give way.
    timeline_vid_manage();
    return 0;
}
