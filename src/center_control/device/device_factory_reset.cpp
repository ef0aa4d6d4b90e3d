// Factory reset (PUT system/restore-factory) and the panel's reset key.
// The modules that own the data do the resets (interfaces, triggers, the
// node's own address, name and reboot); this unit chooses which of them run,
// in which order, and removes the stored lists and archives that belong to
// nobody else. Both report {"status"} 1 started, 2 finished, 3 failed.
#include <unistd.h>

#include <filesystem>

#include "board_paths.h"
#include "device.h"
#include "device_node.h"
#include "http.h"
#include "interface.h"
#include "json_answer.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "trigger.h"

namespace {

constexpr uint32_t REPORT_CODE_RESTORE = 0x040109;
constexpr int32_t RESTORE_STATUS_STARTED = 1;
constexpr int32_t RESTORE_STATUS_DONE = 2;
constexpr int32_t RESTORE_STATUS_FAILED = 3;
// What the interface resets take for a kept and for a reset part.
constexpr uint32_t RESTORE_KEEP = 1;
constexpr uint32_t RESTORE_RESET = 0xFFFFFFFFu;

// Stored lists that go with a chosen reboot: every file of the folder whose
// name begins with the prefix (the list and its ".bak").
typedef struct restore_list_files_stru_t {
    const char *p_dir;
    const char *p_prefix;
} restore_list_files_t;

const restore_list_files_t g_reboot_lists[] = {
    {BP_DEVICE_CONF_DIR, "virtual_device_list.json"},
    {BP_TRIGGER_CONF_DIR, "vi_trigger_button_list.json"},
    {BP_DEVICE_CONF_DIR, "order_device_list.json"},
};

void remove_file(const std::string &str_path) {
    std::error_code st_err;
    std::filesystem::remove(str_path, st_err);
    if (st_err)
        LOG_ERROR("DEVICE", "remove %s: %s", str_path.c_str(), st_err.message().c_str());
}

// The configuration archive and the temporary UI-state file.
void remove_user_archives() {
    remove_file(board_path(BP_CONF_ARCHIVE));
    remove_file(board_path(BP_TMPFILE_VI));
}

void remove_list_files(const restore_list_files_t &st_list) {
    std::error_code st_err;
    std::filesystem::directory_iterator it_dir(board_path(st_list.p_dir), st_err);
    if (st_err)
        return;  // no folder, no list
    std::vector<std::string> arr_remove;
    for (const std::filesystem::directory_entry &st_entry : it_dir) {
        if (st_entry.path().filename().string().rfind(st_list.p_prefix, 0) == 0)
            arr_remove.push_back(st_entry.path().string());
    }
    for (const std::string &str_path : arr_remove)
        remove_file(str_path);
}

// Marks the types chosen by the items ("para" 0); false at the first item
// that cannot be read or lies out of range.
bool read_choices(const mio_json *p_items, bool (&arr_chosen)[RESTORE_MAX]) {
    int32_t n_num = mio_json_getarraysize(p_items);
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        const mio_json *p_item = mio_json_getarrayitem(p_items, n_i);
        const mio_json *p_type = mio_json_getobjectitem(p_item, "type");
        const mio_json *p_para = mio_json_getobjectitem(p_item, "para");
        if (p_type == nullptr || p_para == nullptr || !cJSON_IsNumber(p_type) || !cJSON_IsNumber(p_para)) {
            LOG_ERROR("DEVICE", "item %d cannot be read", n_i);
            return false;
        }
        int32_t n_type = p_type->valueint;
        int32_t n_para = p_para->valueint;
        if (n_type < 0 || n_type >= RESTORE_MAX || n_para < 0) {
            LOG_ERROR("DEVICE", "item %d type %d para %d", n_i, n_type, n_para);
            return false;
        }
        if (n_para == 0)
            arr_chosen[n_type] = true;
    }
    return true;
}

