// Helpers shared by the interface units: the per-slot file paths, the small
// JSON kit of the port routes and pushes, Base64 byte texts, the SDK request
// of a port operation and the copy of the sub-card states the lists filter by.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "dcs_public.pb.h"
#include "interface.h"
#include "json_answer.h"
#include "public.h"
#include "mio_json.h"

// Most entries of one PUT request (the size of the per-entry result table).
constexpr int32_t INTERFACE_REQUEST_ENTRIES_MAX = 1024;

// Push codes of the serial and CAN ports.
constexpr uint32_t REPORT_CODE_COM_CONFIG = 0x63101;
constexpr uint32_t REPORT_CODE_COM_DATA = 0x63103;
constexpr uint32_t REPORT_CODE_COM_STATE = 0x63104;
constexpr uint32_t REPORT_CODE_IO_CONFIG = 0x63201;
constexpr uint32_t REPORT_CODE_IO_STATE = 0x63203;
constexpr uint32_t REPORT_CODE_RELAY_STATE = 0x63302;
constexpr uint32_t REPORT_CODE_AUDIO_STATE = 0x63701;
constexpr uint32_t REPORT_CODE_VIDEO_STATE = 0x61115;
constexpr uint32_t REPORT_CODE_CAN_DATA = 0x63503;
constexpr uint32_t REPORT_CODE_CAN_STATE = 0x63504;

// Entry result of an io-ctrl entry for a port lent to infrared: it stays in
// the entry's answer and is not the request's code.
constexpr int32_t INTERFACE_ERR_PORT_LENT = -5000;

// The three files of a slot: the file, its ".bak" and the model's default.
typedef struct interface_slot_paths_stru_t {
    std::string str_file;
    std::string str_bak;
    std::string str_default;
} interface_slot_paths_t;
interface_slot_paths_t interface_slot_paths(uint32_t n_slot, uint32_t n_modelid);

// Deletes a stored file: 0 when it is gone (also when it never existed),
// else the file library's result.
int32_t interface_delete_file(const std::string &str_path);

// ---- JSON (beside the route kit of json_answer.h) -----------------------------------
// A deep copy of the member under the same key; true (nothing added) when
// the source has no such member.
bool json_add_copy(mio_json *p_obj, const char *p_key, const mio_json *p_from, const char *p_from_key);
// Number member as an integer, n_default when absent or not a number.
int32_t json_number(const mio_json *p_obj, const char *p_key, int32_t n_default);
bool json_is_object_member(const mio_json *p_obj, const char *p_key);
// Replaces the stored member (exact key) by a copy of the value; nothing
// when the stored object lacks the key or there is no value.
void json_replace_copy(mio_json *p_stored, const char *p_key, const mio_json *p_value);
// The same with a number.
void json_replace_number(mio_json *p_stored, const char *p_key, double n_value);

// Adds the port id under p_key and p_obj_key: {"nodeId": 0, "slotId", "index"}.
bool json_add_port_id(mio_json *p_item, const char *p_key, const char *p_obj_key, uint32_t n_slot,
                      uint32_t n_connector);
// Adds "commState": {"commDir", "commState"}.
bool json_add_comm_state(mio_json *p_item, const comm_state_t &st_state);
// {p_key: n_id, "commState": {...}}, null when it cannot be built.
mio_json *interface_comm_state_item(const char *p_key, uint32_t n_id, const comm_state_t &st_state);
// Pushes [{p_key: n_id, "commState": {...}}]: 0, -5.
int32_t interface_push_comm_state(const char *p_key, uint32_t n_id, const comm_state_t &st_state, uint32_t n_code);

// A list item of a port with a mode and a level: {p_key: id, p_key "Obj":
// {"nodeId", "slotId", "index"}, p_info_key: {"workMode"?, "state"}, "name"}
// ("workMode" from the stored "workmode" with b_mode); null when it cannot
// be built.
mio_json *interface_port_list_item(const char *p_key, const char *p_obj_key, const char *p_info_key, bool b_mode,
                                   uint32_t n_slot, uint32_t n_index, const mio_json *p_stored);
