// The live set of user-defined devices: records, conflict rules, binding and
// unbinding, the per-device channel flag, the list key and the append-only
// store file "virtual_device_list.json" (mode 0600: it holds the devices'
// passwords).
#include <cstdlib>

#include "board_paths.h"
#include "control_manager.h"
#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "public.h"
#include "sdk_log.h"
#include "virtual_device.h"

// Keeps the user-defined devices and their polling records in two lists and guards what may enter
// them. Binding checks a candidate against the ordinary and the user-defined devices, takes an id,
// opens a connection where the type needs one and then inserts the records; unbinding undoes this
// for the whole set at once. Saving to the file is a separate call that appends one device and
// stamps the current list key. Where several locks are needed, the order is bind lock, state lock,
// device lock.
#define TAG "DEVICE"

// Guarded by g_device_virtual_lock. The JSON trees hanging from its commands are deleted by
// order_unbind_virtual_device.
std::list<device_virtual_data_stru_t> device_virtual_list;
// Guarded by g_device_virtual_state_lock. Binding adds an entry only for a monitored device, so
// this list can be shorter than the device list.
std::list<device_virtual_state_struct_t> device_virtual_state_list;
// Held across a whole bind or unbind, because the conflict check gives up the device lock before
// the insertion takes it again.
std::mutex g_virtual_bind_lock;

namespace {

// Guards only the key string in Device. The getter and setter hold it for a single copy, so it can
// be taken while the list locks are held.
std::mutex g_virtual_list_key_lock;

constexpr uint32_t NET_DEVICE_SLOT = 100;

// Takes the address of the pointer so that it can be nulled; a second call on the same field then
// does nothing.
void json_release(mio_json **pp_json) {
    if (*pp_json != nullptr) {
        mio_json_delete(*pp_json);
        *pp_json = nullptr;
    }
}

// Reads the leading decimal digits and ignores what follows: "8080x" gives 8080, while an empty
// text or one without leading digits gives 0.
uint32_t leading_number(const std::string &str_text) {
    return static_cast<uint32_t>(std::strtoul(str_text.c_str(), nullptr, 10));
}

// Network devices of transfer modes 0 (UDP) and 1 (TCP) hold a connection
// in the device-SDK service; Art-Net and HTTP commands carry their address.
bool holds_connection(const device_virtual_data_stru_t &st_dev) {
    return st_dev.e_device_type == EN_DEVICE_TYPE_NET && (st_dev.n_transfer_mode == 0 || st_dev.n_transfer_mode == 1);
}

// Opens the connection when b_enable is true and closes it when false. Each mode other than 0 is
// sent as TCP, so callers first filter with holds_connection. The answer text is dropped and only
// the request's return code is passed on.
int32_t net_device_connect(const device_virtual_data_stru_t &st_dev, bool b_enable) {
    ApiDeviceConnectInfoPb st_msg;
    st_msg.mutable_interface()->set_slot(NET_DEVICE_SLOT);
    st_msg.mutable_interface()->set_connector(0);
    st_msg.set_deviceid(st_dev.n_device_id);
    st_msg.set_ipaddr(st_dev.str_ip_info);
    st_msg.set_portnum(leading_number(st_dev.str_port_info));
    st_msg.set_mode(st_dev.n_transfer_mode == 0 ? NET_MODE_UDP : NET_MODE_TCP);
    st_msg.set_enable(b_enable);
    std::string str_answer;
    return g_order_links.sdk_request(st_msg, SOCKET_NET_DEVICE_CONNECT, &str_answer);
}

// Compares texts, not parsed addresses, so ports "80" and "080" count as different.
bool same_net(const std::string &str_ip_a, const std::string &str_port_a, const std::string &str_ip_b,
              const std::string &str_port_b) {
    return str_ip_a == str_ip_b && str_port_a == str_port_b;
}

// The device with that user id; the caller holds g_device_virtual_lock.
device_virtual_data_stru_t *device_by_user_id(const std::string &str_device_id) {
    // The result points into the list, so it may be used only while the caller still holds the
    // lock.
    for (device_virtual_data_stru_t &st_dev : device_virtual_list)
        if (st_dev.str_vi_device_id == str_device_id)
            return &st_dev;
    return nullptr;
}

}  // namespace

