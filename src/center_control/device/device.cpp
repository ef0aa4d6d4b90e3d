/*
 * Runs the node's start-up, resets and reboot, answers questions about the master/backup role, and
 * pushes file import progress and the node name to web clients. State lives in one shared object:
 * the role bytes are loaded and stored atomically, while addresses, port records and identity are
 * copied in or out under their own short locks. device_init has to run first, since it puts the
 * node in standby and then fills the port record that peer_ip later reads. Requests to the
 * hardware are built as protobuf messages and handed to the SDK link; reports to clients are JSON
 * text sent over the web socket.
 */
#include "device.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board_paths.h"
#include "cloud.h"
#include "device_node.h"
#include "http.h"
#include "httpevent.h"
#include "mio_file.h"
#include "mio_json.h"
#include "order.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "unix.h"

// The object is built on the first call, and the language guarantees that concurrent first calls
// build it only once.
Device &Device::get_instance() {
    static Device s_device;
    return s_device;
}

Device::Device() {
    p_device_xml_info = Control_Module::get_instance().get_device_xml_info();
    log_rate = 0;
    log_state = 0;
    e_file_load_flag = false;
    vi_sync_flag = 0;
    vi_add_flag = 0;
    n_reset_flag = 0;
}

std::string device_file_name_part(const std::string &str_text) {
    std::string str_out = str_text;
    for (char &n_c : str_out) {
        // NUL is replaced too, because a std::string can hold one in the middle and a C path call
        // would cut the name there.
        if (n_c == '/' || n_c == '\0')
            n_c = '_';
    }
    if (str_out.empty())
        return "_";
    // This runs after the slash replacement, so "../a" first becomes ".._a" and then "_._a": one
    // component that can't climb to a parent directory.
    if (str_out[0] == '.')
        str_out[0] = '_';
    return str_out;
}

namespace {

// The role bytes are written whole by one atomic store each.
uint8_t mode_byte(const uint8_t &n_field) {
    return __atomic_load_n(&n_field, __ATOMIC_SEQ_CST);
}

}  // namespace

bool Device::acting_backup() const {
    // The three bytes are loaded one after another, not as a snapshot, so a call made during a
    // role change can see some old and some new values.
    return mode_byte(st_mode_data.n_mode_flag) == 1 && mode_byte(st_mode_data.n_device_mode) == 1 &&
           mode_byte(st_mode_data.n_current_real_mode) == 1;
}

void Device::acting_backup_publish() {
    bool b_backup = acting_backup();
    sdk_set_acting_backup(b_backup);
    // exchange stores the new state and returns the old one in a single step, so when several
    // threads publish the same change only one of them logs it. The SDK link has already been told
    // by then, changed or not.
    if (b_standby_logged.exchange(b_backup) == b_backup)
        return;
    if (b_backup)
        LOG_INFO("DEVICE", "standing by: the automation and device loops pause");
    else
        LOG_INFO("DEVICE", "in control: the automation and device loops run");
}

// Not the opposite of acting_backup: with pairing on but the peer link down, a node in control
// gives false in both. A node configured as backup (n_device_mode 1) that has taken control
// (n_current_real_mode 0) counts as master here.
bool Device::acting_master_with_peer() const {
    return mode_byte(st_mode_data.n_mode_flag) == 1 && mode_byte(st_mode_data.n_connect_state) == 1 &&
           (mode_byte(st_mode_data.n_device_mode) == 0 || mode_byte(st_mode_data.n_current_real_mode) == 0);
}

void Device::copy_peer_ips(std::string *p_master, std::string *p_backup) {
    std::lock_guard<std::mutex> guard(st_mode_data.st_ip_lock);
    *p_master = st_mode_data.str_master_ip;
    *p_backup = st_mode_data.str_backup_ip;
}

void Device::store_peer_ips(const std::string &str_master, const std::string &str_backup) {
    std::lock_guard<std::mutex> guard(st_mode_data.st_ip_lock);
    st_mode_data.str_master_ip = str_master;
    st_mode_data.str_backup_ip = str_backup;
}

