// Master/backup role and state: the start-up of the pairing from
// device_mode_info.json, the two configuration routes, the stored file and
// the role push. The peer link itself is backup_link.cpp.
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "backup_link.h"
#include "board_paths.h"
#include "device.h"
#include "device_backup_sync.h"
#include "http.h"
#include "json_answer.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"
#include "service_thread.h"
#include "unix.h"

namespace {

// Keeps the node's pairing settings in one shared record, st_mode_data with the two peer addresses
// beside it, and carries them between requests, the stored file and the pairing threads. At
// start-up mode_init fills the record from the file; later mode_set changes it from a request
// body, has pairing_start replace the threads when the pairing is on, and lets
// sync_device_mode_to_file write the result back. Both entry points finish with mode_publish,
// whatever the outcome. The byte fields are loaded and stored one at a time, with no lock held
// here over the record, so the order of the stores matters.
const char *const MODE_TAG = "DEVICE";
constexpr uint32_t MODE_REPORT_CODE = 0x000FF001;
constexpr uint32_t MODE_FORWARD_ANSWER_SIZE = 4096;
#define DEVICE_MODE_SET_URI "/olvan/v1/centralctrl/device_mode_set"

// The five keys of device_mode_info.json.
const char *const g_mode_file_keys[] = {"isEnable", "mode", "masterIp", "backupIp", "n_current_real_mode"};

// Sequentially consistent load of one field. It protects that byte only: two calls in a row may
// straddle a change and give a new flag with an old mode.
uint8_t load8(const uint8_t &n_field) {
    return __atomic_load_n(&n_field, __ATOMIC_SEQ_CST);
}

// Counterpart of load8. With this ordering, a thread that sees the stored value also sees the
// stores made before it, which mode_init relies on for the flag.
void store8(uint8_t &n_field, uint8_t n_value) {
    __atomic_store_n(&n_field, n_value, __ATOMIC_SEQ_CST);
}

// Tells the SDK link whether the node now acts as backup (it drops the
// port-driving requests then).
void mode_publish() {
    Device::get_instance().acting_backup_publish();
}

std::string node_serial() {
    return Device::get_instance().copy_device_info().arr_sn;
}

// Starts the pairing's threads for a new generation: both receive threads,
// then the heartbeat task of the configured role. Threads of the previous
// generation have ended when this returns.
void pairing_start() {
    Device &dev = Device::get_instance();
    // Has to come first: the old threads use the same record, and the steps below prepare it for
    // their successors.
    backup_link_stop_wait();
    uint32_t n_gen = backup_link_generation();
    // Stored before any new thread exists, so it cannot overwrite a state that one of them sets.
    store8(dev.st_mode_data.n_connect_state, 1);
    backup_link_start_receivers();
    // Only 0 selects the master's heartbeat; every other value, not just 1, runs the backup's.
    if (load8(dev.st_mode_data.n_device_mode) == 0) {
        service_thread_start("heartbeat", &Device::heartbeat_process_master_device_create, n_gen);
    } else {
        service_thread_start("heartbeat", &Device::heartbeat_process_backup_device_create, n_gen);
    }
}

// Puts the node standalone (no pairing).
void mode_standalone(device_mode_stru_t &st_mode) {
    store8(st_mode.n_mode_flag, 0);
    store8(st_mode.n_device_mode, 0);
    store8(st_mode.n_current_real_mode, 0);
}

// The member as a string, or null when it is missing or not a string.
const char *text_member(const mio_json *p_obj, const char *p_key) {
    // A missing key gives a null item, which cJSON_IsString answers with false. The returned text
    // belongs to the parsed tree and is gone once the tree is deleted.
    mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return cJSON_IsString(p_item) ? p_item->valuestring : nullptr;
}

// The member as a number's low 8 bits; false when it is missing or no number.
bool byte_member(const mio_json *p_obj, const char *p_key, uint8_t *p_value) {
    // The cast wraps instead of refusing: 257 is taken as 1 and -1 as 255. On false, *p_value
    // keeps what the caller put there.
    mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    if (!cJSON_IsNumber(p_item))
        return false;
    *p_value = static_cast<uint8_t>(p_item->valueint);
    return true;
}

// Whether the text is a dotted IPv4 address ("10.0.0.1"; no names, no
// shortened or other forms).
bool ipv4_literal(const char *p_text) {
    struct in_addr st_addr {};
    return p_text != nullptr && ::inet_pton(AF_INET, p_text, &st_addr) == 1;
}

// Reads the first element of a device_mode_set array into the record
// (n_mode_flag first, as soon as it is known): 0, or -5 for a missing key
// (the flag already taken) or an address that is not dotted IPv4 (nothing
// taken).
int32_t mode_take_request(const mio_json *p_item, device_mode_stru_t &st_mode) {
    uint8_t n_enable = 0;
    if (!byte_member(p_item, "isEnable", &n_enable))
        return CC_ERR_MALFORMED;
    uint8_t n_mode = 0;
    const char *p_master = text_member(p_item, "masterIp");
    const char *p_backup = text_member(p_item, "backupIp");
    bool b_complete = byte_member(p_item, "mode", &n_mode) && p_master != nullptr && p_backup != nullptr;
    // Tested before the first store, so a bad address leaves the running pairing as it was.
    // b_complete also guarantees that both pointers are non-null for the log line below.
    if (n_enable == 1 && b_complete && (!ipv4_literal(p_master) || !ipv4_literal(p_backup))) {
        LOG_ERROR(MODE_TAG, "masterIp %s or backupIp %s is no IPv4 address", p_master, p_backup);
        return CC_ERR_MALFORMED;
    }
    store8(st_mode.n_mode_flag, n_enable);
    // Switching off needs no other key. Mode and addresses stay in the record for now;
    // sync_device_mode_to_file clears them when the flag is 0.
    if (n_enable != 1)
        return 0;
    if (!b_complete)
        return CC_ERR_MALFORMED;
    store8(st_mode.n_device_mode, n_mode);
    Device::get_instance().store_peer_ips(p_master, p_backup);
    // A backup starts standing by, a master in control.
    store8(st_mode.n_current_real_mode, n_mode);
    return 0;
}

// device_mode_set: the code of the answer.
int32_t mode_set(const std::string &w_data) {
    Device &dev = Device::get_instance();
    device_mode_stru_t &st_mode = dev.st_mode_data;
    // The old values are saved because mode_take_request writes straight into the live record;
    // without them neither the switch-off nor an unchanged request could be recognised below.
    uint8_t n_old_flag = load8(st_mode.n_mode_flag);
    uint8_t n_old_mode = load8(st_mode.n_device_mode);
    std::string str_old_master, str_old_backup;
    dev.copy_peer_ips(&str_old_master, &str_old_backup);

    mio_json *p_in = mio_json_parse(w_data.c_str());
    if (p_in == nullptr) {
        LOG_ERROR(MODE_TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    if (!cJSON_IsArray(p_in)) {
        LOG_ERROR(MODE_TAG, "p_in_data not cJSON_Array");
        mio_json_delete(p_in);
        return CC_ERR_PARAM_RANGE;
    }
    int32_t n_items = mio_json_getarraysize(p_in);
    LOG_INFO(MODE_TAG, "n_item_num = %d", n_items);
    // Only the first element counts. An empty array changes nothing, so it ends at the "Already
    // exist" return with 0.
    int32_t n_ret = n_items > 0 ? mode_take_request(mio_json_getarrayitem(p_in, 0), st_mode) : 0;
    mio_json_delete(p_in);
    mio_json_release_heap();
    if (n_ret != 0) {
        LOG_ERROR(MODE_TAG, "error code %d", n_ret);
        return n_ret;
    }
    uint8_t n_flag = load8(st_mode.n_mode_flag);
    std::string str_master, str_backup;
    dev.copy_peer_ips(&str_master, &str_backup);
    LOG_INFO(MODE_TAG, "n_mode_flag:%d", n_flag);
    LOG_INFO(MODE_TAG, "n_device_mode:%d", load8(st_mode.n_device_mode));
    LOG_INFO(MODE_TAG, "str_master_ip:%s", str_master.c_str());
    LOG_INFO(MODE_TAG, "str_backup_ip:%s", str_backup.c_str());
    LOG_INFO(MODE_TAG, "n_current_real_mode:%d", load8(st_mode.n_current_real_mode));

    // Runs only for a configured master going from 1 to 0. A node in another mode does not
    // forward, so the request is not sent back and forth. It must precede the final sync, which
    // clears the peer addresses.
    if (n_old_flag == 1 && n_old_mode == 0 && n_flag == 0) {
        // The backup leaves the pairing with its master.
        LOG_INFO(MODE_TAG, "#### transmit close backup mode...");
        std::vector<int8_t> arr_answer(MODE_FORWARD_ANSWER_SIZE);
        // The same body goes to the peer's device_mode_set route. Neither the result nor the
        // answer is evaluated: this node leaves the pairing either way.
        dev.backup_sync_send(reinterpret_cast<int8_t *>(const_cast<char *>(w_data.data())),
                             static_cast<uint32_t>(w_data.size()), DEVICE_MODE_SET_URI, arr_answer.data(),
                             static_cast<uint32_t>(arr_answer.size()));
    }
    // A repeated request must not restart the threads or rewrite the file. The real mode is not
    // compared, but for an enabled request mode_take_request has already reset it to the
    // configured mode.
    if (n_flag == n_old_flag && load8(st_mode.n_device_mode) == n_old_mode && str_master == str_old_master &&
        str_backup == str_old_backup) {
        LOG_INFO(MODE_TAG, "### Already exist");
        return 0;
    }
    if (n_flag == 1) {
        if (n_old_flag == 1 && load8(st_mode.n_recv_create_flag) == 1)
            LOG_INFO(MODE_TAG, "info change dispose");
        // Serves a first start and a change of settings alike, since pairing_start ends earlier
        // threads itself.
        pairing_start();
    } else {
        store8(st_mode.n_connect_state, 0);
    }
    // A failed write becomes the route's code, although the new settings are already in force in
    // memory.
    return Device::sync_device_mode_to_file();
}

// Start-up of the pairing from the stored file: 0, or -5.
int32_t mode_init() {
    Device &dev = Device::get_instance();
    device_mode_stru_t &st_mode = dev.st_mode_data;
    backup_transfer_init();
    // Started before the file is read, and so also on a standalone node: a later device_mode_set
    // can switch the pairing on, and mode_set does not start this thread.
    int32_t n_thread = backup_sync_thread_start();
    if (n_thread != 0) {
        LOG_ERROR(MODE_TAG, "error code %d", n_thread);
        return n_thread;
    }
    std::string str_file = board_path(BP_DEVICE_MODE_FILE);
    std::string str_bak = board_path(BP_DEVICE_MODE_FILE_BAK);
    mio_json *p_in = dev.read_data_from_json(str_file.c_str(), str_bak.c_str(), nullptr);
    // Having no readable settings is not an error for the caller: the node runs standalone and
    // start-up goes on with 0.
    if (p_in == nullptr) {
        mode_standalone(st_mode);
        LOG_ERROR(MODE_TAG, "p_in_obj json is null ...");
        return 0;
    }
    uint8_t n_enable = 0;
    uint8_t n_mode = 0;
    uint8_t n_real = 0;
    const char *p_master = text_member(p_in, "masterIp");
    const char *p_backup = text_member(p_in, "backupIp");
    // All five keys are required even when isEnable is 0; sync_device_mode_to_file writes all five
    // in both cases.
    if (!byte_member(p_in, "isEnable", &n_enable) || !byte_member(p_in, "mode", &n_mode) ||
        !byte_member(p_in, "n_current_real_mode", &n_real) || p_master == nullptr || p_backup == nullptr) {
        LOG_ERROR(MODE_TAG, "error code %d", CC_ERR_MALFORMED);
        mode_standalone(st_mode);
        mio_json_delete(p_in);
        return CC_ERR_MALFORMED;
    }
    // Both pointers lead into p_in, so this has to happen before the delete.
    dev.store_peer_ips(p_master, p_backup);
    mio_json_delete(p_in);
    mio_json_release_heap();
    store8(st_mode.n_device_mode, n_mode);
    // Taken from the file, not derived from the mode: a configured master (mode 0) stored with
    // real mode 1 comes up with real mode 1. A device_mode_set request, in contrast, sets both to
    // the same value.
    store8(st_mode.n_current_real_mode, n_real);
    store8(st_mode.n_connect_state, 0);
    store8(st_mode.n_recv_create_flag, 0);
    // Stored last, so a thread that sees the flag at 1 also finds the role and addresses loaded.
    store8(st_mode.n_mode_flag, n_enable);
    LOG_INFO(MODE_TAG, "n_mode_flag = %d , n_device_mode = %d ,n_current_real_mode = %d", n_enable, n_mode,
             n_real);
    if (n_enable == 0) {
        LOG_INFO(MODE_TAG, "p_isEnable->valueint:%d", n_enable);
        return 0;
    }
    // A flag other than 0 or 1 stays in the record but starts no threads.
    if (n_enable == 1)
        pairing_start();
    return 0;
}


}  // namespace

int32_t Device::deive_mode_init() {
    int32_t n_ret = mode_init();
    // Also needed after a failure, because mode_init may have put the node standalone.
    mode_publish();
    return n_ret;
}

int32_t Device::set_device_master_backup_mode(const std::string &w_data, std::string *r_data) {
    int32_t n_ret = mode_set(w_data);
    // Published even for a refused request: one with isEnable 1 and a missing key has already
    // changed the flag.
    mode_publish();
    // The message stays "ok" on failure too; only the code tells. A malformed body gives
    // {"data":[],"code":-5,"message":"ok"}.
    r_data->append("{\"data\":[],\"code\":" + std::to_string(n_ret) + ",\"message\":\"ok\"}");
    LOG_INFO(MODE_TAG, "end ret :%d", n_ret);
    return n_ret;
}

int32_t Device::get_device_mode(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    Device &dev = Device::get_instance();
    device_mode_stru_t &st_mode = dev.st_mode_data;
    std::string str_master, str_backup;
    dev.copy_peer_ips(&str_master, &str_backup);
    mio_json *p_data = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    // setMode is the configured role and realMode the current one, so they can differ. The chain
    // stops at the first member that fails.
    bool b_ok = json_add_number(p_item, "isEnable", load8(st_mode.n_mode_flag)) &&
                json_add_number(p_item, "setMode", load8(st_mode.n_device_mode)) &&
                json_add_number(p_item, "realMode", load8(st_mode.n_current_real_mode)) &&
                json_add_text(p_item, "masterIp", str_master) && json_add_text(p_item, "backupIp", str_backup) &&
                json_add_text(p_item, "sn", node_serial()) &&
                json_add_number(p_item, "n_connect_state", load8(st_mode.n_connect_state)) &&
                json_add_number(p_item, "n_self_count",
                                static_cast<double>(__atomic_load_n(&st_mode.n_self_count, __ATOMIC_SEQ_CST))) &&
                json_add_number(p_item, "n_other_count",
                                static_cast<double>(__atomic_load_n(&st_mode.n_other_count, __ATOMIC_SEQ_CST)));
    // The add stands left of && so that it runs even after a failed member; the other way round,
    // p_item would stay outside p_data and be lost.
    b_ok = json_add_to_array(p_data, p_item) && b_ok;
    return json_data_answer(p_data, b_ok ? 0 : CC_ERR_MALFORMED, "ok", r_data);
}

int32_t Device::sync_device_mode_to_file() {
    Device &dev = get_instance();
    device_mode_stru_t &st_mode = dev.st_mode_data;
    // Clears the live record as well as the file's content, so a disabled node keeps no old role
    // or peer. The addresses are therefore copied only after this block.
    if (load8(st_mode.n_mode_flag) == 0) {
        store8(st_mode.n_device_mode, 0);
        dev.store_peer_ips("", "");
        store8(st_mode.n_current_real_mode, 0);
    }
    std::string str_master, str_backup;
    dev.copy_peer_ips(&str_master, &str_backup);
    mio_json *p_out = mio_json_createobject();
    // The indexes follow the order of g_mode_file_keys, while mode_init reads the same keys by
    // literal name; a renamed key has to change in both places.
    bool b_ok = json_add_number(p_out, g_mode_file_keys[0], load8(st_mode.n_mode_flag)) &&
                json_add_number(p_out, g_mode_file_keys[1], load8(st_mode.n_device_mode)) &&
                json_add_text(p_out, g_mode_file_keys[2], str_master) &&
                json_add_text(p_out, g_mode_file_keys[3], str_backup) &&
                json_add_number(p_out, g_mode_file_keys[4], load8(st_mode.n_current_real_mode));
    // Stays the result when the object could not be built; the stored file is then not touched.
    int32_t n_ret = CC_ERR_MALFORMED;
    if (b_ok) {
        std::string str_file = board_path(BP_DEVICE_MODE_FILE);
        std::string str_bak = board_path(BP_DEVICE_MODE_FILE_BAK);
        n_ret = dev.write_data_to_json(p_out, str_file.c_str(), str_bak.c_str());
    }
    mio_json_delete(p_out);
    mio_json_release_heap();
    LOG_INFO(MODE_TAG, "end:%d", n_ret);
    return n_ret;
}

int32_t Device::report_device_mode() {
    device_mode_stru_t &st_mode = get_instance().st_mode_data;
    std::string str_master, str_backup;
    get_instance().copy_peer_ips(&str_master, &str_backup);
    mio_json *p_out = mio_json_createobject();
    bool b_ok = json_add_number(p_out, "setMode", load8(st_mode.n_device_mode)) &&
                json_add_number(p_out, "realMode", load8(st_mode.n_current_real_mode)) &&
                json_add_number(p_out, "startMode", 1) && json_add_text(p_out, "masterIp", str_master) &&
                json_add_text(p_out, "backupIp", str_backup) && json_add_text(p_out, "sn", node_serial());
    std::string str_text;
    // A report with a missing member still prints, but b_ok keeps the failure, so it is dropped
    // below and not sent incomplete.
    b_ok = json_print(p_out, &str_text) && b_ok;
    mio_json_delete(p_out);
    mio_json_release_heap();
    if (!b_ok) {
        LOG_ERROR(MODE_TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    LOG_INFO(MODE_TAG, "report: %s", str_text.c_str());
    web_socket_send(str_text.c_str(), static_cast<uint32_t>(str_text.size()), MODE_REPORT_CODE);
    // Means that the report was built and handed to the web socket, not that anyone received it.
    return 0;
}
