// The threshold rules' evaluation loop and the rules' event runner.
#include "rule_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "curl_command.h"
#include "dcs_central_ctrl.pb.h"
#include "interface.h"
#include "json_answer.h"
#include "loop_wake.h"
#include "order.h"
#include "public.h"
#include "rule_logic.h"
#include "sdk_log.h"

namespace {

// Half a second, slept after a pass has ended, so the time from one pass to the next is this plus
// the length of the pass.
constexpr useconds_t EVALUATION_SLEEP_US = 500000;

// The event runner sleeps until a run is queued or the earliest delay ends.
loop_wake_stru_t &g_rule_run_wake = loop_wake_new();

// Default for g_rule_links.port_action. The lock is held until the port operation returns, so port
// actions of rule runs and button runs go one after another.
int32_t port_action_default(mio_json *p_para) {
    Interface &intf = Interface::get_instance();
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    return intf.event_op(p_para);
}

// Runs the checked curl line at the rule's address; only the address is
// logged, as the line may carry a user's password.
int32_t http_action_default(http_curl_data_t &st_data) {
    LOG_INFO("TRIGGER", "http action to %s:%s", st_data.str_ip.c_str(), st_data.str_port.c_str());
    std::string str_cmd;
    // The stored line is Base64 text. Nothing is run unless both the decoding and the change of
    // address below succeed.
    if (!curl_base64_decode(st_data.str_curl_cmd, &str_cmd)) {
        LOG_ERROR("TRIGGER", "curl command is no Base64");
        return CURL_CMD_REFUSED;
    }
    std::string str_target;
    int32_t n_ret = curl_command_retarget(str_cmd, st_data.str_ip, st_data.str_port, &str_target);
    if (n_ret == CURL_CMD_OK)
        n_ret = curl_command_run(str_target, RULE_HTTP_TIMEOUT_S);
    return n_ret;
}

// The "paraInfo" texts an action needs, each a text; false (logged) when
// one is missing or of another type: the item is malformed.
bool para_texts(const mio_json *p_info, std::initializer_list<const char *> arr_keys,
                std::vector<std::string> *p_out) {
    // Texts are appended in the order of the keys, so callers can index the result: the first
    // key's text is element 0. On failure the texts found so far stay in p_out.
    for (const char *p_key : arr_keys) {
        const char *p_text = json_string_member(p_info, p_key);
        if (p_text == nullptr) {
            LOG_ERROR("TRIGGER", "paraInfo %s is no text", p_key);
            return false;
        }
        p_out->push_back(p_text);
    }
    return true;
}
// A decimal text (leading digits, 0 without).
uint32_t para_number(const std::string &str_text) { return static_cast<uint32_t>(std::atoi(str_text.c_str())); }

// A network send or an HTTP action; -5 when a text it needs is missing
// (nothing is sent then).
int32_t net_action(const mio_json *p_para) {
    const mio_json *p_info = mio_json_getobjectitem(p_para, "paraInfo");
    int32_t n_mode = json_int(p_para, "portMode");
    const char *p_data = json_string_member(p_para, "eventData");
    std::vector<std::string> arr_texts;
    bool b_ok = p_data != nullptr;
    if (!b_ok)
        LOG_ERROR("TRIGGER", "eventData is no text");
    // Art-Net needs an address, net, subnet and universe; the other modes need an address and a
    // port. With "para2" to "para4" as "1", "2", "3", the message gets net 1, subnet 2 and
    // universe 3.
    if (n_mode == NET_MODE_ART_NET)
        b_ok = b_ok && para_texts(p_info, {"para1", "para2", "para3", "para4"}, &arr_texts);
    else
        b_ok = b_ok && para_texts(p_info, {"para1", "para2"}, &arr_texts);
    if (!b_ok)
        return CC_ERR_MALFORMED;
    // Branches off before the decoding below, because http_action_default decodes the curl line
    // itself and is given the text as stored.
    if (n_mode == RULE_NET_MODE_HTTP) {
        http_curl_data_t st_http;
        st_http.str_ip = arr_texts[0];
        st_http.str_port = arr_texts[1];
        st_http.str_curl_cmd = p_data;
        return g_rule_links.http_action(st_http);
    }
    ApiNetDataPb st_msg;
    st_msg.mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
    st_msg.mutable_interface()->set_connector(0);
    st_msg.set_mode(static_cast<NetCommModeEnum>(n_mode));
    st_msg.set_ipaddr(arr_texts[0]);
    if (n_mode == NET_MODE_ART_NET) {
        st_msg.set_net(para_number(arr_texts[1]));
        st_msg.set_subnet(para_number(arr_texts[2]));
        st_msg.set_universe(para_number(arr_texts[3]));
    } else {
        st_msg.set_portnum(para_number(arr_texts[1]));
    }
    std::string str_payload;
    // Decoded before the request is made, so a bad payload ends the action with nothing sent.
    if (!curl_base64_decode(p_data, &str_payload)) {
        LOG_ERROR("TRIGGER", "eventData is no Base64");
        return CC_ERR_EXISTS;
    }
    st_msg.set_data(str_payload);
    std::string str_answer;
    int32_t n_ret = g_order_links.sdk_request(st_msg, SOCKET_NET_SEND, &str_answer);
    return n_ret;  // answered: the answer's length, as the timelines report it
}

// {"type","eventDesc","eventName","eventState","triggerId"}; false when it
// cannot be built.
bool push_event_state(int32_t n_type, const std::string &str_desc, const std::string &str_name, int32_t n_state,
                      const conditional_event_stru_t &st_run) {
    mio_json *p_body = mio_json_createobject();
    bool b_ok = p_body != nullptr && json_add_number(p_body, "type", n_type) &&
                json_add_text(p_body, "eventDesc", str_desc) && json_add_text(p_body, "eventName", str_name) &&
                json_add_number(p_body, "eventState", n_state) &&
                json_add_text(p_body, "triggerId", st_run.str_trigger_id);
    std::string str_text;
    b_ok = b_ok && json_print(p_body, &str_text);
    mio_json_delete(p_body);
    if (!b_ok) {
        LOG_ERROR("TRIGGER", "json create err");
        return false;
    }
    // Runs from the threshold rules are queued with origin 0 and report under the rules' code;
    // other origins use the trigger lists' code.
    uint32_t n_code = st_run.n_conditional_trigger_flag == 0 ? RULE_EVENT_STATE_PUSH_CODE
                                                              : TRIGGER_LIST_EVENT_STATE_PUSH_CODE;
    g_order_links.push(str_text.c_str(), static_cast<uint32_t>(str_text.size()), n_code);
    return true;
}

// Whether the condition's device is bound and online; logged when not.
bool device_usable(const std::string &str_id) {
    device_bind_data_stru_t st_bind;
    // An unknown device is logged as an error, an offline one as information. Either makes the
    // condition false for this pass; it is looked up afresh in the next.
    if (!order_bind_device_copy(-1, str_id, &st_bind)) {
        LOG_ERROR("DEVICE", "not find deviceId:%s", str_id.c_str());
        return false;
    }
    if (!st_bind.p_device_state || st_bind.p_device_state->load() == DEVICE_OFFLINE) {
        LOG_INFO("DEVICE", "offline deviceId:%s", str_id.c_str());
        return false;
    }
    return true;
}

void conditions_update(conditional_trigger_stru_t *p_rule) {
    // Refreshes all conditions of the rule, whatever the logic text needs. A condition whose
    // device is unusable or whose value is not found turns false, but keeps its last
    // st_real_value.
    for (threshold_data_stru_t &st_cond : p_rule->threshold_list)
        st_cond.b_flag = rule_sensor_condition_met(st_cond.st_threshold_value, st_cond.n_compare_type,
                                                   &st_cond.st_real_value);
}

// Used twice: rule_event_action sends these types to the port action, and do_event_json takes the
// trigger lock for them. A type added here therefore changes both.
bool rule_port_action_type(int32_t n_type) {
    switch (n_type) {
        case RULE_EVENT_UART:
        case RULE_EVENT_IO:
        case RULE_EVENT_IR:
        case RULE_EVENT_RELAY:
        case RULE_EVENT_CAN:
        case RULE_EVENT_USB:
            return true;
        default:
            return false;
    }
}

// A port action of a rule's run, under the lock of the ports' trigger state
// (the port reports hold it while they feed the triggers).
int32_t rule_port_event_action(mio_json *p_para, int32_t n_type, rule_event_iter_t iter, bool *p_stop) {
    // Taken before interface_operation_lock, which port_action_default acquires inside. Code that
    // needs both locks has to keep this order, or the two sides can block each other.
    std::lock_guard<std::mutex> guard_ports(Interface::get_instance().sperate_interface_trigger_lock);
    return rule_event_action(p_para, n_type, iter, p_stop);
}

void push_fired(const std::string &str_id) {
    mio_json *p_body = mio_json_createobject();
    std::string str_text;
    if (p_body == nullptr || !json_add_text(p_body, "triggerId", str_id) || !json_print(p_body, &str_text)) {
        mio_json_delete(p_body);
        LOG_ERROR("TRIGGER", "json create err");
        return;
    }
    mio_json_delete(p_body);
    LOG_INFO("TRIGGER", "report:%s", str_text.c_str());
    g_order_links.push(str_text.c_str(), static_cast<uint32_t>(str_text.size()), RULE_FIRED_PUSH_CODE);
}

}  // namespace

