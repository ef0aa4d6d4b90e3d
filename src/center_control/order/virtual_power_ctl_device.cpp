// Virtual PC power control.
#include "virtual_power_ctl_device.h"

#include <arpa/inet.h>

#include <cctype>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "json_answer.h"
#include "order.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

// Switches a PC on with a broadcast wake packet built from its MAC and off with a short text sent
// over TCP to its address, and watches it by ping. An order enters through
// pack_send_data_func_virtual_power, which chooses the direction, sends through
// virtual_power_control and reports the outcome. Monitoring runs virtual_power_pass, which
// compares the new ping state with the last one and reports it with the MAC. The init function
// takes that MAC from an order's parameters and stores it in the device record.
#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

namespace {

constexpr uint32_t PC_POWER_CMD_TYPE = 0;
constexpr uint32_t PC_POWER_CMD_ID = 0;
constexpr uint32_t PC_NET_SLOT = 100;
constexpr uint32_t PC_WAKE_PORT = 9;
constexpr uint32_t PC_OFF_PORT = 9000;
// The limited broadcast address reaches the local network without knowing the PC's IP address,
// which a switched-off machine does not answer for.
const char *const PC_WAKE_ADDRESS = "255.255.255.255";
const char *const PC_OFF_TEXT = "pcoff";

void tree_release(cJSON **pp_tree) {
    mio_json_delete(*pp_tree);
    *pp_tree = nullptr;
}


// The six bytes of a MAC text, or false.
bool mac_parse(const std::string &str_mac, uint8_t arr_mac[6]) {
    // One separator is chosen for the whole text: '-' if it occurs anywhere, else ':'. A mixed
    // text such as "aa-bb:cc-dd-ee-ff" therefore fails at the ':'.
    char c_sep = str_mac.find('-') != std::string::npos ? '-' : ':';
    size_t n_pos = 0;
    for (int n_field = 0; n_field < 6; ++n_field) {
        if (n_field > 0) {
            if (n_pos >= str_mac.size() || str_mac[n_pos] != c_sep)
                return false;
            ++n_pos;
        }
        unsigned n_value = 0;
        size_t n_digits = 0;
        // Reads up to three digits although two are the limit, so that an overlong field such as
        // "1ff" is noticed and refused below.
        while (n_pos < str_mac.size() && n_digits < 3 && std::isxdigit(static_cast<unsigned char>(str_mac[n_pos]))) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(str_mac[n_pos])));
            // Builds the value digit by digit: "1f" gives 1, then 1 * 16 + 15 = 31.
            n_value = n_value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
            ++n_digits;
            ++n_pos;
        }
        // One digit is enough, so "0:1:2:3:4:5" is accepted; an empty field is not.
        if (n_digits < 1 || n_digits > 2)
            return false;
        arr_mac[n_field] = static_cast<uint8_t>(n_value);
    }
    // Text left over after the sixth field makes the MAC invalid. On a false return the array may
    // already be partly filled, so callers must not use it.
    return n_pos == str_mac.size();
}

// Sends one block of data with the given protocol. The service's answer text is dropped, so the
// return code is the caller's only result.
int32_t net_send(NetCommModeEnum e_mode, const std::string &str_address, uint32_t n_port, const std::string &str_data) {
    ApiNetDataPb st_request;
    st_request.mutable_interface()->set_slot(PC_NET_SLOT);
    st_request.mutable_interface()->set_connector(0);
    st_request.set_mode(e_mode);
    st_request.set_ipaddr(str_address);
    st_request.set_portnum(n_port);
    st_request.set_data(str_data);
    std::string str_answer;
    return g_order_links.sdk_request(st_request, SOCKET_NET_SEND, &str_answer);
}

