// Device state and data monitoring, and the monitor command lists.
#include "order_monitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "control_manager.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"
#include "service_thread.h"

#define TAG "DEVICE"

std::list<monitor_process_manage_stru_t> device_monitor_process_list;
std::atomic<uint8_t> g_monitor_list_operation_flag{0};
std::atomic<uint8_t> g_monitor_info_init_flag{0};

namespace {

constexpr std::chrono::milliseconds STATE_PASS_GAP{3000};
constexpr std::chrono::milliseconds BACKUP_GAP{500};
constexpr std::chrono::milliseconds TASK_GAP{500};
constexpr std::chrono::milliseconds UPKEEP_GAP{200};
constexpr std::chrono::milliseconds HOOK_WAIT_GAP{10};

std::mutex g_order_monitor_md5_lock;

void sleep_for(std::chrono::milliseconds n_gap) { std::this_thread::sleep_for(n_gap); }

bool acting_backup() { return Device::get_instance().acting_backup(); }

void backup_pause() {
    sleep_for(BACKUP_GAP);
    LOG_DEBUG(TAG, "#### backup mode , stop run...");
}

// The model's row when it has a data hook, else null.
const match_pack_process_stru_t *data_hook_row(uint32_t n_model_id) {
    const match_pack_process_stru_t *p_row = order_registry_find(n_model_id);
    return (p_row != nullptr && p_row->device_data_monitor_process_func != nullptr) ? p_row : nullptr;
}

bool is_online(const device_bind_data_stru_t &st_bind) {
    return st_bind.p_device_state && st_bind.p_device_state->load() == DEVICE_ONLINE;
}

// Whether a data hook runs on some monitored record; the caller holds g_device_monitor_lock.
bool hook_running() {
    for (const device_bind_data_stru_t &st_bind : device_monitor_list)
        if (st_bind.n_monitor_run_flag == MONITOR_MARK_IN_HOOK)
            return true;
    return false;
}

// Clears the running marks of the model's devices (the task pauses).
void marks_clear(uint32_t n_model_id) {
    std::lock_guard<std::mutex> lock(g_device_monitor_lock);
    for (device_bind_data_stru_t &st_bind : device_monitor_list)
        if (st_bind.n_device_model_id == n_model_id)
            st_bind.n_monitor_run_flag = MONITOR_MARK_IDLE;
}

enum probe_verdict_e { PROBE_NONE = 0, PROBE_ANSWERED = 1, PROBE_SILENT = 2 };

// Rounds of a probe: a probe queued behind a command that took the
// device's channel or port just before it is tried again.
constexpr int PROBE_ROUNDS = 3;

// A binding or unbinding waits for the state pass: a probe stops waiting for
// a held channel then (and is refused as busy when it is still held).
bool device_lists_changing() { return g_n_device_operation_flag.load() == 1; }

uint64_t heard_count(const device_bind_data_stru_t &st_bind) {
    return st_bind.p_link ? st_bind.p_link->n_heard.load() : 0;
}

// One probe and its verdict. A command that holds the device's channel (or
// its serial port) is waited for; when the device was heard meanwhile the
// probe counts as answered. Otherwise the probe's own exchange decides: any
// reply, accepted or declined, is an answer, its time-out silence. A probe
// that never went out (the channel or port was taken again first) is tried
// again. p_ret: the probe's result, for the state hook.
probe_verdict_e probe_run(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, cJSON *p_params,
                          uint64_t n_timeout_ms, int32_t *p_ret) {
    *p_ret = ORDER_CHANNEL_BUSY;
    LOG_DEBUG(TAG, "state probe deviceId:%s", it_bind->str_vi_device_id.c_str());
    for (int n_round = 0; n_round < PROBE_ROUNDS; ++n_round) {
        uint64_t n_heard_then = heard_count(*it_bind);
        bool b_held = order_channel_wait(*it_bind, device_lists_changing);
        // Refused as busy with no command holding anything: nothing to wait for.
        if (n_round > 0 && *p_ret == ORDER_CHANNEL_BUSY && !b_held)
            return PROBE_NONE;
        if (b_held && heard_count(*it_bind) > n_heard_then) {
            LOG_DEBUG(TAG, "probe answered while the channel was held deviceId:%s", it_bind->str_vi_device_id.c_str());
            *p_ret = 0;
            return PROBE_ANSWERED;
        }
        uint64_t n_heard_before = heard_count(*it_bind);
        send_pack_data_stru_t st_pack;
        order_monitor_pack_init(&st_pack, *it_bind, n_cmd_type, n_cmd_id, n_timeout_ms);
        cJSON *p_none = p_params == nullptr ? mio_json_createarray() : nullptr;
        *p_ret = order_monitor_data_send_data(&st_pack, p_params != nullptr ? p_params : p_none);
        mio_json_delete(p_none);
        mio_json_delete(st_pack.p_result_data);
        mio_json_release_heap();
        if (*p_ret >= 0 || heard_count(*it_bind) > n_heard_before)
            return PROBE_ANSWERED;
        if (*p_ret == ORDER_CHANNEL_BUSY)
            continue;
        if (*p_ret != CC_ERR_SDK_TIMEOUT)
            return PROBE_NONE;  // no exchange took place (the command could not be built)
        if (!st_pack.b_never_sent)
            return PROBE_SILENT;
    }
    return PROBE_NONE;
}

struct rebuild_flag_guard {
    rebuild_flag_guard() { g_monitor_info_init_flag = 1; }
    ~rebuild_flag_guard() { g_monitor_info_init_flag = 0; }
};

// One pass of a monitor task over its model's devices; the caller holds the
// lock, which is given up around each data hook call. Whether the pass found
// a device of the model, and through p_cut whether a flag cut it short.
bool task_pass(std::unique_lock<std::mutex> &lock, const match_pack_process_stru_t *p_row, bool *p_cut) {
    bool b_found = false;
    for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it) {
        if (g_monitor_list_operation_flag == 1) {
            *p_cut = true;
            break;
        }
        if (it->n_device_model_id != p_row->n_device_model_id)
            continue;
        it->n_monitor_run_flag = MONITOR_MARK_WORKING;
        b_found = true;
        if (g_monitor_info_init_flag == 1) {
            *p_cut = true;
            break;
        }
        if (!is_online(*it)) {
            LOG_DEBUG(TAG, "deivce is off-line %s ", it->str_vi_device_id.c_str());
            continue;
        }
        // The record stays in the list while its mark says its hook runs.
        it->n_monitor_run_flag = MONITOR_MARK_IN_HOOK;
        lock.unlock();
        p_row->device_data_monitor_process_func(it, 0);
        lock.lock();
        it->n_monitor_run_flag = MONITOR_MARK_WORKING;
    }
    return b_found;
}

}  // namespace

