// Master/backup heartbeat, take-over and hand-back. Each node of a pair runs
// one heartbeat task (the configured master's or the configured backup's):
// a heartbeat to the peer every 100 ms, the link declared lost after six
// unanswered ones in a row, and the actions at the first answer after the
// task starts and at every change of the link: the backup takes control
// when the master is lost, waits for its running timelines and hands
// control back when the master returns, and either node takes over the
// peer's configuration when the peer's take-over count ("modeCount") is
// higher (the backup also at its first contact after a start).
//
// The counts also carry the writes one node took that the other lacks: a
// node in control raises its count for a write its peer did not get (link
// down, mirror unanswered, or the peer busy taking this configuration), and
// both counts go back to 0 with every pull, on the pulling and the packing
// side, so a pull happens once per such episode.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup_link.h"
#include "board_paths.h"
#include "DAT_ProtocolTervik.h"
#include "device.h"
#include "device_backup_sync.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "trigger.h"
#include "unix.h"

namespace {

const char *const HB_TAG = "DEVICE";
constexpr uint32_t HB_ANSWER_SIZE = 4096;
constexpr uint32_t RECOVER_ANSWER_SIZE = 4096;
constexpr uint32_t WAIT_RECOVER_ANSWER_SIZE = 32768;
constexpr int32_t HB_MISS_MAX = 5;
constexpr int32_t HB_PAUSE_MS = 100;
constexpr int32_t WAIT_IDLE_S = 20;
constexpr int32_t WAIT_BUSY_S = 10;
constexpr int32_t WAIT_POLL_S = 1;
constexpr int32_t WAIT_SETTLE_S = 3;
constexpr int32_t WAIT_STEP_MS = 100;
constexpr int32_t PULL_RETRY_MAX = 3;
constexpr int32_t PULL_RETRY_CYCLES = 20;
#define HEARTBEAT_URI "/olvan/v1/centralctrl/device_heartbeat"
#define RECOVER_URI "/olvan/v1/centralctrl/device_master_recover"
#define SYNC_FILE_KEY "sync_file"

uint8_t load8(const uint8_t &n_field) {
    return __atomic_load_n(&n_field, __ATOMIC_SEQ_CST);
}

void store8(uint8_t &n_field, uint8_t n_value) {
    __atomic_store_n(&n_field, n_value, __ATOMIC_SEQ_CST);
}

uint64_t load64(const uint64_t &n_field) {
    return __atomic_load_n(&n_field, __ATOMIC_SEQ_CST);
}

void store64(uint64_t &n_field, uint64_t n_value) {
    __atomic_store_n(&n_field, n_value, __ATOMIC_SEQ_CST);
}

device_mode_stru_t &mode_data() {
    return Device::get_instance().st_mode_data;
}

// Sets the two role bytes; the SDK link learns whether the node now acts as
// backup. A change is logged (not every change is pushed), so that the
// node's record shows when it took or gave up control.
void role_set(uint8_t n_device_mode, uint8_t n_real_mode) {
    device_mode_stru_t &st = mode_data();
    uint8_t n_old_device = __atomic_exchange_n(&st.n_device_mode, n_device_mode, __ATOMIC_SEQ_CST);
    uint8_t n_old_real = __atomic_exchange_n(&st.n_current_real_mode, n_real_mode, __ATOMIC_SEQ_CST);
    Device::get_instance().acting_backup_publish();
    if (n_old_device != n_device_mode || n_old_real != n_real_mode)
        LOG_INFO(HB_TAG, "role set: setMode %d realMode %d (was %d %d)", n_device_mode, n_real_mode, n_old_device,
                 n_old_real);
}

void real_mode_set(uint8_t n_real_mode) {
    role_set(load8(mode_data().n_device_mode), n_real_mode);
}

// A count as it travels: a received one is read as a signed 32-bit number.
uint64_t count_from_wire(const mio_json *p_count) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(p_count->valueint)));
}

std::string count_body(uint64_t n_count) {
    return "{\"modeCount\":" + std::to_string(n_count) + "}";
}

