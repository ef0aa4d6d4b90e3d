// Trigger: the store of the port and time triggers, the events they run and
// the timelines, the runners of events and timelines, and their REST routes.
//
// Locks (plain mutexes):
//   timeline_event_operation_lock  the timeline store: timeline_event,
//                                  timeline_id, timeline_vid, every record's
//                                  runner fields and the due queue
//                                  timeline_event_group.
//   trigger_store_lock             the trigger and event store: the six typed
//                                  lists, event_list, trigger_id, event_id
//                                  and the fired-trigger queue trigger_event.
// Order: Device's http_process_lock, then timeline_event_operation_lock, then
// Interface's interface_operation_lock, then trigger_store_lock; pushes
// (http_report_lock) may be made under the timeline lock, never under the
// store lock. No action (port, network, HTTP, device order, matrix plan) runs
// while either lock of this class is held: the runners copy what an action
// needs under the lock and act without it.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "control_manager.h"
#include "dcs_central_ctrl.pb.h"
#include "mio_json.h"

typedef enum trigger_type_e {
    TRIGGER_UART = 0,
    TRIGGER_IO = 1,
    TRIGGER_NET = 2,
    TRIGGER_TIME = 3,
    TRIGGER_CAN = 4,
    TRIGGER_USB = 5,
} trigger_type;
constexpr int32_t TRIGGER_TYPE_NUM = 6;

typedef enum event_type_e {
    EVENT_UART = 0,
    EVENT_IO = 1,
    EVENT_NET = 2,
    EVENT_IR = 3,
    EVENT_DELAY = 4,
    EVENT_RELAY = 5,
    EVENT_CAN = 6,
    EVENT_USB = 7,
    EVENT_ORDER = 8,
} event_type;

// IO events handed to the automation: the level, or the edge of a change.
typedef enum io_type_e {
    IO_DOWN = 0,
    IO_UP = 1,
    IO_RISE = 2,
    IO_FALL = 3,
} io_type;

typedef enum time_trigger_type_e {
    TIME_ONLY = 0,
    TIME_DAYLY = 1,
    TIME_WEEKLY = 2,
} time_trigger_type;

// Timeline states and controls.
constexpr uint8_t TIMELINE_STOPPED = 0;
constexpr uint8_t TIMELINE_RUNNING = 1;
constexpr uint8_t TIMELINE_PAUSED = 2;
constexpr uint32_t TIMELINE_CTL_STOP = 0;
constexpr uint32_t TIMELINE_CTL_START = 1;
constexpr uint32_t TIMELINE_CTL_PAUSE = 2;
constexpr uint32_t TIMELINE_CTL_RESTART = 3;

// Store limits: the most records each store keeps.
constexpr size_t TRIGGER_MAX_NUM = 999;
constexpr size_t EVENT_MAX_NUM = 999;
constexpr size_t TIMELINE_MAX_NUM = 499;
constexpr size_t VI_TIMELINE_MAX_NUM = 20;

// Pushes of the timeline runner.
constexpr uint32_t REPORT_TIMELINE_STATE = 0xf0405;
constexpr uint32_t REPORT_TIMELINE_EVENT = 0xf0406;

// One trigger or event: its id and its whole object (owned by the record in
// the store; freed when the record leaves its list).
typedef struct list_stru_t {
    uint32_t n_id = 0;
    cJSON *json = nullptr;
    bool operator==(const list_stru_t &other) const { return n_id == other.n_id; }
} list_t;

// One entry of the fired-trigger queue.
typedef struct trigger_event_stru_t {
    uint32_t n_trigger_id = 0;
    trigger_type_e e_type = TRIGGER_UART;
    uint8_t n_run_flag = 0;
    uint8_t n_delay_flag = 0;
    uint64_t n_delay_end_time = 0;  // monotonic ms
    uint32_t n_run_seqid = 0;       // next "eventIds" entry to run
    uint32_t n_event_sum = 0;
} trigger_event_t;

