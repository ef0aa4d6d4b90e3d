// Device definitions of user-defined devices: the reader of one definition
// (shared by the create route and the start-up load) and the start-up load
// of the store file.
#include <cctype>

#include "control_manager.h"
#include "public.h"
#include "sdk_log.h"
#include "virtual_device.h"

// Turns JSON definitions of user-defined devices into a device record and a matching polling
// record, and loads the stored ones at start-up. A definition is read in the order names,
// transport, commands, and the first missing or mistyped key refuses all of it. Texts are copied
// and parameter objects deep-copied, so the records outlive the parsed JSON. Those copied trees
// have to be released by hand on each path that doesn't end in a bound device.
#define TAG "DEVICE"

namespace {

// The member when present and of the JSON type, else null.
const mio_json *member(const mio_json *p_obj, const char *p_key, int n_type) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    // The low byte holds the JSON type; the bits above it are flags and must not take part in the
    // comparison.
    if (p_item == nullptr || (p_item->type & 0xFF) != n_type)
        return nullptr;
    if (n_type == cJSON_String && p_item->valuestring == nullptr)
        return nullptr;
    return p_item;
}

// On failure the output keeps its former value, so callers have to test the result before using
// it.
bool read_text(const mio_json *p_obj, const char *p_key, std::string *p_out) {
    const mio_json *p_item = member(p_obj, p_key, cJSON_String);
    if (p_item == nullptr) {
        LOG_ERROR(TAG, "%s missing or not a string", p_key);
        return false;
    }
    *p_out = p_item->valuestring;
    return true;
}

bool read_int(const mio_json *p_obj, const char *p_key, int32_t *p_out) {
    const mio_json *p_item = member(p_obj, p_key, cJSON_Number);
    if (p_item == nullptr) {
        LOG_ERROR(TAG, "%s missing or not a number", p_key);
        return false;
    }
    *p_out = p_item->valueint;
    return true;
}

// A deep copy of the object member, or null when missing or no object.
mio_json *copy_object(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = member(p_obj, p_key, cJSON_Object);
    if (p_item == nullptr) {
        LOG_ERROR(TAG, "%s missing or not an object", p_key);
        return nullptr;
    }
    // The caller owns the copy. A failed copy also yields null, which callers treat like a missing
    // object.
    return mio_json_copy(p_item);
}

// The leading decimal digits of the text; 0 when it starts otherwise.
uint32_t leading_digits(const std::string &str_text) {
    // Signs and blanks are not skipped: "12a" gives 12, while "a12", " 7" and an empty text give
    // 0. There is no overflow check, so the value wraps at 32 bits and "4294967296" gives 0.
    uint32_t n_value = 0;
    for (char c : str_text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        n_value = n_value * 10 + static_cast<uint32_t>(c - '0');
    }
    return n_value;
}

// Which transport types a definition may name and whether they are polled.
struct transport_row_stru_t {
    en_device_type_t e_type;
    // Makes read_transport demand "ip" and "port" as well.
    bool b_network;
    device_monitor_type_e e_monitor;
};

// A transport type without a row here is refused, so supporting another one starts with a row.
// Only serial and network devices are marked for monitoring.
const transport_row_stru_t g_transport_rows[] = {
    {EN_DEVICE_TYPE_UART, false, MONITOR_YES},
    {EN_DEVICE_TYPE_IO, false, MONITOR_NO},
    {EN_DEVICE_TYPE_NET, true, MONITOR_YES},
    {EN_DEVICE_TYPE_IR, false, MONITOR_NO},
    {EN_DEVICE_TYPE_CAN, false, MONITOR_NO},
};

const transport_row_stru_t *transport_row(int32_t n_type) {
    // The comparison is done on integers, so an arbitrary number from the JSON is never cast to
    // the enum before it is known to be listed.
    for (const transport_row_stru_t &st_row : g_transport_rows)
        if (static_cast<int32_t>(st_row.e_type) == n_type)
            return &st_row;
    return nullptr;
}

