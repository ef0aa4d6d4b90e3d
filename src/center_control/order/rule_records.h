// The records of the rules that live beside the order engine (threshold
// rules, trigger lists and their conditions, queued event runs) and the
// process-wide lists that hold them.
//
// A record in a list owns the JSON trees its pointers name; copying a record
// copies the pointers and destroying one deletes no tree, so whoever removes
// a record for good deletes its trees first (rule_*_release below).
//
// Each list is guarded by its lock of the order engine (order.h). Lock order:
//   sperate_interface_trigger_lock -> g_conditional_event_list_lock
//     -> interface_operation_lock                        (the event runner)
//   g_conditional_trigger_list_lock -> g_conditional_event_list_lock
//   g_trigger_peripheral_list_map_lock -> g_trigger_peripheral_list_lock
//     -> g_trigger_list_lock -> g_conditional_event_list_lock
//   g_trigger_list_button_lock -> g_button_event_list_lock
//     -> interface_operation_lock                        (the button runner)
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "mio_json.h"
#include "rule_value_store.h"

// Kinds of a trigger-list condition ("triggerPortType").
typedef enum en_trigger_port_type_t {
    TRIGGER_PORT_UART = 0,
    TRIGGER_PORT_IO = 1,
    TRIGGER_PORT_NET = 2,
    TRIGGER_PORT_TIMER = 3,
    TRIGGER_PORT_CAN = 4,
    TRIGGER_PORT_USB = 5,
    TRIGGER_PORT_SENSOR = 6,
    TRIGGER_PORT_TYPE_NUM = 7,
} en_trigger_port_type_t;

// One condition of a threshold rule.
typedef struct threshold_data_stru_t {
    bool b_flag = false;                     // held at the last pass
    conditional_variable_t st_real_value;    // the reading found at the last pass
    conditional_variable_t st_threshold_value;  // key of the watched reading, and the limit
    std::string str_id;                      // its name in the logic text
    uint8_t n_compare_type = 0;              // threshold_compare_e
} threshold_data_t;

// One threshold rule; equal when the ids are.
typedef struct conditional_trigger_stru_t {
    std::string str_trigger_id;
    std::string str_trigger_name;
    uint8_t n_enable = 0;  // fires only while 1
    std::vector<threshold_data_stru_t> threshold_list;
    std::string str_logic_list;
    uint8_t n_trigger_flag = 0;          // 1 once it has fired
    uint64_t n_start_absolute_time = 0;  // monotonic ms of the last firing
    uint64_t n_trigger_poll_time = 0;    // ms between firings
    mio_json *p_event_list_json = nullptr;
    uint32_t n_order_id = 0;

    bool operator==(const conditional_trigger_stru_t &other) const { return str_trigger_id == other.str_trigger_id; }
} conditional_trigger_t;

// One queued run of an event list; equal when the ids are.
typedef struct conditional_event_stru_t {
    std::string str_trigger_id;
    int32_t n_trigger_state = 0;
    mio_json *p_event_list_json = nullptr;  // the run's own copy
    uint8_t n_run_flag = 0;                 // 1 once started
    uint8_t n_delay_flag = 0;               // 1 while a delay is waited out
    uint64_t n_delay_end_time = 0;          // monotonic ms
    uint32_t n_run_seqid = 0;               // next entry (the delay's while waiting)
    uint32_t n_event_sum = 0;
    uint8_t n_conditional_trigger_flag = 0;  // 0 threshold rule or button, 1 trigger list
    uint32_t n_order_id = 0;                 // button runs: the press's order id
    uint8_t n_skip_flag = 0;                 // button runs: an entry had nothing to run

    bool operator==(const conditional_event_stru_t &other) const { return str_trigger_id == other.str_trigger_id; }
} conditional_event_t;