std::string Device::peer_ip() {
    std::string str_own;
    {
        std::lock_guard<std::mutex> guard(st_ethinfo_lock);
        if (!st_ethinfo.empty())
            str_own = st_ethinfo[0].ip;
    }
    std::string str_master, str_backup;
    copy_peer_ips(&str_master, &str_backup);
    return str_own == str_backup ? str_master : str_backup;
}

// ---- copies of the node records ------------------------------------------

device_info_stru_t Device::copy_device_info() {
    // The returned copy is made before the guard is destroyed, so the caller gets a consistent
    // record and needs no lock to use it.
    std::lock_guard<std::mutex> guard(st_device_info_lock);
    return st_device_info;
}

std::vector<net_info_stru_t> Device::copy_ethinfo() {
    std::lock_guard<std::mutex> guard(st_ethinfo_lock);
    return st_ethinfo;
}

std::string Device::copy_node_name() {
    std::lock_guard<std::mutex> guard(st_device_info_lock);
    return st_device_info.name;
}

void Device::store_node_name(const std::string &str_name) {
    std::lock_guard<std::mutex> guard(st_device_info_lock);
    st_device_info.name = str_name;
}

std::vector<device_info_stru_t> *Device::get_subcard_info() {
    return &subcard_info;
}

// ---- node start-up ---------------------------------------------------------

int32_t Device::device_init() {
    // Acting backup until the master/backup set-up puts the stored role in
    // place; writes are refused until the automation has loaded its stores.
    b_startup_hold.store(true);
    // acting_backup turns true only once all three bytes are 1, so the SDK link is told after the
    // last store.
    __atomic_store_n(&st_mode_data.n_mode_flag, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&st_mode_data.n_device_mode, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&st_mode_data.n_current_real_mode, 1, __ATOMIC_SEQ_CST);
    // Calls the SDK link directly instead of acting_backup_publish, which would record and log
    // this temporary standby as a real role change.
    sdk_set_acting_backup(acting_backup());
    LOG_INFO("DEVICE", "start");

    // The steps up to the link query stop start-up on a negative result. An early return leaves
    // the hold and the backup role set above in place.
    int32_t n_ret = device_info_init();
    if (n_ret < 0) {
        LOG_ERROR("DEVICE", "error code %d", n_ret);
        return n_ret;
    }
    n_ret = get_device_info();
    if (n_ret < 0) {
        LOG_ERROR("DEVICE", "error code %d", n_ret);
        return n_ret;
    }
    n_ret = get_net_info();
    if (n_ret < 0) {
        LOG_ERROR("DEVICE", "error code %d", n_ret);
        return n_ret;
    }
    n_ret = get_net_link_info();
    if (n_ret < 0) {
        LOG_ERROR("DEVICE", "error code %d", n_ret);
        return n_ret;
    }
    // Results are not checked from here on, so a node with no readable sub-cards or infrared
    // database still finishes start-up with 0.
    vi_cache_start_init();
    vi_cache_new_start_init();
    get_sub_info();
    LOG_DEBUG("DEVICE", "card num %d", p_device_xml_info->st_device_specification.n_card_num_max);
    pack_match_init();
    ir_sqlite3_init(board_path(BP_IRDB_DATABASE).c_str());
    ir_ac_deive_start_init();
    LOG_INFO("DEVICE", "end ret :%d", 0);
    return 0;
}

