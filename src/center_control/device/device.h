// Device: the node manager. One process-wide object holding the identity of
// the controller and its sub-cards, its network port, the monitor figures,
// the progress records of upgrades, file transfers and log compression, the
// UI-state caches, the order queue, the master/backup record and the locks
// that serialise HTTP handling and report pushes.
//
// Locks of the node records (all plain, none recursive):
//   st_subcard_info_lock  subcard_info; taken before Interface's
//                         interface_operation_lock and before http_report_lock.
//   st_device_info_lock   the strings and numbers of st_device_info.
//   st_ethinfo_lock       st_ethinfo.
// The last two are leaf locks: they are held only while a record is copied
// in or out, never across an SDK wait, a push or another lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "control_manager.h"
#include "dcs_device.pb.h"

struct sqlite3;

typedef struct card_section_ver_stru_t {
    std::string version;
    std::string arr_brief;
} card_section_ver_t;

typedef struct card_section_stru_t {
    uint32_t code = 0;
    uint32_t id = 0;
    uint32_t n_ver = 0;
    card_section_ver_stru_t version_info[5];
} card_section_t;

typedef struct fan_info_stru_t {
    uint32_t n_id = 0;
    uint32_t n_speed = 0;
} fan_info_t;

typedef struct temperatures_info_stru_t {
    uint32_t n_index = 0;
    uint32_t n_value = 0;
} temperatures_info_t;

typedef struct power_info_stru_t {
    uint32_t n_id = 0;
    uint32_t n_signal = 0;
    uint32_t n_state = 0;
    uint32_t n_voltage = 0;
} power_info_t;

typedef struct ntp_info_stru_t {
    uint32_t n_enable = 0;
    std::string ntp_addr;
    int32_t n_type = 0;
    int32_t n_oder = 0;
} ntp_info_t;

// Identity of the node (slot 100) or of one sub-card. Equal when the slots are.
typedef struct device_info_stru_t {
    uint32_t n_slot = 0;
    uint32_t n_modelid = 0;
    uint32_t n_board_id = 0;
    std::string model;
    std::string name;
    int32_t timezone = 0;
    std::string arr_mac;
    std::string arr_sn;
    std::string arr_version;
    std::string arr_brief;
    card_section_stru_t arr_section_ver[10];
    CardStatusEnum e_status = OFFLINE;
    fan_info_stru_t st_fan_info;
    temperatures_info_stru_t st_temp_info;
    ntp_info_stru_t st_ntp_info;
    std::string str_company_name;
    std::string str_company_email;
    std::string str_company_phone;
    std::string str_company_address;
    uint32_t n_custom_mode = 0;
    uint32_t n_custom_close_state = 0;

    bool operator==(const device_info_stru_t &other) const { return n_slot == other.n_slot; }
} device_info_t;

// One network port (slot 100, port 0 for the node's own). Equal when the port numbers are.
typedef struct net_info_stru_t {
    uint32_t n_slot = 0;
    uint32_t n_id = 0;
    uint32_t n_link_state = 0;
    std::string arr_mac;
    std::string ip;
    std::string netmask;
    std::string gateway;
    uint32_t interfacetype = 0;
    uint32_t dhcp = 0;

    bool operator==(const net_info_stru_t &other) const { return n_id == other.n_id; }
} net_info_t;

// Firmware-upgrade progress of one section of a slot; equal when the ids are.
typedef struct section_rate_stru_t {
    int32_t n_type = 0;
    int32_t id = 0;
    int32_t n_rate = 0;
    int32_t n_result = 0;

    bool operator==(const section_rate_stru_t &other) const { return id == other.id; }
} section_rate_t;

// Firmware-upgrade progress of one slot; equal when the slots are.
typedef struct slot_rate_stru_t {
    int32_t n_slot_id = 0;
    int32_t n_rate = 0;
    int32_t n_result = 0;
    std::vector<section_rate_stru_t> section_rate;

    bool operator==(const slot_rate_stru_t &other) const { return n_slot_id == other.n_slot_id; }
} slot_rate_t;

// Live firmware-upgrade progress of the node.
typedef struct device_rate_stru_t {
    int32_t nodeId = 0;
    int32_t result = 0;
    int32_t rate = 0;
    std::vector<slot_rate_stru_t> slot_rate;
} device_rate_t;

