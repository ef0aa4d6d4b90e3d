// Evaluation of the trigger lists: the one-second pass over the lists with
// reading conditions, the 50 ms pass over the port and time records queued
// for them, and the one-second pass that queues the due time conditions.
// A list fires when it is enabled, its logic holds and its hold-off has run
// out since its last firing: a run of its events is queued for the event
// runner and {"triggerId"} is pushed (0xF0904).
//
// Locks: the 50 ms pass moves the queued records out under
// g_trigger_peripheral_list_lock and evaluates them under g_trigger_list_lock
// alone; the time pass holds g_trigger_peripheral_list_map_lock and takes
// g_trigger_peripheral_list_lock for each append.
#pragma once

#include <time.h>

#include <cstdint>
#include <list>

#include "mio_json.h"
#include "rule_records.h"

constexpr uint32_t TRIGGER_LIST_FIRED_PUSH_CODE = 0xF0904;

typedef std::list<trigger_list_stru_t>::iterator trigger_list_iter_t;

// 1 when the list's logic text holds for its conditions' present b_flags.
uint8_t trigger_list_logic_process(trigger_list_iter_t iter);

// How often a time condition or trigger ("triggerPara" with "triggerPortMode"
// 0 once, 1 daily, 2 weekly and "paraInfo" texts "para1"
// "YYYYMMDD?hhmmss??<weekdays>", "para2" "YYYYMMDD", local time) is due in
// (n_last, n_now]; today is n_now's local date. *p_unreadable when the texts
// are too short or lack digits where the date and time go (never due).
int32_t rule_time_due_count(const mio_json *p_para, time_t n_last, time_t n_now, const struct tm &st_today,
                            bool *p_unreadable);

// The condition's time of day today (st_today: n_now's local date) when it
// is later than n_now and within the condition's dates; 0 otherwise. A time
// loop that wakes at these instants and at each local midnight makes the
// same passes as one that looks every second.
time_t rule_time_next_due(const mio_json *p_para, time_t n_now, const struct tm &st_today);
// When a time loop that made its pass at n_now wakes next: the earliest of
// n_due (0: none), the next local midnight and a look a minute on (which
// follows a change of time zone).
time_t rule_time_wake_at(time_t n_now, time_t n_due);
// The wall clock in whole seconds, read from the same clock the loops' timers use.
time_t rule_wall_now();

// One pass of each loop; the microseconds the loop then sleeps.
uint32_t trigger_value_update_pass();
uint32_t peripheral_trigger_value_update_pass();
// Wakes the peripheral loop: a record was queued on g_trigger_peripheral_list.
void peripheral_trigger_queued();
// Queues a record for every time condition due in (n_last, n_now] (wall
// clock seconds, local time).
void time_trigger_pass(time_t n_last, time_t n_now);
// The earliest rule_time_next_due of the stored time conditions (0: none).
time_t time_trigger_next_due(time_t n_now);
// Wakes the time loop: the stored trigger lists changed.
void time_conditions_changed();
