// Topology REST API of the order engine: bound devices, their state, data,
// file version and commands, and the monitor command list.
//
// Every answer is {"data": [...], "code", "message": "ok"} in this order;
// the outcome is "code". List requests (send, bind, unbind) handle their
// elements in order: a missing member (-5) stops the request, a member of
// the wrong type or a refused value (-1) leaves the element out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "board_paths.h"
#include "control_manager.h"
#include "device_backup_sync.h"
#include "json_answer.h"
#include "httpevent.h"
#include "order.h"
#include "order_bind.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "CENTRAL_CTRL"

namespace {

constexpr uint64_t DEFAULT_TIMEOUT_MS = 1000;
constexpr double MAX_TIMEOUT_MS = 60000;
constexpr int32_t ITEM_REFUSED = -1;
constexpr std::chrono::seconds UNBIND_SETTLE{1};
const char *const ANSWER_MESSAGE = "ok";

const char *type_name(int n_type) { return n_type == cJSON_String ? "cJSON_String" : "cJSON_Number"; }

// One required member: 0 and the item, -5 when it is missing, -1 when it is
// not of the type (both logged).
int32_t member(const cJSON *p_obj, const char *p_key, int n_type, cJSON **pp_out) {
    cJSON *p_item = mio_json_getobjectitem(p_obj, p_key);
    if (p_item == nullptr) {
        LOG_ERROR(TAG, "%s is missing", p_key);
        return CC_ERR_MALFORMED;
    }
    if (n_type != 0 && !driver_json_is(p_item, n_type)) {
        LOG_ERROR(TAG, "%s not %s", p_key, type_name(n_type));
        return ITEM_REFUSED;
    }
    *pp_out = p_item;
    return 0;
}

// Leading decimal digits as a number, 0 when there are none.
uint32_t leading_number(const char *p_text) {
    uint64_t n_value = 0;
    for (; *p_text >= '0' && *p_text <= '9'; ++p_text) {
        n_value = n_value * 10 + static_cast<uint64_t>(*p_text - '0');
        if (n_value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(n_value);
}

// The body as a list request: the parsed array, or null with the code
// (-5 not JSON, -18 not an array).
cJSON *list_body(const std::string &w_data, int32_t *p_code) {
    cJSON *p_body = json_parse(reinterpret_cast<const uint8_t *>(w_data.data()), w_data.size());
    if (p_body == nullptr) {
        *p_code = CC_ERR_MALFORMED;
        return nullptr;
    }
    if (!driver_json_is(p_body, cJSON_Array)) {
        LOG_ERROR(TAG, "p_in_data not cJSON_Array");
        mio_json_delete(p_body);
        *p_code = CC_ERR_PARAM_RANGE;
        return nullptr;
    }
    *p_code = 0;
    return p_body;
}

// {"data": p_data or [], "code", "message"}; the code.
int32_t route_answer(mio_json *p_data, int32_t n_code, std::string *r_data) {
    if (p_data == nullptr)
        p_data = mio_json_createarray();
    if (p_data == nullptr)
        return json_data_answer(nullptr, CC_ERR_MALFORMED, ANSWER_MESSAGE, r_data);
    return json_data_answer(p_data, n_code, ANSWER_MESSAGE, r_data);
}

// A refused monitor list stores nothing and answers as a request the
// tables do not serve ({"code":-3}).
int32_t refused_answer(int32_t n_code, std::string *r_data) {
    r_data->append(g_event_not_found_answer);
    return n_code;
}

void body_release(cJSON *p_body) {
    mio_json_delete(p_body);
    mio_json_release_heap();
}

// ---- send --------------------------------------------------------------------------

// The item's command record; 0, or -5 / -1 as for any list element.
int32_t send_item_read(cJSON *p_item, send_pack_data_stru_t *p_pack, cJSON **pp_params) {
    cJSON *p_dev_id = nullptr, *p_seq_id = nullptr, *p_cmd_info = nullptr, *p_type = nullptr, *p_id = nullptr;
    int32_t n_ret = member(p_item, "deviceId", cJSON_String, &p_dev_id);
    if (n_ret != 0)
        return n_ret;
    p_pack->n_timeout_ms = DEFAULT_TIMEOUT_MS;
    cJSON *p_timeout = mio_json_getobjectitem(p_item, "timeout");
    if (p_timeout != nullptr) {
        if (!driver_json_is(p_timeout, cJSON_Number)) {
            LOG_ERROR(TAG, "timeout not cJSON_Number");
            return ITEM_REFUSED;
        }
        // 1e400 reads as infinity: not a time-out the route accepts.
        if (!std::isfinite(p_timeout->valuedouble)) {
            LOG_ERROR(TAG, "timeout not finite");
            return ITEM_REFUSED;
        }
        // A negative time-out counts as none given; no wait is longer than the cap.
        if (p_timeout->valuedouble >= 0)
            p_pack->n_timeout_ms = static_cast<uint64_t>(std::min(p_timeout->valuedouble, MAX_TIMEOUT_MS));
    }
    if ((n_ret = member(p_item, "seqId", cJSON_String, &p_seq_id)) != 0)
        return n_ret;
    cJSON *p_sync = mio_json_getobjectitem(p_item, "sync");
    if (p_sync != nullptr && !driver_json_is(p_sync, cJSON_Number))
        LOG_ERROR(TAG, "sync not cJSON_Number");
    bool b_sync = (driver_json_is(p_sync, cJSON_Number) && p_sync->valueint == 1) || driver_json_is(p_sync, cJSON_True);
    if ((n_ret = member(p_item, "cmdInfo", 0, &p_cmd_info)) != 0)
        return n_ret;
    if ((n_ret = member(p_cmd_info, "cmdType", cJSON_Number, &p_type)) != 0)
        return n_ret;
    if ((n_ret = member(p_cmd_info, "cmdId", cJSON_Number, &p_id)) != 0)
        return n_ret;
    if ((n_ret = member(p_cmd_info, "reqParaList", 0, pp_params)) != 0)
        return n_ret;
    p_pack->str_vi_device_id = p_dev_id->valuestring;
    p_pack->str_seqId = p_seq_id->valuestring;
    p_pack->n_sync_flag = b_sync ? 1 : 0;
    p_pack->n_cmd_type = static_cast<uint32_t>(p_type->valueint);
    p_pack->n_cmd_id = static_cast<uint32_t>(p_id->valueint);
    p_pack->n_ack_state = 1;
    p_pack->n_device_id = 0xFFFFFFFFu;
    p_pack->p_param = nullptr;
    p_pack->p_result_data = nullptr;
    return 0;
}

// The answered copy of a command item: a synchronous one with the result
// list and its result, an asynchronous one with its order number.
cJSON *send_item_answer(cJSON *p_item, send_pack_data_stru_t *p_pack) {
    cJSON *p_answer = mio_json_copy(p_item);
    if (p_answer == nullptr)
        return nullptr;
    bool b_ok = true;
    if (p_pack->n_sync_flag == 1) {
        cJSON *p_list = p_pack->p_result_data != nullptr ? mio_json_copy(p_pack->p_result_data) : nullptr;
        if (p_list == nullptr) {
            p_list = mio_json_createarray();
            cJSON *p_fail = mio_json_createobject();
            b_ok = json_add_to_array(p_list, p_fail) && json_add_number(p_fail, "valType", 5) &&
                   json_add_number(p_fail, "val", CC_ERR_SDK_TIMEOUT) && json_add_text(p_fail, "valDesc", "fail");
        }
        // A command whose reply the driver judged a failure reports it.
        int32_t n_result = (p_pack->e_result == PACK_MATCH_SUCCEES || p_pack->e_result == PACK_MATCH_WAIT)
                               ? 0
                               : -static_cast<int32_t>(p_pack->e_result);
        b_ok = b_ok && json_add_item(mio_json_getobjectitem(p_answer, "cmdInfo"), "respParaList", p_list) &&
               json_add_number(p_answer, "cmdResult", n_result);
    } else {
        b_ok = json_add_number(p_answer, "orderId", p_pack->n_order_id);
    }
    if (!b_ok) {
        mio_json_delete(p_answer);
        return nullptr;
    }
    return p_answer;
}

// ---- bind --------------------------------------------------------------------------

// The bind record of an item; 0, or -5 / -1.
int32_t bind_item_read(cJSON *p_item, device_bind_data_stru_t *p_bind) {
    cJSON *p_model = nullptr, *p_dev_id = nullptr, *p_info = nullptr, *p_type = nullptr;
    cJSON *p_usr = nullptr, *p_password = nullptr, *p_cascade = nullptr;
    int32_t n_ret = member(p_item, "devModelid", cJSON_Number, &p_model);
    if (n_ret == 0)
        n_ret = member(p_item, "deviceId", cJSON_String, &p_dev_id);
    if (n_ret == 0 && p_dev_id->valuestring[0] == '\0') {
        LOG_ERROR(TAG, "deviceId is empty");
        n_ret = ITEM_REFUSED;
    }
    if (n_ret == 0)
        n_ret = member(p_item, "transferInfo", 0, &p_info);
    if (n_ret == 0)
        n_ret = member(p_info, "type", cJSON_Number, &p_type);
    if (n_ret == 0)
        n_ret = member(p_info, "usr", cJSON_String, &p_usr);
    if (n_ret == 0)
        n_ret = member(p_info, "password", cJSON_String, &p_password);
    if (n_ret == 0)
        n_ret = member(p_info, "cascadeId", cJSON_String, &p_cascade);
    if (n_ret != 0)
        return n_ret;
    cJSON *p_no_ack = mio_json_getobjectitem(p_info, "noAck");
    if (p_no_ack != nullptr && !driver_json_is(p_no_ack, cJSON_Number)) {
        LOG_ERROR(TAG, "noAck not cJSON_Number");
        return ITEM_REFUSED;
    }
    p_bind->b_is_ack = !(p_no_ack != nullptr && p_no_ack->valueint == 1);
    p_bind->n_device_model_id = static_cast<uint32_t>(p_model->valueint);
    p_bind->str_vi_device_id = p_dev_id->valuestring;
    if (!order_pack_type_from(p_type->valueint, &p_bind->e_type)) {
        LOG_ERROR(TAG, "transfer type %d not supported", p_type->valueint);
        return ITEM_REFUSED;
    }
    p_bind->str_usr_name = p_usr->valuestring;
    p_bind->str_password = p_password->valuestring;
    p_bind->n_cascadeId = leading_number(p_cascade->valuestring);
    p_bind->n_device_type = 0;
    cJSON *p_value = nullptr;
    switch (p_type->valueint) {
    case PACK_NET_TCP:
    case PACK_NET_UDP:
    case PACK_HTTP:
        if ((n_ret = member(p_info, "ip", cJSON_String, &p_value)) != 0)
            return n_ret;
        p_bind->str_ip_info = p_value->valuestring;
        if ((n_ret = member(p_info, "port", cJSON_Number, &p_value)) != 0)
            return n_ret;
        p_bind->str_port_info = std::to_string(p_value->valueint);
        return 0;
    case PACK_UART_485:
    case PACK_UART_232:
    case PACK_UART_422:
        if ((n_ret = member(p_info, "InterfaceId", cJSON_Number, &p_value)) != 0)
            return n_ret;
        p_bind->n_slot = static_cast<uint32_t>(p_value->valueint) >> 8;
        p_bind->n_connctor = static_cast<uint32_t>(p_value->valueint) & 0xFFu;
        return 0;
    default:
        LOG_ERROR(TAG, "transfer type %d not supported", p_type->valueint);
        return ITEM_REFUSED;
    }
}

// ---- list and state ----------------------------------------------------------------

mio_json *bind_entry(const device_bind_data_stru_t &st_bind) {
    mio_json *p_entry = mio_json_createobject();
    mio_json *p_info = nullptr;
    bool b_ok = json_add_text(p_entry, "deviceId", st_bind.str_vi_device_id) &&
                json_add_number(p_entry, "devModelid", st_bind.n_device_model_id) &&
                (p_info = json_add_object(p_entry, "transferInfo")) != nullptr &&
                json_add_number(p_info, "state", st_bind.b_online_state ? 1 : 0) &&
                json_add_number(p_info, "type", st_bind.e_type) &&
                json_add_number(p_info, "InterfaceId", st_bind.n_slot * 256 + (st_bind.n_connctor & 0xFFu)) &&
                json_add_text(p_info, "ip", st_bind.str_ip_info) &&
                json_add_number(p_info, "port", leading_number(st_bind.str_port_info.c_str())) &&
                json_add_text(p_info, "usr", st_bind.str_usr_name) &&
                // The stored password is the device's; it is never given out.
                json_add_text(p_info, "password", "") && json_add_number(p_info, "noAck", st_bind.b_is_ack ? 0 : 1);
    if (!b_ok) {
        mio_json_delete(p_entry);
        return nullptr;
    }
    return p_entry;
}

mio_json *state_entry(const device_bind_data_stru_t &st_bind) {
    mio_json *p_entry = mio_json_createobject();
    bool b_online = st_bind.p_device_state && st_bind.p_device_state->load() == DEVICE_ONLINE;
    if (!json_add_text(p_entry, "deviceId", st_bind.str_vi_device_id) ||
        !json_add_number(p_entry, "state", b_online ? 1 : 0)) {
        mio_json_delete(p_entry);
        return nullptr;
    }
    return p_entry;
}

// The entries of the bound devices (all, or the one named), read under the
// record lock, which the state monitor's probes do not hold: a list request
// does not wait for a pass of probes. 0, -3 (no such device) or -5.
int32_t bound_entries(mio_json *(*entry)(const device_bind_data_stru_t &), const std::string *p_device_id,
                      mio_json *p_data) {
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    bool b_found = false;
    for (const device_bind_data_stru_t &st_bind : device_bind_list) {
        if (p_device_id != nullptr && st_bind.str_vi_device_id != *p_device_id)
            continue;
        b_found = true;
        if (!json_add_to_array(p_data, entry(st_bind)))
            return CC_ERR_MALFORMED;
        if (p_device_id != nullptr)
            break;
    }
    return (p_device_id != nullptr && !b_found) ? CC_ERR_NOT_FOUND : 0;
}

// A GET over the bound devices: all of them without a query, the one named
// by the query's "deviceId" (-3 when none has it, -18 when it is not a
// string). A query without "deviceId" lists all, or gives -5 with b_id_needed.
int32_t bound_query_answer(const std::string &w_data, mio_json *(*entry)(const device_bind_data_stru_t &),
                           bool b_id_needed, std::string *r_data) {
    mio_json *p_data = mio_json_createarray();
    if (p_data == nullptr)
        return route_answer(nullptr, CC_ERR_MALFORMED, r_data);
    cJSON *p_query = json_parse(reinterpret_cast<const uint8_t *>(w_data.data()), w_data.size());
    cJSON *p_dev_id = mio_json_getobjectitem(p_query, "deviceId");
    int32_t n_code = 0;
    if (p_query != nullptr && p_dev_id == nullptr && b_id_needed) {
        n_code = CC_ERR_MALFORMED;
    } else if (p_dev_id != nullptr && !driver_json_is(p_dev_id, cJSON_String)) {
        LOG_ERROR(TAG, "p_dev_id not cJSON_String");
        n_code = CC_ERR_PARAM_RANGE;
    } else if (p_dev_id == nullptr) {
        n_code = bound_entries(entry, nullptr, p_data);
    } else {
        std::string str_id = p_dev_id->valuestring;
        n_code = bound_entries(entry, &str_id, p_data);
        if (n_code == CC_ERR_NOT_FOUND)
            LOG_ERROR(TAG, "not find deviceId:%s", str_id.c_str());
    }
    body_release(p_query);
    if (n_code < 0) {
        mio_json_delete(p_data);
        p_data = nullptr;
    }
    return route_answer(p_data, n_code, r_data);
}

}  // namespace

int32_t Device::order_device_send(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    int32_t n_code = 0;
    cJSON *p_body = list_body(w_data, &n_code);
    mio_json *p_data = mio_json_createarray();
    cJSON *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        send_pack_data_stru_t st_pack;
        cJSON *p_params = nullptr;
        n_code = send_item_read(p_item, &st_pack, &p_params);
        if (n_code == ITEM_REFUSED)
            continue;
        if (n_code != 0)
            break;
        if (st_pack.n_sync_flag == 0)
            st_pack.n_order_id = g_order_id.fetch_add(1);
        n_code = order_send_data(&st_pack, p_params);
        if (n_code < 0) {
            mio_json_delete(st_pack.p_result_data);
            break;
        }
        n_code = 0;
        cJSON *p_answer = send_item_answer(p_item, &st_pack);
        mio_json_delete(st_pack.p_result_data);
        if (!json_add_to_array(p_data, p_answer)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
    }
    body_release(p_body);
    return route_answer(p_data, n_code, r_data);
}

int32_t Device::order_device_bind(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    // Binds and unbinds take turns, on whichever thread their requests run.
    std::lock_guard<std::mutex> change_lock(g_order_change_lock);
    int32_t n_code = 0;
    cJSON *p_body = list_body(w_data, &n_code);
    int32_t n_items = p_body != nullptr ? mio_json_getarraysize(p_body) : 0;
    std::string str_last_id;
    uint32_t n_last_model = 0;
    bool b_bound = false;
    int32_t n_stored = 0;  // the latest rewrite's result: the file holds every binding before it
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        device_bind_data_stru_t st_bind;
        n_code = bind_item_read(mio_json_getarrayitem(p_body, n_i), &st_bind);
        if (n_code == ITEM_REFUSED)
            continue;
        if (n_code != 0)
            break;
        if (order_bind_device(&st_bind, &n_stored) < 0) {
            n_code = ITEM_REFUSED;
            continue;
        }
        b_bound = true;
        str_last_id = st_bind.str_vi_device_id;
        n_last_model = st_bind.n_device_model_id;
    }
    body_release(p_body);
    // A binding that is not stored is not answered as done.
    if (n_code == 0 && n_stored < 0)
        n_code = n_stored;
    mio_json *p_data = mio_json_createarray();
    if (n_code >= 0 && b_bound) {
        mio_json *p_entry = mio_json_createobject();
        if (!json_add_to_array(p_data, p_entry) || !json_add_text(p_entry, "deviceId", str_last_id) ||
            !json_add_number(p_entry, "devModelid", n_last_model))
            n_code = CC_ERR_MALFORMED;
    }
    return route_answer(p_data, n_code, r_data);
}

int32_t Device::order_device_unbind(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    std::lock_guard<std::mutex> change_lock(g_order_change_lock);
    g_n_device_operation_flag = 1;
    int32_t n_code = 0;
    cJSON *p_body = list_body(w_data, &n_code);
    int32_t n_items = p_body != nullptr ? mio_json_getarraysize(p_body) : 0;
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        cJSON *p_dev_id = nullptr;
        n_code = member(mio_json_getarrayitem(p_body, n_i), "deviceId", cJSON_String, &p_dev_id);
        if (n_code == ITEM_REFUSED)
            continue;
        if (n_code != 0)
            break;
        device_bind_data_stru_t st_bind;
        st_bind.str_vi_device_id = p_dev_id->valuestring;
        st_bind.n_device_id = -1;
        // Negative only when it is not bound: a removed device counts as done.
        if (order_unbind_device_from_id(&st_bind) < 0)
            n_code = ITEM_REFUSED;
    }
    body_release(p_body);
    // The monitor tasks pause and the upkeep drops the unbound copies; the
    // file follows once the lists have settled, before the answer, so that
    // an answered unbind outlives a kill.
    g_monitor_list_operation_flag = 1;
    g_n_device_operation_flag = 0;
    // A node standing by (an unbind its peer in control mirrored) is not
    // kept a second: the peer waits for this answer, and the upkeep drops
    // the copies once the monitor tasks have paused (at once where they
    // are paused already).
    if (!pairing_stands_by())
        std::this_thread::sleep_for(UNBIND_SETTLE);
    int32_t n_stored = sync_deive_order_info_to_json();
    if (n_code == 0 && n_stored < 0)
        n_code = n_stored;
    return route_answer(nullptr, n_code, r_data);
}

