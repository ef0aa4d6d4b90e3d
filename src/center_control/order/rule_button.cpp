// Panel button triggers (rule_button.h): the set's routes (members of
// Device), its file and start-up load, the press and the runner.
//
// A create reads the whole request into a set of its own; only a set read
// without a fault replaces the stored one, its key and its file.
#include "rule_button.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "board_paths.h"
#include "device.h"
#include "json_answer.h"
#include "loop_wake.h"
#include "order.h"
#include "public.h"
#include "rule_document.h"
#include "rule_records.h"
#include "sdk_log.h"

// Keeps the set of panel buttons with their event lists and runs a button's events when it is
// pressed. Set and key come from a create request or, at start-up, from the file, both through
// set_read, and are held in g_trigger_button_list and Device. A press finds its button there, puts
// a run with its own copy of the events on g_button_event_list and notes g_button_run_wake. The
// runner loop steps the queued runs through rule_run_step and do_button_event_json, and reports an
// ended run under the press's order id.
#define TAG "DEVICE"

namespace {

// Holds the accepted create request as it came, key included, so start-up can read it with the
// same set_read.
const char *const BUTTON_FILE = BP_CONF_DIR "trigger/vi_trigger_button_list.json";

// The runner sleeps until a button run is queued or the earliest delay ends.
loop_wake_stru_t &g_button_run_wake = loop_wake_new();

// The member (rule_member), a member of another type giving n_wrong.
int32_t member(const mio_json *p_obj, const char *p_key, int n_type, int32_t n_wrong, const mio_json **pp_out) {
    // rule_member answers CC_ERR_IO for a wrong type, and that code alone is exchanged. With
    // "data" as an object and n_wrong CC_ERR_PARAM_RANGE the caller gets CC_ERR_PARAM_RANGE; with
    // "data" missing it still gets CC_ERR_MALFORMED.
    int32_t n_ret = rule_member(p_obj, p_key, n_type, pp_out);
    return n_ret == CC_ERR_IO ? n_wrong : n_ret;
}

// The elements hold raw JSON pointers, so clearing the list alone would leak their trees. Pass a
// list that has already left g_trigger_button_list, as no lock is taken here.
void set_release(std::list<trigger_list_stru_t> *p_set) {
    for (trigger_list_stru_t &st_button : *p_set)
        rule_trigger_list_release(&st_button);
    p_set->clear();
    mio_json_release_heap();
}

// One element of "data" into the set: 0 or the failure's code.
int32_t button_read(const mio_json *p_item, std::list<trigger_list_stru_t> *p_set) {
    // The copies are made after the last check, so an early return has nothing to free.
    const mio_json *p_triggers = nullptr, *p_id = nullptr, *p_events = nullptr;
    int32_t n_ret = member(p_item, "triggerList", cJSON_Array, CC_ERR_PARAM_RANGE,
                           &p_triggers);
    if (n_ret != CC_OK)
        return n_ret;
    // Further triggers are logged but not refused: the button's id comes from the first one, while
    // the whole array is kept in the copy.
    if (mio_json_getarraysize(p_triggers) > 1)
        LOG_ERROR(TAG, "trigger button item num > 1");
    // An empty "triggerList" passes the type check and is caught here, as there is no first item.
    const mio_json *p_first = mio_json_getarrayitem(p_triggers, 0);
    if (p_first == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    n_ret = member(p_first, "buttonId", cJSON_String, CC_ERR_IO, &p_id);
    if (n_ret != CC_OK)
        return n_ret;
    LOG_INFO(TAG, "buttonId:%s", p_id->valuestring);
    n_ret = member(p_item, "eventList", cJSON_Array, CC_ERR_PARAM_RANGE, &p_events);
    if (n_ret != CC_OK)
        return n_ret;
    trigger_list_stru_t st_button;
    st_button.str_trigger_id = p_id->valuestring;
    // Copies, because the callers delete the document while the set lives on. push_back duplicates
    // just the pointers, so from then on the list element owns both trees and st_button must not
    // release them.
    st_button.p_trigger_list_json = mio_json_copy(p_triggers);
    st_button.p_event_list_json = mio_json_copy(p_events);
    p_set->push_back(st_button);
    return CC_OK;
}

// The document's key (*p_has_key once read) and buttons: 0 or the code of
// the failure that ended the reading (what was read before it stays).
int32_t set_read(const mio_json *p_doc, std::list<trigger_list_stru_t> *p_set, std::string *p_key, bool *p_has_key) {
    const mio_json *p_key_item = nullptr, *p_data = nullptr;
    *p_has_key = false;
    // Order matters for the result: a document with faults in both "key" and "data" is answered
    // with the code for "key".
    int32_t n_ret = member(p_doc, "key", cJSON_String, CC_ERR_PARAM_RANGE, &p_key_item);
    if (n_ret != CC_OK)
        return n_ret;
    *p_key = p_key_item->valuestring;
    *p_has_key = true;
    LOG_INFO(TAG, "key:%s", p_key->c_str());
    n_ret = member(p_doc, "data", cJSON_Array, CC_ERR_PARAM_RANGE, &p_data);
    if (n_ret != CC_OK) {
        // A "data" of the wrong type withdraws the key just read, while a missing "data" leaves it
        // valid. This shows at start-up, which stores the key by this flag; a create goes by the
        // return code.
        if (n_ret == CC_ERR_PARAM_RANGE)
            *p_has_key = false;
        return n_ret;
    }
    int32_t n_items = mio_json_getarraysize(p_data);
    LOG_INFO(TAG, "n_item_num = %d", n_items);
    // An empty array is accepted and gives an empty set. The first bad element ends the loop: if
    // the third of five fails, p_set holds two buttons and the caller decides what becomes of
    // them.
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        n_ret = button_read(mio_json_getarrayitem(p_data, n_i), p_set);
        if (n_ret != CC_OK)
            return n_ret;
    }
    return CC_OK;
}

// Puts the set and key in place of the stored ones, which the set receives.
void set_swap(std::list<trigger_list_stru_t> *p_set, const std::string &str_key) {
    // Set and key change under one lock, so they stay a pair. The swap moves no elements, and the
    // old trees leave through p_set for the caller to free after the lock is released.
    std::lock_guard<std::mutex> guard(g_trigger_list_button_lock);
    g_trigger_button_list.swap(*p_set);
    Device::get_instance().str_trigger_button_key = str_key;
}

// {"type","eventDesc","eventName","eventState","eventId"}; false when it
// cannot be built. Texts that are missing or no texts go as "".
bool push_event_state(int32_t n_type, const mio_json *p_entry, int32_t n_state) {
    mio_json *p_body = mio_json_createobject();
    std::string str_text;
    // The chain stops at the first part that fails, and the text is printed before the tree is
    // deleted, so one delete below serves both outcomes.
    bool b_ok = p_body != nullptr && json_add_number(p_body, "type", n_type) &&
                json_add_text(p_body, "eventDesc", json_text(p_entry, "eventDesc")) &&
                json_add_text(p_body, "eventName", json_text(p_entry, "eventName")) &&
                json_add_number(p_body, "eventState", n_state) &&
                json_add_text(p_body, "eventId", json_text(p_entry, "eventId")) && json_print(p_body, &str_text);
    mio_json_delete(p_body);
    if (!b_ok) {
        LOG_ERROR("TRIGGER", "json create err");
        return false;
    }
    g_order_links.push(str_text.c_str(), static_cast<uint32_t>(str_text.size()), BUTTON_EVENT_STATE_PUSH_CODE);
    return true;
}

// What a run's final report needs, copied out before the run is erased, so that it can be sent
// once the runs' lock is released.
typedef struct run_end_stru_t {
    std::string str_button_id;
    int32_t n_result;
    uint32_t n_order_id;
} run_end_t;

void push_run_end(const run_end_t &st_end) {
    mio_json *p_body = mio_json_createobject();
    std::string str_text;
    // "orderId" is the number the press was answered with, which lets a client match this report
    // to its press.
    bool b_ok = p_body != nullptr && json_add_text(p_body, "buttonId", st_end.str_button_id) &&
                json_add_number(p_body, "buttonState", 0) && json_add_number(p_body, "result", st_end.n_result) &&
                json_add_number(p_body, "orderId", st_end.n_order_id) && json_print(p_body, &str_text);
    mio_json_delete(p_body);
    if (!b_ok) {
        LOG_ERROR("TRIGGER", "json create err");
        return;
    }
    g_order_links.push(str_text.c_str(), static_cast<uint32_t>(str_text.size()), BUTTON_RUN_END_PUSH_CODE);
}

}  // namespace