// The transport keys of "transferInfo" into the record; false when refused.
bool read_transport(const mio_json *p_info, device_virtual_data_stru_t *p_data) {
    int32_t n_type = 0;
    if (p_info == nullptr || !read_int(p_info, "type", &n_type))
        return false;
    // This refuses only types above the enum value named here. Negative numbers and unlisted types
    // below it pass and are refused by the table lookup further down.
    if (n_type > EN_DEVICE_TYPE_VITUAL_DEV) {
        LOG_ERROR(TAG, "p_device_type not FIND");
        return false;
    }
    std::string str_cascade;
    if (!read_text(p_info, "usr", &p_data->str_usr_name) || !read_text(p_info, "password", &p_data->str_password) ||
        !read_text(p_info, "cascadeId", &str_cascade))
        return false;
    // "cascadeId" must be a text in the JSON although it is kept as a number.
    p_data->n_cascadeId = leading_digits(str_cascade);
    const transport_row_stru_t *p_row = transport_row(n_type);
    if (p_row == nullptr) {
        LOG_ERROR(TAG, "device_type:%d not support", n_type);
        return false;
    }
    p_data->e_device_type = p_row->e_type;
    int32_t n_interface = 0;
    if (!read_int(p_info, "InterfaceId", &n_interface))
        return false;
    p_data->n_interface_id = static_cast<uint32_t>(n_interface);
    // The interface id packs the connector into its low byte and the slot above it: 515 (0x0203)
    // is slot 2, connector 3. The slot is not masked, so it can exceed 255.
    p_data->n_slot = static_cast<uint32_t>(n_interface >> 8);
    p_data->n_connctor = static_cast<uint32_t>(n_interface) & 0xFF;
    if (p_row->b_network) {
        int32_t n_port = 0;
        if (!read_text(p_info, "ip", &p_data->str_ip_info) || !read_int(p_info, "port", &n_port))
            return false;
        // The port arrives as a JSON number but the record keeps text, so 8080 becomes "8080".
        // Other transports leave address and port as init() set them.
        p_data->str_port_info = std::to_string(n_port);
    }
    p_data->e_monitor_state = p_row->e_monitor;
    return true;
}

// One command definition; false when refused (its trees then released).
bool read_command(const mio_json *p_def, device_virtual_data_stru_t *p_data, device_virtual_cmd_info_stru_t *p_cmd) {
    if (!read_text(p_def, "cmdId", &p_cmd->str_cmd_id))
        return false;
    const mio_json *p_ctl = member(p_def, "ctlCmd", cJSON_Object);
    // If the copy fails here the pointer is null and nothing else has been copied yet, so
    // returning without a release leaks nothing.
    if (p_ctl == nullptr || (p_cmd->p_ctl_event_json = copy_object(p_ctl, "cmdPara")) == nullptr)
        return false;
    const mio_json *p_ctl_para = p_cmd->p_ctl_event_json;
    int32_t n_datatype = 0;
    bool b_ok = read_text(p_ctl_para, "respData", &p_cmd->str_ctl_respdata) &&
                read_text(p_ctl_para, "reqData", &p_cmd->str_ctl_reqdata) &&
                read_int(p_ctl_para, "dataType", &n_datatype);
    p_cmd->n_datetype = static_cast<uint32_t>(n_datatype);
    // The transfer mode belongs to the device but is written in its commands. While it is still -1
    // a command must carry "portMode", whatever the transport; once it is set, the "portMode" of
    // later commands is not looked at.
    if (b_ok && p_data->n_transfer_mode == -1)
        b_ok = read_int(p_ctl_para, "portMode", &p_data->n_transfer_mode);
    // An earlier failure forces null here, which leads to the else branch and the common release
    // below. A missing "inquiryCmd" refuses the command too; one that isn't to be polled carries
    // an empty "inquiryId" instead.
    const mio_json *p_inquiry = b_ok ? member(p_def, "inquiryCmd", cJSON_Object) : nullptr;
    if (p_inquiry != nullptr && (p_cmd->p_inquiry_event_json = copy_object(p_inquiry, "cmdPara")) != nullptr) {
        std::string str_resp;  // required, not kept: the inquiry's value starts empty
        // Request and reply are read from the copied "cmdPara", while "inquiryId" sits beside it
        // in "inquiryCmd".
        b_ok = read_text(p_cmd->p_inquiry_event_json, "reqData", &p_cmd->str_inquiry_reqdata) &&
               read_text(p_cmd->p_inquiry_event_json, "respData", &str_resp) &&
               read_text(p_inquiry, "inquiryId", &p_cmd->str_inquiry_id);
    } else {
        b_ok = false;
    }
    // This command is not in the device's list yet, so the caller's release can't reach its trees
    // and they have to go here. The pointers are cleared to leave nothing dangling.
    if (!b_ok) {
        mio_json_delete(p_cmd->p_ctl_event_json);
        mio_json_delete(p_cmd->p_inquiry_event_json);
        p_cmd->p_ctl_event_json = nullptr;
        p_cmd->p_inquiry_event_json = nullptr;
    }
    return b_ok;
}