// Sets the tree pointers to null without deleting the trees. A record that still owns trees has to
// be released first.
void device_virtual_cmd_info_stru_t::init() {
    str_cmd_id.clear();
    n_datetype = 0;
    p_ctl_event_json = nullptr;
    str_ctl_reqdata.clear();
    str_ctl_respdata.clear();
    str_inquiry_id.clear();
    p_inquiry_event_json = nullptr;
    str_inquiry_reqdata.clear();
    str_inquiry_respdata.clear();
    n_inquiry_variable_start_index = 0;
    n_inquiry_variable_end_index = 0;
}

// The device type starts at EN_DEVICE_TYPE_NUM, so a blank record takes part in neither the
// network nor the serial conflict rules until a real type is set. The channel flag starts as true,
// the same value binding assigns.
void device_virtual_data_stru_t::init() {
    str_vi_device_id.clear();
    str_device_namezh.clear();
    str_device_nameen.clear();
    n_device_id = 0;
    n_bind_report_flag = 0;
    b_communication_channel_state = true;
    e_device_type = EN_DEVICE_TYPE_NUM;
    n_transfer_mode = 0;
    n_slot = 0;
    n_connctor = 0;
    n_interface_id = 0;
    n_cascadeId = 0;
    str_ip_info.clear();
    str_port_info.clear();
    str_usr_name.clear();
    str_password.clear();
    str_sn.clear();
    str_mac.clear();
    // Drops the command records without deleting their trees; virtual_device_release_trees does
    // that and must run before this when the record owns them.
    virtual_device_cmd_list.clear();
    e_monitor_state = MONITOR_NO;
    b_first_online_state = false;
    n_monitor_cmd_id = 0;
    p_monitor_info = nullptr;
}

void device_virtual_state_struct_t::init() {
    str_vi_device_id.clear();
    device_cmd_id_list.clear();
    device_inquiry_cmd_list.clear();
}

// Deletes the control and inquiry trees of each command and leaves the command records in place
// with null pointers. Calling it twice on the same record is therefore harmless. p_monitor_info is
// not touched.
void virtual_device_release_trees(device_virtual_data_stru_t *p_data) {
    for (device_virtual_cmd_info_stru_t &st_cmd : p_data->virtual_device_cmd_list) {
        json_release(&st_cmd.p_ctl_event_json);
        json_release(&st_cmd.p_inquiry_event_json);
    }
    mio_json_release_heap();
}

// Returns a copy made under the lock, so the caller can compare it later while another thread sets
// a new key.
std::string virtual_list_key_get() {
    std::lock_guard<std::mutex> lock(g_virtual_list_key_lock);
    return Device::get_instance().str_virtual_list_key;
}

void virtual_list_key_set(const std::string &str_key) {
    std::lock_guard<std::mutex> lock(g_virtual_list_key_lock);
    Device::get_instance().str_virtual_list_key = str_key;
}

std::string virtual_device_file_path() { return board_path(BP_CONF_DIR "device/virtual_device_list.json"); }
std::string virtual_device_file_bak_path() { return board_path(BP_CONF_DIR "device/virtual_device_list.json.bak"); }

