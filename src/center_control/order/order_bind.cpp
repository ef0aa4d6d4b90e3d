// Bound devices: binding, unbinding, bind ids and the bound-device file.
#include "order_bind.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "board_paths.h"
#include "control_manager.h"
#include "dcs_central_ctrl.pb.h"
#include "json_answer.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

// Binds and unbinds devices and keeps the bound set in a JSON file that start-up reads back. A new
// binding is checked for clashes, given an id, connected when it is a network device, reset,
// appended to the bound list and, if it expects replies, to the monitored list, and then the file
// is rewritten. Unbinding finds the record by identifier, marks its shared link unbound, erases it
// and wakes the sender. Binding and unbinding exclude each other through one lock, taken before
// the device-list lock, which in turn comes before the bind-id lock.
#define TAG "DEVICE"

// Ids in use, guarded by g_order_bind_id_lock. An id enters when it is drawn or loaded from the
// file, and leaves on unbinding or when a binding is given up.
std::vector<int32_t> order_device_bind_id;
std::mutex g_order_bind_id_lock;
// Held for the whole of a bind or unbind, so that the clash check and the append that follows it
// cannot interleave with another binding's.
std::mutex g_order_bind_lock;
std::mutex g_order_change_lock;

namespace {

constexpr int32_t BIND_ID_TRIES = 100;
constexpr uint32_t BIND_ID_SPAN = 655350;
constexpr uint32_t NET_DEVICE_SLOT = 100;

// Raises the device-list operation flag for its scope, so that the state
// monitor gives the device-list lock up; lowered on every way out.
struct operation_flag_guard {
    operation_flag_guard() { g_n_device_operation_flag = 1; }
    // The flag is not counted: when scopes nest, the end of the inner one lowers it for the outer
    // one too. order_bind_device therefore has nothing but logging left after its call to
    // sync_deive_order_info_to_json.
    ~operation_flag_guard() { g_n_device_operation_flag = 0; }
};

// Linear search without a lock of its own; the caller holds g_order_bind_id_lock.
bool id_in_use(int32_t n_id) {
    for (int32_t n_used : order_device_bind_id)
        if (n_used == n_id)
            return true;
    return false;
}

// Leading decimal digits as a number, 0 when there are none.
uint32_t leading_number(const std::string &str_text) {
    uint64_t n_value = 0;
    for (char c : str_text) {
        if (c < '0' || c > '9')
            break;
        n_value = n_value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
        // "4294967296" gives 0xFFFFFFFF, while "8080x" stops at the letter and gives 8080.
        if (n_value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(n_value);
}

// Opens (b_enable) or closes the device-SDK service's connection to a
// network device; the request's result.
int32_t net_device_connect(const device_bind_data_stru_t &st_bind, bool b_enable) {
    ApiDeviceConnectInfoPb st_msg;
    st_msg.mutable_interface()->set_slot(NET_DEVICE_SLOT);
    st_msg.mutable_interface()->set_connector(0);
    st_msg.set_deviceid(static_cast<uint32_t>(st_bind.n_device_id));
    st_msg.set_ipaddr(st_bind.str_ip_info);
    st_msg.set_portnum(leading_number(st_bind.str_port_info));
    // Anything but UDP is opened as TCP, so callers test order_pack_is_net first.
    st_msg.set_mode(st_bind.e_type == PACK_NET_UDP ? NET_MODE_UDP : NET_MODE_TCP);
    st_msg.set_enable(b_enable);
    std::string str_answer;
    int32_t n_ret = g_order_links.sdk_request(st_msg, SOCKET_NET_DEVICE_CONNECT, &str_answer);
    LOG_INFO(TAG, "sdk_end : %d", n_ret);
    return n_ret;
}

// The members a new binding starts with (the caller's identity and
// transport stay). False when the state cell cannot be made.
bool binding_reset(device_bind_data_stru_t *p_bind) {
    p_bind->b_online_state = true;
    p_bind->p_monitor_list_info = nullptr;
    p_bind->p_monitor_data = nullptr;
    p_bind->p_monitor_info = nullptr;
    p_bind->n_online_count = 0;
    p_bind->n_monitor_run_flag = 0;
    p_bind->n_frist_report_flag = 1;
    try {
        p_bind->p_device_state = order_device_state_cell_new(DEVICE_ONLINE);
        // Each binding gets a fresh link. Records copied afterwards share it, so clearing b_bound
        // through one copy is seen through the others; this must therefore run before the record
        // is appended to the lists.
        p_bind->p_link = std::make_shared<device_link_stru_t>();
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Service-only modes for the bound-device file and its backup, also when an
// older copy was written more openly.
void device_files_restrict() {
    // Owner read and write only, because the entries hold user names and passwords. The result of
    // chmod is ignored, so a file that does not exist yet is no error.
    for (const std::string &str_path : {order_device_file_path(), order_device_file_bak_path()})
        ::chmod(str_path.c_str(), S_IRUSR | S_IWUSR);
}

mio_json *device_file_entry(const device_bind_data_stru_t &st_bind) {
    mio_json *p_item = mio_json_createobject();
    if (p_item == nullptr)
        return nullptr;
    // The chain stops at the first member that cannot be added, and the half-built entry is then
    // deleted. The member names must match those read in device_file_record, or a binding would
    // not survive a restart.
    bool b_ok = json_add_text(p_item, "device_vi_id", st_bind.str_vi_device_id) &&
                json_add_number(p_item, "device_id", st_bind.n_device_id) &&
                json_add_number(p_item, "device_model_id", st_bind.n_device_model_id) &&
                json_add_number(p_item, "device_type", st_bind.n_device_type) &&
                json_add_number(p_item, "monitor_state", st_bind.e_monitor_state) &&
                json_add_number(p_item, "noAck", st_bind.b_is_ack ? 0 : 1) &&
                json_add_number(p_item, "type", st_bind.e_type) && json_add_number(p_item, "slot", st_bind.n_slot) &&
                json_add_number(p_item, "connctor", st_bind.n_connctor) &&
                json_add_number(p_item, "cascadeId", st_bind.n_cascadeId) &&
                json_add_text(p_item, "ip", st_bind.str_ip_info) &&
                json_add_text(p_item, "port", st_bind.str_port_info) &&
                json_add_text(p_item, "usr", st_bind.str_usr_name) &&
                json_add_text(p_item, "password", st_bind.str_password) &&
                json_add_text(p_item, "mac", st_bind.str_mac);
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// A record rebuilt from one element of the file into *p_bind; false when its
// transport or monitor state names none of their values.
bool device_file_record(const mio_json *p_item, device_bind_data_stru_t *p_bind) {
    device_bind_data_stru_t &st_bind = *p_bind;
    int32_t n_monitor = json_int(p_item, "monitor_state");
    // Both enumerations are checked before the other members are read. On false the record may
    // already be partly written, so the caller must discard it.
    if (!order_pack_type_from(json_int(p_item, "type"), &st_bind.e_type) ||
        (n_monitor != MONITOR_NO && n_monitor != MONITOR_YES))
        return false;
    st_bind.e_monitor_state = n_monitor == MONITOR_YES ? MONITOR_YES : MONITOR_NO;
    st_bind.str_vi_device_id = json_text(p_item, "device_vi_id");
    st_bind.n_device_id = json_int(p_item, "device_id");
    st_bind.n_device_model_id = static_cast<uint32_t>(json_int(p_item, "device_model_id"));
    st_bind.n_device_type = static_cast<uint32_t>(json_int(p_item, "device_type"));
    st_bind.n_slot = static_cast<uint32_t>(json_int(p_item, "slot"));
    st_bind.n_connctor = static_cast<uint32_t>(json_int(p_item, "connctor"));
    st_bind.n_cascadeId = static_cast<uint32_t>(json_int(p_item, "cascadeId"));
    st_bind.str_ip_info = json_text(p_item, "ip");
    st_bind.str_port_info = json_text(p_item, "port");
    st_bind.str_usr_name = json_text(p_item, "usr");
    st_bind.str_password = json_text(p_item, "password");
    // Stored inverted: a binding that expects replies is written as noAck 0. Any value other than
    // 1 reads back as expecting replies.
    st_bind.b_is_ack = json_int(p_item, "noAck") != 1;
    st_bind.str_mac = json_text(p_item, "mac");
    return true;
}

}  // namespace

std::string order_device_file_path() { return board_path(BP_CONF_DIR "device/order_device_list.json"); }
std::string order_device_file_bak_path() { return board_path(BP_CONF_DIR "device/order_device_list.json.bak"); }

// Draws random candidates until one is unused, at most BIND_ID_TRIES times, and records it before
// the lock is released so that no two callers get the same id. Returns -1 when every try hit a
// used id.
int32_t get_device_bind_id() {
    static std::minstd_rand s_random;
    std::lock_guard<std::mutex> lock(g_order_bind_id_lock);
    // Calls within the same second restart the same sequence: the second call finds the first draw
    // taken and moves on to the next one.
    s_random.seed(static_cast<uint32_t>(std::time(nullptr)));
    int32_t n_id = -1;
    for (int32_t n_try = 1; n_try <= BIND_ID_TRIES; ++n_try) {
        // Ids run from 1 to 655449, never 0 or negative. On the first try a remainder of 41 gives
        // 41 + 1 + 99 = 141; on the last try it gives 42.
        n_id = static_cast<int32_t>(s_random() % BIND_ID_SPAN) + 1 + (BIND_ID_TRIES - n_try);
        if (!id_in_use(n_id)) {
            order_device_bind_id.push_back(n_id);
            return n_id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LOG_ERROR(TAG, "n_id:%d", n_id);
    return -1;
}

// Adds the id without looking for a duplicate; meant for ids that come from the file rather than
// from get_device_bind_id.
void order_bind_id_add(int32_t n_id) {
    std::lock_guard<std::mutex> lock(g_order_bind_id_lock);
    order_device_bind_id.push_back(n_id);
}

// Removes one entry at most, and an unknown id changes nothing. Returning right after the erase
// matters, since the iterator is invalid from then on.
void order_bind_id_release(int32_t n_id) {
    std::lock_guard<std::mutex> lock(g_order_bind_id_lock);
    for (std::vector<int32_t>::iterator it = order_device_bind_id.begin(); it != order_device_bind_id.end(); ++it) {
        if (*it == n_id) {
            order_device_bind_id.erase(it);
            return;
        }
    }
}

// True when the identifier is already bound, or when a device of the same transport type and model
// sits on the same serial port or network address and port. Takes g_device_operation_lock, so the
// caller must not hold it.
bool find_bind_device(const device_bind_data_stru_t *p_bind) {
    {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        for (const device_bind_data_stru_t &st_bound : device_bind_list) {
            if (st_bound.str_vi_device_id == p_bind->str_vi_device_id)
                return true;
            // Devices of different models may share a port: two models on slot 1, connector 2 do
            // not clash here.
            if (st_bound.e_type != p_bind->e_type || st_bound.n_device_model_id != p_bind->n_device_model_id)
                continue;
            if (order_pack_is_uart(p_bind->e_type) && st_bound.n_slot == p_bind->n_slot &&
                st_bound.n_connctor == p_bind->n_connctor)
                return true;
            if (order_pack_is_net(p_bind->e_type) && st_bound.str_ip_info == p_bind->str_ip_info &&
                st_bound.str_port_info == p_bind->str_port_info)
                return true;
        }
    }
    // Asked after the device-list lock has been released by the inner scope.
    return virtual_device_bind_clash(*p_bind);
}

bool find_device_info(const device_bind_data_stru_t *p_bind) {
    if (order_registry_find(p_bind->n_device_model_id) != nullptr)
        return true;
    LOG_INFO(TAG, "mo find n_device_model_id:[%d]", p_bind->n_device_model_id);
    return false;
}

// Returns 0 once the device is in the lists, even if the file could not be written; that result
// goes to p_n_stored when given. An empty identifier, a clash, an unsupported model and a lack of
// ids all return CC_ERR_EXISTS, so only the log tells them apart.
int32_t order_bind_device(device_bind_data_stru_t *p_bind, int32_t *p_n_stored) {
    if (p_bind == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    std::lock_guard<std::mutex> bind_lock(g_order_bind_lock);
    operation_flag_guard st_flag;
    if (p_bind->str_vi_device_id.empty()) {
        LOG_ERROR(TAG, "device id is empty");
        return CC_ERR_EXISTS;
    }
    if (find_bind_device(p_bind)) {
        LOG_ERROR(TAG, "device is bind state");
        return CC_ERR_EXISTS;
    }
    if (!find_device_info(p_bind)) {
        LOG_ERROR(TAG, "device not supported");
        return CC_ERR_EXISTS;
    }
    // Without a free id the device would be bound under -1, an id the
    // device-SDK service and the reports cannot tell apart.
    int32_t n_id = get_device_bind_id();
    if (n_id < 0) {
        LOG_ERROR(TAG, "no free bind id");
        return CC_ERR_EXISTS;
    }
    // Set before the connect request, which carries the id to the device-SDK service.
    p_bind->n_device_id = n_id;
    if (order_pack_is_net(p_bind->e_type))
        net_device_connect(*p_bind, true);
    if (!binding_reset(p_bind)) {
        order_bind_id_release(n_id);
        return CC_ERR_MALFORMED;
    }
    // The list takes a copy, so the id and the reset members must be complete by now; later
    // changes to *p_bind do not reach it.
    order_bind_list_append(*p_bind);
    // A device that sends no replies is not put on the monitored list and needs no monitor task
    // for its model.
    if (p_bind->b_is_ack) {
        order_monitor_list_append(*p_bind);
        add_device_monitor_process(p_bind->n_device_model_id);
    }
    int32_t n_stored = sync_deive_order_info_to_json();
    if (p_n_stored != nullptr)
        *p_n_stored = n_stored;
    LOG_INFO(TAG, "bind deviceId:%s id:%d model:%u", p_bind->str_vi_device_id.c_str(), n_id,
             p_bind->n_device_model_id);
    return 0;
}

// Looks the device up by identifier alone and writes its bind id back to *p_bind for the caller.
// The device-list lock is held throughout, including during the disconnect request, so the
// iterator stays valid until the erase.
int32_t order_unbind_device_from_id(device_bind_data_stru_t *p_bind) {
    if (p_bind == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    std::lock_guard<std::mutex> bind_lock(g_order_bind_lock);
    std::lock_guard<std::mutex> lock(g_device_operation_lock);
    device_bind_data_stru_t st_probe;
    // Records compare equal on id or identifier; drawn ids start at 1, so -1 leaves the identifier
    // to decide.
    st_probe.n_device_id = -1;
    st_probe.str_vi_device_id = p_bind->str_vi_device_id;
    device_bind_iter_t it = device_bind_list.begin();
    while (it != device_bind_list.end() && !(*it == st_probe))
        ++it;
    if (it == device_bind_list.end()) {
        LOG_ERROR(TAG, "device is no bind state");
        return CC_ERR_EXISTS;
    }
    p_bind->n_device_id = it->n_device_id;
    // The id is free from here on, but order_bind_device cannot draw it before this unbind ends,
    // because it waits for g_order_bind_lock.
    order_bind_id_release(it->n_device_id);
    // The device is removed whatever the device-SDK service answers: a
    // disconnect that failed is logged, the unbind stands.
    if (order_pack_is_net(it->e_type)) {
        int32_t n_disconnect = net_device_connect(*it, false);
        if (n_disconnect < 0)
            LOG_ERROR(TAG, "unbind deviceId:%s disconnect failed: %d", it->str_vi_device_id.c_str(), n_disconnect);
    }
    if (it->p_device_state)
        it->p_device_state->store(DEVICE_DEL);
    it->p_link->b_bound = false;  // its queued commands end
    if (it->p_monitor_list_info != nullptr)
        mio_json_delete(it->p_monitor_list_info);
    if (it->p_monitor_data != nullptr)
        mio_json_delete(it->p_monitor_data);
    it->p_monitor_list_info = nullptr;
    it->p_monitor_data = nullptr;
    mio_json_release_heap();
    LOG_INFO(TAG, "erase deviceId:%s", it->str_vi_device_id.c_str());
    // Must come last among the uses of the iterator, which the erase invalidates.
    order_bind_list_erase(it);
    // Its queued commands can end only once the sender has marked them sent.
    order_send_wake();
    return 0;
}

// Rewrites the whole file from the bound list; an empty list is written as an empty array. If one
// entry cannot be built, nothing is written and the stored file stays as it was. Takes
// g_device_operation_lock, so it cannot be called with that lock held.
int32_t sync_deive_order_info_to_json() {
    operation_flag_guard st_flag;
    std::lock_guard<std::mutex> lock(g_device_operation_lock);
    mio_json *p_array = mio_json_createarray();
    if (p_array == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    for (const device_bind_data_stru_t &st_bind : device_bind_list) {
        mio_json *p_item = device_file_entry(st_bind);
        if (p_item == nullptr || !json_add_to_array(p_array, p_item)) {
            mio_json_delete(p_array);
            mio_json_release_heap();
            LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
            return CC_ERR_MISSING_ARG;
        }
    }
    device_files_restrict();
    int32_t n_ret = Control_Module::get_instance().write_data_to_json(
        p_array, order_device_file_path().c_str(), order_device_file_bak_path().c_str(), SECRET_FILE_MODE);
    mio_json_delete(p_array);
    mio_json_release_heap();
    return n_ret < 0 ? n_ret : 0;
}

// Puts a stored binding back under its old id, without the clash and model checks of
// order_bind_device. The return value is the connect result, 0 for a serial device.
int32_t order_bind_device_start_init(device_bind_data_stru_t *p_bind) {
    if (p_bind == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    operation_flag_guard st_flag;
    order_bind_id_add(p_bind->n_device_id);
    int32_t n_ret = 0;
    p_bind->b_online_state = true;
    if (order_pack_is_net(p_bind->e_type)) {
        n_ret = net_device_connect(*p_bind, true);
        // A failed connect only marks the device offline; it is still bound below. This has to
        // precede the append, which copies the record.
        p_bind->b_online_state = n_ret >= 0;
    }
    p_bind->p_monitor_data = nullptr;
    order_bind_list_append(*p_bind);
    if (p_bind->b_is_ack)
        order_monitor_list_append(*p_bind);
    return n_ret;
}

int32_t deive_order_start_init() {
    LOG_INFO(TAG, "start");
    device_files_restrict();
    mio_json *p_data = Control_Module::get_instance().read_data_from_json(
        order_device_file_path().c_str(), order_device_file_bak_path().c_str(), nullptr);
    device_files_restrict();
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "p_data json is null ...");
        return 0;
    }
    int32_t n_ret = 0;
    int32_t n_unusable = 0;
    // The low byte of the type is the JSON kind and higher bits are flags, hence the mask. A root
    // that is not an array counts as zero items and loads nothing.
    int32_t n_items = (p_data->type & 0xFF) == cJSON_Array ? mio_json_getarraysize(p_data) : 0;
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        const mio_json *p_item = mio_json_getarrayitem(p_data, n_i);
        if (p_item == nullptr || (p_item->type & 0xFF) != cJSON_Object)
            continue;
        device_bind_data_stru_t st_bind;
        if (!device_file_record(p_item, &st_bind)) {
            ++n_unusable;
            continue;
        }
        // Running out of memory ends the loading, but bindings already appended stay; an unusable
        // entry is merely counted and skipped.
        if (!binding_reset(&st_bind)) {
            n_ret = CC_ERR_MALFORMED;
            break;
        }
        order_bind_device_start_init(&st_bind);
    }
    if (n_unusable > 0)
        LOG_ERROR(TAG, "%d stored binding(s) left out: transport or monitor state of no known value", n_unusable);
    mio_json_delete(p_data);
    mio_json_release_heap();
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return n_ret;
}