// Upgrade state kept across a reboot ("upgd_flag" and "reboot_rate" of device.json).
typedef struct device_reboot_upgd_rate_stru_t {
    int32_t state = 0;
    mio_json *rate = nullptr;  // owned
} device_reboot_upgd_rate_t;

// Figures of the node monitor.
typedef struct deivce_monitor_info_stru_t {
    time_t n_start_time = 0;
    int32_t cpu_rate = 0;
    int32_t ddr_rate = 0;
    int32_t ddr_used = 0;
    int32_t ddr_max = 0;
    int32_t mmc_rate = 0;
    int32_t mmc_used = 0;
    int32_t mmc_max = 0;
} deivce_monitor_info_t;

// Groups of the node/monitor-info answer ("infoType").
typedef enum deivce_monitor_type_e {
    MONITOR_CPU = 0,
    MONITOR_DDR = 1,
    MONITOR_EMMC = 2,
    MONITOR_RUNING = 3,
    MONITOR_MAX = 4,
} deivce_monitor_type_e;

typedef enum deivce_selftest_state_e {
    SELFTEST_IDLE = 0,
    SELFTEST_IN_PROGRESS = 1,
    SELFTEST_END = 2,
    SELFTEST_ERROR = 3,
} deivce_selftest_state_e;

// The running or last self-check.
typedef struct deivce_selftest_info_stru_t {
    mio_json *p_json = nullptr;  // owned: result of the last finished run
    std::string arr_object;
    uint32_t n_index = 0;
    uint32_t n_total_num = 0;
    uint32_t n_state = SELFTEST_IDLE;
} deivce_selftest_info_t;

// The one file transfer in progress.
typedef struct device_file_ctl_state_stru_t {
    uint32_t size_sum = 0;
    int32_t percent = 0;
    int32_t subpercent = 0;
    int32_t mode = 0;
    int32_t type = 0;
    int32_t state = 0;
} device_file_ctl_state_t;

// One UI-state cache entry; the cache that holds it owns the tree.
typedef struct vi_cache_info_stru_t {
    std::string str_vid;
    uint32_t n_seq_id = 0;
    mio_json *json = nullptr;
} vi_cache_info_t;

// One queued asynchronous order.
typedef struct device_order_info_stru_t {
    std::string str_url;
    std::string str_order_arg;
    int32_t n_order_id = 0;
} device_order_info_t;

// One raw network send (UDP, TCP or Art-Net) through the device-SDK service.
typedef struct net_pack_data_stru_t {
    uint32_t n_dataMode = 0;  // the item's "dataType", carried only
    uint32_t n_port = 0;
    uint32_t n_netType = 0;  // NetCommModeEnum
    uint32_t n_waitType = 0;  // NetWaitModeEnum
    std::string dataString;  // Base64 of the payload
    std::string strIp;
    std::string net;  // Art-Net address parts, decimal text
    std::string subnet;
    std::string universe;
} net_pack_data_t;

// One HTTP send: a curl command line (Base64) aimed at str_ip:str_port.
typedef struct http_curl_data_stru_t {
    std::string str_ip;
    std::string str_port;
    std::string str_curl_cmd;
} http_curl_data_t;

// Parts of the configuration a factory reset item names ("type").
typedef enum restore_status_e {
    RESTORE_REBOOT = 0,
    RESTORE_IP = 1,
    RESTORE_EDID = 2,
    RESTORE_PIC = 3,
    RESTORE_LANGUE = 4,
    RESTORE_PROJECT = 5,
    RESTORE_PRESET = 6,
    RESTORE_PLAN = 7,
    RESTORE_USER = 8,
    RESTORE_MAX = 9,
} restore_status_e;

constexpr uint32_t PEER_ANSWER_BUF_SIZE = 65535;