// ---- state monitor -----------------------------------------------------------------

namespace {

// The devices of one port, probed one after the other: a bus carries one
// exchange at a time, and its replies are told apart by port.
typedef struct probe_group_stru_t {
    std::string str_port;
    std::vector<device_bind_iter_t> arr_devices;
} probe_group_t;

// Most ports probed at once: a silent device delays only the devices of its
// own port.
constexpr size_t PROBE_THREADS_MAX = 32;

void probe_group_run(const probe_group_stru_t &st_group) {
    for (device_bind_iter_t it : st_group.arr_devices) {
        if (acting_backup()) {
            backup_pause();
            continue;
        }
        uint8_t n_flag = g_n_device_operation_flag;
        if (n_flag == 1) {
            LOG_INFO(TAG, "g_n_device_operation_flag:%d", n_flag);
            return;
        }
        uint32_t n_row = 0;
        const match_pack_process_stru_t *p_row = order_registry_find(it->n_device_model_id, &n_row);
        if (p_row != nullptr && p_row->device_state_monitor_process_func != nullptr)
            p_row->device_state_monitor_process_func(it, n_row);
    }
}

// The probe workers: started on first need, through the named-thread
// helper, and kept for every later pass, so that a pass at rest creates no
// thread. A pass posts its groups and takes groups itself too.
typedef struct probe_pool_stru_t {
    std::mutex st_lock;
    std::condition_variable st_work;  // groups were posted
    std::condition_variable st_done;  // a worker finished a group
    const std::vector<probe_group_stru_t> *p_groups = nullptr;
    size_t n_next = 0;     // next group to take
    size_t n_running = 0;  // groups the workers are running
    size_t n_workers = 0;
} probe_pool_t;

// Never destroyed: the detached workers wait on it while the process exits.
probe_pool_stru_t &g_probe_pool = *new probe_pool_stru_t();

// Takes the next group under the pool's lock; false when none is left.
bool probe_group_take(const probe_group_stru_t **pp_group) {
    probe_pool_stru_t &st_pool = g_probe_pool;
    if (st_pool.p_groups == nullptr || st_pool.n_next >= st_pool.p_groups->size())
        return false;
    *pp_group = &(*st_pool.p_groups)[st_pool.n_next++];
    return true;
}

void probe_worker() {
    probe_pool_stru_t &st_pool = g_probe_pool;
    std::unique_lock<std::mutex> lock(st_pool.st_lock);
    for (;;) {
        const probe_group_stru_t *p_group = nullptr;
        st_pool.st_work.wait(lock, [&p_group] { return probe_group_take(&p_group); });
        ++st_pool.n_running;
        lock.unlock();
        probe_group_run(*p_group);
        lock.lock();
        --st_pool.n_running;
        st_pool.st_done.notify_all();
    }
}

// Runs the groups on up to PROBE_THREADS_MAX threads (this one included)
// and returns when every group is done.
void probe_groups_run(const std::vector<probe_group_stru_t> &arr_groups) {
    probe_pool_stru_t &st_pool = g_probe_pool;
    std::unique_lock<std::mutex> lock(st_pool.st_lock);
    size_t n_wanted = std::min(arr_groups.size(), PROBE_THREADS_MAX) - (arr_groups.empty() ? 0 : 1);
    while (st_pool.n_workers < n_wanted && service_thread_start("state_probe", probe_worker))
        ++st_pool.n_workers;  // the workers there are take the rest when one cannot start
    st_pool.p_groups = &arr_groups;
    st_pool.n_next = 0;
    st_pool.st_work.notify_all();
    const probe_group_stru_t *p_group = nullptr;
    while (probe_group_take(&p_group)) {
        lock.unlock();
        probe_group_run(*p_group);
        lock.lock();
    }
    st_pool.st_done.wait(lock, [&st_pool] { return st_pool.n_running == 0; });
    st_pool.p_groups = nullptr;
}

}  // namespace

