// Infrared code records: the list's stored and API forms, the IR code file,
// the export writer, and the list, create, edit, delete, import and export
// routes.
//
// The routes work on the list under interface_operation_lock (the learned
// code receiver and the senders use it under the same lock). A path that
// an import or export names is checked by export_path_check and opened
// without following a link; only a regular file is read or replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "board_paths.h"
#include "device.h"
#include "interface.h"
#include "interface_port.h"
#include "public.h"
#include "sdk_log.h"

namespace {

constexpr size_t IR_FILE_MAX = 1000;
// Largest code list an import reads.
constexpr off_t IR_IMPORT_MAX_BYTES = 16 * 1024 * 1024;

// Progress pushes of the import and export (type 1: the IR code list).
constexpr uint32_t FILE_RATE_CODE = 0x40830;
constexpr int32_t MODE_IMPORT = 1;
constexpr int32_t MODE_EXPORT = 2;
constexpr int32_t TYPE_IR_FILE = 1;
constexpr int32_t STATE_RUNNING = 1;
constexpr int32_t STATE_DONE = 2;
constexpr int32_t STATE_FAILED = 4;
constexpr int32_t SOURCE_UPLOAD = 1;
constexpr int32_t SOURCE_PATH = 2;
constexpr auto CLOSING_PUSH_DELAY = std::chrono::milliseconds(50);

// "auxInfo" members and the stored members they map on.
struct ir_key_map_stru_t {
    const char *p_api;
    const char *p_stored;
};
const ir_key_map_stru_t g_aux_keys[] = {
    {"devType", "devtype"}, {"devManufacturer", "devmanufacturer"}, {"devModel", "devmodel"},
    {"keyNum", "keynum"},   {"keyName", "keyname"},
};

void push_rate(int32_t n_percent, int32_t n_mode, int32_t n_state) {
    Device::report_file_export_rate(n_percent, n_percent, n_mode, TYPE_IR_FILE, n_state, FILE_RATE_CODE);
}

// The stored object of an "irFileIdInfo"; null when it cannot be built.
mio_json *stored_from_api(const mio_json *p_info) {
    const mio_json *p_aux = mio_json_getobjectitem(p_info, "auxInfo");
    mio_json *p_stored = mio_json_createobject();
    bool b_ok = p_stored != nullptr;
    for (const ir_key_map_stru_t &st_key : g_aux_keys)
        b_ok = b_ok && json_add_copy(p_stored, st_key.p_stored, p_aux, st_key.p_api);
    b_ok = b_ok && json_add_copy(p_stored, "data", p_info, "data");
    if (!b_ok) {
        mio_json_delete(p_stored);
        return nullptr;
    }
    return p_stored;
}

// {"irFileId", "irFileIdInfo": {"auxInfo": {...}, "data"}} of a record.
mio_json *api_from_record(const ir_file_t &st_file) {
    mio_json *p_item = mio_json_createobject();
    mio_json *p_info = nullptr;
    mio_json *p_aux = nullptr;
    bool b_ok = json_add_text(p_item, "irFileId", st_file.n_file_id) &&
                (p_info = json_add_object(p_item, "irFileIdInfo")) != nullptr &&
                (p_aux = json_add_object(p_info, "auxInfo")) != nullptr;
    for (const ir_key_map_stru_t &st_key : g_aux_keys)
        b_ok = b_ok && json_add_copy(p_aux, st_key.p_api, st_file.p_json, st_key.p_stored);
    b_ok = b_ok && json_add_copy(p_info, "data", st_file.p_json, "data");
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

void ir_file_remove(Interface &intf, ir_file_t *p_file) {
    mio_json_delete(p_file->p_json);
    intf.ir_file_info.erase(intf.ir_file_info.begin() + (p_file - intf.ir_file_info.data()));
}

// One create or import item: stores it under its "keyNum" (an existing
// record is replaced and moves to the end; a new key needs room) and adds
// {"irFileId", "irFileIdInfo"} to the answer. 0, -5, -3. Lock held.
int32_t ir_file_add_item(Interface &intf, const mio_json *p_item, mio_json *p_answer) {
    const mio_json *p_info = mio_json_getobjectitem(p_item, "irFileIdInfo");
    const mio_json *p_aux = mio_json_getobjectitem(p_info, "auxInfo");
    std::string str_id;
    if (p_item == nullptr || !cJSON_IsObject(p_item) || !json_is_object_member(p_item, "irFileIdInfo") ||
        !json_is_object_member(p_info, "auxInfo") || !json_string(p_aux, "keyNum", &str_id)) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    ir_file_t *p_old = intf.ir_file_find(str_id);
    if (p_old == nullptr && intf.ir_file_info.size() >= IR_FILE_MAX) {
        LOG_INFO("CENTRAL_CTRL", "over ir_file num");
        return CC_ERR_NOT_FOUND;
    }
    ir_file_t st_file;
    st_file.n_file_id = str_id;
    st_file.p_json = stored_from_api(p_info);
    mio_json *p_out = mio_json_createobject();
    if (st_file.p_json == nullptr || !json_add_text(p_out, "irFileId", str_id) ||
        !json_add_copy(p_out, "irFileIdInfo", p_item, "irFileIdInfo") || !json_add_to_array(p_answer, p_out)) {
        mio_json_delete(st_file.p_json);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    if (p_old != nullptr) {
        LOG_INFO("CENTRAL_CTRL", "overwrite ir_file id = %s", str_id.c_str());
        ir_file_remove(intf, p_old);
    }
    intf.ir_file_info.push_back(st_file);
    return 0;
}

// Stores the items of an array in order, stopping at the first that fails:
// its code, else 0. Lock held.
int32_t ir_file_add_items(Interface &intf, const mio_json *p_items, mio_json *p_answer) {
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_items) {
        int32_t n_ret = ir_file_add_item(intf, p_item, p_answer);
        if (n_ret < 0)
            return n_ret;
    }
    return 0;
}

// Runs a per-item operation over an array body under the lock and answers
// {"data": p_data, "code", "message": "ok"}; the IR code file is written
// afterwards in every case. The code of the first failing item, else 0.
int32_t ir_file_items_route(const std::string &w_data, std::string *r_data,
                            int32_t (*p_item_op)(Interface &, const mio_json *, mio_json *)) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = Interface::get_instance();
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    mio_json *p_body = mio_json_parse(w_data.c_str());
    int32_t n_ret = 0;
    if (p_body == nullptr || !cJSON_IsArray(p_body)) {
        n_ret = CC_ERR_MALFORMED;
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
        json_data_answer(nullptr, n_ret, "ok", r_data);
    } else {
        mio_json *p_data = mio_json_createarray();
        const mio_json *p_item = nullptr;
        cJSON_ArrayForEach(p_item, p_body) {
            n_ret = p_data != nullptr ? p_item_op(intf, p_item, p_data) : CC_ERR_MALFORMED;
            if (n_ret < 0)
                break;
        }
        json_data_answer(p_data, n_ret, "ok", r_data);
    }
    mio_json_delete(p_body);
    intf.sync_ir_file_to_json();
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

// The record an edit or delete item names; null with -5 or -3 in *p_ret.
ir_file_t *ir_file_of_item(Interface &intf, const mio_json *p_item, int32_t *p_ret) {
    std::string str_id;
    if (p_item == nullptr || !cJSON_IsObject(p_item) || !json_string(p_item, "irFileId", &str_id)) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        *p_ret = CC_ERR_MALFORMED;
        return nullptr;
    }
    ir_file_t *p_file = intf.ir_file_find(str_id);
    if (p_file == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "invalid ir_file id = %s", str_id.c_str());
        *p_ret = CC_ERR_NOT_FOUND;
    }
    return p_file;
}