// One event list of a timeline: a time point, or its start, pause or stop
// list; or a copy of one queued for execution. json points into the owning
// timeline's tree and is never owned.
typedef struct time_event_info_stru_t {
    uint64_t n_trigger_time = 0;  // seconds after the start
    uint32_t n_trigger_timeSeq = 0;
    cJSON *json = nullptr;
    uint8_t n_type_flag = 0;  // 0 time point, 1 control list
    uint8_t n_delay_flag = 0;
    uint64_t n_delay_end_time = 0;  // monotonic ms
    uint32_t n_run_seqid = 0;       // "eventSeq" of the next item
    uint32_t n_event_sum = 0;
    uint32_t n_timeline_id = 0;
    uint64_t n_queue_seq = 0;  // names a queued copy, so the runner finds it again
    // Monotonic ms its first item began (a resume counts as its start), so
    // that its end moves the timeline's later points by its own length only.
    bool b_list_started = false;
    uint64_t n_list_start_ms = 0;
    bool operator==(const time_event_info_stru_t &other) const { return n_trigger_time == other.n_trigger_time; }
} time_event_info_t;

// One timeline. Copies share the JSON pointers and never free them.
typedef struct list_timeline_stru_t {
    uint32_t n_id = 0;
    std::string str_vid;  // "viTimelineId", empty for other timelines
    int32_t n_vid = -1;   // order number of a vi timeline
    uint8_t n_event_execute_flag = 0;
    uint8_t n_end_run_flag = 0;
    uint32_t n_run_start_flag = 0;
    cJSON *json = nullptr;
    uint64_t n_start_absolute_time = 0;  // monotonic ms, rounded up
    uint64_t n_sum_time = 0;
    int64_t n_run_time = 0;
    uint32_t n_event_run_flag = 0;
    uint8_t n_state = TIMELINE_STOPPED;
    std::list<time_event_info_stru_t> n_trigger_list;
    time_event_info_t start_event;
    time_event_info_t pause_event;
    time_event_info_t stop_event;
    // Events made from its inline items; they go with the timeline.
    std::vector<uint32_t> arr_event_ids;
    bool operator==(const list_timeline_stru_t &other) const { return n_id == other.n_id; }
} list_timeline_t;

// Address of a network listener at the device-SDK service.
typedef struct net_listener_stru_t {
    std::string str_ip;
    std::string str_port;
    uint32_t n_mode = 0;  // NetCommModeEnum
} net_listener_t;

// The calls through which the runners drive ports and matrix plans; the
// defaults run Interface::event_op under interface_operation_lock and
// Interface::plan_op. Tests put recorders in their place.
typedef struct trigger_action_hooks_stru_t {
    int32_t (*p_port_action)(mio_json *p_para) = nullptr;
    int32_t (*p_plan_action)(uint32_t n_plan_id) = nullptr;
} trigger_action_hooks_t;

class Trigger : public Control_Module {
public:
    static Trigger &get_instance();

    Trigger(const Trigger &) = delete;
    Trigger &operator=(const Trigger &) = delete;

    // ---- store (start-up, files, ids, reset) -------------------------------------
    // Loads triggers, events and timelines, opens the NET listeners and
    // starts the loops. 0.
    int32_t init();
    // Empties the triggers, events and timelines and their files. 0.
    int32_t reset();
    int32_t init_trigger_form_json();
    int32_t init_event_form_json();
    // Write the whole store of their kind: 0, or -1000 (the file stays).
    // The caller holds trigger_store_lock.
    int32_t sync_trigger_to_json();
    int32_t sync_event_to_json();
    // Next free id (the caller holds trigger_store_lock and records it).
    uint32_t get_trigger_id();
    uint32_t get_event_id();
    // Opens every NET listener and starts the loops; closes the listeners.
    int32_t start_trigger_monitor();
    int32_t stop_trigger_monitor();

