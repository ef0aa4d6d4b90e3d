// Control_Module: the device description read once at start-up (slot groups
// and the sub-card models they take), the self-test descriptions read on
// demand, and the JSON state-file store shared by Device, Interface,
// Trigger and Cloud.
#pragma once

#include <cstdint>
#include <string>

#include "mio_json.h"

constexpr uint32_t XML_GROUP_MAX = 10;  // slots or models kept per group
constexpr uint32_t XML_TEXT_MAX = 255;

typedef enum device_state { DEVICE_RUNNING = 0, DEVICE_UPGD = 1, DEVICE_BIGF_FILE = 2 } device_state;

typedef struct subcard_map {
    uint32_t n_num;
    uint32_t n_slot[XML_GROUP_MAX];
    uint32_t n_subcard_num;
    uint32_t n_subcard[XML_GROUP_MAX];
} subcard_map;

typedef struct slot_map {
    subcard_map st_input;
    subcard_map st_output;
    subcard_map st_mix;
    subcard_map st_backcard;
    subcard_map st_maincard;
    subcard_map st_power;
    subcard_map st_fancard;
} slot_map;

typedef struct device_specification_t {
    device_state e_state;
    uint32_t n_device_state;
    uint32_t n_card_num_max;
    uint32_t n_card_type_max;
    slot_map st_slot_map;
    uint32_t n_net_num;
    uint32_t n_power_num;
    uint32_t n_fan_num;
} device_specification_t;

typedef struct device_xml_info_t {
    device_specification_t st_device_specification;
} device_xml_info_t;

// Per-slot card layout tables: declared for the description's shape, never filled.
typedef struct slot_specification_t {
    uint32_t n_interface_num;
    uint32_t n_canvas_num;
    uint32_t n_scaler_mode;
} slot_specification_t;

typedef struct slot_info_t {
    bool e_state;
    slot_specification_t *p_specification;
} slot_info_t;

typedef struct slot_xml_info_t {
    slot_specification_t st_specification;
} slot_xml_info_t;

// Self-test description records.
constexpr uint32_t SELFTEST_ITEM_MAX = 12;
constexpr uint32_t SELFTEST_ID_MAX = 10;
constexpr uint32_t SELFTEST_KEY_MAX = 30;

typedef struct device_selftest_keyid_arr_t {
    uint32_t n_keyidnum;
    uint32_t n_keyid;
    char n_keyname[XML_TEXT_MAX];
    char n_value[XML_TEXT_MAX];
    uint32_t n_value_len;
    uint32_t n_key_type;
    uint32_t n_key_level;
    char arr_brief[XML_TEXT_MAX];
    uint32_t n_max;
    uint32_t n_min;
    char arr_normal[XML_TEXT_MAX];
    uint32_t n_type;
} device_selftest_keyid_arr_t;

typedef struct device_selftest_id_arr_t {
    uint32_t n_idnum;
    uint32_t n_id;
    device_selftest_keyid_arr_t key_arr[SELFTEST_KEY_MAX];
    uint32_t keyid_length;
} device_selftest_id_arr_t;

typedef struct device_selftest_item_arr_t {
    uint32_t n_itemidnum;
    uint32_t n_item_id;
    device_selftest_id_arr_t id_arr[SELFTEST_ID_MAX];
    uint32_t id_length;
} device_selftest_item_arr_t;

typedef struct device_selftest_arr_num_t {
    device_selftest_item_arr_t p_data[SELFTEST_ITEM_MAX];
    uint32_t length;
} device_selftest_arr_num_t;

// Mode of a state file created by the store; files holding secrets use 0600.
constexpr uint32_t STATE_FILE_MODE = 0644;
constexpr uint32_t SECRET_FILE_MODE = 0600;

// The one atomic writer of every store: the bytes go to a new temporary
// file beside str_path ("<file>.tmp.XXXXXX", mode n_mode), which is synced
// and renamed over the file, then the folder is synced. The file is either
// untouched or whole. 0; -3 when the temporary file cannot be created (the
// folder is missing or not writable), -1 when a later step failed.
int32_t replace_file_atomic(const std::string &str_path, const char *p_data, size_t n_len, uint32_t n_mode);
// Copies a file over another through replace_file_atomic, with n_mode (0:
// the source's mode). 0, or the writer's code (-1 when the source cannot
// be read).
int32_t copy_file_replace(const std::string &str_src, const std::string &str_dst, uint32_t n_mode);

class Control_Module {
public:
    static Control_Module &get_instance();

    Control_Module() {}
    ~Control_Module() {}

    int32_t init();
    int32_t get_xml_info();
    device_xml_info_t *get_device_xml_info() { return &st_device_xml_info; }
    slot_info_t *get_slot_info() { return st_slot_info; }
    slot_xml_info_t *get_slot_xml_info() { return st_slot_xml_info; }
    int32_t selftest_item_from_xml(uint32_t n_modelid, device_selftest_arr_num_t *p_device_selftest);

    // Reads the file, else its backup, else the default (any may be null),
    // repairing the file from the copy it used. A new tree, or null.
    mio_json *read_data_from_json(const char *file_path, const char *file_bak_path,
                                  const char *file_default_path);
    // Keeps the current file as the backup (both get n_mode), then replaces
    // the file with the tree through replace_file_atomic. 0, or a negative
    // code when a step failed (the previous file then stays whole).
    int32_t write_data_to_json(const mio_json *p_json, const char *file_path, const char *file_bak_path,
                               uint32_t n_mode = STATE_FILE_MODE);
    // Removes the temporary files that writes cut short by a kill or a power
    // loss left in the state folders (only names of the store's own pattern).
    // Run at start-up, before anything writes; the count removed.
    int32_t remove_stale_temp_files();

private:
    slot_info_t st_slot_info[10] = {};
    slot_xml_info_t st_slot_xml_info[7] = {};
    device_xml_info_t st_device_xml_info = {};
};
