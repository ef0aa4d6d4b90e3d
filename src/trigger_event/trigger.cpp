// Trigger store: the typed trigger lists and the events, their files with
// backup copies, id allocation, the start of the listeners and loops, and
// the factory reset.
#include "trigger.h"

#include <time.h>

#include <algorithm>

#include "board_paths.h"
#include "interface.h"
#include "public.h"
#include "sdk_log.h"
#include "service_thread.h"

namespace {

// A path below the board's root: board_path() must turn it into the real location before a file is
// opened.
#define TRIGGER_FILE BP_CONF_DIR "trigger/trigger_list.json"
#define EVENT_FILE BP_CONF_DIR "event/event_list.json"

struct trigger_kind_row_stru_t {
    // The two texts are used differently: this one is logged through "%s" as plain text, while
    // p_sync_log is itself the format string and gets the record's index, so it needs exactly one
    // %d.
    const char *p_init_log;
    const char *p_sync_log;
};

// Log texts of the typed lists, by "triggerPortType".
const trigger_kind_row_stru_t g_trigger_kinds[TRIGGER_TYPE_NUM] = {
    {"init com trigger", "sync com trigger %d "}, {"init io trigger", "sync io trigger %d "},
    {"init net trigger", "sync net trigger %d "}, {"init time trigger", "sync time trigger %d "},
    {"init can trigger", "sync can trigger %d "}, {"init usb trigger", "sync usb trigger %d "},
};

// The guard is held until event_op returns, so port actions started here run one at a time. As
// interface_operation_lock comes before trigger_store_lock in the lock order, a runner must have
// let go of the store lock before it calls this.
int32_t default_port_action(mio_json *p_para) {
    Interface &interface = Interface::get_instance();
    std::lock_guard<std::mutex> guard(interface.interface_operation_lock);
    return interface.event_op(p_para);
}

int32_t default_plan_action(uint32_t n_plan_id) {
    return Interface::get_instance().plan_op(n_plan_id);
}

// The one id rule of triggers and events: the lowest free id above the
// highest gap, else the largest + 1; 0 for an empty list.
uint32_t next_store_id(std::vector<int32_t> &arr_ids) {
    // Sorts the caller's own list in place, so the lock that protects that list must be held.
    // After this, gaps and duplicates show up between neighbours.
    std::sort(arr_ids.begin(), arr_ids.end());
    if (arr_ids.empty())
        return 0;
    // Computed in 64 bits so that a largest id of INT32_MAX does not overflow the addition.
    int64_t n_id = static_cast<int64_t>(arr_ids.back()) + 1;
    // Later gaps overwrite earlier ones: 1, 2, 5, 9 starts at 10, becomes 3 at the first gap and
    // ends as 6. Equal neighbours are no gap, so 4, 4 gives 5. Ids below the smallest are not
    // considered: 3, 4 gives 5, not 1.
    for (size_t n_i = 1; n_i < arr_ids.size(); ++n_i) {
        if (arr_ids[n_i] != arr_ids[n_i - 1] + 1 && arr_ids[n_i] != arr_ids[n_i - 1])
            n_id = static_cast<int64_t>(arr_ids[n_i - 1]) + 1;
    }
    return static_cast<uint32_t>(n_id);
}

// Reads a store file: the file, else its backup, else the factory default.
mio_json *load_store_file(const char *p_file, const char *p_default) {
    std::string str_file = board_path(p_file);
    // write_store_file builds the backup name in the same way; the two must stay alike or a saved
    // backup would not be found here.
    std::string str_bak = str_file + ".bak";
    std::string str_default = board_path(std::string(BP_DEFAULT_DIR) + p_default);
    return Control_Module::get_instance().read_data_from_json(str_file.c_str(), str_bak.c_str(),
                                                              str_default.c_str());
}

// Appends each record's id to the id list and hands the record to p_add;
// elements without an object and a numeric id are passed over.
template <typename F>
void load_records(const mio_json *p_tree, const char *p_key, std::vector<int32_t> *p_ids, F p_add) {
    int32_t n_num = mio_json_getarraysize(p_tree);
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        const mio_json *p_item = mio_json_getarrayitem(p_tree, n_i);
        const mio_json *p_id = mio_json_getobjectitem(p_item, p_key);
        if (p_item == nullptr || !cJSON_IsObject(p_item) || !cJSON_IsNumber(p_id)) {
            LOG_ERROR("TRIGGER", "record %d without %s", n_i, p_key);
            continue;
        }
        // The id is recorded before p_add decides about the record, so an id stays taken even when
        // p_add keeps nothing.
        p_ids->push_back(p_id->valueint);
        p_add(static_cast<uint32_t>(p_id->valueint), p_item);
    }
}

