// User-defined devices: controlled devices described as data (per command
// the exact request bytes, the exact expected reply and an inquiry that is
// polled) instead of by a compiled driver.
//
// What lives here: the three records; the live set (device_virtual_list,
// device_virtual_state_list) with its binding, conflict rules and store file;
// the definition reader shared by the create route and the start-up load;
// the send and match pipeline of their own (virtual_send_pack_list,
// virtual_recv_pack_list, a sender and a matcher loop); the reply judgment
// and result pushes; the polling loop.
//
// Lock order (a lock on the left is never taken while one on its right is held):
//   g_virtual_bind_lock -> g_device_virtual_state_lock -> g_device_virtual_lock
//   g_device_virtual_state_lock -> g_virtual_recv_pack_operation_lock
//     -> g_virtual_send_pack_operation_lock -> interface_operation_lock
//   g_virtual_send_pack_operation_lock -> g_device_virtual_lock -> g_device_record_lock
// The polling loop holds g_device_virtual_state_lock while it queues; the
// pipeline never takes it.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "mio_json.h"
#include "order.h"
#include "order_bind.h"

// ---- records ------------------------------------------------------------------

// One command of a device. Copies share the two parameter trees; exactly one
// copy owns them (the list's copy once bound), and no destructor frees them.
typedef struct device_virtual_cmd_info_stru_t {
    std::string str_cmd_id;
    uint32_t n_datetype;               // 2: text replies, compared without CR, LF and blanks
    mio_json *p_ctl_event_json;        // the control's "cmdPara"
    std::string str_ctl_reqdata;
    std::string str_ctl_respdata;      // Base64 of the exact expected reply
    std::string str_inquiry_id;        // empty: never polled
    mio_json *p_inquiry_event_json;    // the inquiry's "cmdPara"
    std::string str_inquiry_reqdata;
    std::string str_inquiry_respdata;  // Base64 of the last inquiry reply
    uint32_t n_inquiry_variable_start_index;
    uint32_t n_inquiry_variable_end_index;

    device_virtual_cmd_info_stru_t() { init(); }
    void init();
    bool operator==(const device_virtual_cmd_info_stru_t &other) const { return str_cmd_id == other.str_cmd_id; }
} device_virtual_cmd_info_t;

typedef struct device_virtual_data_stru_t {
    std::string str_vi_device_id;  // the user's "deviceId"
    std::string str_device_namezh;
    std::string str_device_nameen;
    uint32_t n_device_id;          // bind id
    uint8_t n_bind_report_flag;
    bool b_communication_channel_state;  // true: no answered command outstanding
    en_device_type_t e_device_type;
    int32_t n_transfer_mode;       // network: 0 UDP, 1 TCP, 2 Art-Net, 3 HTTP; -1 not read yet
    uint32_t n_slot;
    uint32_t n_connctor;
    uint32_t n_interface_id;
    uint32_t n_cascadeId;
    std::string str_ip_info;
    std::string str_port_info;
    std::string str_usr_name;
    std::string str_password;
    std::string str_sn;
    std::string str_mac;
    std::list<device_virtual_cmd_info_stru_t> virtual_device_cmd_list;
    device_monitor_type_e e_monitor_state;
    bool b_first_online_state;
    uint32_t n_monitor_cmd_id;
    void *p_monitor_info;

    device_virtual_data_stru_t() { init(); }
    void init();
    // Equal user ids or equal bind ids; a lookup by user id probes with bind id
    // VIRTUAL_NO_BIND_ID, which no binding takes.
    bool operator==(const device_virtual_data_stru_t &other) const {
        return str_vi_device_id == other.str_vi_device_id || n_device_id == other.n_device_id;
    }
} device_virtual_data_t;

// The inquiries the polling loop asks of one monitored device: at each
// position a distinct inquiry id and the first command that carries it.
typedef struct device_virtual_state_struct_t {
    std::string str_vi_device_id;
    std::list<std::string> device_cmd_id_list;
    std::list<std::string> device_inquiry_cmd_list;

    device_virtual_state_struct_t() { init(); }
    void init();
} device_virtual_state_t;

constexpr uint32_t VIRTUAL_NO_BIND_ID = 0xFFFFFFFFu;
constexpr uint32_t VIRTUAL_CTL_PUSH_CODE = 0xF060B;
constexpr uint32_t VIRTUAL_INQUIRY_PUSH_CODE = 0xF060E;
constexpr int32_t VIRTUAL_ERR_UNDEFINED = -17;   // device or command no longer defined
constexpr int32_t VIRTUAL_ERR_LIST_UNREADABLE = -1003;
constexpr uint64_t VIRTUAL_DEFAULT_TIMEOUT_MS = 3000;