int32_t ir_file_edit_item(Interface &intf, const mio_json *p_item, mio_json *p_answer) {
    (void)p_answer;
    const mio_json *p_info = mio_json_getobjectitem(p_item, "irFileIdInfo");
    const mio_json *p_aux = mio_json_getobjectitem(p_info, "auxInfo");
    if (!json_is_object_member(p_item, "irFileIdInfo") || !json_is_object_member(p_info, "auxInfo")) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    int32_t n_ret = 0;
    ir_file_t *p_file = ir_file_of_item(intf, p_item, &n_ret);
    if (p_file == nullptr)
        return n_ret;
    for (const ir_key_map_stru_t &st_key : g_aux_keys)
        json_replace_copy(p_file->p_json, st_key.p_stored, mio_json_getobjectitem(p_aux, st_key.p_api));
    json_replace_copy(p_file->p_json, "data", mio_json_getobjectitem(p_info, "data"));
    return 0;
}

int32_t ir_file_delete_item(Interface &intf, const mio_json *p_item, mio_json *p_answer) {
    (void)p_answer;
    int32_t n_ret = 0;
    ir_file_t *p_file = ir_file_of_item(intf, p_item, &n_ret);
    if (p_file == nullptr)
        return n_ret;
    LOG_INFO("CENTRAL_CTRL", "delete ir_file id = %s", p_file->n_file_id.c_str());
    ir_file_remove(intf, p_file);
    return 0;
}