// A port or time condition of a trigger list (map entry), or data received
// on a port waiting for the trigger lists' evaluation (queued record).
typedef struct trigger_peripheral_data_stru_t {
    std::string str_trigger_id;        // the list's id
    mio_json *p_trigger_json = nullptr;  // own copy of the condition object
    int8_t n_trigger_type = 0;         // 0 serial, 1 IO, 2 NET, 3 time
    uint8_t n_substr_flag = 0;
    std::string str_id;                // "logicId"
    uint32_t n_com_interface_id = 0;   // slot << 8 | connector
    std::string str_com_trigger_data;  // Base64 pattern
    std::string str_com_recv_data;     // bytes received
    uint32_t n_net_interface_id = 0;
    std::string str_ip_info;
    uint32_t n_port_info = 0;
    uint8_t n_net_type = 0;            // NetCommModeEnum
    std::string str_net_trigger_data;
    std::string str_net_recv_data;
    uint16_t n_io_interface_id = 0;    // slot << 8 | connector
    uint8_t n_io_old_state = 0;        // stored level before the report
    uint8_t n_io_trigger_state = 0;    // wanted io_type_e
    uint8_t n_io_recv_state = 0;       // received io_type_e

    // Same kind and the same port (serial, IO), address (NET) or list and name (others).
    bool operator==(const trigger_peripheral_data_stru_t &other) const {
        if (n_trigger_type != other.n_trigger_type)
            return false;
        switch (n_trigger_type) {
            case TRIGGER_PORT_UART: return n_com_interface_id == other.n_com_interface_id;
            case TRIGGER_PORT_IO: return n_io_interface_id == other.n_io_interface_id;
            case TRIGGER_PORT_NET:
                return str_ip_info == other.str_ip_info && n_port_info == other.n_port_info &&
                       n_net_type == other.n_net_type;
            default: return str_trigger_id == other.str_trigger_id && str_id == other.str_id;
        }
    }
} trigger_peripheral_data_t;

// One condition of a trigger list.
typedef struct trigger_data_stru_t {
    bool b_flag = false;
    uint8_t n_trigger_type = 0;  // en_trigger_port_type_t
    conditional_variable_t st_real_value;       // sensor: the reading found
    conditional_variable_t st_threshold_value;  // sensor: key and limit
    std::string str_id;                         // "logicId"
    uint8_t n_compare_type = 0;
    trigger_peripheral_data_t st_peripheral_info;  // port and time kinds
} trigger_data_t;

// One trigger list, or one panel button (str_trigger_id its "buttonId",
// p_trigger_list_json its "triggerList", p_event_list_json its "eventList",
// every other field zero); equal when the ids are.
typedef struct trigger_list_stru_t {
    std::string str_trigger_id;
    std::string str_trigger_name;
    uint8_t n_enable = 0;
    std::vector<trigger_data_stru_t> threshold_list;
    std::string str_logic_list;
    uint8_t n_peripheral_flag = 0;
    uint8_t n_sensor_flag = 0;
    uint8_t n_trigger_flag = 0;
    uint64_t n_start_absolute_time = 0;
    uint64_t n_trigger_poll_time = 0;
    mio_json *p_trigger_list_json = nullptr;
    mio_json *p_event_list_json = nullptr;

    bool operator==(const trigger_list_stru_t &other) const { return str_trigger_id == other.str_trigger_id; }
} trigger_list_t;

extern std::list<conditional_trigger_stru_t> g_conditional_trigger_list;   // g_conditional_trigger_list_lock
extern std::list<conditional_event_stru_t> g_conditional_event_list;       // g_conditional_event_list_lock
extern std::list<trigger_list_stru_t> g_trigger_list;                      // g_trigger_list_lock
extern std::list<trigger_peripheral_data_stru_t> g_trigger_peripheral_map_list;  // ..._list_map_lock
extern std::list<trigger_peripheral_data_stru_t> g_trigger_peripheral_list;      // ..._list_lock
extern std::list<trigger_list_stru_t> g_trigger_button_list;        // g_trigger_list_button_lock
extern std::list<conditional_event_stru_t> g_button_event_list;     // g_button_event_list_lock

// Deletes the trees a record owns and clears its pointers.
void rule_threshold_release(conditional_trigger_stru_t *p_rule);
void rule_trigger_list_release(trigger_list_stru_t *p_list);
void rule_peripheral_release(trigger_peripheral_data_stru_t *p_data);