// Whether this node is the configured backup (its own address is the backup's).
bool own_address_is_backup() {
    std::vector<net_info_stru_t> arr_eth = Device::get_instance().copy_ethinfo();
    std::string str_own = arr_eth.empty() ? std::string() : arr_eth[0].ip;
    std::string str_master, str_backup;
    Device::get_instance().copy_peer_ips(&str_master, &str_backup);
    return str_own == str_backup;
}

// Hand-back state of the configured backup. Every link change the task
// sees begins a new link epoch; a wait belongs to the epoch it was started
// in and acts only while that epoch lasts, so a link lost during the wait
// (or its settle) leaves the backup in control, and the link's return
// starts a wait of its own.
std::mutex g_wait_lock;
uint32_t g_n_link_epoch = 0;  // the three guarded by g_wait_lock
uint32_t g_n_wait_id = 0;     // ticket of the newest wait
uint32_t g_n_wait_epoch = 0;  // link epoch of the newest wait

// Set when the peer asks for this node's configuration, until the link is
// lost: a write mirrored to it meanwhile may land in a configuration it is
// about to replace, so it counts as one the peer lacks; and this node does
// not take the peer's configuration in turn (each would wait for the
// other's answer), whatever count of the peer's arrives or whenever this
// node sees the link return.
std::atomic<bool> g_b_peer_pulling{false};

// Set on the configured master in control when its backup, in control too,
// mirrors a write to it (the master's hand-back wait), until the hand-back
// or a link change.
std::atomic<bool> g_b_peer_in_control{false};

void peer_in_control_end() {
    if (g_b_peer_in_control.exchange(false))
        LOG_INFO(HB_TAG, "the hand-back wait ends: the master no longer stands by for the backup's writes");
}

// Writes this node ran in control that its peer lacks, since it started or
// last packed its configuration for the peer: taking the peer's
// configuration drops them, which is logged.
std::atomic<int32_t> g_n_writes_alone{0};

void link_epoch_next() {
    std::lock_guard<std::mutex> lock(g_wait_lock);
    ++g_n_link_epoch;
}

// Whether the wait with this ticket is the newest and its link epoch lasts.
bool wait_current(uint32_t n_wait_id) {
    std::lock_guard<std::mutex> lock(g_wait_lock);
    return g_n_wait_id == n_wait_id && g_n_wait_epoch == g_n_link_epoch;
}

// Sleeps n_ms in short steps, to a deadline (a loaded machine oversleeps
// each step, which would stretch the wait); false as soon as the wait is no
// longer current or the pairing is off.
bool wait_sleep(uint32_t n_wait_id, int32_t n_ms) {
    const auto t_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(n_ms);
    for (;;) {
        if (!wait_current(n_wait_id) || load8(mode_data().n_mode_flag) == 0)
            return false;
        auto t_now = std::chrono::steady_clock::now();
        if (t_now >= t_end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            t_end - t_now, std::chrono::milliseconds(WAIT_STEP_MS)));
    }
}

// Starts the wait for the timelines unless one of the current link epoch
// runs: false then (nothing started).
bool wait_task_submit() {
    std::lock_guard<std::mutex> lock(g_wait_lock);
    if (load8(mode_data().n_wait_timeline_flag) == 1 && g_n_wait_epoch == g_n_link_epoch)
        return false;
    store8(mode_data().n_wait_timeline_flag, 1);
    ++g_n_wait_id;
    g_n_wait_epoch = g_n_link_epoch;
    Threadpool::get_instance().submit(&Device::device_wait_timeline_run_done, g_n_wait_id);
    return true;
}

// The flag goes back to 0 when the newest wait ends.
void wait_end(uint32_t n_wait_id) {
    std::lock_guard<std::mutex> lock(g_wait_lock);
    if (g_n_wait_id == n_wait_id)
        store8(mode_data().n_wait_timeline_flag, 0);
}