// The runners and the evaluation read the clock and start port and HTTP actions through this
// table, so replacing an entry changes them all. The initialisers follow the field order now_ms,
// port_action, http_action.
rule_links_stru_t g_rule_links = {order_now_ms, port_action_default, http_action_default};

bool rule_sensor_condition_met(const conditional_variable_t &st_key, uint8_t n_compare,
                               conditional_variable_t *p_real) {
    if (!device_usable(st_key.str_vi_device_id))
        return false;
    // The copy carries the device and command ids into the lookup and the current value out of it,
    // while st_key keeps the threshold for the comparison.
    conditional_variable_stru_t st_found = st_key;
    if (conditional_variable_find_process(&st_found) != CC_OK) {
        LOG_ERROR("DEVICE", "find err  str_vi_device_id:%s n_cmd_type:%u n_cmd_id:%u", st_key.str_vi_device_id.c_str(),
                  st_key.n_cmd_type, st_key.n_cmd_id);
        return false;
    }
    *p_real = st_found;
    return threshold_value_compare_process(*p_real, st_key, n_compare);
}

// Performs one entry for rule runs and button runs alike. p_stop is set just for an order without
// its list, which ends the run; other failures are returned as a result and the run goes on. An
// unknown type counts as done, with CC_OK.
int32_t rule_event_action(mio_json *p_para, int32_t n_type, rule_event_iter_t iter, bool *p_stop) {
    *p_stop = false;
    if (rule_port_action_type(n_type))
        return g_rule_links.port_action(p_para);
    switch (n_type) {
        case RULE_EVENT_NET:
            return net_action(p_para);
        case RULE_EVENT_DELAY:
            // Nothing sleeps here: the flag makes the run leave its loop, and rule_run_step takes
            // it up again later. "portMode" is in milliseconds: at 10000 with 1500 the end is
            // 11500, and the run goes on once the clock reads more than that.
            iter->n_delay_flag = 1;
            iter->n_delay_end_time = g_rule_links.now_ms() + static_cast<int64_t>(json_int(p_para, "portMode"));
            LOG_INFO("TRIGGER", "n_delay_end_time:%lu", static_cast<unsigned long>(iter->n_delay_end_time));
            return CC_OK;
        case RULE_EVENT_ORDER: {
            const mio_json *p_orders = mio_json_getobjectitem(mio_json_getobjectitem(p_para, "paraInfo"), "para1");
            if (p_orders == nullptr) {
                LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
                *p_stop = true;
                return CC_ERR_MALFORMED;
            }
            // A copy is handed over, because "para1" belongs to the run's own list, which is
            // deleted when the run ends.
            return order_device_do_event(mio_json_copy(p_orders));
        }
        default:
            return CC_OK;
    }
}