    // ---- network listeners -------------------------------------------------------
    // Opens (closes) the device-SDK network listener a NET trigger or
    // condition object names; closing only when no other user remains. The
    // SDK result, 0 when nothing was sent, -3 without "triggerPara" or
    // "paraInfo", -5 when "para1", "para2" or "triggerPortMode" is missing or
    // mistyped. Called with no lock of this class held.
    int32_t start_sdk_net(cJSON *p_json);
    int32_t stop_sdk_net(cJSON *p_json);
    // Users of the listener that p_json names (NET triggers of the store and
    // trigger-list NET conditions), p_exclude not counted; -5 when p_json
    // names no listener. Called with no lock of this class held.
    int32_t net_listener_users(const cJSON *p_json, const cJSON *p_exclude);

    // ---- fired triggers ------------------------------------------------------------
    // Runs the steps of a fired trigger from the entry's position (see the
    // runner contract in trigger_event_do.cpp). The caller holds
    // trigger_store_lock through store_lock; it is released while an action
    // runs and held again on return. it_record is not used after the first
    // release: the record is found again by the entry's id and type.
    int32_t do_event(std::list<trigger_event_stru_t>::iterator it_entry,
                     std::vector<list_stru_t>::iterator it_record, std::unique_lock<std::mutex> &store_lock);

    // ---- trigger inputs (the caller holds sperate_interface_trigger_lock) ----------
    int32_t uart_trigger_event(uint32_t n_id, const uint8_t *p_data, uint32_t n_len);
    int32_t can_trigger_event(uint32_t n_id, CanFrameFormatEnum e_format, CanFrameTypeEnum e_type,
                              uint32_t n_can_id, const uint8_t *p_data, uint32_t n_len);
    int32_t io_trigger_event(uint32_t n_connector, io_type_e e_type);
    // Report handler of network data received by the node.
    static int32_t net_trigger_event(int8_t *p_recv, uint32_t n_len);

    // ---- time triggers and the fired-trigger runner (trigger_time.cpp) ------------
    // The time loop, which sleeps until the next time trigger is due, the
    // trigger store changes (time_triggers_changed) or the wall clock is set,
    // and the runner, which sleeps until an entry is queued
    // (trigger_event_queued) or the earliest delay ends.
    static int time_trigger_event();
    static int trigger_event_thread();
    static void trigger_event_queued();
    static void time_triggers_changed();
    // Queues an entry for every time trigger due in (n_last, n_now]; takes
    // trigger_store_lock.
    void time_trigger_pass(time_t n_last, time_t n_now);
    // The earliest time of day after n_now, today, at which a time trigger
    // may be due (0: none); takes trigger_store_lock.
    time_t time_trigger_next_due(time_t n_now);
    // One runner pass over the queue; false when it was empty. Takes
    // trigger_store_lock (released while do_event acts).
    bool trigger_event_pass();
    // When the runner's next pass is due (monotonic ms); takes trigger_store_lock.
    uint64_t trigger_event_next_due_ms(uint64_t n_now);

    // ---- timeline store --------------------------------------------------------------
    // The caller of these holds timeline_event_operation_lock.
    uint32_t get_timeline_id();
    int32_t get_timeline_vid();
    int32_t timeline_vid_sort_process();
    int32_t timeline_vid_manage();
    int32_t timeline_parse(cJSON *p_json, list_timeline_stru_t &st_timeline);
    int32_t timeline_create_event(cJSON *p_item, std::vector<uint32_t> *p_made);
    int32_t timeline_info_convert_envent(cJSON *p_json, std::vector<uint32_t> *p_made);
    int32_t vid_get_timeline_id(const std::string &str_vid, uint32_t &n_id);
    // Removes a stopped timeline; the file is written unless b_write is false
    // (an edit writes once, after its new definition is in).
    int32_t delete_timeline_id(uint32_t n_id, bool b_write = true);
    int32_t sync_timeline_info_to_json();
    int32_t timeline_info_init(cJSON *p_json);
    // Adds one definition (changed in place) as a create (b_edit false) or
    // under n_keep_id as an edit: 0, -3 (store full, conversion failed) or
    // -65 (the vi cap would have to drop it).
    int32_t timeline_add_definition(cJSON *p_element, bool b_edit, uint32_t n_keep_id);
    // Loads the store (takes the lock itself). 0.
    int32_t timeline_start_init();

