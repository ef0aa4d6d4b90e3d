// Serial ports: list, state, configuration, send and read, received data.
//
// Received data goes, in this order, to the trigger lists, to the reply
// matching of bound devices and of user-defined devices (all holding none of
// the interface locks), then under both interface locks to the clients and
// the serial triggers.
#include <memory>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "http.h"
#include "interface.h"
#include "interface_port.h"
#include "order.h"
#include "public.h"
#include "rule_peripheral.h"
#include "sdk_log.h"
#include "trigger.h"
#include "unix.h"
#include "virtual_device.h"

namespace {

constexpr const char *COM_SEND_URI = "/olvan/v1/interface/com-send";
constexpr uint32_t UART_SET_TIMEOUT = 150;  // what every serial apply sends
constexpr uint32_t UART_DMX_POLLING_MS = 200;
constexpr int32_t UART_WORKMODE_DMX = 1;

// com-config: the stored key and the request key under "config" (or the
// entry itself) that replaces it.
struct com_config_key_stru_t {
    const char *p_stored;
    const char *p_request;
    bool b_in_config;
};

// Each row maps one setting: the stored object uses lowercase keys, the request camelCase ones.
// The first five are looked up inside "config", the last three beside it. A new setting needs a
// row here to be stored, and its own line in com_ctrl and com_list_item to be sent and listed.
const com_config_key_stru_t g_com_config_keys[] = {
    {"workmode", "workMode", true}, {"rate", "rate", true},           {"databit", "dataBit", true},
    {"stopbit", "stopBit", true},   {"paritybit", "parityBit", true}, {"name", "name", false},
    {"isslave", "isSlave", false},  {"timeout", "timeOut", false},
};

// com-list "config": the answer key and the stored key.
const std::pair<const char *, const char *> g_com_list_config[] = {
    {"workMode", "workmode"}, {"rate", "rate"}, {"dataBit", "databit"}, {"stopBit", "stopbit"},
    {"parityBit", "paritybit"},
};

// Splits the port number into slot and connector and looks each up in turn; null when either is
// absent. The result points at the port's live entry, not a copy, so changes made through it last.
com_info_t *find_com(Interface &intf, uint32_t n_id) {
    interface_info_t *p_slot = intf.find_slot(interface_port_slot(n_id));
    return p_slot != nullptr ? interface_port_find(p_slot->com_info, interface_port_connector(n_id)) : nullptr;
}

// One com-list item.
mio_json *com_list_item(uint32_t n_slot, const com_info_t &st_com) {
    mio_json *p_item = mio_json_createobject();
    mio_json *p_config = nullptr;
    // Once a step fails, b_ok short-circuits all the later ones, so p_config is not used while it
    // is null.
    bool b_ok = json_add_port_id(p_item, "comId", "comIdObj", n_slot, st_com.n_connector_id) &&
                (p_config = json_add_object(p_item, "config"));
    for (const auto &st_key : g_com_list_config)
        b_ok = b_ok && json_add_copy(p_config, st_key.first, st_com.p_json, st_key.second);
    b_ok = b_ok && json_add_copy(p_item, "name", st_com.p_json, "name") &&
           json_add_copy(p_item, "isSlave", st_com.p_json, "isslave") &&
           json_add_copy(p_item, "timeOut", st_com.p_json, "timeout") &&
           json_add_comm_state(p_item, st_com.st_comm_state);
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// com-state and com-read: one element per kept port of every slot.
mio_json *com_state_view(uint32_t n_slot, const com_info_t &st_com) {
    return interface_comm_state_item("comId", interface_port_id(n_slot, st_com.n_connector_id), st_com.st_comm_state);
}

// "state" carries recv_state, which com_data_received sets to 1 when data arrives for the port.
mio_json *com_read_view(uint32_t n_slot, const com_info_t &st_com) {
    uint32_t n_id = interface_port_id(n_slot, st_com.n_connector_id);
    mio_json *p_item = mio_json_createobject();
    if (!json_add_number(p_item, "comId", n_id) || !json_add_copy(p_item, "dataMode", st_com.p_json, "datamode") ||
        !json_add_text(p_item, "dataString", "test") || !json_add_number(p_item, "state", st_com.recv_state)) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// Puts the entry's settings into the stored object (keys it holds only).
void com_config_apply_keys(mio_json *p_stored, const mio_json *p_entry) {
    const mio_json *p_config = mio_json_getobjectitem(p_entry, "config");
    for (const com_config_key_stru_t &st_key : g_com_config_keys) {
        const mio_json *p_from = st_key.b_in_config ? p_config : p_entry;
        json_replace_copy(p_stored, st_key.p_stored, mio_json_getobjectitem(p_from, st_key.p_request));
    }
}

}  // namespace

// Builds the complete UART setting from an object with the stored, lowercase keys; a request entry
// with its camelCase keys would not fit. A missing member is sent as 0, so callers must pass a
// full settings object rather than just the changes.
int32_t Interface::com_ctrl(uint32_t n_id, mio_json *p_json) {
    ApiUartInfoPb st_info;
    st_info.mutable_interface()->set_slot(interface_port_slot(n_id));
    st_info.mutable_interface()->set_connector(interface_port_connector(n_id));
    st_info.set_boundrate(static_cast<uint32_t>(json_number(p_json, "rate", 0)));
    // The stored numbers are already the protobuf enum values; the casts translate nothing.
    st_info.set_databit(static_cast<UartDataEnum>(json_number(p_json, "databit", 0)));
    st_info.set_stopbit(static_cast<UartStopEnum>(json_number(p_json, "stopbit", 0)));
    st_info.set_paritybit(static_cast<UartParityEnum>(json_number(p_json, "paritybit", 0)));
    st_info.set_isslave(json_number(p_json, "isslave", 0) != 0);
    // The port's stored "timeout" is only kept and listed; the device gets this constant whatever
    // com-config stored.
    st_info.set_timeout(UART_SET_TIMEOUT);
    st_info.set_uartmode(static_cast<UartModeEnum>(json_number(p_json, "workmode", 0)));
    std::string str_answer;
    int32_t n_ret = sdk_request(st_info, SOCKET_UART_SET, &str_answer);
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "com %u apply: error code %d", n_id, n_ret);
    return n_ret;
}

int32_t Interface::com_send_data(uint32_t n_id, mio_json *p_json) {
    com_info_t *p_com = find_com(*this, n_id);
    // An unknown port counts as done, not as an error.
    if (p_com == nullptr)
        return 0;
    // A refused entry sends nothing and leaves the port's state alone.
    const char *p_data = json_string_member(p_json, "dataString");
    if (p_data == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // The stored work mode decides how the data is sent; the request's "portMode" can only cause a
    // refusal. With a stored mode of 0, a "portMode" of 1 is refused; with a stored mode of 1, a
    // "portMode" of 0 still goes out as DMX.
    int32_t n_workmode = json_number(p_com->p_json, "workmode", 0);
    if (n_workmode != UART_WORKMODE_DMX && json_number(p_json, "portMode", 0) == UART_WORKMODE_DMX) {
        LOG_ERROR("CENTRAL_CTRL", "error workmode not dmx...");
        return CC_ERR_NOT_FOUND;
    }
    ApiUartDataPb st_send;
    st_send.mutable_interface()->set_slot(interface_port_slot(n_id));
    st_send.mutable_interface()->set_connector(interface_port_connector(n_id));
    st_send.set_data(interface_base64_decode(p_data));
    st_send.set_uartmode(static_cast<UartModeEnum>(n_workmode));
    if (n_workmode == UART_WORKMODE_DMX)
        st_send.set_pollingtime(UART_DMX_POLLING_MS);

    return interface_port_send(n_id, &p_com->st_comm_state, st_send, SOCKET_UART_SEND, "comId", REPORT_CODE_COM_STATE);
}

// Only pushes the state to the clients and stores nothing, so the caller sets st_comm_state first.
int32_t Interface::com_state_change(uint32_t n_id, comm_state_t st_state) {
    interface_push_comm_state("comId", n_id, st_state, REPORT_CODE_COM_STATE);
    return 0;
}

int32_t Interface::com_data_received(int8_t *p_recv, uint32_t n_len) {
    ApiUartDataPb st_report;
    if (p_recv != nullptr)
        st_report.ParseFromArray(p_recv, static_cast<int>(n_len));
    uint32_t n_slot = st_report.interface().slot();
    uint32_t n_connector = st_report.interface().connector();
    // Refers into st_report, which lives until the return, so the steps below share one set of raw
    // bytes.
    const std::string &str_bytes = st_report.data();

    trigger_peripheral_data_stru_t st_trigger;
    st_trigger.n_trigger_type = 0;
    // The slot goes above the low byte and the connector into it: slot 2, connector 5 gives
    // 0x0205, or 517.
    st_trigger.n_com_interface_id = n_slot << 8 | n_connector;
    st_trigger.str_com_recv_data = str_bytes;
    peripheral_trigger_list_add(st_trigger);

    // The engine files the data under its device and notes that device as heard.
    unpack_func_process_stru_t st_pack;
    order_uart_data_received(n_slot, n_connector, str_bytes, &st_pack);
    if (virtual_recv_uart_pack_check(n_slot, n_connector, &st_pack))
        virtual_recv_pack_insert(&st_pack);

    Interface &intf = get_instance();
    // The trigger lock comes first, then the operation lock, as in video_state_change. Taking them
    // the other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> trigger_guard(intf.sperate_interface_trigger_lock);
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    uint32_t n_id = interface_port_id(n_slot, n_connector);
    // Slot and connector must each fit in one byte; larger values are turned away before the
    // lookup, so they cannot be mistaken for another port.
    com_info_t *p_com = (n_slot > 0xFF || n_connector > 0xFF) ? nullptr : find_com(intf, n_id);
    if (p_com == nullptr)
        return 0;
    // The second member is 1 while the data is handled and returns to 0 at the end. Clients get a
    // push for both changes, with the data push in between; code that waits for the operation lock
    // sees only the final value.
    p_com->st_comm_state = {1, 1};
    intf.com_state_change(n_id, p_com->st_comm_state);

    p_com->recv_state = 1;
    // Serial data may hold zeros or bytes that are not valid text, so JSON carries it as Base64.
    std::string str_text = interface_base64_encode(str_bytes);
    mio_json *p_array = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    // The item joins the array before it is filled, so deleting the array on failure frees both.
    if (json_add_to_array(p_array, p_item) && json_add_number(p_item, "comId", n_id) &&
        json_add_number(p_item, "dataMode", p_com->recv_state) && json_add_text(p_item, "dataString", str_text) &&
        json_add_number(p_item, "state", p_com->recv_state)) {
        json_push(p_array, REPORT_CODE_COM_DATA);
    } else {
        mio_json_delete(p_array);
    }
    LOG_DEBUG("CENTRAL_CTRL", "get uart data %s", str_text.c_str());

    // Triggers get the raw bytes, not the Base64 text. Both locks are still held and std::mutex is
    // not recursive, so nothing called from here may take either of them again.
    Trigger::get_instance().uart_trigger_event(n_id, reinterpret_cast<const uint8_t *>(str_bytes.data()),
                                               static_cast<uint32_t>(str_bytes.size()));
    p_com->st_comm_state = {1, 0};
    return intf.com_state_change(n_id, p_com->st_comm_state);
}

int32_t Interface::get_com_list(const std::string &w_data, std::string *r_data) {
    bool b_query = false;
    int32_t n_want = interface_query_port(w_data, "comId", &b_query);
    // Read before the operation lock is taken: other paths hold the sub-card lock and then take
    // the operation lock, so nesting them in reverse here could deadlock.
    std::vector<std::pair<uint32_t, int32_t>> arr_states = interface_subcard_states();
    mio_json *p_list = nullptr;
    mio_json *p_data = interface_list_data(&p_list);
    bool b_ok = p_data != nullptr;
    Interface &intf = get_instance();
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        for (const interface_info_t &st_slot : intf.interface_info) {
            if (!b_ok || !interface_slot_listed(arr_states, st_slot.n_slot_id))
                continue;
            for (const com_info_t &st_com : st_slot.com_info) {
                // b_query, not the sign of n_want, turns the filter on. A negative number is
                // compared as a large unsigned one (-1 becomes 4294967295).
                if (b_query && static_cast<uint32_t>(n_want) != interface_port_id(st_slot.n_slot_id, st_com.n_connector_id))
                    continue;
                b_ok = json_add_to_array(p_list, com_list_item(st_slot.n_slot_id, st_com));
                if (b_query || !b_ok)
                    break;  // a query names one port: the first match
            }
        }
    }
    // A list that could not be completed is dropped whole; the client gets the error code without
    // partial data.
    if (!b_ok) {
        mio_json_delete(p_data);
        return json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    }
    return json_data_answer(p_data, 0, "ok", r_data);
}

int32_t Interface::get_com_state(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "comId", &interface_info_t::com_info, com_state_view, false, r_data);
}