// The run gets its own copy of the events, so the rule may change or vanish while the run waits.
// The list element owns that copy until do_conditional_event_pass deletes it. A null p_events is
// queued as well and ends in the runner as an error.
void rule_event_queue(const std::string &str_trigger_id, const mio_json *p_events, uint8_t n_origin) {
    conditional_event_stru_t st_run;
    st_run.str_trigger_id = str_trigger_id;
    st_run.p_event_list_json = p_events != nullptr ? mio_json_copy(p_events) : nullptr;
    st_run.n_conditional_trigger_flag = n_origin;
    {
        std::lock_guard<std::mutex> guard(g_conditional_event_list_lock);
        g_conditional_event_list.push_back(st_run);
    }
    // Noted after the run is in the list, so a runner woken by it finds the run there.
    loop_wake_note(g_rule_run_wake);
}

bool threshold_value_logic_process(rule_iter_t iter) {
    LOG_DEBUG("DEVICE", "old str_logic_temp_list:%s", iter->str_logic_list.c_str());
    std::vector<logic_operand_t> arr_operands;
    for (const threshold_data_stru_t &st_cond : iter->threshold_list)
        arr_operands.emplace_back(st_cond.str_id, st_cond.b_flag);
    // Works on a new string: the rule's own logic text keeps its condition ids and can be filled
    // in again in the next pass with fresh flags.
    std::string str_logic = logic_substitute(iter->str_logic_list, arr_operands);
    LOG_DEBUG("DEVICE", "new str_logic_temp_list:%s", str_logic.c_str());
    return conditional_variable_eval_expr(str_logic);
}