// A result of zero or more is the query's answer length and is passed on unchanged, so callers
// must test for a negative value, not for non-zero.
int32_t Device::device_info_init() {
    net_info_stru_t st_port;
    int32_t n_ret = device_query_node_port(&st_port);
    if (n_ret < 0)
        return n_ret;
    {
        std::lock_guard<std::mutex> guard(st_ethinfo_lock);
        // Appends rather than replaces: this port becomes element 0, the one peer_ip takes as the
        // node's own address, and a second call would add a duplicate.
        st_ethinfo.push_back(st_port);
    }
    {
        std::lock_guard<std::mutex> guard(st_device_info_lock);
        st_device_info.st_fan_info.n_speed = 5500;
        st_device_info.st_temp_info.n_value = 26;
    }
    // These are fixed starting figures, not measurements.
    deivce_monitor_info.cpu_rate = 3;
    deivce_monitor_info.mmc_used = 54;
    deivce_monitor_info.mmc_rate = 60;
    deivce_monitor_info.mmc_max = 100;
    // Set 300 seconds in the past, so a run time counted from it starts at five minutes rather
    // than zero.
    deivce_monitor_info.n_start_time = time(nullptr) - 300;
    n_upgrade_done_flag = 0;

    // A firmware upload left behind by the last run.
    std::string str_upload = board_path(BP_UPLOAD_FILE);
    // The command text is only logged; the removal is the unlink call below and no shell is
    // started.
    LOG_DEBUG("UPGRADE", "cmd : %s", ("rm -f " + str_upload).c_str());
    // A missing file is the normal case and stays silent. Any other failure is logged, but
    // start-up goes on.
    if (::unlink(str_upload.c_str()) != 0 && errno != ENOENT) {
        LOG_ERROR("UPGRADE", "remove %s errno %d", str_upload.c_str(), errno);
    }
    return n_ret;
}

int32_t Device::device_reset() {
    {
        // The inner block drops this lock before the file is written, since it is a leaf lock that
        // must not be held while another lock is taken.
        std::lock_guard<std::mutex> guard(st_device_info_lock);
        st_device_info.name = st_device_info.model;
    }
    sync_device_info_to_file();
    return 0;
}

int32_t Device::device_ipreset(int32_t mode) {
    if (mode == 1)
        return 0;
    SetDeviceNetInfo st_request;
    // The entry and its nested messages stay owned by st_request, so these pointers must not be
    // deleted or used after it goes out of scope.
    ApiDeviceSetNetInfoPb *p_entry = st_request.add_arr();
    p_entry->mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
    p_entry->mutable_interface()->set_connector(0);
    NetInfoPb *p_net = p_entry->mutable_netinfo();
    p_net->set_dhcp(false);
    p_net->set_ipaddr("192.168.0.10");
    p_net->set_netmask("255.255.255.0");
    p_net->set_gateway("192.168.0.1");
    p_entry->set_mode(ALONE);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_request, SOCKET_DEVICE_SET_NET, &str_answer);
    LOG_INFO("DEVICE", "sdk_net:%d", n_ret);
    return n_ret;
}

int32_t Device::device_reboot(int32_t mode) {
    if (mode != 1)
        return 0;
    ApiDeviceSetShutdownPb st_request;
    st_request.set_mode(REBOOT);
    st_request.set_time(5);
    std::string str_request;
    if (!st_request.SerializeToString(&str_request))
        return CC_ERR_MALFORMED;
    // The length is passed explicitly because serialised protobuf data can contain zero bytes.
    return send_to_sdk(reinterpret_cast<int8_t *>(&str_request[0]), static_cast<uint32_t>(str_request.size()),
                       SOCKET_DEVICE_SHUDTOWN);
}

// ---- progress of an upload into the node's files ----------------------------

