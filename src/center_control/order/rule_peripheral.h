// Port and time conditions of the trigger lists: reading a condition into
// its record, the intake of received port data and IO events (one queued
// record per list that watches the port), and the matchers that decide
// whether one queued record meets one condition. The data test is shared
// with the triggers' serial and network inputs.
//
// Locks: the intake holds g_trigger_peripheral_list_map_lock and takes
// g_trigger_peripheral_list_lock around each append; the matchers run with
// g_trigger_list_lock held (the IO matcher writes remembered levels there).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "rule_records.h"

typedef std::list<trigger_peripheral_data_stru_t>::iterator peripheral_iter_t;

// How the data test of a "triggerPara" met the bytes.
typedef enum rule_data_match_e {
    RULE_DATA_MISS = 0,
    RULE_DATA_SUBSTR,  // the pattern occurs in the bytes ("isSubstr" 1)
    RULE_DATA_RANGE,   // the number in the byte range passed the threshold
    RULE_DATA_EXACT,   // the bytes are the pattern
} rule_data_match_e;

// Where the trigger lists' and the triggers' data tests differ.
typedef struct rule_data_rules_stru_t {
    uint8_t n_last_type;      // highest threshold "type": 5 (!=) lists, 4 triggers
    bool b_enable_low_byte;   // "isEnabled" read by its low 8 bits (triggers)
} rule_data_rules_t;
extern const rule_data_rules_t RULE_DATA_LISTS;
extern const rule_data_rules_t RULE_DATA_TRIGGERS;

// The bytes against "Data" (Base64) of the "triggerPara": a substring when
// b_substr, else the threshold range test when "threshold"."isEnabled" is 1,
// "dataType" is there and the lengths agree, else byte for byte.
rule_data_match_e rule_data_match(const mio_json *p_para, const std::string &str_recv, bool b_substr,
                                  const rule_data_rules_t &st_rules);

// Reads a port or time condition object into the record's st_peripheral_info
// (kind, str_id and the list id already set); for IO the input's present
// level, for NET it opens the network listener. 0; -5 for a missing member,
// -1 for one of the wrong type, -1000 without record or object.
int32_t peripheral_parameter_process(trigger_data_stru_t *p_record, mio_json *p_condition);

// The cached level (0, 1) of the IO input slot << 8 | connector, 0 when the
// input is unknown: 0, or -1000 without an out location.
int32_t get_io_state(uint16_t n_id, uint8_t *p_level);

// Queues one copy of the received record for each list that has a condition
// on its port (named after that list's first such condition); nothing while
// the node acts as backup. 0, or -1000 when a matching entry has no JSON.
int32_t peripheral_trigger_list_add(trigger_peripheral_data_stru_t st_data);

// Whether the queued record (carrying the condition's JSON and substring
// flag) meets the condition: *p_hit. The matcher's code: 0, -3 or -1000.
int32_t peripheral_interface_trigger_process(peripheral_iter_t iter, bool *p_hit);
int32_t peripheral_com_trigger_process(peripheral_iter_t iter, bool *p_hit);
int32_t peripheral_net_trigger_process(peripheral_iter_t iter, bool *p_hit);
int32_t peripheral_io_trigger_process(peripheral_iter_t iter, bool *p_hit);

// Trigger-list NET conditions on the listener (address and port texts,
// NetCommModeEnum mode), the condition object p_exclude not counted: the
// users that keep a listener open. Takes g_trigger_list_lock.
int32_t trigger_list_net_listener_users(const std::string &str_ip, const std::string &str_port, uint32_t n_mode,
                                        const cJSON *p_exclude);
