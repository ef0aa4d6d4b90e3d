/*
 * Carries the common steps of the port routes: parsing request bodies, checking port ids, running
 * operations on ports and building JSON answers and pushes. interface_put_send takes a body
 * through interface_parse_entries, walks its entries under interface_operation_lock, keeps one
 * result per entry and turns the results into the answer. interface_port_send wraps an SDK request
 * in two state pushes. The item builders free a half-built object and return null, so callers test
 * one pointer. Settings and port records live in the Interface singleton, and the operations on
 * them need its lock.
 */
#include "interface_port.h"

#include <websocketpp/base64/base64.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "device.h"
#include "interface.h"
#include "http.h"
#include "mio_file.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"

int32_t interface_delete_file(const std::string &str_path) {
    if (!mio_fileexist(str_path.c_str()))
        return 0;
    int32_t n_ret = mio_deletefile(str_path.c_str());
    if (n_ret < 0)
        LOG_ERROR("INTERFACE", "delete %s failed", str_path.c_str());
    return n_ret;
}

bool json_add_copy(mio_json *p_obj, const char *p_key, const mio_json *p_from, const char *p_from_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_from, p_from_key);
    // An absent member counts as success, so optional members can sit in the && chains of the item
    // builders without failing the whole item.
    if (p_item == nullptr)
        return true;
    return json_add_item(p_obj, p_key, mio_json_copy(p_item));
}

int32_t json_number(const mio_json *p_obj, const char *p_key, int32_t n_default) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    // valueint drops a fraction, so 2.7 reads as 2. Where that would matter, as for the ids of PUT
    // entries, interface_entry_port_id tests valuedouble instead.
    return (p_item != nullptr && cJSON_IsNumber(p_item)) ? p_item->valueint : n_default;
}

bool json_is_object_member(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return p_item != nullptr && cJSON_IsObject(p_item);
}

void json_replace_copy(mio_json *p_stored, const char *p_key, const mio_json *p_value) {
    if (p_stored == nullptr || p_value == nullptr)
        return;
    mio_json *p_copy = mio_json_copy(p_value);
    // A nonzero result is taken as "not replaced": the copy then has no parent and has to be freed
    // here.
    if (p_copy != nullptr && mio_json_replaceiteminobjectcasesensitive(p_stored, p_key, p_copy) != 0)
        mio_json_delete(p_copy);
}

void json_replace_number(mio_json *p_stored, const char *p_key, double n_value) {
    if (p_stored == nullptr)
        return;
    mio_json *p_number = mio_json_createnumber(n_value);
    if (p_number != nullptr && mio_json_replaceiteminobjectcasesensitive(p_stored, p_key, p_number) != 0)
        mio_json_delete(p_number);
}

bool json_add_port_id(mio_json *p_item, const char *p_key, const char *p_obj_key, uint32_t n_slot,
                      uint32_t n_connector) {
    mio_json *p_obj = nullptr;
    // The order of the chain matters: p_obj is assigned in the middle and the members after it are
    // written into it. With the id laid out as slot << 8 | connector, slot 2 and connector 3 give
    // 515.
    return json_add_number(p_item, p_key, interface_port_id(n_slot, n_connector)) &&
           (p_obj = json_add_object(p_item, p_obj_key)) != nullptr && json_add_number(p_obj, "nodeId", 0) &&
           json_add_number(p_obj, "slotId", n_slot) && json_add_number(p_obj, "index", n_connector);
}

bool json_add_comm_state(mio_json *p_item, const comm_state_t &st_state) {
    mio_json *p_state = json_add_object(p_item, "commState");
    return p_state != nullptr && json_add_number(p_state, "commDir", st_state.n_dir) &&
           json_add_number(p_state, "commState", st_state.n_state);
}

