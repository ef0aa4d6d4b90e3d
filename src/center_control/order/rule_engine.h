// The threshold rules' engine: the evaluation loop, which compares every
// rule's conditions with the stored readings every 0.5 s and queues a run
// of the rule's event list when it fires, and the event runner, which runs
// the queued runs (of threshold rules and trigger lists) entry by entry,
// waiting out delays without blocking other runs.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "device.h"
#include "mio_json.h"
#include "rule_records.h"

constexpr uint32_t RULE_FIRED_PUSH_CODE = 0xF0704;
constexpr uint32_t RULE_EVENT_STATE_PUSH_CODE = 0xF0705;
constexpr uint32_t TRIGGER_LIST_EVENT_STATE_PUSH_CODE = 0xF0905;
// Run time of an HTTP action whose line sets none: the runner holds the
// port-report lock meanwhile.
constexpr uint32_t RULE_HTTP_TIMEOUT_S = 5;

// Event "type"s of an entry's "eventPara".
typedef enum rule_event_type_e {
    RULE_EVENT_UART = 0,
    RULE_EVENT_IO = 1,
    RULE_EVENT_NET = 2,
    RULE_EVENT_IR = 3,
    RULE_EVENT_DELAY = 4,
    RULE_EVENT_RELAY = 5,
    RULE_EVENT_CAN = 6,
    RULE_EVENT_USB = 7,
    RULE_EVENT_ORDER = 8,
} rule_event_type_e;
constexpr int32_t RULE_NET_MODE_HTTP = 3;

// What the engine acts through besides the order engine's links (SDK
// requests, pushes): the clock, the port actions and the HTTP actions.
// Tests put recorders in their place.
typedef struct rule_links_stru_t {
    uint64_t (*now_ms)();                             // monotonic milliseconds
    int32_t (*port_action)(mio_json *p_para);         // runs under interface_operation_lock
    int32_t (*http_action)(http_curl_data_t &st_data);
} rule_links_t;
extern rule_links_stru_t g_rule_links;

typedef std::list<conditional_trigger_stru_t>::iterator rule_iter_t;
typedef std::list<conditional_event_stru_t>::iterator rule_event_iter_t;

// The rule's logic text for its conditions' present b_flags.
bool threshold_value_logic_process(rule_iter_t iter);
// One evaluation pass over every rule (nothing while the node acts as backup).
void conditional_trigger_value_update_pass();
// One runner pass over the queued runs; false when the queue was empty.
bool do_conditional_event_pass();
// Runs the record's entries from n_run_seqid on, until the list ends or a
// delay starts; the last action's result.
int32_t do_event_json(mio_json *p_data, rule_event_iter_t iter);
// Starts or resumes the run on its list: counts the entries and, back from
// a delay, steps past it. False (logged) without a list.
bool rule_run_resume(const mio_json *p_list, rule_event_iter_t iter);
// One runner pass's step for a queued run: starts or resumes it with fn_run
// unless it waits at a delay. True when the run ended (the caller deletes
// its list and removes it); *p_complete false when it stopped short.
bool rule_run_step(rule_event_iter_t it, uint64_t n_now, int32_t (*fn_run)(mio_json *, rule_event_iter_t),
                   bool *p_complete);
// When a runner's next pass over its runs is due (the earliest delay's end,
// n_now when a run waits for no delay, no limit when there are none); the
// caller holds the list's lock.
uint64_t rule_runs_next_due_ms(const std::list<conditional_event_stru_t> &arr_runs, uint64_t n_now);
// Whether the bound, online device's stored reading passes the condition
// (the reading found goes to *p_real); false (logged) without device or reading.
bool rule_sensor_condition_met(const conditional_variable_t &st_key, uint8_t n_compare,
                               conditional_variable_t *p_real);
// Runs one entry's action ("eventPara" of that "type"): port action, network
// send or HTTP action (-5 when a text it needs is missing; nothing is sent),
// delay start, device orders (*p_stop set when their list is missing). The result.
int32_t rule_event_action(mio_json *p_para, int32_t n_type, rule_event_iter_t iter, bool *p_stop);
// Queues a run of a copy of the event list for the runner (n_origin 0: a
// threshold rule, 1: a trigger list). The caller may hold a rule list lock.
void rule_event_queue(const std::string &str_trigger_id, const mio_json *p_events, uint8_t n_origin);
