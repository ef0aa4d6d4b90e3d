// Device: the node manager. One process-wide object holding the identity of
// the controller and its sub-cards, its network ports, progress records, the
// master/backup record and the locks that serialise HTTP handling and pushes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control_manager.h"

typedef enum CardStatusEnum {
    OFFLINE = 0,
    ONLINE = 1,
    ONLINE_ERROR = 2,
    UNKNOW_CARD = 3,
    INVAILD_SLOT = 4,
} CardStatusEnum;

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

// Master/backup record (the node acts as backup when the first three flags are 1).
typedef struct device_mode_stru_t {
    uint8_t n_mode_flag = 0;
    uint8_t n_device_mode = 0;
    uint8_t n_current_real_mode = 0;
    uint8_t n_connect_state = 0;
    std::string str_master_ip;
    std::string str_backup_ip;
} device_mode_t;

// Firmware-upgrade progress.
typedef struct device_rate_stru_t {
    int32_t nodeId = 0;
    int32_t result = 0;
    int32_t rate = 0;
} device_rate_t;

// The one file transfer in progress.
typedef struct device_file_ctl_state_stru_t {
    uint32_t size_sum = 0;
    int32_t percent = 0;
    int32_t subpercent = 0;
    int32_t mode = 0;
    int32_t type = 0;
    int32_t state = 0;
} device_file_ctl_state_t;

class Device : public Control_Module {
public:
    static Device &get_instance();

    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Node start-up: holds the node as backup, then brings up the node.
    int32_t device_init();
    // Settles the master/backup mode from the stored settings.
    static int32_t deive_mode_init();
    // Pushes the firmware-upgrade progress held in upgd_rate.
    void report_upgd_rate();
    // Whether the three master/backup flags say the node acts as backup.
    bool acting_backup() const;

    // Whether the node acts as master with the peer link up (writes are mirrored).
    bool acting_master_with_peer() const;
    // Sends a write request to the peer controller on the sync channel and
    // waits for its answer (at most 65,535 bytes into `answer`); the answer
    // length, 0 when the URI has no code, -4000 or -4001.
    int backup_sync_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer);

    // Endless tasks of the main pool.
    static void device_monitor();
    static void auto_ntp_time();
    static void sync_vi_cache_process();
    static int device_order_thread();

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
    device_file_ctl_state_stru_t st_file_ctl_state;
    std::mutex http_process_lock;
    std::mutex http_report_lock;
    int8_t n_upgrade_done_flag = 0;
    bool e_file_load_flag = false;
    device_mode_stru_t st_mode_data;

private:
    Device();
    ~Device() = default;
};