// An address the ping program may be given: an IP literal, or a host name
// that cannot be read as one of its options.
bool ping_address_ok(const std::string &str_ip) {
    // Sized for an IPv6 address, the larger of the two forms, so either conversion fits. The
    // converted bytes are not used; only the success of the conversion counts.
    unsigned char arr_buf[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, str_ip.c_str(), arr_buf) == 1 || inet_pton(AF_INET6, str_ip.c_str(), arr_buf) == 1)
        return true;
    // A zero byte inside the text would cut it short once it is passed on as a C string, so such a
    // name is refused as well.
    return !str_ip.empty() && str_ip[0] != '-' && str_ip.find('\0') == std::string::npos;
}

// [{"valType":5,"val":reachability,"valDesc":"switch"},{"valType":5,"val":mac,"valDesc":"mac","is_key":1}]
cJSON *switch_list(uint8_t n_state, const std::string &str_mac) {
    cJSON *p_list = mio_json_createarray();
    cJSON *p_switch = mio_json_createobject();
    // Each object is put into the list before it is filled, so when a later step fails, deleting
    // the list removes all that was attached to it.
    bool b_ok = p_list != nullptr && json_add_to_array(p_list, p_switch) && json_add_number(p_switch, "valType", 5) &&
                json_add_number(p_switch, "val", n_state) && json_add_text(p_switch, "valDesc", "switch");
    cJSON *p_mac = b_ok ? mio_json_createobject() : nullptr;
    b_ok = b_ok && json_add_to_array(p_list, p_mac) && json_add_number(p_mac, "valType", 5) &&
           json_add_text(p_mac, "val", str_mac) && json_add_text(p_mac, "valDesc", "mac") &&
           json_add_number(p_mac, "is_key", 1);
    if (!b_ok) {
        LOG_ERROR(TAG, "p_data is null");
        mio_json_delete(p_list);
        return nullptr;
    }
    return p_list;
}

}  // namespace

// Appends to p_data without clearing it, so the caller passes an empty string. An invalid MAC
// leaves the string unchanged.
int32_t get_power_magic_pack(const std::string &str_mac, std::string *p_data) {
    if (p_data == nullptr)
        return driver_fail(TAG, CC_ERR_NOT_FOUND);
    uint8_t arr_mac[6] = {0};
    if (!mac_parse(str_mac, arr_mac))
        return CC_ERR_PARAM_RANGE;
    // Six bytes of 0xFF followed by the MAC sixteen times make the 6 + 16 * 6 = 102 bytes of a
    // Wake-on-LAN packet.
    p_data->append(6, static_cast<char>(0xFF));
    for (int n_i = 0; n_i < 16; ++n_i)
        p_data->append(reinterpret_cast<const char *>(arr_mac), 6);
    return 0;
}

// The meaning of str_args depends on the pair of types: for (1, 0) it is the MAC to wake, for (0,
// 1) the address to switch off. Other pairs send nothing and give CC_ERR_NOT_FOUND.
int32_t virtual_power_control(const std::string &str_args, uint8_t n_cmd_type, uint8_t n_control_type) {
    if (n_cmd_type == 1 && n_control_type == 0) {
        std::string str_packet;
        int32_t n_ret = get_power_magic_pack(str_args, &str_packet);
        if (n_ret < 0)
            return n_ret;
        return net_send(NET_MODE_UDP, PC_WAKE_ADDRESS, PC_WAKE_PORT, str_packet);
    }
    if (n_cmd_type == 0 && n_control_type == 1)
        return net_send(NET_MODE_TCP, str_args, PC_OFF_PORT, PC_OFF_TEXT);
    return CC_ERR_NOT_FOUND;
}