void conditional_trigger_value_update_pass() {
    // A device acting as backup evaluates nothing, so it queues no runs from these rules and
    // reports none as fired.
    if (Device::get_instance().acting_backup()) {
        LOG_DEBUG("DEVICE", "#### backup mode , stop run...");
        return;
    }
    // Held for the whole pass. rule_event_queue takes g_conditional_event_list_lock inside it, so
    // code that needs both has to lock the rules first.
    std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
    for (rule_iter_t it = g_conditional_trigger_list.begin(); it != g_conditional_trigger_list.end(); ++it) {
        // Comes before the n_enable test, so a disabled rule still has its current values and
        // flags kept up to date; it just does not fire.
        conditions_update(&*it);
        if (!threshold_value_logic_process(it) || it->n_enable != 1)
            continue;
        uint64_t n_now = g_rule_links.now_ms();
        // A rule that stays true fires again after its poll time, not in every pass. Fired at
        // 10000 with a poll time of 3000, it waits up to and including 13000 and can fire from
        // 13001 on. With n_trigger_flag not 1 there is no wait.
        if (it->n_trigger_flag == 1 && n_now <= it->n_start_absolute_time + it->n_trigger_poll_time) {
            LOG_DEBUG("DEVICE", "#### wait trigger id:%s", it->str_trigger_id.c_str());
            continue;
        }
        rule_event_queue(it->str_trigger_id, it->p_event_list_json, 0);
        it->n_trigger_flag = 1;
        it->n_start_absolute_time = n_now;
        push_fired(it->str_trigger_id);
    }
}

void conditional_trigger_value_update_process() {
    for (;;) {
        conditional_trigger_value_update_pass();
        usleep(EVALUATION_SLEEP_US);
    }
}

// Opens each call of an event loop. Setting n_run_flag tells rule_run_step that the counters are
// in use and must not be reset. Without a list it returns before that, and rule_run_step ends the
// run as incomplete.
bool rule_run_resume(const mio_json *p_list, rule_event_iter_t iter) {
    if (p_list == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return false;
    }
    iter->n_run_flag = 1;
    int32_t n_size = mio_json_getarraysize(p_list);
    iter->n_event_sum = n_size > 0 ? static_cast<uint32_t>(n_size) : 0;
    // A delay leaves the position on its own entry, so it is counted here once it has ended. With
    // the delay as entry 1 of three, n_run_seqid goes from 1 to 2 and the loop goes on with the
    // last entry; without this step the delay would start again.
    if (iter->n_delay_flag == 1) {
        iter->n_delay_flag = 0;
        iter->n_run_seqid += 1;
        iter->n_delay_end_time = 0;
    }
    return true;
}

int32_t do_event_json(mio_json *p_data, rule_event_iter_t iter) {
    if (!rule_run_resume(p_data, iter))
        return CC_ERR_MALFORMED;
    int32_t n_result = 0;
    // Starts at the stored position, so entries done before a delay are not repeated. n_run_seqid
    // moves with n_i, and a return from inside leaves it on the unfinished entry.
    for (uint32_t n_i = iter->n_run_seqid; n_i < iter->n_event_sum; ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_data, static_cast<int32_t>(n_i));
        mio_json *p_para = mio_json_getobjectitem(p_entry, "eventPara");
        // Passed over without a mark, so a rule's run can still end complete; the result of the
        // entry before it is kept.
        if (p_para == nullptr) {
            iter->n_run_seqid += 1;
            continue;
        }
        int32_t n_type = json_int(p_para, "type");
        bool b_stop = false;
        // Port types go through the wrapper that takes the trigger lock. The others do not, so a
        // slow network send or device order does not hold up the port reports.
        n_result = rule_port_action_type(n_type) ? rule_port_event_action(p_para, n_type, iter, &b_stop)
                                                 : rule_event_action(p_para, n_type, iter, &b_stop);
        if (b_stop)
            return n_result;
        // An entry without a text "eventDesc" runs unreported. If the push cannot be built, the
        // loop is left with the entry uncounted, which ends the run unless a delay has just begun.
        const char *p_desc = json_string_member(p_entry, "eventDesc");
        if (p_desc != nullptr && !push_event_state(n_type, p_desc, json_text(p_entry, "eventName"), n_result, *iter))
            return n_result;
        if (iter->n_delay_flag == 1)
            return n_result;
        iter->n_run_seqid += 1;
    }
    LOG_INFO("TRIGGER", "end : %d", n_result);
    return n_result;
}