bool device_state_monitor_cycle() {
    std::lock_guard<std::mutex> lock(g_device_operation_lock);
    if (device_bind_list.empty())
        return false;
    std::vector<probe_group_stru_t> arr_groups;
    for (device_bind_iter_t it = device_bind_list.begin(); it != device_bind_list.end(); ++it) {
        // A device bound with "noAck" 1 is not probed: its replies are not judged.
        if (!it->b_is_ack)
            continue;
        std::string str_port =
            order_port_key(it->e_type, it->n_slot, it->n_connctor, it->str_ip_info, it->str_port_info);
        std::vector<probe_group_stru_t>::iterator it_group = arr_groups.begin();
        while (it_group != arr_groups.end() && it_group->str_port != str_port)
            ++it_group;
        if (it_group == arr_groups.end())
            it_group = arr_groups.insert(arr_groups.end(), probe_group_stru_t{str_port, {}});
        it_group->arr_devices.push_back(it);
    }
    probe_groups_run(arr_groups);
    return true;
}

void device_state_monitor_process() {
    for (;;) {
        uint64_t n_seen = loop_wake_seq(g_bind_wake);
        bool b_empty;
        {
            std::lock_guard<std::mutex> lock(g_device_record_lock);
            b_empty = device_bind_list.empty();
        }
        if (b_empty) {
            loop_wake_wait_for(g_bind_wake, n_seen, LOOP_WAKE_NEVER);
            continue;
        }
        if (acting_backup()) {
            backup_pause();
            continue;
        }
        device_state_monitor_cycle();
        sleep_for(STATE_PASS_GAP);
    }
}