// Keeps the two lists in step, position by position, with each inquiry listed once. If c1 and c2
// both carry q1 and c3 carries q2, the inquiries are q1, q2 and the commands c1, c3.
void add_inquiry(const device_virtual_cmd_info_stru_t &st_cmd, device_virtual_state_struct_t *p_state) {
    if (st_cmd.str_inquiry_id.empty())
        return;
    LOG_INFO(TAG, "add inquiry id:%s , ctl id %s", st_cmd.str_inquiry_id.c_str(), st_cmd.str_cmd_id.c_str());
    for (const std::string &str_id : p_state->device_inquiry_cmd_list)
        if (str_id == st_cmd.str_inquiry_id)
            return;
    p_state->device_inquiry_cmd_list.push_back(st_cmd.str_inquiry_id);
    p_state->device_cmd_id_list.push_back(st_cmd.str_cmd_id);
}

}  // namespace

int32_t virtual_device_definition_read(const mio_json *p_def, device_virtual_data_stru_t *p_data,
                                       device_virtual_state_struct_t *p_state) {
    p_data->init();
    p_state->init();
    bool b_ok = read_text(p_def, "deviceId", &p_data->str_vi_device_id) &&
                read_text(p_def, "deviceNameZh", &p_data->str_device_namezh) &&
                read_text(p_def, "deviceNameEn", &p_data->str_device_nameen);
    // An empty user id would equal every lookup by bind id.
    if (b_ok && p_data->str_vi_device_id.empty()) {
        LOG_ERROR(TAG, "deviceId is empty");
        b_ok = false;
    }
    b_ok = b_ok && read_transport(mio_json_getobjectitem(p_def, "transferInfo"), p_data);
    const mio_json *p_cmds = b_ok ? member(p_def, "deviceCmd", cJSON_Array) : nullptr;
    // No command has been read at this point, so there are no trees to release.
    if (p_cmds == nullptr)
        return CC_ERR_EXISTS;
    p_state->str_vi_device_id = p_data->str_vi_device_id;
    int32_t n_cmds = mio_json_getarraysize(p_cmds);
    LOG_INFO(TAG, "n_cmd_item_num = %d", n_cmds);
    // Has to be reset before the loop, because -1 is what makes read_command take "portMode". An
    // empty "deviceCmd" array is accepted and leaves the mode at -1.
    p_data->n_transfer_mode = -1;
    for (int32_t n_i = 0; n_i < n_cmds; ++n_i) {
        device_virtual_cmd_info_stru_t st_cmd;
        if (!read_command(mio_json_getarrayitem(p_cmds, n_i), p_data, &st_cmd)) {
            LOG_ERROR(TAG, "virtual device %s cmd error", p_data->str_vi_device_id.c_str());
            // Releases the trees of the commands accepted so far. It must precede the clear, which
            // would drop the last pointers to them. The polling record may already hold inquiries
            // and is not to be used after a refusal.
            virtual_device_release_trees(p_data);
            p_data->virtual_device_cmd_list.clear();
            return CC_ERR_EXISTS;
        }
        // The list's copy shares the tree pointers and takes over their ownership; st_cmd goes out
        // of scope without freeing them.
        p_data->virtual_device_cmd_list.push_back(st_cmd);
        add_inquiry(st_cmd, p_state);
    }
    return 0;
}