// A negative return means that no state was determined and *p_state was not set. An unreachable PC
// is no error: it gives 0 with state 0.
int32_t get_device_state_ping(uint8_t *p_state, const std::string &str_ip) {
    if (p_state == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    // A refused address counts as an unreachable device, so monitoring goes on with state 0 and
    // ping is not started.
    if (!ping_address_ok(str_ip)) {
        LOG_ERROR(TAG, "refused ping address of %zu bytes", str_ip.size());
        *p_state = 0;
        return 0;
    }
    std::string str_out;
    // One echo request with a wait of one second keeps a monitoring pass short. The state is then
    // taken from the output text: it is 1 when "seq" occurs there.
    if (proc_run({board_path(BP_PING), "-c", "1", "-W", "1", str_ip}, &str_out) < 0) {
        LOG_DEBUG(TAG, "popen err");
        return CC_ERR_PARAM_RANGE;
    }
    *p_state = str_out.find("seq") != std::string::npos ? 1 : 0;
    return 0;
}

// Sends the order, then reports it and releases the pack's trees. When a parameter cannot be read
// or the MAC is invalid, it returns before the report and leaves the pack's trees alone.
int32_t pack_send_data_func_virtual_power(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data, uint32_t) {
    if (p_pack_data == nullptr || p_in_data == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    int32_t n_ret = 0;
    if (p_pack_data->n_cmd_type == PC_POWER_CMD_TYPE && p_pack_data->n_cmd_id == PC_POWER_CMD_ID) {
        int64_t n_power = 0;
        std::string str_mac;
        // Parameter 0 is the power value and parameter 1 the MAC. Both must be readable even for
        // switching off, which does not use the MAC.
        if ((n_ret = driver_param_number(p_in_data, 0, &n_power)) < 0 ||
            (n_ret = driver_param_text(p_in_data, 1, &str_mac)) < 0)
            return n_ret;
        if (n_power != 0) {
            // A MAC that does not parse is refused before anything goes out.
            uint8_t arr_mac[6];
            if (!mac_parse(str_mac, arr_mac)) {
                LOG_ERROR(TAG_PARAM, "error mac:%s", str_mac.c_str());
                return CC_ERR_PARAM_RANGE;
            }
            n_ret = virtual_power_control(str_mac, 1, 0);
        } else {
            // Switching off goes to the address held in the pack, not to one from the parameters.
            n_ret = virtual_power_control(p_pack_data->str_ip_info, 0, 1);
        }
        p_pack_data->e_result = n_ret < 0 ? PACK_MATCH_ERROR : PACK_MATCH_SUCCEES;
    } else {
        // No other command exists: it is refused (and reported so), nothing is sent.
        n_ret = CC_ERR_NOT_FOUND;
    }
    // The report needs the parameters, so they are copied from the input if the pack has none. The
    // tree is released below in either case, including one the pack brought along.
    if (p_pack_data->p_param == nullptr)
        p_pack_data->p_param = cJSON_Duplicate(p_in_data, 1);
    if (p_pack_data->e_result == PACK_MATCH_SUCCEES) {
        const driver_result_item_stru_t st_success = {static_cast<int32_t>(p_pack_data->n_cmd_id),
                                                      static_cast<double>(p_pack_data->n_cmd_id), "success", -1};
        if (driver_result_set(p_pack_data, st_success) < 0) {
            tree_release(&p_pack_data->p_param);
            return driver_fail(TAG, CC_ERR_MISSING_ARG);
        }
    }
    // A synchronous caller keeps a copy of the success list for its answer.
    cJSON *p_answer = p_pack_data->n_sync_flag == 1 && p_pack_data->e_result == PACK_MATCH_SUCCEES
                          ? mio_json_copy(p_pack_data->p_result_data)
                          : nullptr;
    bool b_success = p_pack_data->e_result == PACK_MATCH_SUCCEES;
    driver_result_report(p_pack_data, b_success ? 0 : CC_ERR_MALFORMED, 0, true);
    tree_release(&p_pack_data->p_param);
    // The sync copy was made before this point because the original list is deleted here.
    // Afterwards the pack holds either that copy, which its holder must delete, or null.
    tree_release(&p_pack_data->p_result_data);
    p_pack_data->p_result_data = p_answer;
    mio_json_release_heap();
    return n_ret;
}

// One monitoring round for one device: ping, compare with the last state, build the value list and
// hand it on. The block carries the last state from one round to the next.
static int32_t virtual_power_pass(device_bind_iter_t p_device_iter, device_virtual_power_monitor_info_stru_t *p_block) {
    uint8_t n_state = 0;
    // A ping that could not be run counts as unreachable, so the round still delivers a value.
    if (get_device_state_ping(&n_state, p_device_iter->str_ip_info) < 0)
        n_state = 0;
    p_block->n_channel_new_state = n_state;
    // With an old state of 1 and no reply now, b_changed is true and the old state becomes 0; a
    // second silent round then reports no change.
    bool b_changed = n_state != p_block->n_channel_old_state;
    if (b_changed)
        p_block->n_channel_old_state = n_state;
    cJSON *p_full = mio_json_createarray();
    cJSON *p_changes = mio_json_createarray();
    cJSON *p_list = switch_list(n_state, p_device_iter->str_mac);
    // The entry gets two separate trees, the list and a copy of it. It stays null when the list
    // could not be built.
    cJSON *p_entry = p_list != nullptr
                         ? driver_monitor_entry(*p_device_iter, PC_POWER_CMD_TYPE, PC_POWER_CMD_ID, p_list, mio_json_copy(p_list))
                         : nullptr;
    if (p_full == nullptr || p_changes == nullptr || !driver_monitor_add(p_full, p_changes, p_entry, b_changed)) {
        mio_json_delete(p_full);
        mio_json_delete(p_changes);
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    }
    // The ping result travels as a value inside the lists, while the device's recorded online
    // state is passed on unchanged.
    driver_monitor_finish(p_device_iter, p_full, p_changes, p_device_iter->b_online_state, false);
    return 0;
}

int32_t device_monitor_process_func_virtual_power(device_bind_iter_t p_device_iter, uint32_t n_operate_type) {
    return driver_monitor_run(p_device_iter, n_operate_type, virtual_power_pass);
}

// Takes the MAC from an order's parameters so that monitoring can report it. Missing members are
// an error, whereas an order for another command is skipped with 0.
int32_t device_monitor_order_init_process_func_virtual_power(device_bind_iter_t p_device_iter, cJSON *p_data) {
    std::lock_guard<std::mutex> lock(g_splice_init_monitor_lock);
    if (p_data == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    cJSON *p_info = mio_json_getobjectitem(p_data, "cmdInfo");
    cJSON *p_type = p_info != nullptr ? mio_json_getobjectitem(p_info, "cmdType") : nullptr;
    cJSON *p_id = p_info != nullptr ? mio_json_getobjectitem(p_info, "cmdId") : nullptr;
    cJSON *p_list = p_info != nullptr ? mio_json_getobjectitem(p_info, "reqParaList") : nullptr;
    if (mio_json_getobjectitem(p_data, "deviceId") == nullptr || p_type == nullptr || p_id == nullptr ||
        p_list == nullptr)
        return driver_fail(TAG, CC_ERR_MALFORMED);
    if (json_int(p_info, "cmdType") != static_cast<int32_t>(PC_POWER_CMD_TYPE) ||
        json_int(p_info, "cmdId") != static_cast<int32_t>(PC_POWER_CMD_ID))
        return 0;
    // Index 1 is the MAC parameter, the same position the send function reads.
    cJSON *p_item = mio_json_getarrayitem(p_list, 1);
    cJSON *p_val = p_item != nullptr ? mio_json_getobjectitem(p_item, "val") : nullptr;
    if (p_val == nullptr)
        return driver_fail(TAG, CC_ERR_MALFORMED);
    // A value that is not text is ignored without an error, and the stored MAC stays as it was.
    if (!cJSON_IsString(p_val) || p_val->valuestring == nullptr)
        return 0;
    std::string str_mac = p_val->valuestring;
    p_device_iter->str_mac = str_mac;
    // The iterator's record was set above; here the MAC is also written to the entries in the bind
    // list with the same user id. The operation lock covers the walk and the record lock each
    // write, taken in that order.
    std::lock_guard<std::mutex> list_lock(g_device_operation_lock);
    for (device_bind_data_stru_t &st_bind : device_bind_list) {
        if (st_bind.str_vi_device_id == p_device_iter->str_vi_device_id) {
            std::lock_guard<std::mutex> record_lock(g_device_record_lock);
            st_bind.str_mac = str_mac;
        }
    }
    return 0;
}