void order_monitor_pack_init(send_pack_data_stru_t *p_pack, const device_bind_data_stru_t &st_bind,
                             uint32_t n_cmd_type, uint32_t n_cmd_id, uint64_t n_timeout_ms) {
    p_pack->n_device_model_id = st_bind.n_device_model_id;
    p_pack->str_vi_device_id = st_bind.str_vi_device_id;
    p_pack->n_device_id = 0xFFFFFFFFu;  // found by its identifier
    p_pack->n_ack_state = 1;
    p_pack->n_sync_flag = 1;
    p_pack->n_cmd_type = n_cmd_type;
    p_pack->n_cmd_id = n_cmd_id;
    p_pack->n_timeout_ms = n_timeout_ms;
    p_pack->b_monitor = true;
}

int32_t order_device_state_check(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                                 cJSON *p_params, uint64_t n_timeout_ms, bool b_indented_push) {
    bool b_before = it_bind->b_online_state;
    int32_t n_ret = 0;
    probe_verdict_e e_verdict = probe_run(it_bind, n_cmd_type, n_cmd_id, p_params, n_timeout_ms, &n_ret);
    if (e_verdict == PROBE_NONE)
        return n_ret;
    bool b_online = b_before;
    bool b_judged = false;
    if (e_verdict == PROBE_ANSWERED) {
        b_online = true;
        b_judged = true;
        it_bind->n_online_count = 0;
    } else if (++it_bind->n_online_count > 1) {
        b_online = false;
        b_judged = true;
        it_bind->n_online_count = 0;
    }
    if (b_judged) {
        if (it_bind->p_device_state && it_bind->p_device_state->load() != DEVICE_DEL)
            it_bind->p_device_state->store(b_online ? DEVICE_ONLINE : DEVICE_OFFLINE);
        order_bind_set_online(&*it_bind, b_online);
    }
    // The passes over an offline device are DEBUG records; its turns are logged here, once each.
    if (b_online != b_before)
        LOG_INFO(TAG, "device %s is %s", it_bind->str_vi_device_id.c_str(), b_online ? "online again" : "offline");
    // The report is tried a few times when its text cannot be made; the
    // change stands either way.
    constexpr int STATE_REPORT_TRIES = 3;
    bool b_pushed = b_online == b_before;
    for (int n_try = 0; n_try < STATE_REPORT_TRIES && !b_pushed; ++n_try) {
        mio_json *p_state = mio_json_createobject();
        std::string str_text;
        b_pushed = json_add_text(p_state, "deviceId", it_bind->str_vi_device_id) &&
                   json_add_number(p_state, "state", b_online ? 1 : 0) &&
                   json_print(p_state, &str_text, b_indented_push);
        mio_json_delete(p_state);
        mio_json_release_heap();
        if (b_pushed) {
            LOG_DEBUG(TAG, "report: \n%s", str_text.c_str());
            order_report_push(str_text, ORDER_STATE_PUSH_CODE);
        } else {
            LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        }
    }
    if (!b_pushed)
        LOG_ERROR(TAG, "state report of %s skipped", it_bind->str_vi_device_id.c_str());
    return n_ret;
}

// ---- monitor tasks ---------------------------------------------------------------------

int32_t add_device_monitor_process(uint32_t n_model_id) {
    std::lock_guard<std::mutex> lock(g_device_monitor_operation_lock);
    for (const monitor_process_manage_stru_t &st_task : device_monitor_process_list) {
        if (st_task.n_device_model_id == n_model_id) {
            LOG_INFO(TAG, "n_device_id is exist [%d]", n_model_id);
            return 0;
        }
    }
    monitor_process_manage_stru_t st_task;
    st_task.n_device_model_id = n_model_id;
    device_monitor_process_list.push_back(st_task);
    uint32_t n_row = 0;
    const match_pack_process_stru_t *p_row = order_registry_find(n_model_id, &n_row);
    if (p_row != nullptr && p_row->device_data_monitor_process_func != nullptr) {
        LOG_INFO(TAG, "create process index:%d", n_row);
        (void)service_thread_start("model_monitor", device_monitor_process_create, n_model_id);
    } else {
        LOG_ERROR(TAG, "no find monitor process function deviceId:%d", n_model_id);
    }
    return 0;
}