bool virtual_device_bind_clash(const device_bind_data_stru_t &st_bind) {
    bool b_net = order_pack_is_net(st_bind.e_type);
    bool b_uart = order_pack_is_uart(st_bind.e_type);
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    for (const device_virtual_data_stru_t &st_dev : device_virtual_list) {
        if (b_net && st_dev.e_device_type == EN_DEVICE_TYPE_NET &&
            same_net(st_dev.str_ip_info, st_dev.str_port_info, st_bind.str_ip_info, st_bind.str_port_info)) {
            LOG_ERROR(TAG, "virtual ip:%s and port:%s is same", st_bind.str_ip_info.c_str(),
                      st_bind.str_port_info.c_str());
            return true;
        }
        if (b_uart && st_dev.e_device_type == EN_DEVICE_TYPE_UART && st_dev.n_slot == st_bind.n_slot &&
            st_dev.n_connctor == st_bind.n_connctor) {
            LOG_ERROR(TAG, "virtual interface slot %d connector %d is same ", st_bind.n_slot, st_bind.n_connctor);
            return true;
        }
    }
    return false;
}

// True means the device must not be bound. A null argument gives false, so callers have to test
// for null themselves, as order_bind_virtual_device does.
bool find_bind_virtual_device(device_virtual_data_stru_t *p_data) {
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return false;
    }
    {
        // This scope covers the ordinary devices and releases the record lock before the device
        // lock is taken below, so the two are never held together here.
        std::lock_guard<std::mutex> lock(g_device_record_lock);
        for (const device_bind_data_stru_t &st_bind : device_bind_list) {
            if (order_pack_is_net(st_bind.e_type) && p_data->e_device_type == EN_DEVICE_TYPE_NET &&
                same_net(st_bind.str_ip_info, st_bind.str_port_info, p_data->str_ip_info, p_data->str_port_info)) {
                LOG_ERROR(TAG, "virtual ip:%s and port:%s is same", p_data->str_ip_info.c_str(),
                          p_data->str_port_info.c_str());
                return true;
            }
            if (order_pack_is_uart(st_bind.e_type) && p_data->e_device_type == EN_DEVICE_TYPE_UART &&
                st_bind.n_slot == p_data->n_slot && st_bind.n_connctor == p_data->n_connctor) {
                LOG_ERROR(TAG, "virtual interface slot %d connector %d is same ", p_data->n_slot,
                          p_data->n_connctor);
                return true;
            }
        }
    }
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    for (const device_virtual_data_stru_t &st_dev : device_virtual_list) {
        // The user id is compared only among user-defined devices and regardless of type, so a
        // repeated id is refused even when address and interface differ.
        if (st_dev.str_vi_device_id == p_data->str_vi_device_id) {
            LOG_ERROR(TAG, "virtual device id:%s is used ", p_data->str_vi_device_id.c_str());
            return true;
        }
        if (st_dev.e_device_type == EN_DEVICE_TYPE_NET && p_data->e_device_type == EN_DEVICE_TYPE_NET &&
            same_net(st_dev.str_ip_info, st_dev.str_port_info, p_data->str_ip_info, p_data->str_port_info)) {
            LOG_ERROR(TAG, "virtual ip:%s and port:%s is same", p_data->str_ip_info.c_str(),
                      p_data->str_port_info.c_str());
            return true;
        }
        if (st_dev.e_device_type == EN_DEVICE_TYPE_UART && p_data->e_device_type == EN_DEVICE_TYPE_UART &&
            st_dev.n_slot == p_data->n_slot && st_dev.n_connctor == p_data->n_connctor) {
            LOG_ERROR(TAG, "virtual interface %d %d is same ", p_data->n_slot, p_data->n_connctor);
            return true;
        }
    }
    return false;
}

