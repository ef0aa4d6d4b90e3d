// Driver kit of the order engine: what one driver file needs.
//
// A driver is one file: its command table first (rows of match_command_stru_t,
// read as data), then one frame builder and one reply parser per command.
// Its registry rows (driver_registry.cpp) name its hooks; a driver with
// nothing special exports its command table (and its probe, when it is
// watched) and its rows name the kit's hooks over them:
//
//   // x_device.cpp
//   static const match_command_stru_t x_rows[] = {
//       {0, 0, x_pack_power_func_default, x_unpack_power_func_default},
//   };
//   const driver_table_stru_t X_COMMANDS = driver_table(x_rows);
//   const driver_probe_stru_t X_PROBE = {0, 3, CHANNEL8_PARAMS, DRIVER_STATE_PROBE_MS};
//   // driver_registry.cpp
//   {0xF00528, driver_send_common, driver_table_get<X_COMMANDS>, driver_channel8_hook<X_PROBE>,
//    driver_table_unpack<X_COMMANDS>, driver_probe_state<X_PROBE>, nullptr},
//
// A builder reads its parameters with driver_params_numbers / driver_param_text,
// turns its hexadecimal template into bytes with str_convert_data_process,
// patches bytes and a checksum and stores the frame with driver_frame_set.
// A parser ends the sent command with driver_result_set (success and a result
// list) or by setting e_result to PACK_MATCH_ERROR; leaving PACK_MATCH_WAIT
// keeps it waiting for the device's next frame or its time-out.
//
// Threads: builders run on the issuer's thread, parsers on the engine's
// matcher while it holds the receive-list and send-list locks: a parser takes
// neither lock, never calls back into the send path and writes only the sent
// command it is given.
#pragma once

#include <cjson/cJSON.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

// ---- enumerations (values appear in files, pushes and frames) ---------------
typedef enum order_pack_type_e {
    PACK_UART_485 = 0,
    PACK_UART_232 = 1,
    PACK_UART_422 = 2,
    PACK_NET_TCP = 3,
    PACK_NET_UDP = 4,
    PACK_RELAY = 5,
    PACK_IO = 6,
    PACK_IR = 7,
    PACK_CAN = 8,
    PACK_MODBUS = 9,
    PACK_HTTP = 10,
} order_pack_type_e;

// The transport a number from a request or a file names into *p_type; false
// for a number that names none, which is never cast.
inline bool order_pack_type_from(int64_t n_value, order_pack_type_e *p_type) {
    if (n_value < PACK_UART_485 || n_value > PACK_HTTP)
        return false;
    *p_type = static_cast<order_pack_type_e>(n_value);
    return true;
}

typedef enum pack_match_result_type_e {
    PACK_MATCH_SUCCEES = 0,
    PACK_MATCH_WAIT = 1,
    PACK_MATCH_TIMEOUT = 2,
    PACK_MATCH_ERROR = 3,
    PACK_MATCH_DEFERENCE = 4,
} pack_match_result_type_e;

typedef enum device_state_type_e {
    DEVICE_OFFLINE = 0,
    DEVICE_ONLINE = 1,
    DEVICE_DEL = 2,
} device_state_type_e;

typedef enum device_monitor_type_e {
    MONITOR_NO = 0,
    MONITOR_YES = 1,
} device_monitor_type_e;

typedef enum en_virtual_send_mode_t {
    EN_VIRTUAL_SEND_MODE_NONE = 0,
    EN_VIRTUAL_SEND_MODE_RESP = 1,
    EN_VIRTUAL_SEND_MODE_STATE = 2,
    EN_VIRTUAL_SEND_MODE_BOTH = 3,
    EN_VIRTUAL_SEND_MODE_NUM = 4,
} en_virtual_send_mode_t;

typedef enum en_device_type_t {
    EN_DEVICE_TYPE_UART = 0,
    EN_DEVICE_TYPE_IO = 1,
    EN_DEVICE_TYPE_NET = 2,
    EN_DEVICE_TYPE_IR = 3,
    EN_DEVICE_TYPE_DELAY = 4,
    EN_DEVICE_TYPE_RELAY = 5,
    EN_DEVICE_TYPE_CAN = 6,
    EN_DEVICE_TYPE_USB = 7,
    EN_DEVICE_TYPE_BUILT_DEV = 8,
    EN_DEVICE_TYPE_UI = 9,
    EN_DEVICE_TYPE_VITUAL_DEV = 10,
    EN_DEVICE_TYPE_NUM = 11,
} en_device_type_t;

inline bool order_pack_is_uart(order_pack_type_e e_type) {
    return e_type == PACK_UART_485 || e_type == PACK_UART_232 || e_type == PACK_UART_422;
}
inline bool order_pack_is_net(order_pack_type_e e_type) {
    return e_type == PACK_NET_TCP || e_type == PACK_NET_UDP;
}