int32_t Device::get_order_device_bind_info(const std::string &w_data, std::string *r_data) {
    return bound_query_answer(w_data, bind_entry, false, r_data);
}

int32_t Device::get_order_device_state(const std::string &w_data, std::string *r_data) {
    return bound_query_answer(w_data, state_entry, true, r_data);
}

int32_t Device::get_order_device_init_data(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    mio_json *p_data = mio_json_createarray();
    if (p_data == nullptr)
        return route_answer(nullptr, CC_ERR_MALFORMED, r_data);
    int32_t n_code = 0;
    {
        // The list lock keeps the records; each snapshot is copied under its own guard.
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        for (const device_bind_data_stru_t &st_bind : device_monitor_list) {
            cJSON *p_copy = driver_monitor_snapshot_copy(st_bind);
            while (n_code == 0 && mio_json_getarraysize(p_copy) > 0)
                if (!json_add_to_array(p_data, cJSON_DetachItemFromArray(p_copy, 0)))
                    n_code = CC_ERR_MALFORMED;
            mio_json_delete(p_copy);
        }
    }
    return route_answer(p_data, n_code, r_data);
}

int32_t Device::get_order_device_file_version(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    std::string str_path = board_path(BP_DEFAULT_DIR "order_config_file/") + "/parameter_enum_file/versions.conf";
    mio_json *p_file = Control_Module::get_instance().read_data_from_json(str_path.c_str(), nullptr, nullptr);
    cJSON *p_version = mio_json_getobjectitem(p_file, "version");
    mio_json *p_data = mio_json_createarray();
    mio_json *p_entry = mio_json_createobject();
    bool b_ok = json_add_to_array(p_data, p_entry) &&
                json_add_item(p_entry, "version",
                              p_version != nullptr ? mio_json_copy(p_version) : mio_json_createstring(""));
    body_release(p_file);
    return route_answer(p_data, b_ok ? 0 : CC_ERR_MALFORMED, r_data);
}