int32_t trigger_button_list_start_init() {
    LOG_INFO(TAG, "start");
    // Without a readable file the start counts as successful, with no buttons added and the key
    // untouched.
    mio_json *p_doc = rule_file_read(BUTTON_FILE);
    if (p_doc == nullptr) {
        LOG_ERROR("TRIGGER", "p_data json is null ...");
        return CC_OK;
    }
    std::list<trigger_list_stru_t> lst_set;
    std::string str_key;
    bool b_has_key = false;
    int32_t n_ret = set_read(p_doc, &lst_set, &str_key, &b_has_key);
    mio_json_delete(p_doc);
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_button_lock);
        // Unlike a create, start-up keeps the buttons read before a fault. The splice moves the
        // elements with their JSON trees and leaves lst_set empty, so nothing is left to release
        // here.
        g_trigger_button_list.splice(g_trigger_button_list.end(), lst_set);
        if (b_has_key)
            Device::get_instance().str_trigger_button_key = str_key;
    }
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return n_ret;
}

int32_t Device::trigger_button_list_create(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data, "data") != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO(TAG, "start");
    mio_json *p_doc = mio_json_parse(w_data.c_str());
    if (p_doc == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return rule_answer(CC_ERR_MALFORMED, r_data);
    }
    std::list<trigger_list_stru_t> lst_set;
    std::string str_key;
    bool b_has_key = false;
    // The new set is built without the lock, so presses go on using the stored one meanwhile.
    // p_doc has to outlive this call, as the same tree is then written to the file.
    int32_t n_ret = set_read(p_doc, &lst_set, &str_key, &b_has_key);
    // Replaced in one atomic write: a kill leaves the old set or the new.
    // The set in force changes only once it is stored.
    if (n_ret == CC_OK && (n_ret = rule_file_write(p_doc, BUTTON_FILE)) == CC_OK)
        set_swap(&lst_set, str_key);
    set_release(&lst_set);  // the replaced set, or the refused one
    mio_json_delete(p_doc);
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return rule_answer(n_ret, r_data);
}