// The state cell of a binding, shared by its copies in the bound and the
// monitored lists; it lives as long as the last copy that holds it.
typedef std::shared_ptr<std::atomic<device_state_type_e>> device_state_cell_t;

// What the engine has seen of a device's link, shared like the state cell:
// a state probe that waited for a command holding the channel counts data
// heard meanwhile as an answer. Counts, so that nothing hangs on the
// clock's resolution.
// The binding's channel lives here too, so that a command built for the
// binding takes and frees it without looking the binding up again.
typedef struct device_link_stru_t {
    std::atomic<uint64_t> n_heard{0};        // data received from the device
    std::atomic<bool> b_channel_free{true};  // no acknowledged command of the device in flight
    std::atomic<bool> b_bound{true};         // false once the binding is removed
} device_link_t;

// ---- one bound device --------------------------------------------------------
// Copies share the JSON trees, the monitor block and the state cell.
// Members read by the send path (b_online_state, the address) are written
// under g_device_record_lock (order.h).
typedef struct device_bind_data_stru_t {
    std::string str_vi_device_id;  // the API's "deviceId"
    int32_t n_device_id = 0;       // bind id; received packets carry it
    uint32_t n_device_model_id = 0;
    uint32_t n_device_type = 0;
    order_pack_type_e e_type = PACK_UART_485;
    device_monitor_type_e e_monitor_state = MONITOR_NO;
    bool b_is_ack = false;
    bool b_online_state = false;
    uint32_t n_slot = 0;
    uint32_t n_connctor = 0;
    uint32_t n_cascadeId = 0;
    std::string str_ip_info;
    std::string str_port_info;
    std::string str_usr_name;
    std::string str_password;
    std::string str_sn;
    std::string str_mac;
    cJSON *p_monitor_list_info = nullptr;
    uint8_t n_monitor_list_clear_flag = 0;
    cJSON *p_monitor_data = nullptr;  // the latest monitor values: driver_monitor_snapshot_*
    // Guards the swap and the copying of p_monitor_data; copies share it.
    std::shared_ptr<std::mutex> p_monitor_data_guard = std::make_shared<std::mutex>();
    void *p_monitor_info = nullptr;  // the driver's monitor block
    uint8_t n_online_count = 0;
    uint8_t n_frist_report_flag = 0;
    uint8_t n_monitor_run_flag = 0;
    device_state_cell_t p_device_state;
    std::shared_ptr<device_link_stru_t> p_link = std::make_shared<device_link_stru_t>();

    // Equal bind ids or equal identifiers; a probe by text carries id -1.
    bool operator==(const device_bind_data_stru_t &other) const {
        return n_device_id == other.n_device_id || str_vi_device_id == other.str_vi_device_id;
    }
} device_bind_data_t;

// Completion hand-over of one synchronous acknowledged command between the
// matcher and its waiter; shared by the issuer's record and the queued copy.
typedef struct pack_wait_stru_t {
    std::mutex st_wait_lock;
    std::condition_variable st_wait_signal;
    bool b_done = false;  // under st_wait_lock
    // Of a hand-over wait: the device-SDK service's result (< 0: not taken).
    int32_t n_hand_over_ret = 0;  // under st_wait_lock
} pack_wait_t;

// ---- one command on its way to a device --------------------------------------
// Copies share the JSON trees and the wait block: one copy owns them at a time.
typedef struct send_pack_data_stru_t {
    uint32_t n_device_model_id;
    std::string str_vi_device_id;
    uint32_t n_device_id;
    uint32_t n_device_type;
    uint32_t n_cmd_type;
    uint32_t n_cmd_id;
    order_pack_type_e e_type;
    uint64_t n_timeout_ms;
    struct timespec st_ts;  // deadline of a synchronous wait (monotonic clock)
    uint8_t n_ack_state;    // 1: a reply is expected
    uint8_t n_sync_flag;    // 1: the issuer waits for the result
    uint8_t n_order_ack_state;  // the binding's b_is_ack: whether replies are judged
    std::string str_seqId;
    uint32_t n_order_id;
    bool b_send_state;
    uint32_t n_slot;
    uint32_t n_connctor;
    uint32_t n_cascadeId;
    std::string str_ip_info;
    std::string str_port_info;
    uint32_t n_pack_len;
    std::string str_data_buf;  // the frame as sent
    cJSON *p_param;            // "reqParaList"
    cJSON *p_result_data;      // "respParaList", filled by the parser
    std::string str_sn;
    uint32_t n_first_report_flag;
    uint32_t n_report_flag;
    en_virtual_send_mode_t e_send_para_mode;
    cJSON *p_inquiry_param;
    cJSON *p_inquiry_result_data;
    std::string str_vr_cmd_id;
    en_device_type_t e_vr_device_type;
    int32_t n_transfer_mode;
    uint32_t n_verificationenable;
    uint32_t n_send_from;
    uint32_t n_pack_id;
    uint32_t n_pack_index;
    uint64_t n_pack_enqueue_time;  // monotonic milliseconds
    std::string str_result_data;
    pack_match_result_type_e e_result;
    bool b_completed;  // the matcher or a time-out has ended it (once)
    bool b_sending;    // the sender is handing it to the device-SDK service
    // Handed on and awaiting its reply: it holds its device's channel and,
    // on a serial port, the port, until it ends (freed once).
    bool b_holds_channel;
    // Set on the issuer's record when its wait ended by the deadline while
    // the command still waited in the queue, never handed on.
    bool b_never_sent;
    // A monitor's own exchange (a state probe or a data query): its
    // failures are the device's silence, noted at DEBUG only, as the state
    // rule logs the device's turn offline once.
    bool b_monitor;
    // Set by a parser: after this command's reply, the next command on the
    // same port waits this long, and so does the synchronous caller.
    uint32_t n_reply_pause_ms;
    uint64_t n_reply_ms;  // when the reply that completed it was matched
    // A user-defined device's command whose hand-over failed: that result (< 0).
    int32_t n_hand_over_ret = 0;
    std::shared_ptr<pack_wait_stru_t> st_wait;
    // A synchronous command that awaits no reply: signalled by the sender
    // once its frame was handed to the device-SDK service (or given up).
    std::shared_ptr<pack_wait_stru_t> st_hand_over;
    // The link cell of the binding the command was built for; the sender
    // looks the binding up by its identifier only for a command without one.
    std::shared_ptr<device_link_stru_t> p_link;

    send_pack_data_stru_t() { init(); }
    void init();
    bool operator==(const send_pack_data_stru_t &other) const { return n_pack_id == other.n_pack_id; }
} send_pack_data_t;