int32_t virtual_list_key_and_data(const mio_json *p_root, const mio_json **pp_list) {
    const mio_json *p_key = mio_json_getobjectitem(p_root, "key");
    if (p_key == nullptr)
        return CC_ERR_MALFORMED;
    if (!cJSON_IsString(p_key) || p_key->valuestring == nullptr)
        return CC_ERR_PARAM_RANGE;
    LOG_INFO(TAG, "key:%s", p_key->valuestring);
    // The key is replaced before "data" is looked at, so a root with a valid key but missing or
    // mistyped "data" still changes it.
    virtual_list_key_set(p_key->valuestring);
    *pp_list = mio_json_getobjectitem(p_root, "data");
    if (*pp_list == nullptr)
        return CC_ERR_MALFORMED;
    // The list points into p_root and is valid only as long as that tree. On a refusal here it
    // refers to something other than an array, so use it only when the result is 0.
    return cJSON_IsArray(*pp_list) ? 0 : CC_ERR_PARAM_RANGE;
}

int32_t virtual_device_init_data() {
    LOG_INFO(TAG, "start");
    std::string str_file = virtual_device_file_path();
    std::string str_bak = virtual_device_file_bak_path();
    mio_json *p_root = Control_Module::get_instance().read_data_from_json(str_file.c_str(), str_bak.c_str(), nullptr);
    if (p_root == nullptr) {
        LOG_ERROR(TAG, "p_in_data json is null ...");
        // With nothing readable in the store, start-up goes on without user-defined devices and
        // this counts as success.
        return 0;
    }
    const mio_json *p_list = nullptr;
    int32_t n_ret = virtual_list_key_and_data(p_root, &p_list);
    if (n_ret == 0) {
        int32_t n_items = mio_json_getarraysize(p_list);
        LOG_INFO(TAG, "n_item_num = %d", n_items);
        // A stored device that is refused is skipped; the ones after it still load.
        for (int32_t n_i = 0; n_i < n_items; ++n_i) {
            device_virtual_data_stru_t st_data;
            device_virtual_state_struct_t st_state;
            if (virtual_device_definition_read(mio_json_getarrayitem(p_list, n_i), &st_data, &st_state) != 0) {
                LOG_ERROR(TAG, "stored device %d refused", n_i);
                // The reader has already released its trees. The error stays in n_ret even if
                // later devices load, so the result tells that at least one was left out.
                n_ret = CC_ERR_EXISTS;
                continue;
            }
            if (order_bind_virtual_device(&st_data, &st_state) != 0) {
                LOG_ERROR(TAG, "stored device %s not bound", st_data.str_vi_device_id.c_str());
                // After a failed bind the trees still belong to this local record. After a
                // successful one the live list owns them, and releasing them here would leave it
                // with dangling pointers.
                virtual_device_release_trees(&st_data);
                n_ret = CC_ERR_EXISTS;
            }
        }
    } else {
        LOG_ERROR(TAG, "error code %d", n_ret);
    }
    // Only possible after the loop, since p_list points into this tree. The bound records hold
    // copies and don't depend on it.
    mio_json_delete(p_root);
    mio_json_release_heap();
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return n_ret;
}