// Appends a copy of every record (logging each with its index when asked).
bool append_copies(mio_json *p_array, const std::vector<list_stru_t> &arr_list, const char *p_log) {
    for (size_t n_i = 0; n_i < arr_list.size(); ++n_i) {
        if (p_log != nullptr)
            LOG_DEBUG("TRIGGER", p_log, static_cast<int32_t>(n_i));
        // The array gets deep copies because deleting it frees its elements, while the stored
        // records must keep their own trees.
        mio_json *p_copy = mio_json_copy(arr_list[n_i].json);
        // A copy that did not get into the array still belongs to this function and is freed here.
        // Those already added go with the array, which the caller deletes.
        if (p_copy == nullptr || mio_json_additemtoarray(p_array, p_copy) != 0) {
            mio_json_delete(p_copy);
            return false;
        }
    }
    return true;
}

// Writes the array built for a save (the file stays when it could not be
// built) and releases it: 0, -1000, or the writer's negative code.
int32_t write_store_file(mio_json *p_array, bool b_built, const char *p_file, uint32_t n_mode) {
    // The array is consumed on both paths, so callers must not touch it afterwards. A half-built
    // one is dropped before the writer is reached, which keeps a partial list from replacing the
    // stored one.
    if (!b_built) {
        mio_json_delete(p_array);
        LOG_ERROR("TRIGGER", "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    std::string str_file = board_path(p_file);
    std::string str_bak = str_file + ".bak";
    int32_t n_ret =
        Control_Module::get_instance().write_data_to_json(p_array, str_file.c_str(), str_bak.c_str(), n_mode);
    mio_json_delete(p_array);
    mio_json_release_heap();
    // Positive writer results are folded into 0, so callers need to test only for a negative
    // value.
    return n_ret < 0 ? n_ret : 0;
}

// Frees the trees first, since list_stru_t has no destructor that would do it when the list is
// cleared. The heap is released once, after the last record.
void free_records(std::vector<list_stru_t> &arr_list) {
    for (list_stru_t &st_record : arr_list)
        mio_json_delete(st_record.json);
    arr_list.clear();
    mio_json_release_heap();
}

}  // namespace

// Both hooks are set before anyone can reach the instance, so the runners can call them without a
// null check unless a replacement sets one to null.
Trigger::Trigger() {
    st_hooks.p_port_action = default_port_action;
    st_hooks.p_plan_action = default_plan_action;
}

Trigger &Trigger::get_instance() {
    static Trigger s_trigger;
    return s_trigger;
}

// The monotonic clock does not jump when the wall clock is set, so delays and run times measured
// with it stay right.
uint64_t trigger_monotonic_s() {
    struct timespec st_now;
    clock_gettime(CLOCK_MONOTONIC, &st_now);
    return static_cast<uint64_t>(st_now.tv_sec);
}

uint64_t trigger_monotonic_ms() {
    struct timespec st_now;
    clock_gettime(CLOCK_MONOTONIC, &st_now);
    // Widened before the multiplication so that a narrow time_t cannot overflow. Part milliseconds
    // are cut off: 5 s and 250999999 ns give 5250.
    return static_cast<uint64_t>(st_now.tv_sec) * 1000 + static_cast<uint64_t>(st_now.tv_nsec) / 1000000;
}

// The null for an unknown type also serves as the range check for g_trigger_kinds: a type that
// yields a list is a valid index there.
std::vector<list_stru_t> *Trigger::typed_list(int32_t n_type) {
    switch (n_type) {
        case TRIGGER_UART: return &com_trigger_list;
        case TRIGGER_IO: return &io_trigger_list;
        case TRIGGER_NET: return &net_trigger_list;
        case TRIGGER_TIME: return &time_trigger_list;
        case TRIGGER_CAN: return &can_trigger_list;
        case TRIGGER_USB: return &usb_trigger_list;
        default: return nullptr;
    }
}

// The result points into a vector, so it is good only until that list grows or loses a record, and
// only while trigger_store_lock is held. pp_list is left untouched when nothing is found.
list_stru_t *Trigger::find_trigger(uint32_t n_id, std::vector<list_stru_t> **pp_list) {
    for (int32_t n_type = 0; n_type < TRIGGER_TYPE_NUM; ++n_type) {
        std::vector<list_stru_t> *p_list = typed_list(n_type);
        for (list_stru_t &st_record : *p_list) {
            if (st_record.n_id == n_id) {
                if (pp_list != nullptr)
                    *pp_list = p_list;
                return &st_record;
            }
        }
    }
    return nullptr;
}

list_stru_t *Trigger::find_event(uint32_t n_id) {
    for (list_stru_t &st_record : event_list) {
        if (st_record.n_id == n_id)
            return &st_record;
    }
    return nullptr;
}

bool Trigger::remove_event(uint32_t n_id) {
    // Records compare by id alone, so a probe with a null tree is enough to find the event.
    auto it_event = std::find(event_list.begin(), event_list.end(), list_stru_t{n_id, nullptr});
    if (it_event == event_list.end())
        return false;
    // The tree has to go before the erase, which drops the last pointer to it.
    mio_json_delete(it_event->json);
    event_list.erase(it_event);
    auto it_id = std::find(event_id.begin(), event_id.end(), static_cast<int32_t>(n_id));
    if (it_id != event_id.end())
        event_id.erase(it_id);
    mio_json_release_heap();
    return true;
}

// The stores are filled before the listeners open and the loops start, so the new threads do not
// meet half-loaded lists. A negative result from a load skips the later steps.
int32_t Trigger::init() {
    LOG_INFO("TRIGGER", "start");
    // The store writes into these folders; a fresh board has none of them.
    proc_run({"/bin/mkdir", "-p", board_path(BP_CONF_DIR "trigger"), board_path(BP_CONF_DIR "event")});
    int32_t n_ret = init_trigger_form_json();
    if (n_ret >= 0)
        n_ret = init_event_form_json();
    if (n_ret >= 0) {
        timeline_start_init();
        n_ret = start_trigger_monitor();
    }
    if (n_ret < 0)
        LOG_ERROR("TRIGGER", "error code %d", n_ret);
    LOG_INFO("TRIGGER", "end");
    return n_ret;
}

int32_t Trigger::init_trigger_form_json() {
    // The file is read before the lock is taken, so slow storage does not hold up other users of
    // the store.
    mio_json *p_tree = load_store_file(TRIGGER_FILE, "trigger_list.json");
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    // The loaded tree stays reachable here, apart from the records: the lists get copies, so
    // freeing a record does not touch this tree.
    p_json_trigger_list = p_tree;
    load_records(p_tree, "triggerId", &trigger_id, [this](uint32_t n_id, const mio_json *p_item) {
        const mio_json *p_type = mio_json_getobjectitem(mio_json_getobjectitem(p_item, "triggerPara"),
                                                        "triggerPortType");
        // A missing or non-numeric type becomes -1, for which typed_list returns null, and the
        // record is left out of the lists.
        int32_t n_type = cJSON_IsNumber(p_type) ? p_type->valueint : -1;
        std::vector<list_stru_t> *p_list = typed_list(n_type);
        if (p_list == nullptr)
            return;
        LOG_DEBUG("TRIGGER", "%s", g_trigger_kinds[n_type].p_init_log);
        p_list->push_back({n_id, mio_json_copy(p_item)});
    });
    return 0;
}

int32_t Trigger::init_event_form_json() {
    mio_json *p_tree = load_store_file(EVENT_FILE, "event_list.json");
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    p_json_event_list = p_tree;
    load_records(p_tree, "eventId", &event_id, [this](uint32_t n_id, const mio_json *p_item) {
        event_list.push_back({n_id, mio_json_copy(p_item)});
    });
    return 0;
}

int32_t Trigger::sync_trigger_to_json() {
    // Every change of the store is saved through here: the time loop looks
    // again for its next due trigger.
    time_triggers_changed();
    mio_json *p_array = mio_json_createarray();
    bool b_ok = p_array != nullptr;
    // Saved type by type, not in order of creation: IO trigger 1 and serial trigger 2 are written
    // as 2, 1. The order within a type survives a reload. The first failed copy ends the loop.
    for (int32_t n_type = 0; b_ok && n_type < TRIGGER_TYPE_NUM; ++n_type)
        b_ok = append_copies(p_array, *typed_list(n_type), g_trigger_kinds[n_type].p_sync_log);
    return write_store_file(p_array, b_ok, TRIGGER_FILE, STATE_FILE_MODE);
}

// Events are not grouped by type, so the file keeps the order of event_list.
int32_t Trigger::sync_event_to_json() {
    mio_json *p_array = mio_json_createarray();
    bool b_ok = p_array != nullptr && append_copies(p_array, event_list, nullptr);
        // HTTP actions' command lines may carry a user's password.
    return write_store_file(p_array, b_ok, EVENT_FILE, SECRET_FILE_MODE);
}

uint32_t Trigger::get_trigger_id() { return next_store_id(trigger_id); }

uint32_t Trigger::get_event_id() { return next_store_id(event_id); }

// Works in two steps because start_sdk_net must be called with no lock of this class held: the NET
// triggers are copied under the store lock, then opened from the copies.
int32_t Trigger::start_trigger_monitor() {
    std::vector<mio_json *> arr_objects;
    {
        std::lock_guard<std::mutex> guard(trigger_store_lock);
        // Records without "triggerPara" are passed over, as they name no listener to open.
        for (const list_stru_t &st_record : net_trigger_list) {
            if (mio_json_getobjectitem(st_record.json, "triggerPara") != nullptr)
                arr_objects.push_back(mio_json_copy(st_record.json));
        }
    }
    for (mio_json *p_object : arr_objects) {
        start_sdk_net(p_object);
        mio_json_delete(p_object);
    }
    LOG_INFO("TRIGGER", "time trigger start");
    (void)service_thread_start("trigger_run", &Trigger::trigger_event_thread);
    (void)service_thread_start("time_trigger", &Trigger::time_trigger_event);
    (void)service_thread_start("timeline_run", &Trigger::timeline_event_process_thread);
    (void)service_thread_start("timeline_clock", &Trigger::trigger_timeline_thread);
    return 0;
}

int32_t Trigger::stop_trigger_monitor() {
    // Each NET trigger is weighed against the others while all are still
    // stored, so a listener that two triggers share stays open.
    std::vector<net_listener_t> arr_close;
    {
        std::lock_guard<std::mutex> guard(trigger_store_lock);
        for (const list_stru_t &st_record : net_trigger_list) {
            net_listener_t st_listener;
            // A record whose address cannot be parsed names no listener, so there is nothing to
            // close for it.
            if (trigger_net_listener_of(st_record.json, &st_listener) != 0)
                continue;
            // The record excludes itself from the count, so 0 means that no other stored NET
            // trigger uses the listener. With two sharing one, each sees a count of 1.
            if (net_trigger_users_locked(st_listener, st_record.json) == 0)
                arr_close.push_back(st_listener);
        }
    }
    // Runs after the store lock is released, as the close request requires. The null exclusion
    // lets every trigger-list condition count as a user that keeps the listener open.
    for (const net_listener_t &st_listener : arr_close)
        net_listener_close_unused(st_listener, nullptr);
    return 0;
}

int32_t Trigger::reset() {
    // Must come first: it reads the NET list that is emptied below, and it takes
    // trigger_store_lock itself, which would deadlock on the plain mutex if the lock were already
    // held here.
    int32_t n_ret = stop_trigger_monitor();
    std::lock_guard<std::mutex> timeline_guard(timeline_event_operation_lock);
    // Queued lists point into the trees about to be freed.
    timeline_event_group.clear();
    std::lock_guard<std::mutex> store_guard(trigger_store_lock);
    for (int32_t n_type = 0; n_type < TRIGGER_TYPE_NUM; ++n_type)
        free_records(*typed_list(n_type));
    // Only the records in timeline_event own their trees; the start, pause, stop and time point
    // lists inside them merely point into these, so one delete for each timeline is enough.
    for (list_timeline_stru_t &st_timeline : timeline_event)
        mio_json_delete(st_timeline.json);
    timeline_event.clear();
    free_records(event_list);
    event_id.clear();
    trigger_id.clear();
    timeline_id.clear();
    timeline_vid.clear();
    // The files are written last, from the emptied lists, while both locks are still held as the
    // sync methods require. Their results are not passed on: the return value is that of
    // stop_trigger_monitor.
    sync_timeline_info_to_json();
    sync_trigger_to_json();
    sync_event_to_json();
    return n_ret;
}