// Returns 0 after inserting the device. On the way it writes the new id, the channel flag and the
// report flag into the caller's record, so the caller can read the assigned id from p_data. The
// state record may be null, in which case the device is stored but not polled.
int32_t order_bind_virtual_device(device_virtual_data_stru_t *p_data, device_virtual_state_struct_t *p_monitor_data) {
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    // Check and insertion are one step against other binds of user-defined devices.
    std::lock_guard<std::mutex> bind_lock(g_virtual_bind_lock);
    // Raised for the duration of the bind. Each return path below has to lower it again, and a new
    // early return must do the same.
    g_n_device_operation_flag = 1;
    {
        std::lock_guard<std::mutex> lock(g_device_virtual_lock);
        LOG_INFO(TAG, "device_bind_num = %d", static_cast<int32_t>(device_virtual_list.size()));
    }
    // The conflict check comes before the id is taken, so a refused device uses up no id.
    if (find_bind_virtual_device(p_data)) {
        LOG_ERROR(TAG, "device is bind state");
        g_n_device_operation_flag = 0;
        return CC_ERR_EXISTS;
    }
    int32_t n_id = get_device_bind_id();
    // A negative value means no id was handed out. It is reported with the same code as a
    // conflict, so only the log tells the two apart.
    if (n_id < 0) {
        LOG_ERROR(TAG, "n_id:%d", n_id);
        g_n_device_operation_flag = 0;
        return CC_ERR_EXISTS;
    }
    p_data->n_device_id = static_cast<uint32_t>(n_id);
    // Runs before the list locks are taken, so a slow connection request does not hold up readers
    // of the lists. Its result is only logged and does not decide whether the device is stored.
    if (holds_connection(*p_data))
        LOG_INFO(TAG, "bind net sdk_end : %d", net_device_connect(*p_data, true));
    p_data->p_monitor_info = nullptr;
    p_data->b_communication_channel_state = true;
    p_data->n_bind_report_flag = 1;
    {
        // State lock first, then device lock, as in the polling pass and in unbinding. The reverse
        // order could deadlock with them. Holding both makes the device and its state record
        // appear together.
        std::lock_guard<std::mutex> state_lock(g_device_virtual_state_lock);
        std::lock_guard<std::mutex> lock(g_device_virtual_lock);
        device_virtual_list.push_back(*p_data);
        if (p_data->e_monitor_state == MONITOR_YES && p_monitor_data != nullptr)
            device_virtual_state_list.push_back(*p_monitor_data);
    }
    g_n_device_operation_flag = 0;
    return 0;
}

// Removes the whole set, not a single device. The store file is left as it is.
int32_t order_unbind_virtual_device() {
    std::lock_guard<std::mutex> bind_lock(g_virtual_bind_lock);
    int32_t n_ret = 0;
    // Both locks stay held through the disconnect requests, so a polling pass waits here and
    // afterwards finds an empty state list.
    std::lock_guard<std::mutex> state_lock(g_device_virtual_state_lock);
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    device_virtual_state_list.clear();
    for (device_virtual_data_stru_t &st_dev : device_virtual_list) {
        // Gives back the id that binding took from get_device_bind_id, so that it can be assigned
        // again.
        order_bind_id_release(static_cast<int32_t>(st_dev.n_device_id));
        if (holds_connection(st_dev)) {
            n_ret = net_device_connect(st_dev, false);
            LOG_INFO(TAG, "unbind net sdk_end : %d", n_ret);
        }
        // Has to happen before the list is cleared, since the tree pointers are lost with the
        // records.
        virtual_device_release_trees(&st_dev);
    }
    device_virtual_list.clear();
    return n_ret;
}