// Master/backup record (the node acts as backup when the first three flags are 1).
typedef struct device_mode_stru_t {
    uint8_t n_mode_flag = 0;
    uint8_t n_device_mode = 0;
    uint8_t n_current_real_mode = 0;
    uint8_t n_old_mode = 0;
    uint8_t n_connect_state = 0;
    uint8_t n_recv_create_flag = 0;
    // The two addresses: written and read as a pair under st_ip_lock
    // (Device::store_peer_ips, Device::copy_peer_ips).
    std::string str_master_ip;
    std::string str_backup_ip;
    std::mutex st_ip_lock;
    uint32_t n_heartbeat_fd = 0;
    std::mutex send_heartbeat_lock;
    std::mutex st_send_heartbeat_wait_lock;
    std::condition_variable st_send_heartbeat_wait_signal;
    uint32_t n_heartbeat_seqid = 0;
    uint8_t arr_heartbeat_buf[PEER_ANSWER_BUF_SIZE] = {};
    uint32_t n_heartbeat_recv_len = 0;
    uint32_t n_sync_fd = 0;
    std::mutex send_sync_lock;
    std::mutex st_send_sync_wait_lock;
    std::condition_variable st_send_sync_wait_signal;
    uint32_t n_sync_seqid = 0;
    uint8_t arr_sync_buf[PEER_ANSWER_BUF_SIZE] = {};
    uint32_t n_sync_recv_len = 0;
    uint64_t n_self_count = 0;
    uint64_t n_other_count = 0;
    uint8_t n_wait_timeline_flag = 0;
    uint8_t n_wait_master_recover = 0;
} device_mode_t;

// ---- fixed values of the node --------------------------------------------
constexpr uint32_t DEVICE_MAIN_SLOT = 100;       // main board and its network port
constexpr uint32_t DEVICE_MAIN_MODELID = 29205;  // the controller's own model id
constexpr uint32_t DEVICE_NET_INTERFACE_TYPE = 25;
constexpr const char *DEVICE_VERSION = "V3.5.0";
constexpr int32_t DEVICE_ERR_NODE_ID = -17;  // a node id other than 0

// Report codes of the node views (also the codes of their routes).
constexpr uint32_t REPORT_CODE_NODE_GENERAL = 0x50102;
constexpr uint32_t REPORT_CODE_NODE_SUBCARDS = 0x5010a;
constexpr uint32_t REPORT_CODE_NODE_ETHERNET = 0x50231;
constexpr uint32_t REPORT_CODE_NODE_NET_LINK = 0x50232;

// A node name or address as one path component: "/" and NUL become "_", and
// so does a leading "." (no hidden file, no "." or ".."); empty gives "_".
std::string device_file_name_part(const std::string &str_text);

class Device : public Control_Module {
  public:
    static Device &get_instance();

    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // ---- node start-up -----------------------------------------------------
    // Holds the node as backup, then reads its port, identity, link and
    // sub-cards and starts the order engine: 0 or the first failure.
    int32_t device_init();
    // First network query (port record and start figures): answer length or the SDK error.
    int32_t device_info_init();
    // Name back to the model name, saved: 0.
    int32_t device_reset();
    // Factory address unless mode is 1: the SDK result, or 0.
    int32_t device_ipreset(int32_t mode);
    // Reboot through the SDK service when mode is 1: the send result, or 0.
    int32_t device_reboot(int32_t mode);

    // ---- node information store (device.json, custom_file.json) -----------
    // Loads both files, completes an upgrade across the reboot and reads the
    // main board's attributes: answer length, -3 no device.json, -68 no board.
    int32_t get_device_info();
    // Writes device.json from the node record (the previous file becomes the
    // ".bak"): 0, or the store's negative result.
    int32_t sync_device_info_to_file();

    // ---- network port and sub-card discovery (start-up) --------------------
    int32_t get_net_info();
    int32_t get_net_link_info();
    int32_t get_sub_info();
    // The sub-card list; use it only while holding st_subcard_info_lock.
    std::vector<device_info_stru_t> *get_subcard_info();

    // ---- copies of the node records for other threads ----------------------
    device_info_stru_t copy_device_info();
    std::vector<net_info_stru_t> copy_ethinfo();
    std::string copy_node_name();
    void store_node_name(const std::string &str_name);

    // ---- the other subsystems' start-up hooks ------------------------------
    int32_t vi_cache_start_init();
    int32_t vi_cache_new_start_init();

    // ---- UI-state caches -----------------------------------------------------
    // Trim to the limit (oldest numbers first), renumber and sort: 0, or -65
    // when the pass over the second cache gave way to a save.
    int32_t sync_vi_cache_info_manage();
    int32_t sync_vi_cache_info_manage_new();
    // Writes the first cache to its file: 0 or the store's negative result.
    int32_t sync_vi_cache_info_to_json();
    // The file array of the second cache into *pp_snapshot; the caller holds
    // vi_cache_lock and writes the array after releasing it. 0, -65 or -1000.
    int32_t sync_vi_cache_info_new_to_json(mio_json **pp_snapshot);
    // Merges one item into a stored view: 0, -5 or -3 (nothing changed then).
    int32_t vi_cache_info_add(vi_cache_info_stru_t *p_entry, const mio_json *p_item);
    static bool vi_cache_info_cmp(const vi_cache_info_stru_t &st_a, const vi_cache_info_stru_t &st_b);