    // ---- timeline runner -------------------------------------------------------------
    static int trigger_timeline_thread();
    static int timeline_event_process_thread();
    // One pass of each loop. The clock sleeps until the next whole second of
    // a running timeline's run time, the event loop until a list is queued or
    // the earliest delay ends; controls and finished lists wake both.
    void timeline_clock_pass();
    void timeline_event_pass();
    uint64_t timeline_clock_next_due_ms(uint64_t n_now_ms);
    uint64_t timeline_event_next_due_ms(uint64_t n_now_ms);
    // Applies a control to a timeline: 0 or -3. Takes the timeline lock.
    int32_t update_timeline_state(uint32_t n_id, uint32_t n_ctl);
    // Executes one event of the event store: the action's result.
    int32_t do_timeline_event_id(uint32_t n_event_id);
    int32_t get_event_type(uint32_t n_event_id, uint32_t &n_type);
    int32_t get_delay_event_len_ms(uint32_t n_event_id, uint64_t &n_len_ms);
    // Pushes the timeline's state (0xf0405); the caller holds the timeline lock.
    int32_t timeline_state_report(uint32_t n_id);
    int32_t get_timeline_state_id(uint32_t n_id, uint8_t &n_state);
    // 1 when any timeline is running, else 0. Takes the timeline lock.
    int32_t get_timeline_run_state();

    // ---- route handlers ------------------------------------------------------------
    static int32_t get_trigger_list(const std::string &w_data, std::string *r_data);
    static int32_t get_event_list(const std::string &w_data, std::string *r_data);
    static int32_t get_timeline_info(const std::string &w_data, std::string *r_data);
    static int32_t get_timeline_state(const std::string &w_data, std::string *r_data);
    static int32_t create_trigger(const std::string &w_data, std::string *r_data);
    static int32_t create_event(const std::string &w_data, std::string *r_data);
    static int32_t create_timeline(const std::string &w_data, std::string *r_data);
    static int32_t create_timeline_save_id(const std::string &w_data, std::string *r_data, uint32_t n_id);
    static int32_t timeline_control(const std::string &w_data, std::string *r_data);
    static int32_t set_trigger(const std::string &w_data, std::string *r_data);
    static int32_t set_event(const std::string &w_data, std::string *r_data);
    static int32_t edit_timeline(const std::string &w_data, std::string *r_data);
    static int32_t delete_trigger(const std::string &w_data, std::string *r_data);
    static int32_t delete_event(const std::string &w_data, std::string *r_data);
    static int32_t timeline_delete(const std::string &w_data, std::string *r_data);

    // ---- store helpers (the caller holds trigger_store_lock) --------------------------
    // The typed list of a "triggerPortType", null outside 0 to 5.
    std::vector<list_stru_t> *typed_list(int32_t n_type);
    // First trigger with the id over the six lists in order (its list through
    // pp_list), or null; the first event with the id, or null.
    list_stru_t *find_trigger(uint32_t n_id, std::vector<list_stru_t> **pp_list = nullptr);
    list_stru_t *find_event(uint32_t n_id);
    // Removes (frees) the event and its id; false when there is none.
    bool remove_event(uint32_t n_id);
    // Counting helper of the listener rule: NET triggers of the store other
    // than p_exclude on the listener.
    int32_t net_trigger_users_locked(const net_listener_t &st_listener, const cJSON *p_exclude);
    // Sends the listener's open (b_enable) or close request: the SDK result.
    // Called with no lock of this class held.
    int32_t net_listener_send(const net_listener_t &st_listener, bool b_enable);
    // Closes the listener unless a trigger-list condition other than
    // p_exclude still uses it (the store's own users already counted as
    // none); no lock of this class held. The SDK result, or 0.
    int32_t net_listener_close_unused(const net_listener_t &st_listener, const cJSON *p_exclude);