// Reads the stored file, sets its key, appends a copy of p_json to "data" and writes the result.
// For example, a file with key "A" and one entry, saved while the list key is "B", ends up with
// key "B" and two entries. The caller keeps ownership of p_json. Entries are not compared, so
// saving the same device twice stores it twice.
int32_t sync_deive_virtual_info_to_json(mio_json *p_json) {
    if (p_json == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    if (!cJSON_IsObject(p_json)) {
        LOG_ERROR(TAG, "p_json->type type not cJSON_Object");
        return CC_ERR_MISSING_ARG;
    }
    std::string str_file = virtual_device_file_path();
    std::string str_bak = virtual_device_file_bak_path();
    std::string str_key = virtual_list_key_get();
    mio_json *p_root = Control_Module::get_instance().read_data_from_json(str_file.c_str(), str_bak.c_str(), nullptr);
    // No readable file means this is the first entry: a new root is started that holds just the
    // current key.
    if (p_root == nullptr) {
        LOG_INFO(TAG, "p_file_root == NULL");
        p_root = mio_json_createobject();
        if (p_root == nullptr || mio_json_additemtoobject(p_root, "key", mio_json_createstring(str_key.c_str())) != 0) {
            mio_json_delete(p_root);
            LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
            return CC_ERR_MALFORMED;
        }
    } else {
        mio_json *p_old_key = mio_json_getobjectitem(p_root, "key");
        // A file that was read but has no "key" is refused and left unchanged.
        if (p_old_key == nullptr) {
            mio_json_delete(p_root);
            LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
            return CC_ERR_MALFORMED;
        }
        LOG_INFO(TAG, "old key :%s ,new key :%s", cJSON_IsString(p_old_key) ? p_old_key->valuestring : "",
                 str_key.c_str());
        // Replaces the member under the name spelled in the file, because the replacing call is
        // case-sensitive.
        mio_json_replaceiteminobjectcasesensitive(p_root, p_old_key->string, mio_json_createstring(str_key.c_str()));
    }
    // A stored file whose "data" is missing or no array gets a fresh array.
    mio_json *p_list = mio_json_getobjectitem(p_root, "data");
    if (p_list == nullptr || !cJSON_IsArray(p_list)) {
        mio_json *p_new = mio_json_createarray();
        if (p_new == nullptr) {
            mio_json_delete(p_root);
            return CC_ERR_MALFORMED;
        }
        if (p_list != nullptr)
            mio_json_replaceiteminobjectcasesensitive(p_root, p_list->string, p_new);
        else
            mio_json_additemtoobject(p_root, "data", p_new);
        p_list = p_new;
    }
    // The root is deleted at the end together with all it contains, so a copy goes in and the
    // caller's tree survives.
    mio_json *p_copy = mio_json_copy(p_json);
    if (p_copy == nullptr || mio_json_additemtoarray(p_list, p_copy) != 0) {
        mio_json_delete(p_copy);
        mio_json_delete(p_root);
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    int32_t n_ret = Control_Module::get_instance().write_data_to_json(p_root, str_file.c_str(), str_bak.c_str(),
                                                                      SECRET_FILE_MODE);
    // The tree is released whether or not the write succeeded; n_ret carries the outcome past this
    // point.
    mio_json_delete(p_root);
    mio_json_release_heap();
    if (n_ret < 0) {
        LOG_ERROR(TAG, "error code %d", n_ret);
        return CC_ERR_MALFORMED;
    }
    return 0;
}

// Changes the flag in memory only. An unknown id changes nothing and gives CC_ERR_NOT_FOUND.
int32_t update_virtual_communication_channel_state(const std::string &str_device_id, bool e_state) {
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    device_virtual_data_stru_t *p_dev = device_by_user_id(str_device_id);
    if (p_dev == nullptr) {
        LOG_ERROR(TAG, "not find deviceId:%s", str_device_id.c_str());
        return CC_ERR_NOT_FOUND;
    }
    p_dev->b_communication_channel_state = e_state;
    return 0;
}

int32_t get_virtual_communication_channel_state(const std::string &str_device_id, bool *e_state) {
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    device_virtual_data_stru_t *p_dev = device_by_user_id(str_device_id);
    // A null output pointer is reported with the same code as an unknown device. In both cases
    // nothing is written to the output.
    if (p_dev == nullptr || e_state == nullptr) {
        LOG_ERROR(TAG, "not find deviceId:%s", str_device_id.c_str());
        return CC_ERR_NOT_FOUND;
    }
    *e_state = p_dev->b_communication_channel_state;
    return 0;
}