// Whether a reply ends the command: one is expected (the builder kept
// n_ack_state) and judged (the binding is not "noAck"). Otherwise only the
// hand-over to the device-SDK service tells what became of it.
inline bool pack_reply_judged(const send_pack_data_stru_t &st_pack) {
    return st_pack.n_ack_state != 0 && st_pack.n_order_ack_state != 0;
}

// ---- one packet received from a device ---------------------------------------
typedef struct unpack_func_process_stru_t {
    uint32_t n_device_id = 0;
    uint32_t n_device_model_id = 0;  // set when attributed to a monitored device
    order_pack_type_e e_type = PACK_UART_485;
    uint64_t n_pack_enqueue_time = 0;
    uint32_t n_pack_process_id = 0;  // matcher passes without a match
    uint8_t n_trigger_flag = 0;      // 1: handed unsolicited to a trigger model
    void *p_monitor_info = nullptr;
    uint32_t n_slot = 0;
    uint32_t n_connctor = 0;
    std::string str_ip_info;
    std::string str_port_info;
    uint32_t n_pack_len = 0;
    std::string str_data_buf;
    bool b_consumed = false;  // the matcher's mark within one pass
} unpack_pack_data_t;

typedef std::list<send_pack_data_stru_t>::iterator send_pack_iter_t;
typedef std::list<unpack_func_process_stru_t>::iterator recv_pack_iter_t;
typedef std::list<device_bind_data_stru_t>::iterator device_bind_iter_t;