    std::vector<list_stru_t> com_trigger_list;
    std::vector<list_stru_t> io_trigger_list;
    std::vector<list_stru_t> net_trigger_list;
    std::vector<list_stru_t> time_trigger_list;
    std::vector<list_stru_t> can_trigger_list;
    std::vector<list_stru_t> usb_trigger_list;
    std::vector<list_stru_t> event_list;
    std::vector<int32_t> trigger_id;
    std::vector<int32_t> event_id;
    std::vector<int32_t> timeline_id;
    std::vector<int32_t> timeline_vid;
    std::list<trigger_event_stru_t> trigger_event;
    std::list<list_timeline_stru_t> timeline_event;
    std::list<time_event_info_stru_t> timeline_event_group;
    std::mutex timeline_event_operation_lock;
    std::mutex trigger_store_lock;
    cJSON *p_json_event_list = nullptr;
    cJSON *p_json_trigger_list = nullptr;
    trigger_action_hooks_t st_hooks;

private:
    Trigger();
    ~Trigger() = default;

    // Withdraws the queued lists of a timeline from the due queue.
    void timeline_withdraw_queued(uint32_t n_id);
    // Frees a removed timeline's tree and the events made from its items.
    void timeline_free(list_timeline_stru_t &st_timeline);
    // Queues a control list of a record (nothing when it is empty).
    void timeline_queue_control(list_timeline_stru_t &st_timeline, time_event_info_stru_t &st_list,
                                const char *p_empty_log);
    list_timeline_stru_t *find_timeline(uint32_t n_id);
    int32_t timeline_start(std::list<list_timeline_stru_t>::iterator it_timeline);
    int32_t timeline_pause(std::list<list_timeline_stru_t>::iterator it_timeline);
    int32_t timeline_stop(std::list<list_timeline_stru_t>::iterator it_timeline);
    int32_t timeline_restart(std::list<list_timeline_stru_t>::iterator it_timeline);
    // Runs the queued list with this sequence number as far as it can in
    // this pass; the caller holds the timeline lock through lock.
    void timeline_do_event_list(uint64_t n_queue_seq, std::unique_lock<std::mutex> &lock);

    uint64_t n_queue_seq_next = 1;
    // Time triggers whose texts do not read, logged once (trigger_store_lock).
    std::set<uint32_t> arr_bad_time_ids;
};

// Parses a listener address out of a NET trigger or condition object:
// 0, -3 without "triggerPara" or "paraInfo", -5 for a missing or mistyped
// "para1", "para2" or "triggerPortMode".
int32_t trigger_net_listener_of(const cJSON *p_json, net_listener_t *p_listener);
// Sends a NET event ("eventPara" of type 2, not HTTP) through the
// device-SDK service: the SDK result, -5 for a missing or mistyped key
// ("portMode", "paraInfo" texts, "eventData"), -2 for a payload that is no
// Base64; nothing is sent then.
int32_t trigger_event_net_send(const cJSON *p_para);
// Whether an event type is a port action (serial, IO, IR, relay, CAN, USB).
bool trigger_event_is_port_action(int32_t n_type);
// Monotonic clock in whole seconds and in milliseconds.
uint64_t trigger_monotonic_s();
uint64_t trigger_monotonic_ms();
// 1 when at least one timeline is running, else 0 (the node manager waits
// on it before a change of the master/backup role).
int32_t trigger_timeline_run_state();