// The whole list in API form as one JSON text: 0, or -5 with the items
// built so far (nothing when not even the array could be made).
int32_t ir_export_text(Interface &intf, std::string *p_text) {
    mio_json *p_array = mio_json_createarray();
    if (p_array == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    int32_t n_ret = 0;
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        for (const ir_file_t &st_file : intf.ir_file_info) {
            if (!json_add_to_array(p_array, api_from_record(st_file))) {
                n_ret = CC_ERR_MALFORMED;
                LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
                break;
            }
        }
    }
    if (!json_print(p_array, p_text))
        n_ret = CC_ERR_MALFORMED;
    mio_json_delete(p_array);
    mio_json_release_heap();
    return n_ret;
}

// Opens a path without following a final link and without blocking on a
// FIFO; the descriptor only when it is a regular file, else -1.
int regular_file_open(const std::string &str_path, int n_flags) {
    int n_fd = ::open(str_path.c_str(), n_flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st {};
    if (n_fd >= 0 && (::fstat(n_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(n_fd);
        return -1;
    }
    return n_fd;
}

// A regular file's bytes: false when it is missing, not a regular file or
// too large.
bool regular_file_read(const std::string &str_path, std::string *p_text) {
    int n_fd = regular_file_open(str_path, O_RDONLY);
    if (n_fd < 0)
        return false;
    struct stat st {};
    bool b_ok = ::fstat(n_fd, &st) == 0 && st.st_size <= IR_IMPORT_MAX_BYTES;
    p_text->clear();
    char arr_buf[65536];
    ssize_t n_read = 0;
    while (b_ok && (n_read = ::read(n_fd, arr_buf, sizeof(arr_buf))) > 0) {
        p_text->append(arr_buf, static_cast<size_t>(n_read));
        b_ok = p_text->size() <= static_cast<size_t>(IR_IMPORT_MAX_BYTES);
    }
    ::close(n_fd);
    return b_ok && n_read == 0;
}

// The JSON tree of a regular file from outside (an upload, a path to
// import); null when it can't be read, is not UTF-8 or not JSON.
mio_json *regular_file_json(const std::string &str_path) {
    std::string str_text;
    if (!regular_file_read(str_path, &str_text) || !mio_json_utf8_valid(str_text.data(), str_text.size()))
        return nullptr;
    return json_parse(reinterpret_cast<const uint8_t *>(str_text.data()), str_text.size());
}

// The import's source file by its "config" (type 1: the uploaded part
// "file"; type 2: the checked "path", with the progress pushed): 0, or -3
// when the config is missing, its type unknown or its path refused.
int32_t import_source(int32_t *p_type, std::string *p_source) {
    std::string str_dir = board_path(BP_UPLOAD_DIR);
    mio_json *p_config = regular_file_json(str_dir + "/config");
    if (p_config == nullptr) {
        LOG_ERROR("DEVICE", "ir import: no config: error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    *p_type = json_number(p_config, "type", -1);
    int32_t n_ret = 0;
    std::string str_path;
    if (*p_type == SOURCE_UPLOAD) {
        *p_source = str_dir + "/file";
    } else if (*p_type == SOURCE_PATH) {
        push_rate(0, MODE_IMPORT, STATE_RUNNING);
        push_rate(30, MODE_IMPORT, STATE_RUNNING);
        if (!json_string(p_config, "path", &str_path) || export_path_check(str_path, p_source) < 0) {
            LOG_ERROR("DEVICE", "ir import: path refused: error code %d", CC_ERR_NOT_FOUND);
            n_ret = CC_ERR_NOT_FOUND;
        } else {
            push_rate(50, MODE_IMPORT, STATE_RUNNING);
        }
    } else {
        n_ret = CC_ERR_NOT_FOUND;
    }
    mio_json_delete(p_config);
    return n_ret;
}

int32_t load32(const int32_t &n_field) { return __atomic_load_n(&n_field, __ATOMIC_SEQ_CST); }
void store32(int32_t &n_field, int32_t n_value) { __atomic_store_n(&n_field, n_value, __ATOMIC_SEQ_CST); }

// Settles the upload's read progress that this import's upload started.
void import_progress_settle(int32_t n_ret) {
    device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    if (load32(st.state) != STATE_RUNNING)
        return;
    int32_t n_percent = n_ret < 0 ? 90 : 100;
    store32(st.mode, MODE_IMPORT);
    store32(st.type, TYPE_IR_FILE);
    store32(st.percent, n_percent);
    store32(st.subpercent, n_percent);
    store32(st.state, n_ret < 0 ? STATE_FAILED : STATE_DONE);
}

}  // namespace

ir_file_t *Interface::ir_file_find(const std::string &str_id) {
    for (ir_file_t &st_file : ir_file_info) {
        if (st_file.n_file_id == str_id)
            return &st_file;
    }
    return nullptr;
}

int32_t Interface::sync_ir_file_to_json() {
    mio_json *p_array = mio_json_createarray();
    bool b_ok = p_array != nullptr;
    for (const ir_file_t &st_file : ir_file_info) {
        mio_json *p_copy = st_file.p_json != nullptr ? mio_json_copy(st_file.p_json) : mio_json_createobject();
        b_ok = b_ok && json_add_to_array(p_array, p_copy);
    }
    if (!b_ok) {
        mio_json_delete(p_array);
        mio_json_release_heap();
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    int32_t n_ret = Control_Module::get_instance().write_data_to_json(
        p_array, board_path(BP_IR_FILE_JSON).c_str(), board_path(BP_IR_FILE_JSON_BAK).c_str());
    mio_json_delete(p_array);
    mio_json_release_heap();
    return n_ret;
}

int32_t Interface::export_ir_data_to_file(const char *p_path) {
    std::string str_text;
    int32_t n_ret = ir_export_text(*this, &str_text);
    if (str_text.empty())
        return n_ret;
    int n_fd = regular_file_open(p_path, O_WRONLY | O_CREAT);
    bool b_written = n_fd >= 0 && ::ftruncate(n_fd, 0) == 0 &&
                     ::write(n_fd, str_text.data(), str_text.size()) == static_cast<ssize_t>(str_text.size());
    if (n_fd >= 0) {
        ::fsync(n_fd);
        ::close(n_fd);
    }
    if (!b_written) {
        LOG_ERROR("CENTRAL_CTRL", "%s not written: error code %d", p_path, CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    return n_ret;
}

int32_t Interface::get_ir_file_list(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_query = mio_json_parse(w_data.c_str());
    bool b_all = p_query == nullptr;
    std::string str_want;
    const mio_json *p_id = mio_json_getobjectitem(p_query, "irFileId");
    if (p_id != nullptr && cJSON_IsNumber(p_id)) {
        long n_id = p_id->valuedouble > 0 ? static_cast<long>(p_id->valuedouble) : 0;
        char arr_id[32];
        std::snprintf(arr_id, sizeof(arr_id), "%ld", n_id);
        str_want = arr_id;
    }
    mio_json_delete(p_query);
    mio_json *p_list = nullptr;
    mio_json *p_data = interface_list_data(&p_list);
    bool b_ok = p_data != nullptr;
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        for (const ir_file_t &st_file : intf.ir_file_info) {
            if (b_all || (!str_want.empty() && st_file.n_file_id == str_want))
                b_ok = b_ok && json_add_to_array(p_list, api_from_record(st_file));
        }
    }
    if (!b_ok) {
        mio_json_delete(p_data);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    }
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", 0);
    return json_data_answer(p_data, 0, "ok", r_data);
}

int32_t Interface::post_ir_file_add(const std::string &w_data, std::string *r_data) {
    return ir_file_items_route(w_data, r_data, ir_file_add_item);
}

int32_t Interface::post_ir_file_editor(const std::string &w_data, std::string *r_data) {
    return ir_file_items_route(w_data, r_data, ir_file_edit_item);
}

int32_t Interface::post_ir_file_delete(const std::string &w_data, std::string *r_data) {
    return ir_file_items_route(w_data, r_data, ir_file_delete_item);
}

int32_t Interface::set_ir_file_in(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    int32_t n_type = -1;
    std::string str_source;
    int32_t n_ret = import_source(&n_type, &str_source);
    mio_json *p_data = nullptr;
    mio_json *p_source = nullptr;
    if (n_ret == 0) {
        // From here the answer lists the stored items.
        p_data = mio_json_createarray();
        p_source = regular_file_json(str_source);
        if (p_source == nullptr || !cJSON_IsArray(p_source)) {
            LOG_ERROR("DEVICE", "ir import: source not readable: error code %d", CC_ERR_NOT_FOUND);
            n_ret = CC_ERR_NOT_FOUND;
        } else if (mio_json_getarraysize(p_source) == 0) {
            n_ret = CC_ERR_IO;
        }
    }
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        if (n_ret == 0)
            n_ret = p_data != nullptr ? ir_file_add_items(intf, p_source, p_data) : CC_ERR_MALFORMED;
        json_data_answer(p_data, n_ret, "ok", r_data);
        intf.sync_ir_file_to_json();
    }
    mio_json_delete(p_source);
    if (n_type == SOURCE_PATH) {
        if (n_ret < 0)
            push_rate(50, MODE_IMPORT, STATE_FAILED);
        else
            push_rate(100, MODE_IMPORT, STATE_DONE);
    }
    import_progress_settle(n_ret);
    LOG_INFO("CENTRAL_CTRL", "n_ret : %d", n_ret);
    return n_ret;
}

int32_t Interface::set_ir_file_out(const std::string &w_data, std::string *r_data) {
    Interface &intf = get_instance();
    push_rate(10, MODE_EXPORT, STATE_RUNNING);
    mio_json *p_body = mio_json_parse(w_data.c_str());
    int32_t n_type = json_number(p_body, "type", -1);
    int32_t n_ret = CC_ERR_NOT_FOUND;
    if (p_body == nullptr || !cJSON_IsObject(p_body)) {
        LOG_ERROR("DEVICE", "error code %d", n_ret);
    } else if (n_type < 0) {
        LOG_ERROR("DEVICE", " max num error code %d", n_ret);
    } else {
        push_rate(40, MODE_EXPORT, STATE_RUNNING);
        std::string str_path;
        std::string str_local;
        if (n_type == SOURCE_UPLOAD) {
            // The body is built in memory: the configuration archive's path
            // is never written by this export.
            std::string str_text;
            if (ir_export_text(intf, &str_text) == 0) {
                r_data->append(str_text);
                n_ret = 0;
            }
        } else if (n_type == SOURCE_PATH && json_string(p_body, "path", &str_path) &&
                   export_path_check(str_path, &str_local) == 0) {
            n_ret = intf.export_ir_data_to_file(str_local.c_str()) < 0 ? CC_ERR_NOT_FOUND : 0;
            if (n_ret == 0)
                json_code_answer(0, "", r_data);
        } else {
            LOG_ERROR("DEVICE", "ir export type %d: error code %d", n_type, n_ret);
        }
        if (n_ret == 0)
            push_rate(70, MODE_EXPORT, STATE_RUNNING);
    }
    mio_json_delete(p_body);
    if (n_ret < 0)
        json_code_answer(n_ret, "", r_data);
    std::this_thread::sleep_for(CLOSING_PUSH_DELAY);
    push_rate(100, MODE_EXPORT, n_ret < 0 ? STATE_FAILED : STATE_DONE);
    return n_ret;
}