// A request with an empty body on the sync channel; the result.
int32_t sync_send_empty(const char *p_uri, uint32_t n_answer_size) {
    std::vector<int8_t> arr_answer(n_answer_size);
    return Device::get_instance().backup_sync_send(nullptr, 0, p_uri, arr_answer.data(), n_answer_size);
}

// Asks the peer to pack its configuration, then takes it over (the service
// restarts when that succeeds, so a return means it failed). The own count
// goes to 0 first, as the packing peer's does: the two configurations are
// then one, and a pull that fails does not make the peer the one to pull.
void config_pull() {
    store64(mode_data().n_self_count, 0);
    // Counted until the take-over restarts the service: a pull that fails
    // drops nothing.
    int32_t n_dropped = g_n_writes_alone.load();
    if (n_dropped > 0)
        LOG_INFO(HB_TAG, "taking the peer's configuration: %d writes taken here without the peer are dropped",
                 n_dropped);
    std::vector<int8_t> arr_answer(RECOVER_ANSWER_SIZE);
    int32_t n_ret = Device::get_instance().backup_sync_send(nullptr, 0, BACKUP_FILE_SYNC_URI, arr_answer.data(),
                                                           RECOVER_ANSWER_SIZE);
    if (n_ret < 0) {
        LOG_ERROR(HB_TAG, "#### backup_sync_send error");
        return;
    }
    device_conf_file_sync_process();
}

// Clears sync_file: a set without value removes the variable.
void sync_file_clear() {
    proc_run({board_path(BP_CORVANE), "set", SYNC_FILE_KEY});
}

void log_state(const char *p_what) {
    device_mode_stru_t &st = mode_data();
    LOG_INFO(HB_TAG, "#### %s n_connect_state:%d n_current_real_mode:%d n_self_count:%d n_other_count:%d ", p_what,
             load8(st.n_connect_state), load8(st.n_current_real_mode), static_cast<int>(load64(st.n_self_count)),
             static_cast<int>(load64(st.n_other_count)));
}

// State of one heartbeat task run.
typedef struct heartbeat_task_stru_t {
    bool b_master = false;
    int32_t n_miss = 0;
    bool b_first = true;
    int32_t n_pull_owed = 0;   // retries left of a pull that failed
    int32_t n_pull_wait = 0;   // cycles until the next retry
    bool b_peer_ahead = false;  // the peer's count above the own was acted on
} heartbeat_task_t;

// A pull that fails is tried again a few times while the link is up: both
// counts went to 0 with it, so no later count tells the node to pull.
void pull(heartbeat_task_stru_t &st_task) {
    st_task.b_peer_ahead = true;
    if (g_b_peer_pulling.load()) {
        LOG_INFO(HB_TAG, "the peer is taking this configuration: it is not taken from the peer");
        return;
    }
    config_pull();
    st_task.n_pull_owed = PULL_RETRY_MAX;
    st_task.n_pull_wait = PULL_RETRY_CYCLES;
}

void pull_retry(heartbeat_task_stru_t &st_task) {
    device_mode_stru_t &st = mode_data();
    if (st_task.n_pull_owed == 0 || load8(st.n_connect_state) != 1 || --st_task.n_pull_wait > 0)
        return;
    if (load64(st.n_self_count) > load64(st.n_other_count) || g_b_peer_pulling.load()) {
        // Writes taken here since, or the peer asked for this
        // configuration: the peer takes this one instead.
        st_task.n_pull_owed = 0;
        return;
    }
    --st_task.n_pull_owed;
    st_task.n_pull_wait = PULL_RETRY_CYCLES;
    LOG_INFO(HB_TAG, "configuration pull tried again, %d tries left", st_task.n_pull_owed);
    config_pull();
}