// {p_key: n_id, "state": the stored "state"}; null when it cannot be built.
mio_json *interface_port_state_item(const char *p_key, uint32_t n_id, const mio_json *p_stored);
// Pushes [{p_key: n_id, "state": n_state}] under the code: 0, -5.
int32_t interface_push_port_state(const char *p_key, uint32_t n_id, uint32_t n_state, uint32_t n_code);

// ---- port routes ---------------------------------------------------------------
// The PUT body as its array of entries; null (logged) when it is no JSON array.
mio_json *interface_parse_entries(const std::string &w_data);
// The answer of a PUT request with more entries than the result table holds:
// {"data":[],"code":-3}; -3.
int32_t interface_too_many_entries(int32_t n_num, std::string *r_data);
// Adds {"seqId", "code"} for an entry that has a string "seqId".
bool interface_add_seq_result(mio_json *p_data, const mio_json *p_entry, int32_t n_code);
// Answer of a config request: {"seqId", "code"} per entry with a "seqId";
// releases the body.
int32_t interface_config_answer(mio_json *p_body, const std::vector<int32_t> &arr_results, int32_t n_code,
                                std::string *r_data);
// {"list": [], "count": 0, "page": 0, "totalCount": 0, "totalPage": 0},
// the empty list through p_list; null when it cannot be built.
mio_json *interface_list_data(mio_json **p_list);
// The port id of a GET query under the key; -1 when absent. Whether the
// request held a JSON object goes to *p_has_query.
int32_t interface_query_port(const std::string &w_data, const char *p_key, bool *p_has_query);

// A send operation of a port family (com_send_data, can_send_data).
typedef int32_t (Interface::*interface_send_func_t)(uint32_t n_id, mio_json *p_entry);
// Whether the node has port n_id of a family. Lock held.
typedef bool (*interface_has_port_func_t)(Interface &intf, uint32_t n_id);
template <typename T, std::vector<T> interface_info_t::*p_kind>
bool interface_has_port(Interface &intf, uint32_t n_id) {
    interface_info_t *p_slot = intf.find_slot(interface_port_slot(n_id));
    return p_slot != nullptr && interface_port_find(p_slot->*p_kind, interface_port_connector(n_id)) != nullptr;
}
// The port id under p_key of a request entry into *p_id: only a whole number
// within the id's 16 bits (slot << 8 | connector), so that no id reaches
// another port through its low bits or integer part.
bool interface_entry_port_id(const mio_json *p_entry, const char *p_key, uint32_t *p_id);
// An apply operation of a port family (com_ctrl, can_ctrl).
typedef int32_t (Interface::*interface_apply_func_t)(uint32_t n_id, mio_json *p_json);
// Applies p_new, a changed copy of the port's settings *pp_stored: only once
// the hardware took it does the port keep it (the old object is freed) and
// the slot's file is written; otherwise p_new is freed and nothing changes.
// The apply's negative result, else the file write's. Lock held.
int32_t interface_apply_settings(uint32_t n_id, mio_json **pp_stored, mio_json *p_new, interface_apply_func_t p_apply);
// PUT com-send / can-send / io-ctrl / relay-ctrl: hands the request to the asynchronous order queue
// and, when it runs now, sends every entry under interface_operation_lock;
// an entry naming a port p_has_port does not find gets -3 and nothing is
// sent or pushed for it. Answer: per entry {"code", "seqId"?, "orderId"?};
// "code" the last negative entry result other than INTERFACE_ERR_PORT_LENT.
// A body that is no JSON array answers nothing, or, with b_empty_answer,
// {"data":[],"code":0} (result -5). Result (what an asynchronous order
// pushes): the request's code when negative, else the last entry's.
int32_t interface_put_send(const std::string &w_data, std::string *r_data, const char *p_uri, const char *p_key,
                           interface_send_func_t p_send, interface_has_port_func_t p_has_port, bool b_empty_answer);