mio_json *interface_comm_state_item(const char *p_key, uint32_t n_id, const comm_state_t &st_state) {
    mio_json *p_item = mio_json_createobject();
    if (!json_add_number(p_item, p_key, n_id) || !json_add_comm_state(p_item, st_state)) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

int32_t interface_push_comm_state(const char *p_key, uint32_t n_id, const comm_state_t &st_state, uint32_t n_code) {
    mio_json *p_array = mio_json_createarray();
    if (!json_add_to_array(p_array, interface_comm_state_item(p_key, n_id, st_state))) {
        mio_json_delete(p_array);
        return CC_ERR_MALFORMED;
    }
    // The array is not released after this call, unlike on the failure path above.
    json_push(p_array, n_code);
    return 0;
}

mio_json *interface_port_list_item(const char *p_key, const char *p_obj_key, const char *p_info_key, bool b_mode,
                                   uint32_t n_slot, uint32_t n_index, const mio_json *p_stored) {
    mio_json *p_item = mio_json_createobject();
    mio_json *p_info = nullptr;
    // p_info has to exist before "workMode" and "state" are copied into it, while "name" goes
    // beside it on the item. A member missing from p_stored is left out and does not fail the
    // item.
    bool b_ok = json_add_port_id(p_item, p_key, p_obj_key, n_slot, n_index) &&
                (p_info = json_add_object(p_item, p_info_key)) != nullptr &&
                (!b_mode || json_add_copy(p_info, "workMode", p_stored, "workmode")) &&
                json_add_copy(p_info, "state", p_stored, "state") && json_add_copy(p_item, "name", p_stored, "name");
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

mio_json *interface_port_state_item(const char *p_key, uint32_t n_id, const mio_json *p_stored) {
    mio_json *p_item = mio_json_createobject();
    if (!json_add_number(p_item, p_key, n_id) || !json_add_copy(p_item, "state", p_stored, "state")) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

int32_t interface_push_port_state(const char *p_key, uint32_t n_id, uint32_t n_state, uint32_t n_code) {
    mio_json *p_array = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    // The item joins the array while still empty, so once it is in, deleting the array also frees
    // it if a later member cannot be added.
    if (!json_add_to_array(p_array, p_item) || !json_add_number(p_item, p_key, n_id) ||
        !json_add_number(p_item, "state", n_state)) {
        mio_json_delete(p_array);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    json_push(p_array, n_code);
    return 0;
}

std::string interface_base64_encode(const std::string &str_bytes) { return websocketpp::base64_encode(str_bytes); }

std::string interface_base64_decode(const std::string &str_text) { return websocketpp::base64_decode(str_text); }

std::vector<std::pair<uint32_t, int32_t>> interface_subcard_states() {
    Device &dev = Device::get_instance();
    std::vector<std::pair<uint32_t, int32_t>> arr_states;
    // The lock covers just the copy. interface_ports_answer calls this before it takes
    // interface_operation_lock, so it does not hold the two locks together.
    std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
    for (const device_info_stru_t &st_card : dev.subcard_info)
        arr_states.emplace_back(st_card.n_slot, static_cast<int32_t>(st_card.e_status));
    return arr_states;
}

bool interface_slot_listed(const std::vector<std::pair<uint32_t, int32_t>> &arr_states, uint32_t n_slot) {
    for (const auto &st_state : arr_states) {
        // The first record of a slot decides. With slot 1 ONLINE and slot 2 in another state, slot
        // 1 is shown, slot 2 is hidden and an unlisted slot 3 is shown.
        if (st_state.first == n_slot)
            return st_state.second == ONLINE;
    }
    return true;
}

mio_json *interface_parse_entries(const std::string &w_data) {
    mio_json *p_body = mio_json_parse(w_data.c_str());
    if (p_body == nullptr || !cJSON_IsArray(p_body)) {
        // Valid JSON of another type has to be freed here because the caller sees just null; for
        // text that did not parse, the pointer is null and the delete does nothing. A returned
        // array belongs to the caller.
        mio_json_delete(p_body);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return nullptr;
    }
    return p_body;
}

int32_t interface_too_many_entries(int32_t n_num, std::string *r_data) {
    LOG_ERROR("CENTRAL_CTRL", "%d entries: error code %d", n_num, CC_ERR_NOT_FOUND);
    return json_data_answer(mio_json_createarray(), CC_ERR_NOT_FOUND, "ok", r_data);
}

bool interface_add_seq_result(mio_json *p_data, const mio_json *p_entry, int32_t n_code) {
    const char *p_seq = json_string_member(p_entry, "seqId");
    // An entry without the text adds nothing and still succeeds, so the answer can hold fewer
    // elements than the request had entries.
    if (p_seq == nullptr)
        return true;
    mio_json *p_item = mio_json_createobject();
    if (!json_add_text(p_item, "seqId", p_seq) || !json_add_number(p_item, "code", n_code)) {
        mio_json_delete(p_item);
        return false;
    }
    return json_add_to_array(p_data, p_item);
}

int32_t interface_config_answer(mio_json *p_body, const std::vector<int32_t> &arr_results, int32_t n_code,
                                std::string *r_data) {
    mio_json *p_data = mio_json_createarray();
    bool b_ok = p_data != nullptr;
    // Result n_i belongs to body entry n_i, so callers must fill arr_results in the order of the
    // body.
    for (size_t n_i = 0; n_i < arr_results.size() && b_ok; ++n_i)
        b_ok = interface_add_seq_result(p_data, mio_json_getarrayitem(p_body, static_cast<int32_t>(n_i)),
                                        arr_results[n_i]);
    // The entries read in the loop are part of the body, so it can be freed only after the loop.
    mio_json_delete(p_body);
    if (!b_ok) {
        mio_json_delete(p_data);
        return json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    }
    return json_data_answer(p_data, n_code, "ok", r_data);
}

mio_json *interface_list_data(mio_json **p_list) {
    mio_json *p_data = mio_json_createobject();
    *p_list = json_add_array(p_data, "list");
    // *p_list points into p_data and is freed with it. After a null return it must not be used;
    // interface_ports_answer ensures this by testing b_ok before each add.
    if (*p_list == nullptr || !json_add_number(p_data, "count", 0) || !json_add_number(p_data, "page", 0) ||
        !json_add_number(p_data, "totalCount", 0) || !json_add_number(p_data, "totalPage", 0)) {
        mio_json_delete(p_data);
        return nullptr;
    }
    return p_data;
}

int32_t interface_query_port(const std::string &w_data, const char *p_key, bool *p_has_query) {
    mio_json *p_query = mio_json_parse(w_data.c_str());
    *p_has_query = p_query != nullptr && cJSON_IsObject(p_query);
    // A body that is no object, or has no number under the key, gives -1, which
    // interface_ports_answer takes as "every port".
    int32_t n_id = json_number(p_query, p_key, -1);
    mio_json_delete(p_query);
    return n_id;
}

bool interface_entry_port_id(const mio_json *p_entry, const char *p_key, uint32_t *p_id) {
    const mio_json *p_item = mio_json_getobjectitem(p_entry, p_key);
    if (p_item == nullptr || !cJSON_IsNumber(p_item))
        return false;
    double n_value = p_item->valuedouble;
    // The range is tested before the cast and in negated form, so a NaN fails too. 515 passes,
    // 515.5 fails the floor test, and 66051 is refused although its low 16 bits are 515.
    if (!(n_value >= 0 && n_value <= 0xFFFF) || std::floor(n_value) != n_value)
        return false;
    *p_id = static_cast<uint32_t>(n_value);
    return true;
}

int32_t interface_put_send(const std::string &w_data, std::string *r_data, const char *p_uri, const char *p_key,
                           interface_send_func_t p_send, interface_has_port_func_t p_has_port, bool b_empty_answer) {
    mio_json *p_body = interface_parse_entries(w_data);
    if (p_body == nullptr) {
        // Without b_empty_answer, r_data is left untouched and the return value alone reports the
        // bad body.
        if (b_empty_answer)
            json_data_answer(mio_json_createarray(), 0, "ok", r_data);
        return CC_ERR_MALFORMED;
    }
    int32_t n_num = mio_json_getarraysize(p_body);
    // Tested before the order is registered and the result table is sized, so an oversized request
    // is neither queued nor partly sent.
    if (n_num > INTERFACE_REQUEST_ENTRIES_MAX) {
        mio_json_delete(p_body);
        return interface_too_many_entries(n_num, r_data);
    }
    uint8_t n_async = 0;
    uint32_t n_order_id = 0;
    Device::add_order_process(w_data, p_uri, &n_async, &n_order_id);

    std::vector<int32_t> arr_results(static_cast<size_t>(n_num), 0);
    int32_t n_code = 0;
    int32_t n_last = 0;
    // With n_async at 1 nothing is sent now: the results keep their initial 0 and each answer item
    // carries the order id instead.
    if (n_async != 1) {
        Interface &intf = Interface::get_instance();
        // Held over the whole loop, because both the port lookup and the send need it; other
        // holders of the lock cannot act between two entries of one request.
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        for (int32_t n_i = 0; n_i < n_num; ++n_i) {
            mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
            uint32_t n_id = 0;
            // The id is checked first, since n_id is set only when that succeeds. This is also why
            // the error log reads the raw member again, giving -1 when it is no number.
            if (interface_entry_port_id(p_entry, p_key, &n_id) && p_has_port(intf, n_id)) {
                n_last = (intf.*p_send)(n_id, p_entry);
            } else {
                LOG_ERROR("CENTRAL_CTRL", "%s %d: no such port: error code %d", p_key, json_number(p_entry, p_key, -1),
                          CC_ERR_NOT_FOUND);
                n_last = CC_ERR_NOT_FOUND;
            }
            arr_results[static_cast<size_t>(n_i)] = n_last;
            // Later failures overwrite earlier ones, but a later success does not clear them.
            // Results 0, -3, -5000 leave n_code at -3 and n_last at -5000.
            if (n_last < 0 && n_last != INTERFACE_ERR_PORT_LENT)
                n_code = n_last;
        }
    }

    mio_json *p_data = mio_json_createarray();
    bool b_ok = p_data != nullptr;
    for (int32_t n_i = 0; n_i < n_num && b_ok; ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        mio_json *p_item = mio_json_createobject();
        const char *p_seq = json_string_member(p_entry, "seqId");
        // Unlike interface_config_answer, this adds an item for entries without "seqId" too, so
        // positions in the answer match positions in the request.
        bool b_built = json_add_number(p_item, "code", arr_results[static_cast<size_t>(n_i)]) &&
                       (p_seq == nullptr || json_add_text(p_item, "seqId", p_seq)) &&
                       (n_async != 1 || json_add_number(p_item, "orderId", n_order_id));
        // The item is not in the array yet and needs its own delete; b_built then keeps the freed
        // item from being added.
        if (!b_built)
            mio_json_delete(p_item);
        b_ok = b_built && json_add_to_array(p_data, p_item);
    }
    mio_json_delete(p_body);
    if (!b_ok) {
        mio_json_delete(p_data);
        return json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    }
    json_data_answer(p_data, n_code, "ok", r_data);
    // Can differ from the code in the answer: results 0, -5000 answer code 0 but return -5000.
    return n_code < 0 ? n_code : n_last;
}

int32_t interface_apply_settings(uint32_t n_id, mio_json **pp_stored, mio_json *p_new, interface_apply_func_t p_apply) {
    Interface &intf = Interface::get_instance();
    // Runs before the stored pointer is touched, so a refusal leaves the old settings in place.
    // p_new belongs to this function either way, and the caller must not use it after a failure.
    int32_t n_ret = (intf.*p_apply)(n_id, p_new);
    if (n_ret < 0) {
        mio_json_delete(p_new);
        return n_ret;
    }
    // Pointers into the old settings object become invalid here.
    mio_json_delete(*pp_stored);
    *pp_stored = p_new;
    interface_info_t *p_slot = intf.find_slot(interface_port_slot(n_id));
    // The swap is already done, so a negative result from here means the port runs with the new
    // settings although they were not written.
    return p_slot != nullptr ? intf.write_json_to_file(*p_slot) : CC_ERR_NOT_FOUND;
}

int32_t interface_port_send(uint32_t n_id, comm_state_t *p_state, const google::protobuf::MessageLite &st_msg,
                            Socket_Tag e_tag, const char *p_key, uint32_t n_code) {
    *p_state = {0, 1};
    // The result of the push is ignored, so a state report that cannot be built does not stop the
    // send.
    interface_push_comm_state(p_key, n_id, *p_state, n_code);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_msg, e_tag, &str_answer);
    *p_state = {0, 0};
    // Pushed before n_ret is tested, so a failed request also takes the port out of the busy
    // state.
    interface_push_comm_state(p_key, n_id, *p_state, n_code);
    if (n_ret < 0) {
        LOG_ERROR("CENTRAL_CTRL", "port %u send: error code %d", n_id, n_ret);
        return n_ret;
    }
    return 0;
}