int32_t Device::order_monitor_data_cache(const std::string &w_data, std::string *r_data) {
    // The items are those of the body's "data".
    if (request_items_refused(w_data, r_data, "data") != 0)
        return CC_ERR_NOT_FOUND;
    cJSON *p_body = json_parse(reinterpret_cast<const uint8_t *>(w_data.data()), w_data.size());
    if (p_body == nullptr)
        return refused_answer(CC_ERR_MALFORMED, r_data);
    cJSON *p_data = mio_json_getobjectitem(p_body, "data");
    cJSON *p_md5 = mio_json_getobjectitem(p_body, "md5");
    int32_t n_code = 0;
    if (p_data == nullptr) {
        n_code = CC_ERR_MALFORMED;
    } else if (!driver_json_is(p_data, cJSON_Array)) {
        LOG_ERROR(TAG, "p_monitor_data not cJSON_Array");
        n_code = CC_ERR_PARAM_RANGE;
    } else if (!driver_json_is(p_md5, cJSON_String)) {
        LOG_ERROR(TAG, "p_md5 not cJSON_Array");
        n_code = CC_ERR_PARAM_RANGE;
    }
    if (n_code != 0) {
        body_release(p_body);
        return refused_answer(n_code, r_data);
    }
    std::string str_old = order_monitor_md5_get();
    LOG_INFO(TAG, "old_md5:%s new_md5:%s", str_old.c_str(), p_md5->valuestring);
    if (str_old != p_md5->valuestring) {
        n_code = order_device_monitor_data_process(p_data);
        // A list that stopped at a faulty item keeps no label, so that it is
        // applied again the next time it is sent.
        order_monitor_md5_set(n_code == 0 ? p_md5->valuestring : "");
    }
    int32_t n_stored = Control_Module::get_instance().write_data_to_json(p_body, order_monitor_file_path().c_str(),
                                                                         order_monitor_file_bak_path().c_str());
    body_release(p_body);
    int32_t n_synced = sync_deive_order_info_to_json();
    // A list that is not stored is not answered as done; it stays applied
    // until the next start.
    if (n_code == 0)
        n_code = n_stored < 0 ? n_stored : (n_synced < 0 ? n_synced : 0);
    return route_answer(nullptr, n_code, r_data);
}