// First answered heartbeat of the task run. After a take-over (sync_file
// 1) a peer count above the own means the peer took writes after it packed:
// the node pulls again instead of going on.
void first_contact(heartbeat_task_stru_t &st_task) {
    device_mode_stru_t &st = mode_data();
    log_state(st_task.b_master ? "heartbeat" : "first heartbeat");
    char arr_value[SYS_ENV_VALUE_MAX + 1] = {};
    bool b_read = get_sys_env(SYNC_FILE_KEY, arr_value) == 0;
    int32_t n_flag = b_read ? std::atoi(arr_value) : 0;
    if (b_read)
        LOG_INFO(HB_TAG, "n_flag:%d", n_flag);
    bool b_behind = load64(st.n_self_count) < load64(st.n_other_count);
    if (st_task.b_master) {
        if (b_read) {
            if (n_flag == 1) {
                sync_file_clear();
                if (b_behind) {
                    pull(st_task);
                    return;
                }
                // Back from taking over the backup's configuration: stand by
                // until the backup hands control back.
                role_set(1, 1);
                LOG_INFO(HB_TAG, "send recover master mode...");
                sync_send_empty(RECOVER_URI, RECOVER_ANSWER_SIZE);
                store64(st.n_self_count, load64(st.n_other_count));
            }
        } else {
            if (b_behind)
                pull(st_task);
            LOG_INFO(HB_TAG, "#### backup config file");
        }
        return;
    }
    if (b_read) {
        if (n_flag == 1) {
            sync_file_clear();
            if (b_behind)
                pull(st_task);
        }
        return;
    }
    LOG_INFO(HB_TAG, "n_flag:%d", n_flag);
    if (load64(st.n_self_count) <= load64(st.n_other_count))
        pull(st_task);
}

// The link went up or was lost in this cycle: a new link epoch (a running
// hand-back wait gives way), and a mirrored write reaches the peer's own
// configuration again.
void link_change(heartbeat_task_stru_t &st_task) {
    device_mode_stru_t &st = mode_data();
    link_epoch_next();
    peer_in_control_end();
    st_task.b_peer_ahead = false;
    log_state("heartbeat");
    bool b_up = load8(st.n_connect_state) == 1;
    if (!b_up)
        g_b_peer_pulling.store(false);
    uint64_t n_self = load64(st.n_self_count);
    uint64_t n_other = load64(st.n_other_count);
    if (st_task.b_master) {
        if (b_up && n_self < n_other) {
            pull(st_task);
        } else if (!b_up && load8(st.n_current_real_mode) != 0) {
            // Standing by for a hand-back that can no longer come: the
            // master takes control rather than leave the pair without one.
            role_set(0, 0);
            Device::report_device_mode();
        }
        return;
    }
    if (b_up) {
        if (n_self < n_other) {
            pull(st_task);
        } else if (n_self == n_other) {
            if (!wait_task_submit())
                LOG_INFO(HB_TAG, "#### wait timeline done");
        }
        return;
    }
    LOG_INFO(HB_TAG, "old n_current_real_mode:%d", load8(st.n_current_real_mode));
    if (load8(st.n_current_real_mode) != 0) {
        // The master is lost: the backup takes control.
        real_mode_set(0);
        Device::report_device_mode();
    }
}

// While the link is up, a peer count above the own means the peer took
// writes this node lacks, whether or not this node saw the link go down (a
// cut shorter than the loss detection is seen by one node only, or by
// none): this node takes the peer's configuration, once per such rise. The
// master that does so restarts standing by and the backup hands control
// back; a backup drops what it took alone, since the master's count steps
// higher for writes on both sides.
void peer_ahead_check(heartbeat_task_stru_t &st_task) {
    device_mode_stru_t &st = mode_data();
    if (load8(st.n_connect_state) != 1 || load64(st.n_other_count) <= load64(st.n_self_count)) {
        st_task.b_peer_ahead = false;
        return;
    }
    if (st_task.b_peer_ahead)
        return;
    log_state("peer count above the own");
    pull(st_task);
}

// End of a task run. When the pairing was switched off the roles are put
// back and pushed; a reconfiguration (a newer generation) leaves them to the
// new configuration.
void task_end(const heartbeat_task_stru_t &st_task, uint32_t n_gen) {
    peer_in_control_end();
    if (n_gen == backup_link_generation()) {
        if (st_task.b_master) {
            real_mode_set(0);
            Device::report_device_mode();
        } else {
            real_mode_set(1);
            Device::report_device_mode();
            real_mode_set(0);
        }
    }
    LOG_INFO(HB_TAG, "#### exit");
}

