// Panel button triggers: a button id bound to an event list. A client stores
// the whole set with a key of its own; a press queues a run of the button's
// events (at most one per button) and answers with an order id; the runner
// executes the queued runs every 50 ms, a delay parking its run without
// holding back the others, and pushes each described entry's state
// (0xF090B) and each run's outcome (0xF090C).
//
// Locks: g_trigger_list_button_lock (the set and its key) before
// g_button_event_list_lock (the runs), which the runner holds for a pass,
// port actions taking interface_operation_lock inside it.
#pragma once

#include <cstdint>

#include "mio_json.h"
#include "rule_engine.h"

constexpr uint32_t BUTTON_EVENT_STATE_PUSH_CODE = 0xF090B;
constexpr uint32_t BUTTON_RUN_END_PUSH_CODE = 0xF090C;
constexpr int32_t BUTTON_RUN_INCOMPLETE = -20;

// Runs the run's entries from n_run_seqid on until the list ends or a delay
// starts; the last entry's result (-5 without a list).
int32_t do_button_event_json(mio_json *p_list, rule_event_iter_t iter);
// One runner pass; false when no run was queued.
bool do_triggre_button_event_pass();