int32_t remove_device_monitor_process(uint32_t n_model_id) {
    std::lock_guard<std::mutex> lock(g_device_monitor_operation_lock);
    for (std::list<monitor_process_manage_stru_t>::iterator it = device_monitor_process_list.begin();
         it != device_monitor_process_list.end(); ++it) {
        if (it->n_device_model_id == n_model_id) {
            device_monitor_process_list.erase(it);
            return 0;
        }
    }
    LOG_INFO(TAG, "n_device_id no find [%d]", n_model_id);
    return 0;
}

void device_monitor_process_create(uint32_t n_model_id) {
    const match_pack_process_stru_t *p_row = data_hook_row(n_model_id);
    if (p_row == nullptr) {
        LOG_ERROR(TAG, "no find n_modeid:%d", n_model_id);
        return;
    }
    bool b_paused = false;
    for (;;) {
        if (acting_backup()) {
            backup_pause();
            continue;
        }
        if (g_monitor_list_operation_flag == 1) {
            if (!b_paused)
                marks_clear(n_model_id);
            b_paused = true;
            LOG_INFO(TAG, "wait monitor list operation n_modeid:%d", n_model_id);
            sleep_for(TASK_GAP);
            continue;
        }
        b_paused = false;
        std::unique_lock<std::mutex> lock(g_device_monitor_lock);
        // Ending and leaving the task list are one step under the list lock,
        // so that a binding of the model either is seen here or starts a new task.
        if (device_monitor_list.empty()) {
            remove_device_monitor_process(n_model_id);
            return;
        }
        if (g_monitor_info_init_flag == 1) {
            lock.unlock();
            sleep_for(TASK_GAP);
            continue;
        }
        bool b_cut = false;
        bool b_found = task_pass(lock, p_row, &b_cut);
        if (!b_found && !b_cut && g_monitor_info_init_flag == 0) {
            LOG_INFO(TAG, "n_run_flag == 0");
            remove_device_monitor_process(n_model_id);
            return;
        }
        lock.unlock();
        sleep_for(TASK_GAP);
    }
}

void order_monitor_data_set(device_bind_iter_t it_bind, cJSON *p_data) {
    driver_monitor_snapshot_set(&*it_bind, p_data);
}

// ---- monitored-list upkeep -------------------------------------------------------------

bool device_monitor_list_cycle() {
    if (g_monitor_list_operation_flag == 0)
        return false;
    std::lock_guard<std::mutex> lock(g_device_monitor_lock);
    if (device_monitor_list.empty()) {
        LOG_INFO(TAG, "device_monitor_list.size() == 0");
        g_monitor_list_operation_flag = 0;
        return true;
    }
    bool b_backup = acting_backup();
    bool b_marked = false;
    for (const device_bind_data_stru_t &st_bind : device_monitor_list)
        b_marked = b_marked || st_bind.n_monitor_run_flag != MONITOR_MARK_IDLE;
    if (b_marked && !b_backup) {
        LOG_INFO(TAG, "wait thread stop...");
        return true;
    }
    bool b_left = false;
    for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end();) {
        bool b_removed = !it->p_device_state || it->p_device_state->load() == DEVICE_DEL;
        if (!b_removed) {
            ++it;
            continue;
        }
        if (it->n_monitor_run_flag == MONITOR_MARK_IN_HOOK) {
            b_left = true;  // its hook still runs: next time
            ++it;
            continue;
        }
        LOG_INFO(TAG, "deivce is erase %s ", it->str_vi_device_id.c_str());
        const match_pack_process_stru_t *p_row = data_hook_row(it->n_device_model_id);
        if (p_row != nullptr)
            p_row->device_data_monitor_process_func(it, 1);
        it = order_monitor_list_erase(it);
    }
    if (!b_left)
        g_monitor_list_operation_flag = 0;
    return true;
}

void device_monitor_list_operation() {
    for (;;) {
        device_monitor_list_cycle();
        sleep_for(UPKEEP_GAP);
    }
}

// ---- monitor command list ----------------------------------------------------------------

std::string order_monitor_file_path() { return board_path(BP_CONF_DIR "device/monitor_order_list.json"); }
std::string order_monitor_file_bak_path() { return board_path(BP_CONF_DIR "device/monitor_order_list.json.bak"); }