// Releases the two parameter trees of every command of the record.
void virtual_device_release_trees(device_virtual_data_stru_t *p_data);

// ---- the live set and its store (virtual_device_store.cpp) -----------------------


extern std::list<device_virtual_data_stru_t> device_virtual_list;          // g_device_virtual_lock
extern std::list<device_virtual_state_struct_t> device_virtual_state_list;  // g_device_virtual_state_lock
extern std::mutex g_virtual_bind_lock;  // one bind or unbind at a time

// The current list key (Device's str_virtual_list_key), read and replaced
// under a lock of its own: readers get a copy.
std::string virtual_list_key_get();
void virtual_list_key_set(const std::string &str_key);

std::string virtual_device_file_path();
std::string virtual_device_file_bak_path();

// Whether the record conflicts with a bound or a user-defined device (same
// user id, same network address and port, same serial port).
bool find_bind_virtual_device(device_virtual_data_stru_t *p_data);
// Whether a bound device's transport clashes with a user-defined device.
bool virtual_device_bind_clash(const device_bind_data_stru_t &st_bind);
// 0 bound (n_device_id holds the bind id); -2 conflict or no free id; -1000 no record.
int32_t order_bind_virtual_device(device_virtual_data_stru_t *p_data, device_virtual_state_struct_t *p_monitor_data);
// Removes every user-defined device: the last disconnect's result, or 0.
int32_t order_unbind_virtual_device();
// Appends the device object to the store file (mode 0600): 0, -1000, -5.
int32_t sync_deive_virtual_info_to_json(mio_json *p_json);
int32_t update_virtual_communication_channel_state(const std::string &str_device_id, bool e_state);
int32_t get_virtual_communication_channel_state(const std::string &str_device_id, bool *e_state);

// ---- definitions (virtual_device_define.cpp) ----------------------------------------

// Reads one device definition into fresh records: 0, or -2 (refused: a key
// missing or mistyped, an empty "deviceId", an unsupported type). On refusal
// the trees copied for it are released.
int32_t virtual_device_definition_read(const mio_json *p_def, device_virtual_data_stru_t *p_data,
                                       device_virtual_state_struct_t *p_state);

// The list key and the definitions of a create request or of the store:
// sets the key (missing -5, not text -18, nothing set), then *pp_list to
// "data" (missing -5, not an array -18); 0.
int32_t virtual_list_key_and_data(const mio_json *p_root, const mio_json **pp_list);

// ---- the pipeline (virtual_device_pipeline.cpp) -------------------------------------

extern std::list<send_pack_data_stru_t> virtual_send_pack_list;          // g_virtual_send_pack_operation_lock
extern std::list<unpack_func_process_stru_t> virtual_recv_pack_list;     // g_virtual_recv_pack_operation_lock

int32_t virtual_send_data(send_pack_data_stru_t *p_pack_data);
int32_t do_virtual_send_data(send_pack_data_stru_t *p_pack_data);
int32_t virtual_send_pack_insert(send_pack_data_stru_t *p_send_pack);
int32_t virtual_wait_pack_match_process(send_pack_data_stru_t *p_send_pack);
int32_t virtual_do_event(send_pack_iter_t it_pack);
bool virtual_recv_uart_pack_check(uint32_t n_slot, uint32_t n_connector, unpack_func_process_stru_t *p_data);
bool virtual_recv_pack_in_list_check(uint32_t n_device_id);
int32_t virtual_recv_pack_insert(unpack_func_process_stru_t *p_unpack);
// One pass of the sender / the matcher; false when their lists were empty.
bool virtual_send_pack_manager_cycle();
bool virtual_pack_match_manager_cycle();

// ---- reply judgment and results (virtual_device_judge.cpp) ---------------------------

int32_t virtual_unpack_data(send_pack_iter_t it_pack, recv_pack_iter_t it_recv);
int32_t virtual_unpack_timeout_data(send_pack_iter_t it_pack);
int32_t virtual_unpack_timeout_data_p(send_pack_data_stru_t *p_send_pack);
int32_t virtual_report_data(send_pack_iter_t it_pack);
// The reply as compared: for text commands (data type 2) without CR, LF and blanks.
std::string virtual_reply_compared(const std::string &str_reply, uint32_t n_datetype);

// ---- polling (virtual_device_poll.cpp) ------------------------------------------------

// One pass over the monitored devices; the loop's reference key in and out.
// False when it idled (backup, nothing monitored, key changed).
bool virtual_device_poll_pass(std::string *p_reference_key);