    // ---- pool tasks of the self-check and the log export ---------------------
    static void selfcheck_process();
    // Packs the logs into the archive named in the body copy it owns.
    static void do_compress_log(cJSON *p_job);
    static void compress_log_rate();
    // Opens the infrared index database into p_database_fb.
    int32_t ir_sqlite3_init(const char *p_path);
    // Loads the stored air-conditioner devices.
    int32_t ir_ac_deive_start_init();

    // Settles the master/backup mode from the stored settings: 0; -5 when
    // the stored pairing cannot be used (the node stands alone); or the
    // thread library's error (above 0) when the live-data thread cannot be
    // created, which ends start-up.
    static int32_t deive_mode_init();
    // ---- firmware upgrade ----------------------------------------------------
    // Pushes the live progress (and drops the staged package once it
    // settled): 0, or -3 when the push cannot be built.
    int32_t report_upgd_rate();
    // Pushes the progress with the node and one slot shown at a given rate.
    int32_t report_fake_upgd_rate(uint32_t n_slot, uint32_t n_rate);
    // Pool task finishing a sub-card upgrade with ten seconds of shown rates.
    static int upgd_subcard_process();
    // Keeps the snapshot of the progress for the reboot: 0 or -3.
    int32_t sync_rate_to_json();

    // ---- asynchronous order queue ----------------------------------------------
    // Queues the request when its first element has "isAsync" 1 (*n_flag 1,
    // *n_id the order id), else *n_flag 0: 0, or -5.
    static int32_t add_order_process(const std::string &in_data, std::string str_url, uint8_t *n_flag,
                                     uint32_t *n_id);
    // The next free order id; the caller holds the queue's lock.
    int32_t get_order_id();

    // ---- network and HTTP send ---------------------------------------------------
    // One UDP, TCP or Art-Net send: the SDK result, -2 for a payload that is no Base64.
    static int32_t send_sdk_net_pack(net_pack_data_t &st_data);
    // One HTTP send: 0, -2 for an unusable command, -4007 when curl fails.
    static int32_t send_http_data_via_curl(http_curl_data_t &st_data);

    // ---- temperature and fan (node monitor) ------------------------------------
    // 0, the SDK's negative result, or the answer length of an unusable answer.
    int32_t get_device_temperatures();
    int32_t get_device_fan_speed();

    // ---- factory reset and reset key -------------------------------------------
    // Pushes {"status": n} (1 started, 2 finished, 3 failed): 0 or -5.
    static int32_t report_restore_factory_rate(int32_t n_status);
    // Pool task of the reset key: the network back to the factory address.
    static int reset_key_process();
    // Whether the three master/backup flags say the node acts as backup.
    bool acting_backup() const;
    // Tells the SDK link whether the node acts as backup now, and logs once
    // (INFO) when the node starts or stops standing by: the loops that pause
    // while it stands by note their passes at DEBUG only.
    void acting_backup_publish();
    // Start-up hold: from device_init until the automation has loaded its
    // stores (main ends it after Trigger::init) the web server refuses
    // every write but the log-in.
    bool startup_held() const { return b_startup_hold.load(); }
    void startup_hold_end() { b_startup_hold.store(false); }
    // The master's and the backup's address, read and written as a pair.
    void copy_peer_ips(std::string *p_master, std::string *p_backup);
    void store_peer_ips(const std::string &str_master, const std::string &str_backup);
    // The peer's address: the master's when this node's own address is the
    // backup's, else the backup's.
    std::string peer_ip();

