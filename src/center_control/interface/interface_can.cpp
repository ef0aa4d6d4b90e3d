// CAN ports: list, state, configuration, send and read, received frames.
//
// Received frames go to the clients and the CAN triggers only (not to the
// trigger lists nor the order engine).
#include "dcs_central_ctrl.pb.h"
#include "interface.h"
#include "interface_port.h"
#include "public.h"
#include "sdk_log.h"
#include "trigger.h"
#include "unix.h"

namespace {

constexpr const char *CAN_SEND_URI = "/olvan/v1/interface/can-send";
constexpr uint32_t CAN_STD_ID_MASK = 0x7FF;
constexpr uint32_t CAN_EXT_ID_HIGH_MASK = 0x3FFFF;  // bits 11..28 of an extended identifier
constexpr uint32_t CAN_STD_ID_BITS = 11;

// A stored filter key and its key in requests and answers.
const std::pair<const char *, const char *> g_filter_keys[] = {
    {"index", "index"}, {"enable", "enable"}, {"filtermode", "filterMode"},
    {"filterreg", "filterReg"}, {"maskreg", "maskReg"},
};

// Splits the id into slot and connector and returns a pointer into the slot's own record, or null
// when the slot is unknown. can_data_received and put_can_config hold interface_operation_lock
// from the lookup until they are done with the pointer.
can_info_t *find_can(Interface &intf, uint32_t n_id) {
    interface_info_t *p_slot = intf.find_slot(interface_port_slot(n_id));
    return p_slot != nullptr ? interface_port_find(p_slot->can_info, interface_port_connector(n_id)) : nullptr;
}

// One filter array built from another, each element's keys renamed
// (b_to_stored: request keys to stored keys, else stored to answer keys).
mio_json *filters_copy(const mio_json *p_from, bool b_to_stored) {
    // A source array without elements gives an empty array, so a null result means that building
    // the copy failed.
    mio_json *p_out = mio_json_createarray();
    if (p_out == nullptr)
        return nullptr;
    const mio_json *p_elem = nullptr;
    cJSON_ArrayForEach(p_elem, p_from) {
        mio_json *p_filter = mio_json_createobject();
        bool b_ok = p_filter != nullptr;
        for (const auto &st_key : g_filter_keys) {
            const char *p_dst = b_to_stored ? st_key.first : st_key.second;
            const char *p_src = b_to_stored ? st_key.second : st_key.first;
            // With b_to_stored set, a request's "filterMode": 1 becomes "filtermode": 1, and the
            // other direction reverses it. After the first failed key the remaining copies are
            // skipped.
            b_ok = b_ok && json_add_copy(p_filter, p_dst, p_elem, p_src);
        }
        if (!b_ok) {
            // The filter is not in the array yet, so each has to be freed separately.
            mio_json_delete(p_filter);
            mio_json_delete(p_out);
            return nullptr;
        }
        // Only the array is freed when the add fails: the code counts on json_add_to_array taking
        // care of the element in both outcomes. can_data_received relies on the same rule.
        if (!json_add_to_array(p_out, p_filter)) {
            mio_json_delete(p_out);
            return nullptr;
        }
    }
    return p_out;
}

// Puts a can-config entry into a copy of the stored object (keys it holds only).
void can_config_apply_keys(mio_json *p_stored, const mio_json *p_entry) {
    // The port settings sit inside "portInfo", while "name" and "isSlave" are read from the entry
    // itself.
    const mio_json *p_info = mio_json_getobjectitem(p_entry, "portInfo");
    json_replace_copy(p_stored, "workmode", mio_json_getobjectitem(p_info, "workMode"));
    json_replace_copy(p_stored, "bitrate", mio_json_getobjectitem(p_info, "bitRate"));
    mio_json *p_filters = filters_copy(mio_json_getobjectitem(p_info, "filter"), true);
    json_replace_copy(p_stored, "filter", p_filters);
    // json_replace_copy stores a copy, so the converted array still belongs to this function and
    // is released here.
    mio_json_delete(p_filters);
    json_replace_copy(p_stored, "timeout", mio_json_getobjectitem(p_info, "timeOut"));
    json_replace_copy(p_stored, "name", mio_json_getobjectitem(p_entry, "name"));
    json_replace_copy(p_stored, "isslave", mio_json_getobjectitem(p_entry, "isSlave"));
}

mio_json *can_list_item(uint32_t n_slot, const can_info_t &st_can) {
    mio_json *p_item = mio_json_createobject();
    mio_json *p_info = nullptr;
    // The chain stops at the first failure. The "portInfo" object is created inside p_item, so
    // deleting p_item on failure also releases whatever was already put into p_info.
    bool b_ok = json_add_port_id(p_item, "canId", "canIdObj", n_slot, st_can.n_connector_id) &&
                (p_info = json_add_object(p_item, "portInfo")) &&
                json_add_copy(p_info, "workMode", st_can.p_json, "workmode") &&
                json_add_copy(p_info, "bitRate", st_can.p_json, "bitrate") &&
                json_add_item(p_info, "filter", filters_copy(mio_json_getobjectitem(st_can.p_json, "filter"), false)) &&
                json_add_copy(p_info, "timeOut", st_can.p_json, "timeout") &&
                json_add_copy(p_item, "name", st_can.p_json, "name") &&
                json_add_copy(p_item, "isSlave", st_can.p_json, "isslave") &&
                json_add_comm_state(p_item, st_can.st_comm_state);
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// The state comes from st_comm_state in the port record, which sending and receiving update, and
// not from the stored configuration object.
mio_json *can_state_view(uint32_t n_slot, const can_info_t &st_can) {
    return interface_comm_state_item("canId", interface_port_id(n_slot, st_can.n_connector_id), st_can.st_comm_state);
}

mio_json *can_read_view(uint32_t n_slot, const can_info_t &st_can) {
    uint32_t n_id = interface_port_id(n_slot, st_can.n_connector_id);
    mio_json *p_item = mio_json_createobject();
    // dataMode is the value that can_send_data keeps in the port record, so it reflects a send
    // request and not a received frame.
    if (!json_add_number(p_item, "canId", n_id) || !json_add_number(p_item, "dataMode", st_can.datamode) ||
        !json_add_text(p_item, "dataString", "test") || !json_add_number(p_item, "state", st_can.recv_state)) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// Frame code (2 x format + type where both are 0 or 1) and identifier of a
// received frame.
void can_frame_code(const ApiCanDataPb &st_frame, uint32_t *p_code, uint32_t *p_id) {
    uint32_t n_format = static_cast<uint32_t>(st_frame.frameformat());
    uint32_t n_type = static_cast<uint32_t>(st_frame.frametype());
    // The standard part fills bits 0 to 10 and the extended part starts at bit 11, so the sum
    // never carries between them. For example stdid 0x123 with extid 1 gives 0x123 + 0x800 =
    // 0x923, and the largest result is 0x1FFFFFFF, 29 bits.
    uint32_t n_ext_id = (st_frame.stdid() & CAN_STD_ID_MASK) + ((st_frame.extid() & CAN_EXT_ID_HIGH_MASK) << CAN_STD_ID_BITS);
    // Standard frames of type 0 and 1 give codes 0 and 1, and expanded ones give 2 and 3. A type
    // above 1 gives code 0 but keeps the identifier, while an unknown format sets both to 0. A
    // negative enum value turns into a large unsigned one and so lands in these fallbacks too.
    if (n_format == CAN_FRAME_STANDARD) {
        *p_code = n_type <= 1 ? n_type : 0;
        *p_id = st_frame.stdid();
    } else if (n_format == CAN_FRAME_EXPAND) {
        *p_code = n_type <= 1 ? 2 + n_type : 0;
        *p_id = n_ext_id;
    } else {
        *p_code = 0;
        *p_id = 0;
    }
}

}  // namespace

// Expects the stored key names such as "workmode" and "filterreg", not the request's spelling, so
// request data must pass through can_config_apply_keys first. The object is only read and stays
// with the caller.
int32_t Interface::can_ctrl(uint32_t n_id, mio_json *p_json) {
    if (p_json == nullptr)
        return CC_ERR_MALFORMED;
    ApiCanInfoPb st_info;
    st_info.mutable_interface()->set_slot(interface_port_slot(n_id));
    st_info.mutable_interface()->set_connector(interface_port_connector(n_id));
    // Here and below, a missing or unreadable key falls back to 0, so the request to the SDK
    // always carries a full set of fields.
    st_info.set_workmode(static_cast<CanWorkModeEnum>(json_number(p_json, "workmode", 0)));
    st_info.set_boundrate(static_cast<uint32_t>(json_number(p_json, "bitrate", 0)));
    const mio_json *p_filter = nullptr;
    // Each stored filter becomes one repeated message field in the same order; without filters the
    // field stays empty.
    cJSON_ArrayForEach(p_filter, mio_json_getobjectitem(p_json, "filter")) {
        CanFilterInfoPb *p_pb = st_info.add_filter();
        p_pb->set_index(static_cast<uint32_t>(json_number(p_filter, "index", 0)));
        p_pb->set_enable(static_cast<uint32_t>(json_number(p_filter, "enable", 0)));
        p_pb->set_mode(static_cast<CanFilterModeEnum>(json_number(p_filter, "filtermode", 0)));
        p_pb->set_reg(static_cast<uint32_t>(json_number(p_filter, "filterreg", 0)));
        p_pb->set_maskreg(static_cast<uint32_t>(json_number(p_filter, "maskreg", 0)));
    }
    st_info.set_isslave(json_number(p_json, "isslave", 0) != 0);
    st_info.set_timeout(static_cast<uint32_t>(json_number(p_json, "timeout", 0)));
    std::string str_answer;
    int32_t n_ret = sdk_request(st_info, SOCKET_CAN_SET, &str_answer);
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "can %u apply: error code %d", n_id, n_ret);
    return n_ret;
}

int32_t Interface::can_send_data(uint32_t n_id, mio_json *p_json) {
    can_info_t *p_can = find_can(*this, n_id);
    if (p_can == nullptr)
        return 0;
    // A refused entry sends nothing and leaves the port's state alone.
    const char *p_data = json_string_member(p_json, "dataString");
    if (p_data == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    // Kept in the port record because can_read_view and the report of received frames both show it
    // later. It is set before the send, so it stays changed even if the send fails.
    p_can->datamode = static_cast<uint32_t>(json_number(p_json, "dataMode", 0));
    int32_t n_frame = json_number(p_json, "frameType", 0);
    uint32_t n_dst = static_cast<uint32_t>(json_number(p_json, "dstId", 0));
    ApiCanDataPb st_send;
    st_send.mutable_interface()->set_slot(interface_port_slot(n_id));
    st_send.mutable_interface()->set_connector(interface_port_connector(n_id));
    st_send.set_frameformat(static_cast<CanFrameFormatEnum>(n_frame));
    st_send.set_frametype(static_cast<CanFrameTypeEnum>(n_frame));
    st_send.set_stdid(n_dst);
    st_send.set_extid(n_dst);
    // Clients exchange payloads as base64 text while the message carries raw bytes;
    // can_data_received does the reverse encoding.
    st_send.set_data(interface_base64_decode(p_data));

    // The state is passed by address, so the helper works on the port's own record and not on a
    // copy.
    return interface_port_send(n_id, &p_can->st_comm_state, st_send, SOCKET_CAN_SEND, "canId", REPORT_CODE_CAN_STATE);
}

// Only pushes the given state and stores nothing, so a caller must update the port record itself,
// as can_data_received does before each call.
int32_t Interface::can_comm_state_change(uint32_t n_id, comm_state_t st_state) {
    return interface_push_comm_state("canId", n_id, st_state, REPORT_CODE_CAN_STATE);
}

int32_t Interface::can_data_received(int8_t *p_recv, uint32_t n_len) {
    ApiCanDataPb st_frame;
    if (p_recv != nullptr)
        st_frame.ParseFromArray(p_recv, static_cast<int>(n_len));
    // This refers to the bytes inside st_frame, so the frame must stay alive and unchanged until
    // the trigger call below has used them.
    const std::string &str_bytes = st_frame.data();
    LOG_DEBUG("CENTRAL_CTRL", "can data len %zu", str_bytes.size());
    // The unsigned type matters for the log: where char is signed, a byte of 0xFF would be widened
    // and printed as 0xffffffff.
    for (unsigned char c_byte : str_bytes)
        LOG_DEBUG("CENTRAL_CTRL", "0x%02x", c_byte);
    uint32_t n_slot = st_frame.interface().slot();
    uint32_t n_connector = st_frame.interface().connector();

    Interface &intf = get_instance();
    // The trigger lock is taken before the operation lock, and code that needs both must keep this
    // order or two threads can block each other. Both are held until the function returns.
    std::lock_guard<std::mutex> trigger_guard(intf.sperate_interface_trigger_lock);
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    uint32_t n_id = interface_port_id(n_slot, n_connector);
    // Slot and connector are tested at full width, so a value above 0xFF is dropped and never
    // looked up through the joined id.
    can_info_t *p_can = (n_slot > 0xFF || n_connector > 0xFF) ? nullptr : find_can(intf, n_id);
    if (p_can == nullptr)
        return 0;
    // The second value is 1 while the frame is being handled and returns to 0 at the end. Both
    // changes are pushed, so clients see the activity begin and end around the data report.
    p_can->st_comm_state = {1, 1};
    intf.can_comm_state_change(n_id, p_can->st_comm_state);

    uint32_t n_code = 0;
    uint32_t n_dst = 0;
    can_frame_code(st_frame, &n_code, &n_dst);
    mio_json *p_array = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    if (json_add_to_array(p_array, p_item) && json_add_number(p_item, "canId", n_id) &&
        json_add_number(p_item, "state", 1) && json_add_number(p_item, "frameType", n_code) &&
        json_add_number(p_item, "dstId", n_dst) && json_add_number(p_item, "dataMode", p_can->datamode) &&
        json_add_text(p_item, "dataString", interface_base64_encode(str_bytes))) {
        // After a complete build the array is handed to json_push and not freed here; only the
        // failed branch deletes it.
        json_push(p_array, REPORT_CODE_CAN_DATA);
    } else {
        mio_json_delete(p_array);
    }
    LOG_INFO("CENTRAL_CTRL", "get can data len %zu", str_bytes.size());

    // Triggers receive the raw format, type and bytes, not the combined code and base64 text sent
    // to clients. The call runs with both mutexes held, and std::mutex is not recursive, so
    // nothing it does on this thread may lock either of them again.
    Trigger::get_instance().can_trigger_event(n_id, st_frame.frameformat(), st_frame.frametype(),
                                              (st_frame.extid() << CAN_STD_ID_BITS) + st_frame.stdid(),
                                              reinterpret_cast<const uint8_t *>(str_bytes.data()),
                                              static_cast<uint32_t>(str_bytes.size()));
    p_can->st_comm_state = {1, 0};
    // The result is that of this last push; the results of the first state push and the data
    // report are not passed on.
    return intf.can_comm_state_change(n_id, p_can->st_comm_state);
}

// The three readers share one helper over can_info; the view callback decides the fields of each
// item, and only the list passes true for the flag.
int32_t Interface::get_can_list(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "canId", &interface_info_t::can_info, can_list_item, true, r_data);
}

int32_t Interface::get_can_comm_state(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "canId", &interface_info_t::can_info, can_state_view, false, r_data);
}