int32_t Interface::get_com_read(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "comId", &interface_info_t::com_info, com_read_view, false, r_data);
}

int32_t Interface::put_com_config(const std::string &w_data, std::string *r_data) {
    Interface &intf = get_instance();
    // A unique_lock, because it is released by hand before the answer is built.
    std::unique_lock<std::mutex> guard(intf.interface_operation_lock);
    mio_json *p_body = interface_parse_entries(w_data);
    if (p_body == nullptr)
        return CC_ERR_MALFORMED;
    int32_t n_num = mio_json_getarraysize(p_body);
    if (n_num > INTERFACE_REQUEST_ENTRIES_MAX) {
        mio_json_delete(p_body);
        return interface_too_many_entries(n_num, r_data);
    }
    // Results start at 0, so an entry skipped as already DMX, or never reached after a stop,
    // reports 0.
    std::vector<int32_t> arr_results(static_cast<size_t>(n_num), 0);
    int32_t n_code = 0;
    bool b_stopped = false;
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        // A missing "comId" becomes 4294967295.
        uint32_t n_id = static_cast<uint32_t>(json_number(p_entry, "comId", -1));
        bool b_malformed = !json_is_object_member(p_entry, "config");
        com_info_t *p_com = b_malformed ? nullptr : find_com(intf, n_id);
        // Asking for DMX on a port already in DMX skips the whole entry, its name and timeout
        // included, and comes before the name check. The default of -1 keeps a missing "workMode"
        // from matching.
        if (p_com != nullptr && json_number(p_com->p_json, "workmode", 0) == UART_WORKMODE_DMX &&
            json_number(mio_json_getobjectitem(p_entry, "config"), "workMode", -1) == UART_WORKMODE_DMX) {
            LOG_INFO("CENTRAL_CTRL", "It's already dmx mode");
            continue;
        }
        // A malformed entry ends the request before it changes anything.
        b_malformed = b_malformed || (p_com != nullptr && json_string_member(p_entry, "name") == nullptr);
        // Earlier entries stay applied. If the second of three is malformed, the first has taken
        // effect, the second reports the error and the third is not looked at.
        if (b_malformed) {
            LOG_ERROR("CENTRAL_CTRL", "entry %d: error code %d", n_i, CC_ERR_MALFORMED);
            arr_results[static_cast<size_t>(n_i)] = CC_ERR_MALFORMED;
            n_code = CC_ERR_MALFORMED;
            b_stopped = true;
            break;
        }
        // Unlike a malformed entry, an unknown port fails alone and the loop goes on.
        if (p_com == nullptr) {
            LOG_ERROR("CENTRAL_CTRL", "com %u: no such port: error code %d", n_id, CC_ERR_NOT_FOUND);
            arr_results[static_cast<size_t>(n_i)] = CC_ERR_NOT_FOUND;
            n_code = CC_ERR_NOT_FOUND;
            continue;
        }
        // Changes are merged into a copy, so settings absent from the request keep their stored
        // values and com_ctrl receives a full object.
        mio_json *p_new = mio_json_copy(p_com->p_json);
        com_config_apply_keys(p_new, p_entry);
        int32_t n_ret = interface_apply_settings(n_id, &p_com->p_json, p_new, &Interface::com_ctrl);
        arr_results[static_cast<size_t>(n_i)] = n_ret;
        // Keeps the latest failure; a later success does not clear it.
        if (n_ret < 0)
            n_code = n_ret;
    }
    // Clients get the request text as it came, even if single entries failed, but not after a
    // malformed one. Sending under the lock keeps these pushes in the order the changes were made.
    if (!b_stopped)
        web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_COM_CONFIG);
    // The answer needs only local data, so other handlers need not wait for it.
    guard.unlock();

    interface_config_answer(p_body, arr_results, n_code, r_data);
    return b_stopped ? CC_ERR_MALFORMED : n_code;
}

int32_t Interface::put_com_send(const std::string &w_data, std::string *r_data) {
    return interface_put_send(w_data, r_data, COM_SEND_URI, "comId", &Interface::com_send_data,
                              &interface_has_port<com_info_t, &interface_info_t::com_info>, false);
}