int32_t Device::get_trigger_button_list_key(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_INFO(TAG, "start");
    std::string str_key;
    {
        // The lock covers just the copy of the key; the answer is built after it is released.
        std::lock_guard<std::mutex> guard(g_trigger_list_button_lock);
        str_key = Device::get_instance().str_trigger_button_key;
    }
    return rule_key_answer(str_key, r_data);
}

int32_t Device::set_trigger_button_list_clear(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    std::list<trigger_list_stru_t> lst_old;
    // Swapping in an empty list hands the stored buttons to lst_old, which is freed below outside
    // the lock.
    set_swap(&lst_old, "");
    rule_file_remove(BUTTON_FILE);
    set_release(&lst_old);
    return rule_answer(CC_OK, r_data);
}

int32_t Device::set_trigger_button_process(const std::string &w_data, std::string *r_data) {
    LOG_INFO(TAG, "start");
    mio_json *p_answer = mio_json_createobject();
    mio_json *p_body = mio_json_parse(w_data.c_str());
    // Stays 0 in the answer when the body cannot be parsed, as no id is drawn then.
    uint32_t n_order_id = 0;
    int32_t n_ret = CC_OK;
    if (p_answer == nullptr) {
        n_ret = CC_ERR_MALFORMED;
    } else if (p_body == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        n_ret = CC_ERR_MALFORMED;
    } else {
        // Drawn before the members are checked, so a refused press also uses up an id and is
        // answered with it.
        n_order_id = g_order_id.fetch_add(1);
        const mio_json *p_id = nullptr, *p_state = nullptr;
        n_ret = member(p_body, "buttonId", cJSON_String, CC_ERR_EXISTS, &p_id);
        if (n_ret == CC_OK)
            n_ret = member(p_body, "buttonState", cJSON_Number, CC_ERR_EXISTS,
                           &p_state);
        if (n_ret == CC_OK) {
            std::string str_id = p_id->valuestring;
            LOG_INFO(TAG, "buttonId:%s buttonState:%d", str_id.c_str(), p_state->valueint);
            // Held from the search until the run is queued. Otherwise a create or clear could free
            // the event list between finding the button and copying it.
            std::lock_guard<std::mutex> guard(g_trigger_list_button_lock);
            // With duplicate ids in the set the first element is the one that runs.
            auto it = std::find_if(g_trigger_button_list.begin(), g_trigger_button_list.end(),
                                   [&](const trigger_list_stru_t &st) { return st.str_trigger_id == str_id; });
            // Having no buttons at all is told apart from an unknown id by its code.
            if (g_trigger_button_list.empty()) {
                n_ret = CC_ERR_MISSING_ARG;
            } else if (it == g_trigger_button_list.end()) {
                n_ret = CC_ERR_EXISTS;
            } else {
                // The runner holds this lock for a whole pass, so a press may wait here until the
                // actions in progress return.
                std::lock_guard<std::mutex> runs_guard(g_button_event_list_lock);
                // A run stays listed until the runner erases it, also while it sits in a delay. A
                // second press of the same button during that time is refused, while other buttons
                // can still be queued.
                if (std::any_of(g_button_event_list.begin(), g_button_event_list.end(),
                                [&](const conditional_event_stru_t &st) { return st.str_trigger_id == str_id; })) {
                    LOG_INFO(TAG, "event list already exist");
                    n_ret = CC_ERR_EXISTS;
                } else {
                    // The run owns its copy of the events, so replacing or clearing the set does
                    // not disturb a run under way. A button without a list still queues a run,
                    // which then ends as BUTTON_RUN_INCOMPLETE.
                    conditional_event_stru_t st_run;
                    st_run.str_trigger_id = str_id;
                    st_run.p_event_list_json =
                        it->p_event_list_json != nullptr ? mio_json_copy(it->p_event_list_json) : nullptr;
                    st_run.n_order_id = n_order_id;
                    g_button_event_list.push_back(st_run);
                    loop_wake_note(g_button_run_wake);
                }
            }
        }
    }
    mio_json_delete(p_body);
    if (p_answer != nullptr && !json_add_number(p_answer, "orderId", n_order_id)) {
        mio_json_delete(p_answer);
        p_answer = nullptr;
    }
    LOG_INFO("TRIGGER", "end %d", n_ret);
    if (p_answer == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        r_data->append(error_data);
        return CC_ERR_MALFORMED;
    }
    return rule_answer(n_ret, r_data, p_answer);
}