void heartbeat_task_run(bool b_master, uint32_t n_gen) {
    backup_link_task_guard st_guard;
    Device &dev = Device::get_instance();
    device_mode_stru_t &st = dev.st_mode_data;
    heartbeat_task_stru_t st_task;
    st_task.b_master = b_master;
    std::vector<int8_t> arr_answer(HB_ANSWER_SIZE);
    for (;;) {
        if (!backup_link_keep_running(n_gen)) {
            task_end(st_task, n_gen);
            return;
        }
        uint8_t n_start_state = load8(st.n_connect_state);
        std::string str_body = count_body(load64(st.n_self_count));
        int32_t n_ret = dev.backup_heartbeat_send(reinterpret_cast<int8_t *>(&str_body[0]),
                                                  static_cast<uint32_t>(str_body.size()), HEARTBEAT_URI,
                                                  arr_answer.data(), HB_ANSWER_SIZE);
        if (n_ret < 0) {
            if (st_task.n_miss < HB_MISS_MAX) {
                ++st_task.n_miss;
                continue;
            }
            store8(st.n_connect_state, 0);
        } else {
            st_task.n_miss = 0;
            store8(st.n_connect_state, 1);
            size_t n_len = static_cast<size_t>(n_ret) < HB_ANSWER_SIZE ? static_cast<size_t>(n_ret) : HB_ANSWER_SIZE;
            mio_json *p_answer = json_parse(reinterpret_cast<const uint8_t *>(arr_answer.data()), n_len);
            mio_json *p_count = mio_json_getobjectitem(p_answer, "modeCount");
            if (cJSON_IsNumber(p_count))
                store64(st.n_other_count, count_from_wire(p_count));
            mio_json_delete(p_answer);
        }
        if (st_task.b_first && load8(st.n_connect_state) == 1) {
            st_task.b_first = false;
            first_contact(st_task);
        }
        if (load8(st.n_connect_state) != n_start_state)
            link_change(st_task);
        if (!st_task.b_first)
            peer_ahead_check(st_task);
        pull_retry(st_task);
        std::this_thread::sleep_for(std::chrono::milliseconds(HB_PAUSE_MS));
    }
}

}  // namespace

void Device::heartbeat_process_master_device_create(uint32_t n_gen) {
    heartbeat_task_run(true, n_gen);
}

void Device::heartbeat_process_backup_device_create(uint32_t n_gen) {
    heartbeat_task_run(false, n_gen);
}

int32_t Device::device_wait_timeline_run_done(uint32_t n_wait_id) {
    device_mode_stru_t &st = mode_data();
    bool b_current =
        wait_sleep(n_wait_id, (trigger_timeline_run_state() == 0 ? WAIT_IDLE_S : WAIT_BUSY_S) * 1000);
    while (b_current && trigger_timeline_run_state() != 0) {
        b_current = wait_sleep(n_wait_id, WAIT_POLL_S * 1000);
        LOG_INFO(HB_TAG, "wait timeline run done ...");
    }
    // The peer is asked first and the backup stands by once it has answered,
    // with the link still up: a lost request leaves the backup in control
    // and is sent again after the settle time.
    while (b_current && load8(st.n_device_mode) == 1) {
        LOG_INFO(HB_TAG, "send recover master mode...");
        int32_t n_ret = sync_send_empty(RECOVER_URI, WAIT_RECOVER_ANSWER_SIZE);
        if (n_ret >= 0 && wait_current(n_wait_id) && load8(st.n_connect_state) == 1) {
            real_mode_set(1);
            store8(st.n_old_mode, 1);
            break;
        }
        LOG_ERROR(HB_TAG, "hand-back not answered (%d): control kept", n_ret);
        b_current = wait_sleep(n_wait_id, WAIT_SETTLE_S * 1000);
    }
    if (b_current)
        wait_sleep(n_wait_id, WAIT_SETTLE_S * 1000);
    else
        LOG_INFO(HB_TAG, "the link changed during the hand-back wait: the decision starts again");
    LOG_INFO(HB_TAG, "recover master mode ...");
    wait_end(n_wait_id);
    return 0;
}