int32_t Interface::get_can_read(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "canId", &interface_info_t::can_info, can_read_view, false, r_data);
}

int32_t Interface::put_can_config(const std::string &w_data, std::string *r_data) {
    mio_json *p_body = interface_parse_entries(w_data);
    if (p_body == nullptr) {
        // The answer for an unreadable body is an empty list with code 0, while the caller still
        // receives CC_ERR_MALFORMED.
        json_data_answer(mio_json_createarray(), 0, "ok", r_data);
        return CC_ERR_MALFORMED;
    }
    int32_t n_num = mio_json_getarraysize(p_body);
    // An oversized request is refused before the lock is taken, so no port has been changed at
    // this point.
    if (n_num > INTERFACE_REQUEST_ENTRIES_MAX) {
        mio_json_delete(p_body);
        return interface_too_many_entries(n_num, r_data);
    }
    // Results start at 0, so entries after a stop keep 0 although they were not processed. An
    // empty request gives no results and code 0.
    std::vector<int32_t> arr_results(static_cast<size_t>(n_num), 0);
    int32_t n_code = 0;
    bool b_stopped = false;
    Interface &intf = get_instance();
    {
        // One lock covers the whole batch, so other holders of it see the ports before or after
        // all entries, not in between. It is released before the answer is built.
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        for (int32_t n_i = 0; n_i < n_num; ++n_i) {
            mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
            // A missing "canId" becomes -1 and then 0xFFFFFFFF, which goes through the normal port
            // lookup below.
            uint32_t n_id = static_cast<uint32_t>(json_number(p_entry, "canId", -1));
            // A missing "portInfo" ends the batch, but entries applied earlier stay applied. An
            // unknown port further down only fails its own entry and the loop goes on.
            if (!json_is_object_member(p_entry, "portInfo")) {
                LOG_ERROR("CENTRAL_CTRL", "entry %d: error code %d", n_i, CC_ERR_MALFORMED);
                arr_results[static_cast<size_t>(n_i)] = CC_ERR_MALFORMED;
                n_code = CC_ERR_MALFORMED;
                b_stopped = true;
                break;
            }
            can_info_t *p_can = find_can(intf, n_id);
            if (p_can == nullptr) {
                LOG_ERROR("CENTRAL_CTRL", "can %u: no such port: error code %d", n_id, CC_ERR_NOT_FOUND);
                arr_results[static_cast<size_t>(n_i)] = CC_ERR_NOT_FOUND;
                n_code = CC_ERR_NOT_FOUND;
                continue;
            }
            // The changes go into a copy, so the stored object is still intact while can_ctrl
            // tries the new settings. Both the copy and the address of the stored pointer go to
            // interface_apply_settings, and the copy is not freed here.
            mio_json *p_new = mio_json_copy(p_can->p_json);
            can_config_apply_keys(p_new, p_entry);
            int32_t n_ret = interface_apply_settings(n_id, &p_can->p_json, p_new, &Interface::can_ctrl);
            arr_results[static_cast<size_t>(n_i)] = n_ret;
            // The last failure wins and a later success does not clear it: a failure followed by a
            // success still returns the failure's code.
            if (n_ret < 0)
                n_code = n_ret;
        }
    }
    // p_body is handed over here and not deleted afterwards, unlike in the branch for too many
    // entries.
    interface_config_answer(p_body, arr_results, n_code, r_data);
    return b_stopped ? CC_ERR_MALFORMED : n_code;
}

int32_t Interface::put_can_send(const std::string &w_data, std::string *r_data) {
    // can_send_data returns 0 for an unknown port, the same as for a success, so the port test
    // passed here is what can tell the two apart.
    return interface_put_send(w_data, r_data, CAN_SEND_URI, "canId", &Interface::can_send_data,
                              &interface_has_port<can_info_t, &interface_info_t::can_info>, true);
}