// Sends the message on the port, pushing its state sending and busy before
// and sending and idle after (push key and code of the port family): 0, or
// the SDK's negative result. Lock held.
int32_t interface_port_send(uint32_t n_id, comm_state_t *p_state, const google::protobuf::MessageLite &st_msg,
                            Socket_Tag e_tag, const char *p_key, uint32_t n_code);

// ---- bytes -----------------------------------------------------------------------
std::string interface_base64_encode(const std::string &str_bytes);
// Decoding stops at the first character outside the alphabet.
std::string interface_base64_decode(const std::string &str_text);

// ---- sub-cards ----------------------------------------------------------------------
// Slot and status of every listed sub-card, copied under st_subcard_info_lock.
std::vector<std::pair<uint32_t, int32_t>> interface_subcard_states();
// Whether a port list shows the slot: a slot the sub-card list holds with a
// status other than ONLINE is hidden; a slot it does not hold is shown.
bool interface_slot_listed(const std::vector<std::pair<uint32_t, int32_t>> &arr_states, uint32_t n_slot);

// Pushes the actual/all item of a video port (code 0x61115) with the
// sub-card states given (null: every slot counts as listed). The caller
// holds interface_operation_lock. 0.
int32_t interface_video_state_push(uint32_t n_id, const std::vector<std::pair<uint32_t, int32_t>> *p_states);

// The connector number of a port record (the interface id of video and audio ports).
template <typename T>
uint32_t interface_port_index(const T &st_port) {
    return st_port.n_connector_id;
}
inline uint32_t interface_port_index(const video_info_t &st_port) { return st_port.n_intf_id; }
inline uint32_t interface_port_index(const audio_info_t &st_port) { return st_port.n_intf_id; }

// GET routes over one kind of port: one element per port of every slot whose
// id is the query's key (every port for a value below 0), built by the view;
// with b_filter the slots of sub-cards that are not online are skipped; with
// b_list the elements go into the list object. Answer {"data", "code", "message"}.
template <typename T>
int32_t interface_ports_answer(const std::string &w_data, const char *p_key,
                               std::vector<T> interface_info_t::*p_kind,
                               mio_json *(*p_view)(uint32_t n_slot, const T &st_port), bool b_list,
                               bool b_filter, std::string *r_data) {
    bool b_query = false;
    int32_t n_want = interface_query_port(w_data, p_key, &b_query);
    std::vector<std::pair<uint32_t, int32_t>> arr_states;
    if (b_filter)
        arr_states = interface_subcard_states();
    mio_json *p_items = nullptr;
    mio_json *p_data = b_list ? interface_list_data(&p_items) : (p_items = mio_json_createarray());
    bool b_ok = p_data != nullptr;
    Interface &intf = Interface::get_instance();
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        for (const interface_info_t &st_slot : intf.interface_info) {
            if (b_filter && !interface_slot_listed(arr_states, st_slot.n_slot_id))
                continue;
            for (const T &st_port : st_slot.*p_kind) {
                uint32_t n_id = interface_port_id(st_slot.n_slot_id, interface_port_index(st_port));
                if (n_want >= 0 && static_cast<uint32_t>(n_want) != n_id)
                    continue;
                b_ok = b_ok && json_add_to_array(p_items, p_view(st_slot.n_slot_id, st_port));
            }
        }
    }
    if (!b_ok) {
        mio_json_delete(p_data);
        return json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    }
    return json_data_answer(p_data, 0, "ok", r_data);
}
template <typename T>
int32_t interface_ports_answer(const std::string &w_data, const char *p_key,
                               std::vector<T> interface_info_t::*p_kind,
                               mio_json *(*p_view)(uint32_t n_slot, const T &st_port), bool b_list,
                               std::string *r_data) {
    return interface_ports_answer(w_data, p_key, p_kind, p_view, b_list, b_list, r_data);
}