void Device::report_file_import_rate() {
    LOG_INFO("CENTRAL_CTRL", "start");
    device_file_ctl_state_stru_t &st = get_instance().st_file_ctl_state;
    for (;;) {
        // The web server writes the record on its own thread; each field is
        // read and written whole.
        int32_t n_percent = __atomic_load_n(&st.percent, __ATOMIC_SEQ_CST);
        int32_t n_subpercent = __atomic_load_n(&st.subpercent, __ATOMIC_SEQ_CST);
        int32_t n_mode = __atomic_load_n(&st.mode, __ATOMIC_SEQ_CST);
        int32_t n_type = __atomic_load_n(&st.type, __ATOMIC_SEQ_CST);
        int32_t n_state = __atomic_load_n(&st.state, __ATOMIC_SEQ_CST);
        mio_json *p_report = mio_json_createobject();
        if (p_report == nullptr) {
            LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        } else {
            mio_json_additemtoobject(p_report, "percent", mio_json_createnumber(n_percent));
            mio_json_additemtoobject(p_report, "subpercent", mio_json_createnumber(n_subpercent));
            mio_json_additemtoobject(p_report, "mode", mio_json_createnumber(n_mode));
            mio_json_additemtoobject(p_report, "type", mio_json_createnumber(n_type));
            mio_json_additemtoobject(p_report, "state", mio_json_createnumber(n_state));
            mio_json_additemtoobject(p_report, "code", mio_json_createnumber(0));
            mio_json_additemtoobject(p_report, "message", mio_json_createstring("ok"));
            char *p_text = mio_json_printunformatted(p_report);
            // The printed text is a separate allocation, so the tree can go before the text is
            // sent; the text itself is released with free.
            mio_json_delete(p_report);
            if (p_text != nullptr) {
                LOG_DEBUG("DEVICE", "report : \n%s\n", p_text);
                web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)), 0x40830);
                free(p_text);
            }
            mio_json_release_heap();
        }
        // Tested after the push, so clients receive the final values once before the record is
        // zeroed. State 1 with 40 percent sleeps and loops, while 100 percent or any other state
        // ends the task. Failing to print the text does not end it, but failing to create the
        // object does.
        if (p_report == nullptr || n_state != 1 || n_percent == 100) {
            // The tree has already been deleted here; the pointer only tells whether it was
            // created and must not be dereferenced.
            if (p_report != nullptr) {
                LOG_INFO("DEVICE", "report_file_import_rate exit type:%d mode:%d ###", n_type, n_mode);
            }
            // The record is cleared for the next transfer, including size_sum, which is never part
            // of the report.
            __atomic_store_n(&st.size_sum, 0u, __ATOMIC_SEQ_CST);
            __atomic_store_n(&st.percent, 0, __ATOMIC_SEQ_CST);
            __atomic_store_n(&st.subpercent, 0, __ATOMIC_SEQ_CST);
            __atomic_store_n(&st.mode, 0, __ATOMIC_SEQ_CST);
            __atomic_store_n(&st.type, 0, __ATOMIC_SEQ_CST);
            __atomic_store_n(&st.state, 0, __ATOMIC_SEQ_CST);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

int32_t Device::cloud_get_vi_cache_file(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    std::string str_name;
    {
        Device &device = get_instance();
        // The name is copied out so that the lock is free again before the push to the clients.
        std::lock_guard<std::mutex> lock(device.st_device_info_lock);
        str_name = device.st_device_info.name;
    }
    // Adds an item (null: not created); false when it isn't in the object.
    auto add = [](mio_json *p_obj, const char *p_key, mio_json *p_item) {
        if (p_obj != nullptr && p_item != nullptr && mio_json_additemtoobject(p_obj, p_key, p_item) == 0)
            return true;
        mio_json_delete(p_item);
        return false;
    };
    // {"nodeId":0,"general":{"name"}} to the clients, then the upload in the background.
    mio_json *p_push = mio_json_createobject();
    mio_json *p_general = mio_json_createobject();
    // If either step fails, p_general has not been attached to p_push yet, so the else branch
    // below must delete it separately. Once add has been given p_general, deleting it here as well
    // would free it twice.
    bool b_ok = add(p_general, "name", mio_json_createstring(str_name.c_str())) &&
                add(p_push, "nodeId", mio_json_createnumber(0));
    if (b_ok) {
        b_ok = add(p_push, "general", p_general);  // the object's now, or released
    } else {
        mio_json_delete(p_general);
    }
    // A failed build and a failed print both leave a null text, so one error path below serves
    // both.
    char *p_text = b_ok ? mio_json_printunformatted(p_push) : nullptr;
    mio_json_delete(p_push);
    mio_json_release_heap();
    if (p_text == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        r_data->append(error_data);
        return CC_ERR_NOT_FOUND;
    }
    web_socket_send(p_text, static_cast<uint32_t>(std::strlen(p_text)), 0x50102);
    free(p_text);
    // The answer below is written without waiting for the upload, so code 0 says nothing about
    // whether it succeeded.
    Threadpool::get_instance().submit(&Cloud::could_http_get_vi_cache_file_path_info);
    r_data->append("{\"code\":0,\"message\":\"ok\"}");
    return 0;
}