// Takes a run as far as it can go now. True means it has ended, finished or broken, and the caller
// must delete its list and erase it; false means it waits for a delay, with *p_complete untouched.
// The result of fn_run is dropped, as the counters tell how the run stands.
bool rule_run_step(rule_event_iter_t it, uint64_t n_now, int32_t (*fn_run)(mio_json *, rule_event_iter_t),
                   bool *p_complete) {
    // First step of a fresh run: clears the counters before they are read. Doing this on a resumed
    // run would start the list from the beginning.
    if (it->n_run_flag != 1) {
        it->n_run_seqid = 0;
        it->n_delay_end_time = 0;
        it->n_event_sum = 0;
        it->n_delay_flag = 0;
        it->n_trigger_state = 0;
        it->n_skip_flag = 0;
    }
    if (it->n_delay_flag == 1) {
        // The end itself still counts as waiting; rule_runs_next_due_ms adds 1 for that reason,
        // and the two must stay in step.
        if (n_now <= it->n_delay_end_time)
            return false;
        LOG_INFO("TRIGGER", "n_now_time_ms:%lu iter->n_delay_end_time:%lu", static_cast<unsigned long>(n_now),
                 static_cast<unsigned long>(it->n_delay_end_time));
    }
    (void)fn_run(it->p_event_list_json, it);
    // A position before the end has two meanings: with the delay flag set the run is waiting,
    // without it an entry stopped the run.
    if (it->n_run_seqid < it->n_event_sum && it->n_delay_flag == 1) {
        LOG_INFO("TRIGGER", "wait delay event n_run_seqid:%u ", it->n_run_seqid);
        return false;
    }
    *p_complete = it->n_run_seqid >= it->n_event_sum && it->p_event_list_json != nullptr;
    if (!*p_complete)
        LOG_ERROR("TRIGGER", "do_event error ...");
    return true;
}

// Each run steps without the list lock: its device orders, HTTP actions and
// network sends may wait for seconds while reports queue new runs. Only this
// runner erases from the list, and appending leaves the positions valid.
bool do_conditional_event_pass() {
    std::unique_lock<std::mutex> guard_runs(g_conditional_event_list_lock);
    if (g_conditional_event_list.empty())
        return false;
    // One reading serves the whole pass. A delay that ends while other runs are being stepped is
    // picked up in the next pass.
    uint64_t n_now = g_rule_links.now_ms();
    // The end is tested under the lock in every round, so a run queued during the pass is still
    // reached in it.
    for (rule_event_iter_t it = g_conditional_event_list.begin(); it != g_conditional_event_list.end();) {
        bool b_complete = false;
        guard_runs.unlock();
        bool b_ended = rule_run_step(it, n_now, do_event_json, &b_complete);
        guard_runs.lock();
        if (!b_ended) {
            ++it;
            continue;
        }
        // The erased element does not free its JSON tree, so this has to come first.
        mio_json_delete(it->p_event_list_json);
        it = g_conditional_event_list.erase(it);
    }
    mio_json_release_heap();
    return true;
}

// Tells the runner loops how long they may sleep; the caller holds the lock of the list it passes.
// An empty list gives LOOP_WAKE_NEVER, so the sleep lasts until a run is noted.
uint64_t rule_runs_next_due_ms(const std::list<conditional_event_stru_t> &arr_runs, uint64_t n_now) {
    uint64_t n_due = LOOP_WAKE_NEVER;
    for (const conditional_event_stru_t &st_run : arr_runs) {
        // A run outside a delay has work to do, such as one queued just after the pass, so the
        // loop must not sleep.
        if (st_run.n_delay_flag != 1)
            return n_now;
        // At 400, delays ending at 1000 and 700 give 701. At 1500 a delay that ended at 1000 gives
        // 1500, since the due time is not put before the present.
        n_due = std::min(n_due, std::max(st_run.n_delay_end_time + 1, n_now));  // runs once the clock is past the end
    }
    return n_due;
}

void do_conditional_event_process() {
    for (;;) {
        // Taken before the pass, so that a run queued at any point after this line is still seen
        // as new by the wait at the end of the round.
        uint64_t n_seen = loop_wake_seq(g_rule_run_wake);
        do_conditional_event_pass();
        uint64_t n_now = g_rule_links.now_ms();
        uint64_t n_due = LOOP_WAKE_NEVER;
        {
            // The due time is worked out under the lock, since other threads append runs, and the
            // wait starts after its release so that they can go on queueing.
            std::lock_guard<std::mutex> guard(g_conditional_event_list_lock);
            n_due = rule_runs_next_due_ms(g_conditional_event_list, n_now);
        }
        loop_wake_wait_until(g_rule_run_wake, n_seen, n_due, n_now);
    }
}