std::string order_monitor_md5_get() {
    std::lock_guard<std::mutex> lock(g_order_monitor_md5_lock);
    return Device::get_instance().str_order_monitor_md5;
}

void order_monitor_md5_set(const std::string &str_md5) {
    std::lock_guard<std::mutex> lock(g_order_monitor_md5_lock);
    Device::get_instance().str_order_monitor_md5 = str_md5;
}

int32_t order_device_monitor_data_process(cJSON *p_list) {
    if (p_list == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    rebuild_flag_guard st_flag;
    std::unique_lock<std::mutex> lock(g_device_monitor_lock);
    // With the rebuild flag up no task starts a hook; wait for those running.
    while (hook_running()) {
        lock.unlock();
        sleep_for(HOOK_WAIT_GAP);
        lock.lock();
    }
    for (device_bind_data_stru_t &st_bind : device_monitor_list)
        st_bind.n_monitor_list_clear_flag = 1;
    int32_t n_ret = 0;
    cJSON *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_list) {
        cJSON *p_dev_id = mio_json_getobjectitem(p_item, "deviceId");
        cJSON *p_cmd_info = mio_json_getobjectitem(p_item, "cmdInfo");
        cJSON *p_cmd_type = mio_json_getobjectitem(p_cmd_info, "cmdType");
        cJSON *p_cmd_id = mio_json_getobjectitem(p_cmd_info, "cmdId");
        if (p_dev_id == nullptr || p_cmd_info == nullptr || p_cmd_type == nullptr || p_cmd_id == nullptr ||
            !driver_json_is(p_dev_id, cJSON_String)) {
            n_ret = CC_ERR_MALFORMED;
            LOG_ERROR(TAG, "error code %d", n_ret);
            break;
        }
        LOG_DEBUG(TAG, "device_id:%s cmd_type:%d cmd_id:%d", p_dev_id->valuestring, p_cmd_type->valueint,
                  p_cmd_id->valueint);
        for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it) {
            if (it->str_vi_device_id != p_dev_id->valuestring)
                continue;
            const match_pack_process_stru_t *p_row = order_registry_find(it->n_device_model_id);
            if (p_row != nullptr && p_row->device_monitor_parse_process_func != nullptr)
                p_row->device_monitor_parse_process_func(it, p_item);
            break;
        }
    }
    if (n_ret == 0)
        for (device_bind_data_stru_t &st_bind : device_monitor_list)
            st_bind.n_frist_report_flag = 1;
    return n_ret;
}

int32_t order_monitor_data_cache_init() {
    mio_json *p_body = Control_Module::get_instance().read_data_from_json(
        order_monitor_file_path().c_str(), order_monitor_file_bak_path().c_str(), nullptr);
    if (p_body == nullptr)
        return CC_ERR_MALFORMED;
    int32_t n_ret = 0;
    cJSON *p_data = mio_json_getobjectitem(p_body, "data");
    cJSON *p_md5 = mio_json_getobjectitem(p_body, "md5");
    if (p_data == nullptr) {
        n_ret = CC_ERR_MALFORMED;
    } else if (!driver_json_is(p_md5, cJSON_String)) {
        LOG_ERROR(TAG, "p_md5 not cJSON_Array");
        n_ret = CC_ERR_PARAM_RANGE;
    } else if (!driver_json_is(p_data, cJSON_Array)) {
        LOG_ERROR(TAG, "p_monitor_data not cJSON_Array");
        n_ret = CC_ERR_PARAM_RANGE;
    } else if (mio_json_getarraysize(p_data) > REQUEST_ITEMS_MAX) {
        // The route refuses such a list as a whole; one stored before it did
        // is not applied either, and with no label the next list sent is.
        LOG_ERROR(TAG, "stored monitor command list of %d items, at most %d: not applied",
                  mio_json_getarraysize(p_data), REQUEST_ITEMS_MAX);
        n_ret = CC_ERR_NOT_FOUND;
    } else {
        n_ret = order_device_monitor_data_process(p_data);
        // A list that stopped at a faulty item is applied again by the next request.
        order_monitor_md5_set(n_ret == 0 ? p_md5->valuestring : "");
    }
    mio_json_delete(p_body);
    mio_json_release_heap();
    return n_ret;
}