int32_t Device::device_mode_sync_heartbeat_process(const std::string &w_data, std::string *r_data) {
    device_mode_stru_t &st = mode_data();
    mio_json *p_in = json_parse(reinterpret_cast<const uint8_t *>(w_data.data()), w_data.size());
    mio_json *p_count = mio_json_getobjectitem(p_in, "modeCount");
    if (!cJSON_IsNumber(p_count)) {
        mio_json_delete(p_in);
        LOG_ERROR(HB_TAG, "error code %d", CC_ERR_MALFORMED);
        r_data->append("{}");
        return CC_ERR_MALFORMED;
    }
    store64(st.n_other_count, count_from_wire(p_count));
    mio_json_delete(p_in);
    r_data->append(count_body(load64(st.n_self_count)));
    return 0;
}

int32_t Device::backup_master_mode_handshake(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    device_mode_stru_t &st = mode_data();
    uint64_t n_self = load64(st.n_self_count);
    uint64_t n_other = load64(st.n_other_count);
    store64(st.n_self_count, (n_self > n_other ? n_self : n_other) + 1);
    LOG_INFO(HB_TAG, "n_self_count:%d", static_cast<int>(load64(st.n_self_count)));
    r_data->append("{\"data\":[],\"code\":0,\"message\":\"ok\"}");
    return 0;
}

int32_t Device::device_master_mode_recover(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    (void)r_data;
    if (!own_address_is_backup()) {
        // The configured master takes control (again).
        peer_in_control_end();
        role_set(0, 0);
        report_device_mode();
        return 0;
    }
    if (!wait_task_submit())
        LOG_ERROR(HB_TAG, "n_wait_timeline_flag:%d", 1);
    return 0;
}

void Device::pairing_write_done(bool b_peer_has_it) {
    device_mode_stru_t &st = mode_data();
    if (load8(st.n_mode_flag) != 1 || load8(st.n_current_real_mode) != 0)
        return;
    if (b_peer_has_it && !g_b_peer_pulling.load())
        return;
    g_n_writes_alone.fetch_add(1);
    uint64_t n_self = load64(st.n_self_count);
    uint64_t n_other = load64(st.n_other_count);
    if (n_self > n_other)
        return;  // ahead already: the peer takes this configuration
    // The master's step is the larger one, so that after writes on both
    // sides of a cut link the master's configuration wins and the pair ends
    // with one configuration.
    uint64_t n_step = load8(st.n_device_mode) == 0 ? 2 : 1;
    uint64_t n_new = (n_self > n_other ? n_self : n_other) + n_step;
    if (__atomic_compare_exchange_n(&st.n_self_count, &n_self, n_new, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        LOG_INFO(HB_TAG, "write not on the peer: n_self_count:%d", static_cast<int>(n_new));
}

void pairing_peer_mirror_arrived() {
    device_mode_stru_t &st = mode_data();
    if (load8(st.n_mode_flag) != 1 || load8(st.n_connect_state) != 1 || load8(st.n_current_real_mode) != 0 ||
        own_address_is_backup())
        return;
    if (!g_b_peer_in_control.exchange(true))
        LOG_INFO(HB_TAG, "the backup in control mirrors its writes here: the master stands by for its hand-back");
}

bool pairing_stands_by() {
    device_mode_stru_t &st = mode_data();
    if (Device::get_instance().acting_backup())
        return true;
    return g_b_peer_in_control.load() && load8(st.n_mode_flag) == 1 && load8(st.n_connect_state) == 1;
}

void pairing_peer_packed() {
    g_b_peer_pulling.store(true);
    g_n_writes_alone.store(0);
    store64(mode_data().n_self_count, 0);
    LOG_INFO(HB_TAG, "configuration packed for the peer: n_self_count:0");
}