// Runs the resets of the choices, in their fixed order.
void run_resets(const bool (&arr_chosen)[RESTORE_MAX]) {
    Device &dev = Device::get_instance();
    bool b_user = arr_chosen[RESTORE_USER];
    bool b_reboot = arr_chosen[RESTORE_REBOOT];
    LOG_DEBUG("DEVICE", "keep plan:%d user:%d edid:%d ip:%d reboot:%d", arr_chosen[RESTORE_PLAN], b_user,
              arr_chosen[RESTORE_EDID], arr_chosen[RESTORE_IP], b_reboot);
    Interface &intf = Interface::get_instance();
    intf.matrixplan_file_reset_config(arr_chosen[RESTORE_PLAN] ? RESTORE_KEEP : RESTORE_RESET);
    intf.interface_reinit(b_user ? RESTORE_KEEP : RESTORE_RESET,
                          arr_chosen[RESTORE_EDID] ? RESTORE_KEEP : RESTORE_RESET);
    dev.device_ipreset(arr_chosen[RESTORE_IP] ? 1 : -1);
    if (!b_user) {
        dev.device_reset();
        Trigger::get_instance().reset();
        remove_user_archives();
    }
    if (b_reboot) {
        for (const restore_list_files_t &st_list : g_reboot_lists)
            remove_list_files(st_list);
        remove_user_archives();
        ::sync();
    }
    dev.device_reboot(b_reboot ? 1 : -1);
}

}  // namespace

int32_t Device::report_restore_factory_rate(int32_t n_status) {
    LOG_INFO("DEVICE", "start");
    mio_json *p_report = mio_json_createobject();
    std::string str_text;
    bool b_ok = json_add_number(p_report, "status", n_status) && json_print(p_report, &str_text);
    mio_json_delete(p_report);
    mio_json_release_heap();
    if (!b_ok) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    web_socket_send(str_text.data(), static_cast<uint32_t>(str_text.size()), REPORT_CODE_RESTORE);
    LOG_DEBUG("DEVICE", "report : \n%s\n", str_text.c_str());
    return 0;
}

int32_t Device::restore_factory(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data, "restoreFactory") != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO("DEVICE", "start");
    int32_t n_ret = 0;
    mio_json *p_request = mio_json_parse(w_data.c_str());
    if (p_request == nullptr) {
        n_ret = CC_ERR_NOT_FOUND;
    } else {
        report_restore_factory_rate(RESTORE_STATUS_STARTED);
        const mio_json *p_items = mio_json_getobjectitem(p_request, "restoreFactory");
        bool arr_chosen[RESTORE_MAX] = {};
        if (p_items == nullptr || !cJSON_IsArray(p_items) || mio_json_getarraysize(p_items) < 1 ||
            !read_choices(p_items, arr_chosen)) {
            n_ret = CC_ERR_NOT_FOUND;
        } else {
            run_resets(arr_chosen);
        }
    }
    mio_json_delete(p_request);
    report_restore_factory_rate(n_ret < 0 ? RESTORE_STATUS_FAILED : RESTORE_STATUS_DONE);
    json_code_answer(n_ret, "", r_data);
    LOG_INFO("DEVICE", "end : %d", n_ret);
    return n_ret;
}

int Device::reset_key_process() {
    LOG_INFO("DEVICE", "start");
    Device &dev = get_instance();
    if (__atomic_exchange_n(&dev.n_reset_flag, static_cast<uint8_t>(1), __ATOMIC_SEQ_CST) == 1) {
        LOG_INFO("DEVICE", "device.n_reset_flag:%d", 1);
        return 0;
    }
    report_restore_factory_rate(RESTORE_STATUS_STARTED);
    dev.device_ipreset(0);
    __atomic_store_n(&dev.n_reset_flag, static_cast<uint8_t>(0), __ATOMIC_SEQ_CST);
    LOG_INFO("DEVICE", "device.n_reset_flag:%d", 0);
    report_restore_factory_rate(RESTORE_STATUS_DONE);
    LOG_INFO("DEVICE", "end : %d", 0);
    return 0;
}