// ---- the registry row and the command row ------------------------------------
typedef int32_t (*send_data_process_func_t)(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
typedef int32_t (*get_data_process_func_t)(send_pack_data_stru_t *p_pack, cJSON *p_params);
typedef int32_t (*device_data_monitor_process_func_t)(device_bind_iter_t it_bind, uint32_t n_flag);
typedef int32_t (*unpack_process_func_t)(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
typedef int32_t (*device_state_monitor_process_func_t)(device_bind_iter_t it_bind, uint32_t n_row);
typedef int32_t (*device_monitor_parse_process_func_t)(device_bind_iter_t it_bind, cJSON *p_item);

typedef struct match_pack_process_stru_t {
    uint32_t n_device_model_id;
    send_data_process_func_t send_data_process_func;
    get_data_process_func_t get_data_process_func;
    device_data_monitor_process_func_t device_data_monitor_process_func;
    unpack_process_func_t unpack_process_func;
    device_state_monitor_process_func_t device_state_monitor_process_func;
    device_monitor_parse_process_func_t device_monitor_parse_process_func;
} match_pack_process_t;

typedef struct match_command_stru_t {
    uint32_t n_command_type;
    uint32_t n_command_id;
    get_data_process_func_t get_data_process_func;  // the frame builder
    unpack_process_func_t unpack_process_func;      // the reply parser, or null
} match_command_t;

// The registry (driver_registry.cpp): one row per model id, ids unique.
extern const match_pack_process_stru_t match_pack_data_process_func[];
extern const uint32_t n_match_pack_data_process_rows;
// The first row of the model and its index, or null.
const match_pack_process_stru_t *order_registry_find(uint32_t n_model_id, uint32_t *p_row = nullptr);
// The row of an index that order_registry_find gave, or null.
const match_pack_process_stru_t *order_registry_row(uint32_t n_row);
// Rows that a test build of the service adds after the registry's own
// (its test drivers); the service itself adds none. Call before start-up.
void order_registry_extend(const match_pack_process_stru_t *p_rows, uint32_t n_rows);

// The first row of (type, id) whose builder (b_parser false) or parser
// (b_parser true) is set, or null.
const match_command_stru_t *driver_command_find(const match_command_stru_t *p_table, size_t n_rows,
                                                uint32_t n_type, uint32_t n_id, bool b_parser);

// ---- generic hooks --------------------------------------------------------------
// Send hook: builds the frame through the registry row's get-data hook,
// queues it, and waits when it is synchronous: for its reply when one is
// awaited and judged, else for its hand-over to the device-SDK service (as
// driver_send_no_reply, without its push: the success list once the
// service took the frame, else no list). 0, the builder's negative result
// (nothing queued), -68 or -4001.
int32_t driver_send_common(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
// Get-data hook over a command table. -1000 missing argument, -18 parameters
// not an array, -3 a command that the table does not hold (nothing is built
// and nothing may be queued), else the builder's result.
int32_t driver_get_data_table(const match_command_stru_t *p_table, size_t n_rows, send_pack_data_stru_t *p_pack,
                              cJSON *p_params);
// Unpack hook over a command table: the parser of the sent command's
// (type, id); without one the command keeps waiting. Always 0 or the parser's result.
int32_t driver_unpack_table(const match_command_stru_t *p_table, size_t n_rows, send_pack_iter_t it_sent,
                            recv_pack_iter_t it_recv);

// The same for devices that rest after a reply: driver_reply_pause follows
// the parser, whatever it found.
int32_t driver_unpack_table_paused(const match_command_stru_t *p_table, size_t n_rows, send_pack_iter_t it_sent,
                                   recv_pack_iter_t it_recv);

// Read-only view of the command tables for tools and tests: when set, the
// get-data hook over a table hands the table to the observer before it
// looks in it. Null (the default) in the service.
typedef void (*driver_table_observer_t)(const match_command_stru_t *p_table, size_t n_rows);
void driver_table_observe(driver_table_observer_t p_observer);

// Get-data hook of a table of fixed frames: the parameters are not read, so
// a missing or non-array tree is taken as an empty list.
int32_t driver_get_data_fixed(const match_command_stru_t *p_table, size_t n_rows, send_pack_data_stru_t *p_pack,
                              cJSON *p_params);

// A driver's command table as the kit's hooks name it: the rows and their count.
typedef struct driver_table_stru_t {
    const match_command_stru_t *p_rows;
    size_t n_rows;
} driver_table_t;
template <size_t N>
constexpr driver_table_stru_t driver_table(const match_command_stru_t (&arr_rows)[N]) {
    return {arr_rows, N};
}

// The registry's hooks over an exported command table (driver_get_data_table,
// driver_get_data_fixed, driver_unpack_table, driver_unpack_table_paused).
template <const driver_table_stru_t &TABLE>
int32_t driver_table_get(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return driver_get_data_table(TABLE.p_rows, TABLE.n_rows, p_pack, p_params);
}
template <const driver_table_stru_t &TABLE>
int32_t driver_table_get_fixed(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return driver_get_data_fixed(TABLE.p_rows, TABLE.n_rows, p_pack, p_params);
}
template <const driver_table_stru_t &TABLE>
int32_t driver_table_unpack(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return driver_unpack_table(TABLE.p_rows, TABLE.n_rows, it_sent, it_recv);
}
template <const driver_table_stru_t &TABLE>
int32_t driver_table_unpack_paused(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return driver_unpack_table_paused(TABLE.p_rows, TABLE.n_rows, it_sent, it_recv);
}

// Send hook of devices that never answer: queues without acknowledgement,
// then pushes the command's success (0xF0604) itself, once, and returns 0.
// The push reports that the command was accepted (with the result list the
// command carries, if any). A synchronous caller then waits until the frame
// has been handed to the device-SDK service, at most until its time-out: it
// is left the success list [{"valType":5,"val":0,"valDesc":"success"}] when
// the service took the frame, else no list (its answer is the failure list).
// An asynchronous command is not waited for.
int32_t driver_send_no_reply(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
// Drops the result list a command carries in (its report then has none).
void driver_result_drop(send_pack_data_stru_t *p_pack);

// Hooks of registry rows whose driver is not built yet: each refuses with -3.
int32_t driver_not_built_send(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t driver_not_built_get_data(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t driver_not_built_monitor(device_bind_iter_t it_bind, uint32_t n_flag);
int32_t driver_not_built_unpack(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t driver_not_built_state(device_bind_iter_t it_bind, uint32_t n_row);
int32_t driver_not_built_parse(device_bind_iter_t it_bind, cJSON *p_item);
// Their short names in the registry's rows; a driver's file replaces them.
constexpr send_data_process_func_t NOT_BUILT_S = driver_not_built_send;
constexpr get_data_process_func_t NOT_BUILT_G = driver_not_built_get_data;
constexpr device_data_monitor_process_func_t NOT_BUILT_M = driver_not_built_monitor;
constexpr unpack_process_func_t NOT_BUILT_U = driver_not_built_unpack;
constexpr device_state_monitor_process_func_t NOT_BUILT_T = driver_not_built_state;
constexpr device_monitor_parse_process_func_t NOT_BUILT_P = driver_not_built_parse;

// ---- monitor hooks: the common parts --------------------------------------------
// A driver's state hook is driver_probe_state over its exported probe (or
// its own hook calling driver_state_monitor_common); its data hook runs
// its own pass on its monitor block through driver_monitor_run (queries
// with driver_monitor_query, changed values pushed with driver_monitor_push):
//
//   const driver_probe_stru_t X_PROBE = {0, 3, R"([{"val":1}])", DRIVER_STATE_PROBE_MS};
//   static int32_t x_pass(device_bind_iter_t it, x_monitor_stru_t *p_block) {
//       ...
//   }
//   int32_t device_monitor_process_func_x(device_bind_iter_t it, uint32_t n_flag) {
//       return driver_monitor_run(it, n_flag, x_pass);
//   }
//
// State hooks run on the engine's state loop, data hooks on their model's
// monitor task; both may wait for a query's reply, never under a list lock
// of the pipeline.
constexpr uint64_t DRIVER_STATE_PROBE_MS = 2000;
constexpr uint64_t DRIVER_DATA_QUERY_MS = 3000;

typedef struct driver_probe_stru_t {
    uint32_t n_cmd_type;
    uint32_t n_cmd_id;
    const char *p_params;   // the parameter list as JSON text, or null for none
    uint64_t n_timeout_ms;  // DRIVER_STATE_PROBE_MS (a test may take less)
    bool b_indented_push = false;  // the state push in the indented form (else compact)
} driver_probe_t;

// Sends one query (type, id, parameter list, time-out) to the binding's
// device through the model's send hook and waits for its reply. 0 with the
// reply's result list moved into *pp_result (when pp_result is given; null
// when none came), -9000 while the device's channel is busy, else the send
// path's negative code. The caller keeps p_params.
int32_t driver_monitor_query(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                             cJSON *p_params, uint64_t n_timeout_ms, cJSON **pp_result);
// One online probe through the engine's state rule (order_device_state_check):
// a good answer puts the device online at once, the second failure in a row
// puts it offline; -9000 (channel busy) neither counts nor resets. Each
// change is pushed once ({"deviceId", "state"}, 0xF0605). The probe's result,
// or -5 when the probe's parameter text is no JSON.
int32_t driver_state_monitor_common(device_bind_iter_t it_bind, const driver_probe_stru_t &st_probe);
// The state hook of a registry row over an exported probe.
template <const driver_probe_stru_t &PROBE>
int32_t driver_probe_state(device_bind_iter_t it_bind, uint32_t) {
    return driver_state_monitor_common(it_bind, PROBE);
}
// Start of a data monitor pass. Flag 1 (the binding goes away): frees the
// monitor lists and the monitor block, made or not, and returns -65.
// Flag 0: -1 without state word, -65 while offline, -1 when the block cannot
// be allocated; 0 with it->p_monitor_info holding the zero-filled block of
// n_block_size bytes (allocated on the first pass, freed with flag 1; a
// block is plain data: it is allocated with calloc and freed with free).
// The block pointer is set and cleared under g_device_record_lock, under
// which the serial data path reads it; call without that lock.
int32_t driver_data_monitor_begin(device_bind_iter_t it_bind, uint32_t n_flag, size_t n_block_size);
// A data hook's frame: driver_data_monitor_begin with a block of type T
// (plain data), then, when the pass runs, p_pass on the binding and its
// block. The begin's code, or the pass's result.
template <typename T>
int32_t driver_monitor_run(device_bind_iter_t it_bind, uint32_t n_flag, int32_t (*p_pass)(device_bind_iter_t, T *)) {
    int32_t n_ret = driver_data_monitor_begin(it_bind, n_flag, sizeof(T));
    return n_ret != 0 ? n_ret : p_pass(it_bind, static_cast<T *>(it_bind->p_monitor_info));
}
// One entry of a monitor push: {"deviceId", "devModelid", "cmdInfo": {"cmdType",
// "cmdId", "resParaList", "respParaList"}}; the two lists move into the entry
// (either may be null). Null when a node cannot be made (the lists are freed).
cJSON *driver_monitor_entry(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                            cJSON *p_res_list, cJSON *p_resp_list);
// Pushes a list of entries (0xF0606), compact or indented, and logs it. A
// data hook keeps its latest full list with order_monitor_data_set.
void driver_monitor_push(const cJSON *p_entries, bool b_indented);
// End of a data pass that got through: the full list becomes the binding's
// latest values; it is pushed when the first report is due (the flag is
// cleared), else the change list when b_push_changes and it is not empty.
// Takes both lists (either may be null).
void driver_monitor_finish(device_bind_iter_t it_bind, cJSON *p_full, cJSON *p_changes, bool b_push_changes,
                           bool b_indented);
// Adds the entry to the full list and, when b_changed, a copy of it to the
// change list. False when a node cannot be made (the entry is freed when it
// is in neither list).
bool driver_monitor_add(cJSON *p_full, cJSON *p_changes, cJSON *p_entry, bool b_changed);
// The binding's latest monitor values (p_monitor_data), published by a
// data hook and copied by its readers under the binding's own guard, held
// only for the swap or the copy (never a list lock of the engine, so a
// reader waits for no pass). Set: the tree moves in, the old one is freed
// after the guard is let go. Copy: a deep copy, or null when there is none
// or it cannot be made.
void driver_monitor_snapshot_set(device_bind_data_stru_t *p_bind, cJSON *p_data);
cJSON *driver_monitor_snapshot_copy(const device_bind_data_stru_t &st_bind);

// The binding's online flag, read under g_device_record_lock (under which
// the send path writes it).
bool driver_bind_online(const device_bind_data_stru_t &st_bind);
// Whether a pass must build its report: the first report is due, a value
// changed since the last report, or the binding's latest values are not a
// list of n_entries entries (none yet, or another list put there). When
// none holds, the latest values already are what the pass would build.
bool driver_monitor_report_due(const device_bind_data_stru_t &st_bind, bool b_changed, int32_t n_entries);

// ---- numeric readings ----------------------------------------------------------
// A sensor's pass compares its readings as numbers and reports each as an
// entry (n_cmd_type, n_cmd_id) whose two lists are
// [{"valType":n_val_type,"val":f_value,"valDesc":p_val_desc}].
typedef struct driver_reading_stru_t {
    uint32_t n_cmd_id;
    int32_t n_val_type;
    const char *p_val_desc;
    double f_value;
    bool b_changed;  // differs from the value last reported
} driver_reading_t;
// End of a sensor's pass: when driver_monitor_report_due, builds the full
// list and the change list of the readings and ends the pass with
// driver_monitor_finish (changes pushed); else builds and pushes nothing.
// 0, or -5 when a node cannot be made (nothing is published or pushed; the
// caller keeps its last reported values, so the changes come again).
int32_t driver_monitor_readings(device_bind_iter_t it_bind, uint32_t n_cmd_type, const driver_reading_stru_t *p_readings,
                                size_t n_count);
// A sensor's poll: the query (type, id, an empty parameter list), then the
// numbers of its result items 0 .. n_count-1 into p_values, *p_read of them.
// 0 (also when the reply brought no list: none read); the query's negative
// code ("order_monitor_data_send_data error" logged); or, at the first
// missing or mistyped item, -1000 or -18 with the items before it read.
int32_t driver_monitor_read(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                            double *p_values, size_t n_count, size_t *p_read);
// Hands a reading to the rules' value store under (device, type, id) as a float.
void driver_value_feed(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, float f_value);

// ---- sensors -----------------------------------------------------------------------
// A sensor whose data hook is a poll of numbers: each value is kept in its
// own form (the integer's low 16 bits, or a single-precision number), fed
// to the rules' value store and reported as an entry (n_value_type, n_cmd_id)
// (driver_monitor_readings).
typedef struct driver_sensor_value_stru_t {
    uint32_t n_cmd_id;  // of its value store entry and its report entry
    int32_t n_val_type;
    const char *p_val_desc;
    bool b_uint16;  // kept as the integer's low 16 bits, else as a float
} driver_sensor_value_t;
constexpr size_t DRIVER_SENSOR_VALUES_MAX = 16;
typedef struct driver_sensor_stru_t {
    uint32_t n_query_type;  // the poll (an empty parameter list)
    uint32_t n_query_id;
    uint32_t n_value_type;  // the command type of the value store and report entries
    const driver_sensor_value_stru_t *p_values;  // the poll's result items in order
    size_t n_values;                              // at most DRIVER_SENSOR_VALUES_MAX
} driver_sensor_t;
// Monitor block of such a sensor: the values as last reported and as last read.
typedef struct driver_sensor_block_stru_t {
    double arr_old[DRIVER_SENSOR_VALUES_MAX];
    double arr_new[DRIVER_SENSOR_VALUES_MAX];
} driver_sensor_block_t;
// A whole data hook of such a sensor: driver_data_monitor_begin with a
// driver_sensor_block_t, then the poll (driver_monitor_read). The values
// read are kept and fed in order; at the first missing or mistyped item the
// pass ends there, unreported. Else the readings are reported (the changed
// ones pushed), and taken over as the last reported once the report is built.
// The begin's or the poll's result.
int32_t driver_sensor_monitor(device_bind_iter_t it_bind, uint32_t n_flag, const driver_sensor_stru_t &st_sensor);
template <const driver_sensor_stru_t &SENSOR>
int32_t driver_sensor_hook(device_bind_iter_t it_bind, uint32_t n_flag) {
    return driver_sensor_monitor(it_bind, n_flag, SENSOR);
}

// ---- the eight-channel switching devices ------------------------------------------
// The probe's and poll's parameter lists: the channel, with the type for the
// devices whose state read takes one.
extern const char *const CHANNEL8_PARAMS;       // [{"valType":0,"val":1,"valDesc":"Channel","is_key":1}]
extern const char *const CHANNEL8_TYPE_PARAMS;  // the same and {"valType":0,"val":1,"valDesc":"type"}
// Monitor block of such a device: the last reported state of channels 1 to 8.
typedef struct driver_channel8_block_stru_t {
    uint8_t arr_old_state[8];
} driver_channel8_block_t;
// The eight-channel poll with the parameter list text: the command's result
// items 0..7 are channels 1..8, compared with and stored into arr_old_state;
// each channel is reported in the form of the switching command 0/2, the
// changes pushed while the binding is online. The query's result.
int32_t driver_channel8_poll(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, const char *p_params,
                             uint8_t *arr_old_state);
// A whole data hook of such a device: driver_data_monitor_begin with a
// driver_channel8_block_t, then driver_channel8_poll.
int32_t driver_channel8_monitor(device_bind_iter_t it_bind, uint32_t n_flag, uint32_t n_cmd_type, uint32_t n_cmd_id,
                                const char *p_params);
// The data hook of a registry row over an exported poll: its type, id and
// parameter text (the poll waits DRIVER_DATA_QUERY_MS, whatever it names).
template <const driver_probe_stru_t &POLL>
int32_t driver_channel8_hook(device_bind_iter_t it_bind, uint32_t n_flag) {
    return driver_channel8_monitor(it_bind, n_flag, POLL.n_cmd_type, POLL.n_cmd_id, POLL.p_params);
}

// ---- small shared helpers ------------------------------------------------------
// Logs "error code %d" under the tag and gives the code back.
int32_t driver_fail(const char *p_tag, int32_t n_code);
// Whether the item is there and of the cJSON type (cJSON_Array, cJSON_Number, ...).
bool driver_json_is(const cJSON *p_item, int n_type);
// The integer part of a number, saturated to 64 bits (NaN gives the lowest);
// a 64-bit integer saturated to 32 bits.
int64_t driver_int64(double f_value);
int32_t driver_int32(int64_t n_value);

// ---- parameters ---------------------------------------------------------------
// "val" of item n_index: -1000 when the item or its "val" is missing ("error
// code %d"), -18 when it is not a number ("p_arg_data_<i>->type not
// cJSON_Number"); a number gives its integer part.
int32_t driver_param_number(cJSON *p_params, int32_t n_index, int64_t *p_value);
// The same with the number as it is (a result list's reading).
int32_t driver_param_real(cJSON *p_params, int32_t n_index, double *p_value);
int32_t driver_param_text(cJSON *p_params, int32_t n_index, std::string *p_value);
// 0, or -18 with the record "<p_text><value>" when the value is outside n_min .. n_max.
int32_t driver_param_in_range(int64_t n_value, int64_t n_min, int64_t n_max, const char *p_text);
// driver_param_number, then driver_param_in_range on its value.
int32_t driver_param_ranged(cJSON *p_params, int32_t n_index, int64_t n_min, int64_t n_max, const char *p_text,
                            int64_t *p_value);
// Empty, or decimal numbers separated by single commas: the only channel list
// that may go into a device's command text (nothing can end it early or add
// another command).
bool driver_channel_list_valid(const std::string &str_list);
// Items 0 .. n_count-1, all numbers, checked in order before any is used.
int32_t driver_params_numbers(cJSON *p_params, int64_t *p_values, int32_t n_count);
// A one-channel switch's [channel, second number]: both numbers, then the
// channel within n_min .. n_max ("error channel:<value>").
int32_t driver_params_channel(cJSON *p_params, int64_t n_min, int64_t n_max, int64_t (&arr_values)[2]);

// ---- frames ---------------------------------------------------------------------
// "55 01 AA" -> three bytes; items split at single spaces, each read as a
// signed hexadecimal number whose low 8 bits are kept. 0, or -1000 for a
// missing argument (bytes then untouched).
int32_t str_convert_data_process(const std::string *p_text, std::string *p_bytes);
// The n_len raw bytes of p_data into *p_bytes. 0, or -1000.
int32_t data_convert_str_process(std::string *p_bytes, const uint8_t *p_data, uint32_t n_len);
// Stores the frame into the command (str_data_buf, n_pack_len).
void driver_frame_set(send_pack_data_stru_t *p_pack, const std::string &str_frame);
// The bytes of a hexadecimal template ("55 01 00 10 F0 AA").
std::string driver_template_bytes(const char *p_template);
// A builder of a fixed frame: stores the template's bytes, reads no parameter. 0.
int32_t driver_fixed_frame(send_pack_data_stru_t *p_pack, const char *p_template);
// The same as a command row's builder, over a named template:
//   constexpr char ALL_ON_FRAME[] = "55 01 00 10 F0 AA";
//   {0, 0, driver_fixed<ALL_ON_FRAME>, x_unpack_all},
template <const char *P_TEMPLATE>
int32_t driver_fixed(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, P_TEMPLATE);
}
inline uint8_t driver_byte(const std::string &str, size_t n_i) { return static_cast<uint8_t>(str[n_i]); }

// Checksums the device protocols share, over bytes n_from .. n_to (inclusive).
uint8_t driver_sum8(const std::string &str_bytes, size_t n_from, size_t n_to);
uint16_t driver_sum16(const std::string &str_bytes, size_t n_from, size_t n_to);
// CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF) over the first n_len bytes.
uint16_t driver_crc16_modbus(const std::string &str_bytes, size_t n_len);

// ---- results ----------------------------------------------------------------------
typedef struct driver_result_item_stru_t {
    int32_t n_val_type;
    double f_val;
    const char *p_val_desc;
    int32_t n_is_key;  // < 0: no "is_key" member
} driver_result_item_t;

// The two success lists: [{"valType":5,"val":0,"valDesc":"success"}] and
// [{"valType":5,"val":1,"valDesc":"4.2"}].
extern const driver_result_item_stru_t DRIVER_RESULT_SUCCESS;
extern const driver_result_item_stru_t DRIVER_RESULT_ACCEPTED;

// Ends the sent command as a success with the result list of the items
// (replacing any list it held). 0, or -5 when a node cannot be created (the
// command stays a success without a list).
int32_t driver_result_set(send_pack_data_stru_t *p_sent, const driver_result_item_stru_t *p_items, size_t n_items);
inline int32_t driver_result_set(send_pack_data_stru_t *p_sent, const driver_result_item_stru_t &st_item) {
    return driver_result_set(p_sent, &st_item, 1);
}
// A new list of the items (the form of a result or monitor list), or null
// when a node cannot be made.
cJSON *driver_result_list(const driver_result_item_stru_t *p_items, size_t n_items);
// [{"valType":5,"val":channel,"valDesc":"channel","is_key":1},{"valType":5,"val":state,"valDesc":"type"}]
cJSON *driver_channel_list(int32_t n_channel, int32_t n_state);
// Ends the sent command with eight items {"valType":5,"val":bit,"valDesc":"type"},
// the bits 0 to 7 of the mask in order (channels 1 to 8).
int32_t driver_mask_result(send_pack_iter_t it_sent, uint8_t n_mask);

// Byte dump of a frame under the dump category (only when it is enabled).
void driver_dump(const char *p_head, const std::string &str_bytes, const char *p_tail);
// For drivers whose device needs a rest after a synchronous reply: once the
// reply has ended the command, the next command on the same port goes out
// no sooner than 50 ms later and the synchronous caller returns no sooner
// either. Nothing else waits for it.
void driver_reply_pause(send_pack_iter_t it_sent);

// ---- engine services the drivers call (order.h has the rest) -----------
extern std::list<send_pack_data_stru_t> send_pack_list;
extern std::mutex g_send_pack_operation_lock;
int32_t send_pack_insert(send_pack_data_stru_t *p_pack);
// Waits for a synchronous command's reply, then takes its result over from
// the queued copy (found by its pack id) and drops that copy.
int32_t wait_pack_match_process(send_pack_data_stru_t *p_pack);
int32_t order_monitor_data_send_data(send_pack_data_stru_t *p_pack, cJSON *p_params);
// Pushes the command's result (0xF0604) {"orderId", "code", "deviceId",
// "cmdResult", "seqId", "cmdInfo"}; its parameter and result lists move into
// the pushed document. The self-reporting drivers' pushes name "deviceId"
// after "cmdResult" (b_device_first false). False when no JSON node could be made.
bool order_result_push(send_pack_data_stru_t *p_pack, bool b_device_first, bool b_indented = false);
// A driver's own result push (0xF0604) {"orderId", "code", ["deviceId"],
// "cmdResult", ["deviceId"], "seqId", "cmdInfo"} with the code and result it
// gives, compact or indented; the parameter list moves in, the result list
// too after a success. False when no JSON node could be made.
bool driver_result_report(send_pack_data_stru_t *p_pack, int32_t n_code, int32_t n_cmd_result, bool b_device_first,
                          bool b_indented = false);
// Pushes a JSON text to the clients (and the cloud for its codes).
void order_report_push(const std::string &str_text, uint32_t n_code);