int32_t do_button_event_json(mio_json *p_list, rule_event_iter_t iter) {
    // Moves the position past a delay that has ended; without a list the run cannot start.
    if (!rule_run_resume(p_list, iter))
        return CC_ERR_MALFORMED;
    int32_t n_result = 0;
    // n_i and n_run_seqid advance together. A return from inside the loop leaves n_run_seqid on
    // the current entry, from which rule_run_step sees that the list was not finished.
    for (uint32_t n_i = iter->n_run_seqid; n_i < iter->n_event_sum; ++n_i) {
        n_result = 0;
        const mio_json *p_entry = mio_json_getarrayitem(p_list, static_cast<int32_t>(n_i));
        mio_json *p_para = mio_json_getobjectitem(p_entry, "eventPara");
        if (p_para == nullptr) {
            // Nothing to run: passed over, and the run ends incomplete.
            iter->n_skip_flag = 1;
            iter->n_run_seqid += 1;
            continue;
        }
        int32_t n_type = json_int(p_para, "type");
        bool b_stop = false;
        n_result = rule_event_action(p_para, n_type, iter, &b_stop);
        if (b_stop)
            return n_result;
        // The state goes out before the delay check, so a described delay is reported when it
        // starts, not when it ends.
        if (mio_json_getobjectitem(p_entry, "eventDesc") != nullptr && !push_event_state(n_type, p_entry, n_result))
            return n_result;
        if (iter->n_delay_flag == 1)
            return n_result;
        iter->n_run_seqid += 1;
        // Keeps the latest result other than 0; later zeros do not clear it. Results 0, -5, 0
        // leave -5 as the run's outcome.
        if (n_result != 0)
            iter->n_trigger_state = n_result;
    }
    LOG_INFO("TRIGGER", "end : %d", n_result);
    return n_result;
}

bool do_triggre_button_event_pass() {
    std::vector<run_end_t> arr_ended;
    {
        std::lock_guard<std::mutex> guard(g_button_event_list_lock);
        if (g_button_event_list.empty())
            return false;
        uint64_t n_now = g_rule_links.now_ms();
        for (rule_event_iter_t it = g_button_event_list.begin(); it != g_button_event_list.end();) {
            bool b_complete = false;
            // False means the run waits for its delay and stays in the list; the next run gets its
            // turn at once.
            if (!rule_run_step(it, n_now, do_button_event_json, &b_complete)) {
                ++it;
                continue;
            }
            // One entry without "eventPara" is enough for -20, even if the others gave 0. A run
            // that stopped early or had no list also gives -20; otherwise the kept result is
            // reported.
            int32_t n_outcome = b_complete && it->n_skip_flag == 0 ? it->n_trigger_state : BUTTON_RUN_INCOMPLETE;
            arr_ended.push_back({it->str_trigger_id, n_outcome, it->n_order_id});
            mio_json_delete(it->p_event_list_json);
            it = g_button_event_list.erase(it);
        }
    }
    // Sent after the lock is released, so a press need not wait for the pushes.
    for (const run_end_t &st_end : arr_ended)
        push_run_end(st_end);
    mio_json_release_heap();
    return true;
}

void do_triggre_button_event_process() {
    for (;;) {
        // Read before the pass, so that a press noted during or after it counts as unseen in the
        // wait below. Read later, it could cover a new run and let the loop sleep past it.
        uint64_t n_seen = loop_wake_seq(g_button_run_wake);
        do_triggre_button_event_pass();
        uint64_t n_now = g_rule_links.now_ms();
        uint64_t n_due = LOOP_WAKE_NEVER;
        {
            std::lock_guard<std::mutex> guard(g_button_event_list_lock);
            n_due = rule_runs_next_due_ms(g_button_event_list, n_now);
        }
        loop_wake_wait_until(g_button_run_wake, n_seen, n_due, n_now);
    }
}