    // Whether the node acts as master with the peer link up (writes are mirrored).
    bool acting_master_with_peer() const;
    // Sends a write request to the peer controller on the sync channel and
    // waits for its answer (at most 65,535 bytes into `answer`); the answer
    // length, 0 when the URI has no code, -4000 or -4001.
    int backup_sync_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer);

    // ---- master/backup pairing and peer link -------------------------------
    // One request to the peer on the heartbeat (sync) channel; at most n_cap
    // bytes of the answer go to `answer`. The answer's full length, 0 when
    // the URI is no POST, PUT or DELETE route (nothing sent), -4000, -4001.
    int backup_heartbeat_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer, uint32_t n_cap);
    int backup_sync_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer, uint32_t n_cap);
    // Writes device_mode_info.json from st_mode_data: 0, or -5.
    static int32_t sync_device_mode_to_file();
    // Pushes the node's roles to the clients (report 0x0FF001): 0, or -5.
    static int32_t report_device_mode();
    // Heartbeat tasks of one generation of the pairing (the master's and the
    // backup's); each ends when backup_link_keep_running(n_gen) turns false.
    static void heartbeat_process_master_device_create(uint32_t n_gen);
    static void heartbeat_process_backup_device_create(uint32_t n_gen);
    // The hand-back wait of the configured backup (ticket n_wait_id, given
    // at submission): waits for the running timelines, then, with the link
    // still up and unchanged since the wait began, asks the peer to take
    // control back and stands by. A link change ends the wait early.
    static int32_t device_wait_timeline_run_done(uint32_t n_wait_id);
    // A write this node has just run under a route that mirroring copies,
    // with whether the peer took it (the mirror was answered). A node in
    // control whose peer lacks the write raises its take-over count, so that
    // the peer takes this node's configuration over at the next contact.
    static void pairing_write_done(bool b_peer_has_it);
    // Pushes this node's clock and time zone to the peer: the send result,
    // or the clock read's negative code.
    static int32_t data_time_sync();
    // Downloads the peer's configuration archive into
    // /userdata/iot/file/sync_file: 0, -1 (file or transfer failed, or the
    // address is no IPv4 address) or -1003 (HTTP status other than 200).
    static int32_t backup_get_conf_file(std::string peer_address);

    // ---- clock and NTP -------------------------------------------------------
    // The node's system time from the SDK service into *out (year, month,
    // day, hour, minute, second, tm_isdst -1): the answer length, or the
    // negative send result with *out untouched.
    static int32_t get_sys_time(struct tm *out);
    // One NTP synchronisation request: the send result, 0 with NTP off, -3
    // with a stored zone outside -11..12.
    static int32_t ntp_time_update();

    // ---- file transfers --------------------------------------------------------
    // Pushes one progress record (report n_code): 0, or -5.
    static int32_t report_file_export_rate(int32_t percent, int32_t subpercent, int32_t mode, int32_t type,
                                           int32_t state, int32_t n_code);

    // Endless tasks of the main pool.
    static void device_monitor();
    static void auto_ntp_time();
    static void sync_vi_cache_process();
    static int device_order_thread();
    // Pool task of an import's read progress: pushes st_file_ctl_state every
    // 0.5 s (report 0x40830) until the import has settled, then zeroes it.
    static void report_file_import_rate();

    // Pool task of PUT node/ethernet: hands the serialised SetDeviceNetInfo
    // to the SDK service one second later.
    static void set_ip_send_sdk(std::string str_request);

    // Report handlers of the device-SDK link (the data is a serialised message).
    static int32_t deivce_subcard_state_change(int8_t *p_recv, uint32_t n_len);
    static int32_t deivce_net_change(int8_t *p_recv, uint32_t n_len);
    static int32_t deivce_net_link_change(int8_t *p_recv, uint32_t n_len);
    static int32_t device_upgd_rate(int8_t *p_recv, uint32_t n_len);
    // Order engine report handlers.
    static int32_t order_report_process(int8_t *p_recv, uint32_t n_len);
    static int32_t key_report_process(int8_t *p_recv, uint32_t n_len);

    // Route handlers of the node manager (identity, network, clock, files, logs, master/backup).
    static int32_t get_node_list(const std::string &w_data, std::string *r_data);
    static int32_t get_device_detail(const std::string &w_data, std::string *r_data);
    static int32_t get_device_subcards(const std::string &w_data, std::string *r_data);
    static int32_t get_device_version(const std::string &w_data, std::string *r_data);
    static int32_t get_device_ethernet(const std::string &w_data, std::string *r_data);
    static int32_t get_file_rate(const std::string &w_data, std::string *r_data);
    static int32_t get_tmp_file_rate(const std::string &w_data, std::string *r_data);
    static int32_t get_device_clock_mode(const std::string &w_data, std::string *r_data);
    static int32_t get_monitor_state_info(const std::string &w_data, std::string *r_data);
    static int32_t get_monitor_status(const std::string &w_data, std::string *r_data);
    static int32_t get_monitor_info(const std::string &w_data, std::string *r_data);
    static int32_t get_device_clock(const std::string &w_data, std::string *r_data);
    static int32_t get_device_selfcheck(const std::string &w_data, std::string *r_data);
    static int32_t get_device_selfcheck_rate(const std::string &w_data, std::string *r_data);
    static int32_t get_upgd_rate(const std::string &w_data, std::string *r_data);
    static int32_t get_device_log(const std::string &w_data, std::string *r_data);
    static int32_t get_log_rate(const std::string &w_data, std::string *r_data);
    static int32_t get_custom(const std::string &w_data, std::string *r_data);
    static int32_t get_device_timezone(const std::string &w_data, std::string *r_data);
    static int32_t get_logo(const std::string &w_data, std::string *r_data);
    static int32_t get_net_link(const std::string &w_data, std::string *r_data);
    static int32_t get_vi_cache_info(const std::string &w_data, std::string *r_data);
    static int32_t get_vi_cache_info_new(const std::string &w_data, std::string *r_data);
    static int32_t cloud_get_vi_cache_file(const std::string &w_data, std::string *r_data);
    static int32_t get_device_mode(const std::string &w_data, std::string *r_data);
    static int32_t set_file_in(const std::string &w_data, std::string *r_data);
    static int32_t set_file_out(const std::string &w_data, std::string *r_data);
    static int32_t set_tmp_file_in(const std::string &w_data, std::string *r_data);
    static int32_t set_tmp_file_out(const std::string &w_data, std::string *r_data);
    static int32_t set_device_selfcheck(const std::string &w_data, std::string *r_data);
    static int32_t upgrade(const std::string &w_data, std::string *r_data);
    static int32_t device_login(const std::string &w_data, std::string *r_data);
    static int32_t set_custom(const std::string &w_data, std::string *r_data);
    static int32_t set_logo(const std::string &w_data, std::string *r_data);
    static int32_t vi_cache_info_save(const std::string &w_data, std::string *r_data);
    static int32_t vi_cache_file_info_save(const std::string &w_data, std::string *r_data);
    static int32_t set_device_master_backup_mode(const std::string &w_data, std::string *r_data);
    static int32_t backup_master_mode_handshake(const std::string &w_data, std::string *r_data);
    static int32_t backup_conf_file_sync(const std::string &w_data, std::string *r_data);
    static int32_t set_device_clock(const std::string &w_data, std::string *r_data);
    static int32_t device_mode_sync_heartbeat_process(const std::string &w_data, std::string *r_data);
    static int32_t device_master_mode_recover(const std::string &w_data, std::string *r_data);
    static int32_t backup_sync_monitor_data(const std::string &w_data, std::string *r_data);
    static int32_t backup_sync_threshold_list_data(const std::string &w_data, std::string *r_data);
    static int32_t set_device_ethernet(const std::string &w_data, std::string *r_data);
    static int32_t restore_factory(const std::string &w_data, std::string *r_data);
    static int32_t set_device_clock_mode(const std::string &w_data, std::string *r_data);
    static int32_t set_device_name(const std::string &w_data, std::string *r_data);
    static int32_t compress_log(const std::string &w_data, std::string *r_data);
    static int32_t set_device_timezone(const std::string &w_data, std::string *r_data);
    static int32_t net_pack_data_send(const std::string &w_data, std::string *r_data);
    // Route handlers of the order engine (bound devices, topology, virtual devices).
    static int32_t get_order_device_bind_info(const std::string &w_data, std::string *r_data);
    static int32_t get_order_device_state(const std::string &w_data, std::string *r_data);
    static int32_t get_order_device_init_data(const std::string &w_data, std::string *r_data);
    static int32_t get_order_device_file_version(const std::string &w_data, std::string *r_data);
    static int32_t get_virtual_device_inquiry_data(const std::string &w_data, std::string *r_data);
    static int32_t get_virtual_list_info(const std::string &w_data, std::string *r_data);
    static int32_t order_device_bind(const std::string &w_data, std::string *r_data);
    static int32_t order_device_send(const std::string &w_data, std::string *r_data);
    static int32_t order_monitor_data_cache(const std::string &w_data, std::string *r_data);
    static int32_t virtual_device_create(const std::string &w_data, std::string *r_data);
    static int32_t virtual_device_send(const std::string &w_data, std::string *r_data);
    static int32_t order_device_unbind(const std::string &w_data, std::string *r_data);
    static int32_t virtual_device_clear(const std::string &w_data, std::string *r_data);
    // Route handlers of the rules (thresholds, trigger lists, panel buttons).
    static int32_t get_threshold_key(const std::string &w_data, std::string *r_data);
    static int32_t get_trigger_list_key(const std::string &w_data, std::string *r_data);
    static int32_t get_trigger_list_info(const std::string &w_data, std::string *r_data);
    static int32_t get_trigger_button_list_key(const std::string &w_data, std::string *r_data);
    static int32_t order_device_threshold_value_set(const std::string &w_data, std::string *r_data);
    static int32_t order_device_threshold_switch(const std::string &w_data, std::string *r_data);
    static int32_t trigger_list_create(const std::string &w_data, std::string *r_data);
    static int32_t trigger_list_switch(const std::string &w_data, std::string *r_data);
    static int32_t trigger_button_list_create(const std::string &w_data, std::string *r_data);
    static int32_t set_trigger_button_process(const std::string &w_data, std::string *r_data);
    static int32_t set_threshold_clear(const std::string &w_data, std::string *r_data);
    static int32_t set_trigger_list_clear(const std::string &w_data, std::string *r_data);
    static int32_t set_trigger_button_list_clear(const std::string &w_data, std::string *r_data);
    // Route handlers of the infrared database (intelligent match, air conditioners).
    static int32_t ir_ic_device_data_get(const std::string &w_data, std::string *r_data);
    static int32_t ir_intelligent_match(const std::string &w_data, std::string *r_data);
    static int32_t ir_intelligent_data_send(const std::string &w_data, std::string *r_data);
    static int32_t ir_result_data_match_process(const std::string &w_data, std::string *r_data);
    static int32_t ir_ac_result_data_match_process(const std::string &w_data, std::string *r_data);
    static int32_t ir_ac_device_data_send(const std::string &w_data, std::string *r_data);

    std::mutex st_subcard_info_lock;
    std::vector<device_info_stru_t> subcard_info;
    device_info_stru_t st_device_info;
    std::vector<power_info_stru_t> st_power_info;
    std::vector<net_info_stru_t> st_ethinfo;
    std::vector<fan_info_stru_t> st_fan_info;
    std::vector<temperatures_info_stru_t> st_temperature_info;
    device_xml_info_t *p_device_xml_info = nullptr;
    device_rate_stru_t upgd_rate;
    device_reboot_upgd_rate_stru_t reboot_upgd_rate;
    deivce_monitor_info_stru_t deivce_monitor_info;
    deivce_selftest_info_stru_t st_selftest_info;
    device_file_ctl_state_stru_t st_file_ctl_state;
    std::mutex http_process_lock;
    std::mutex http_report_lock;
    int8_t n_upgrade_done_flag = 0;
    bool e_file_load_flag = false;
    int32_t log_rate = 0;
    int32_t log_state = 0;
    std::vector<vi_cache_info_stru_t> st_vi_info;
    std::vector<vi_cache_info_stru_t> st_vi_info_new;
    uint8_t vi_sync_flag = 0;
    uint8_t vi_add_flag = 0;
    std::mutex vi_cache_lock;
    std::vector<uint32_t> order_id;
    std::vector<device_order_info_stru_t> st_order_info;
    std::string str_order_monitor_md5;
    uint8_t n_reset_flag = 0;
    device_mode_stru_t st_mode_data;
    std::atomic<bool> b_startup_hold{false};
    // Standing by as last logged; a node starts out in control (the start-up
    // hold's temporary standby is not logged).
    std::atomic<bool> b_standby_logged{false};
    sqlite3 *p_database_fb = nullptr;
    std::string str_threshold_list_key;
    std::string str_trigger_list_key;
    std::string str_trigger_button_key;
    std::string str_virtual_list_key;

    // Guards the strings and numbers of st_device_info (leaf lock).
    std::mutex st_device_info_lock;
    // Guards st_ethinfo (leaf lock).
    std::mutex st_ethinfo_lock;
    // Serialises the writers of device.json, so that its ".bak" is always the previous file.
    std::mutex st_device_file_lock;

  private:
    Device();
    ~Device() = default;

    // Start-up wait for an upgrade completed across the reboot.
    void wait_reboot_upgrade();
    // The sub-card record of the slot; the caller holds st_subcard_info_lock.
    device_info_stru_t *find_subcard_locked(uint32_t n_slot);
};
