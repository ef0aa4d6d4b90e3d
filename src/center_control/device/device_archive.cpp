// Project file: the node's whole user configuration (/userdata/iot/conf)
// as one gzip-compressed tar archive "conf.iot" with the one top folder
// conf; its export and import, the shared file-transfer progress push and
// the two progress queries.
//
// An import takes an archive only when every member is a plain file or
// folder under conf/, it unpacks whole, and conf/device/device.json holds
// the controller's model id; otherwise the previous configuration stays (or
// is put back) live.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "board_paths.h"
#include "device_archive.h"
#include "device.h"
#include "device_node.h"
#include "http.h"
#include "json_answer.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

namespace fs = std::filesystem;

namespace {

const char *const FILE_TAG = "DEVICE";
constexpr uint32_t FILE_RATE_CODE = 0x40830;
constexpr int32_t FILE_MODE_IMPORT = 1;
constexpr int32_t FILE_MODE_EXPORT = 2;
constexpr int32_t FILE_TYPE_PROJECT = 2;
constexpr int32_t FILE_STATE_RUNNING = 1;
constexpr int32_t FILE_STATE_DONE = 2;
constexpr int32_t FILE_STATE_FAILED = 4;
constexpr int32_t CLOSING_PUSH_DELAY_MS = 50;
constexpr const char *ARCHIVE_NAME = "conf.iot";
constexpr const char *ARCHIVE_TOP = "conf";
constexpr size_t ARCHIVE_LIST_MAX = 16 * 1024 * 1024;
// What an archive may unpack to: the sum of its members' listed sizes and
// their number (the user partition holds the configuration and the logs).
constexpr uint64_t ARCHIVE_BYTES_MAX = 64ull * 1024 * 1024;
constexpr int32_t ARCHIVE_MEMBERS_MAX = 10000;

int32_t load32(const int32_t &n_field) {
    return __atomic_load_n(&n_field, __ATOMIC_SEQ_CST);
}

void store32(int32_t &n_field, int32_t n_value) {
    __atomic_store_n(&n_field, n_value, __ATOMIC_SEQ_CST);
}

void push_rate(int32_t n_percent, int32_t n_mode, int32_t n_state) {
    Device::report_file_export_rate(n_percent, n_percent, n_mode, FILE_TYPE_PROJECT, n_state, FILE_RATE_CODE);
}

// Removes a path and everything below it: true when nothing is left.
bool remove_tree(const std::string &str_path) {
    std::error_code ec;
    fs::remove_all(str_path, ec);
    return !ec;
}

// Copies a folder with its content, links copied as links.
bool copy_tree(const std::string &str_from, const std::string &str_to) {
    std::error_code ec;
    fs::copy(str_from, str_to, fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                                   fs::copy_options::overwrite_existing, ec);
    if (ec)
        LOG_ERROR(FILE_TAG, "copy %s -> %s: %s", str_from.c_str(), str_to.c_str(), ec.message().c_str());
    return !ec;
}

bool copy_one(const std::string &str_from, const std::string &str_to) {
    std::error_code ec;
    fs::copy_file(str_from, str_to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        LOG_ERROR(FILE_TAG, "copy %s -> %s: %s", str_from.c_str(), str_to.c_str(), ec.message().c_str());
    return !ec;
}

bool read_whole(const std::string &str_path, std::string *p_out) {
    std::ifstream st_in(str_path, std::ios::binary);
    if (!st_in)
        return false;
    p_out->assign(std::istreambuf_iterator<char>(st_in), std::istreambuf_iterator<char>());
    return !st_in.bad();
}

// ---- the archive ---------------------------------------------------------------

// Whether a listed member name is a plain path below conf/.
bool member_name_ok(const std::string &str_name) {
    if (str_name != ARCHIVE_TOP && str_name.compare(0, 5, "conf/") != 0)
        return false;
    // Quoted characters (GNU tar escapes them) are refused with the rest.
    if (str_name.find('\\') != std::string::npos)
        return false;
    std::stringstream st_parts(str_name);
    std::string str_part;
    while (std::getline(st_parts, str_part, '/')) {
        if (str_part == "..")
            return false;
    }
    return true;
}

// The size column of a long listing line ("-rw-r--r-- user/group 123
// 2024-01-01 10:00 conf/x"); false when it is not a number.
bool listed_size(const std::string &str_line, uint64_t *p_size) {
    std::stringstream st_fields(str_line);
    std::string str_mode, str_owner, str_size;
    if (!(st_fields >> str_mode >> str_owner >> str_size) || str_size.empty() ||
        str_size.find_first_not_of("0123456789") != std::string::npos || str_size.size() > 19)
        return false;
    *p_size = std::stoull(str_size);
    return true;
}

// Lists the archive before anything is unpacked: 0 when every member is a
// regular file or a folder below conf/, there are at most 10,000 of them
// and their listed sizes add up to at most 64 MiB, else -3 (logged).
int32_t archive_check(const std::string &str_archive) {
    std::string str_names;
    std::string str_long;
    if (proc_run({SYS_TAR, "-tzf", str_archive}, &str_names, ARCHIVE_LIST_MAX) != 0 ||
        proc_run({SYS_TAR, "-tvzf", str_archive}, &str_long, ARCHIVE_LIST_MAX) != 0) {
        LOG_ERROR(FILE_TAG, "archive cannot be listed");
        return CC_ERR_NOT_FOUND;
    }
    std::stringstream st_names(str_names);
    std::stringstream st_long(str_long);
    std::string str_name;
    std::string str_line;
    int32_t n_members = 0;
    uint64_t n_bytes = 0;
    while (std::getline(st_names, str_name)) {
        // The long listing's first character is the member's type.
        uint64_t n_size = 0;
        if (!std::getline(st_long, str_line) || str_line.empty() || (str_line[0] != '-' && str_line[0] != 'd') ||
            !member_name_ok(str_name) || !listed_size(str_line, &n_size)) {
            LOG_ERROR(FILE_TAG, "archive member refused: %s", str_name.c_str());
            return CC_ERR_NOT_FOUND;
        }
        n_bytes += n_size;
        if (++n_members > ARCHIVE_MEMBERS_MAX || n_bytes > ARCHIVE_BYTES_MAX) {
            LOG_ERROR(FILE_TAG, "archive refused: more than %d members or %llu bytes", ARCHIVE_MEMBERS_MAX,
                      static_cast<unsigned long long>(ARCHIVE_BYTES_MAX));
            return CC_ERR_NOT_FOUND;
        }
    }
    if (n_members == 0 || std::getline(st_long, str_line)) {
        LOG_ERROR(FILE_TAG, "archive listing refused");
        return CC_ERR_NOT_FOUND;
    }
    return 0;
}

// Whether the unpacked configuration is one of this controller type.
bool archive_model_ok(const std::string &str_conf) {
    mio_json *p_info = mio_json_fromfile((str_conf + "/device/device.json").c_str());
    mio_json *p_model = mio_json_getobjectitem(p_info, "modelid");
    bool b_ok = cJSON_IsNumber(p_model) && p_model->valuedouble == DEVICE_MAIN_MODELID;
    if (cJSON_IsNumber(p_model))
        LOG_DEBUG(FILE_TAG, "n_modelid : %d", p_model->valueint);
    mio_json_delete(p_info);
    mio_json_release_heap();
    return b_ok;
}

// The file an export of type 2 writes: the path itself, or conf.iot in it
// when it names a folder. 0 with the local path, or -3.
int32_t export_target(const std::string &str_path, std::string *p_target) {
    std::string str_file = str_path;
    std::error_code ec;
    if (!str_path.empty() && str_path[0] == '/' && fs::is_directory(board_path(str_path), ec)) {
        str_file = str_path;
        while (str_file.size() > 1 && str_file.back() == '/')
            str_file.pop_back();
        str_file += std::string("/") + ARCHIVE_NAME;
    }
    return export_path_check(str_file, p_target);
}

// The export's steps after the first push: the result; the archive's bytes
// in *p_archive for type 1.
int32_t export_run(const std::string &w_data, bool *p_b_raw, std::string *p_archive) {
    mio_json *p_in = mio_json_parse(w_data.c_str());
    if (p_in == nullptr) {
        LOG_ERROR(FILE_TAG, "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_type = mio_json_getobjectitemint(p_in, "type");
    mio_json *p_path = mio_json_getobjectitem(p_in, "path");
    std::string str_path = cJSON_IsString(p_path) ? p_path->valuestring : "";
    bool b_has_path = cJSON_IsString(p_path);
    mio_json_delete(p_in);
    mio_json_release_heap();
    if (n_type < 0) {
        LOG_ERROR(FILE_TAG, " max num error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    push_rate(40, FILE_MODE_EXPORT, FILE_STATE_RUNNING);
    std::string str_target;
    if (n_type == 2) {
        if (!b_has_path || export_target(str_path, &str_target) != 0) {
            LOG_ERROR(FILE_TAG, "export path refused");
            return CC_ERR_NOT_FOUND;
        }
    } else if (n_type != 1) {
        return CC_ERR_NOT_FOUND;
    }
    std::string str_work = board_path(BP_EXPORT_WORK_DIR);
    if (conf_archive_build(str_work) != 0)
        return CC_ERR_NOT_FOUND;
    push_rate(70, FILE_MODE_EXPORT, FILE_STATE_RUNNING);
    std::string str_archive = str_work + "/" + ARCHIVE_NAME;
    if (n_type == 2)
        return copy_one(str_archive, str_target) ? 0 : CC_ERR_NOT_FOUND;
    if (!read_whole(str_archive, p_archive))
        return CC_ERR_NOT_FOUND;
    *p_b_raw = true;
    return 0;
}

// The import's steps: the result, with the requested type through p_n_type.
int32_t import_run(int32_t *p_n_type) {
    mio_json *p_conf = mio_json_fromfile_checked(board_path(BP_UPLOAD_CONFIG).c_str());
    if (p_conf == nullptr) {
        LOG_ERROR(FILE_TAG, "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_type = mio_json_getobjectitemint(p_conf, "type");
    *p_n_type = n_type;
    LOG_DEBUG(FILE_TAG, "n_type : %d", n_type);
    mio_json *p_path = mio_json_getobjectitem(p_conf, "path");
    std::string str_path = cJSON_IsString(p_path) ? p_path->valuestring : "";
    bool b_has_path = cJSON_IsString(p_path);
    mio_json_delete(p_conf);
    mio_json_release_heap();
    std::string str_source;
    if (n_type == 1) {
        str_source = board_path(BP_UPLOAD_FILE);
    } else if (n_type == 2) {
        push_rate(0, FILE_MODE_IMPORT, FILE_STATE_RUNNING);
        push_rate(20, FILE_MODE_IMPORT, FILE_STATE_RUNNING);
        if (!b_has_path || str_path.empty() || str_path[0] != '/')
            return CC_ERR_NOT_FOUND;
        str_source = board_path(str_path);
        if (request_file_check(str_source) != 0)
            return CC_ERR_NOT_FOUND;
        push_rate(40, FILE_MODE_IMPORT, FILE_STATE_RUNNING);
    } else {
        return CC_ERR_NOT_FOUND;
    }
    LOG_DEBUG(FILE_TAG, "n_file_path : %s", str_source.c_str());
    if (n_type == 2)
        push_rate(60, FILE_MODE_IMPORT, FILE_STATE_RUNNING);
    return conf_archive_install(str_source);
}

}  // namespace

int32_t conf_archive_build(const std::string &str_work) {
    std::string str_conf = str_work + "/" + ARCHIVE_TOP;
    if (!remove_tree(str_work) || !fs::create_directories(str_work) ||
        !copy_tree(board_path(BP_CONF_DIR), str_conf)) {
        return CC_ERR_NOT_FOUND;
    }
    // The upload staging file and the node's own branding never travel.
    std::error_code ec;
    fs::remove(str_conf + "/file/file", ec);
    std::string str_custom = str_conf + "/custom";
    if (!remove_tree(str_custom) || !fs::create_directories(str_custom) ||
        !copy_one(board_path(BP_CUSTOM_FACTORY_FILE), str_custom + "/custom_file.json")) {
        return CC_ERR_NOT_FOUND;
    }
    LOG_INFO(FILE_TAG, "tar -czvf /userdata/iot/conf.iot");
    int32_t n_tar = proc_run({SYS_TAR, "-czf", str_work + "/" + ARCHIVE_NAME, "-C", str_work, ARCHIVE_TOP});
    if (n_tar != 0) {
        LOG_ERROR(FILE_TAG, "error code %d", n_tar);
        return CC_ERR_NOT_FOUND;
    }
    return 0;
}

int32_t conf_archive_take_over(const std::string &str_source, const std::string &str_archive) {
    std::string str_iot = board_path(BP_IOT_DIR);
    std::string str_conf = str_iot + ARCHIVE_TOP;
    std::string str_bak = board_path(BP_CONF_BAK_DIR);
    std::error_code ec;
    // Refused before anything moves; the copy that is unpacked is checked too.
    if (archive_check(str_source) != 0)
        return CC_ERR_NOT_FOUND;
    if (fs::equivalent(str_source, str_archive, ec) == false &&
        !copy_one(str_source, str_archive)) {
        return CC_ERR_NOT_FOUND;
    }
    if (archive_check(str_archive) != 0)
        return CC_ERR_NOT_FOUND;
    // The running configuration is set aside.
    remove_tree(str_bak);
    fs::rename(str_conf, str_bak, ec);
    if (ec) {
        LOG_ERROR(FILE_TAG, "set aside %s: %s", str_conf.c_str(), ec.message().c_str());
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_tar = proc_run({SYS_TAR, "-xzf", str_archive, "-C", str_iot, "--no-same-owner",
                              "--no-same-permissions", ARCHIVE_TOP});
    ::sync();
    if (n_tar != 0 || !fs::is_directory(str_conf) || !archive_model_ok(str_conf)) {
        LOG_ERROR(FILE_TAG, "file ERRO");
        remove_tree(str_conf);
        fs::rename(str_bak, str_conf, ec);
        ::sync();
        return CC_ERR_NOT_FOUND;
    }
    // The node keeps its own branding, logo and panel customisation.
    if (fs::is_directory(str_bak + "/custom"))
        copy_tree(str_bak + "/custom", str_conf + "/custom");
    ::sync();
    return 0;
}

int32_t conf_archive_install(const std::string &str_source) {
    int32_t n_ret = conf_archive_take_over(str_source, board_path(BP_CONF_ARCHIVE));
    if (n_ret == 0)
        Device::get_instance().device_reboot(1);
    return n_ret;
}

int32_t Device::set_file_out(const std::string &w_data, std::string *r_data) {
    push_rate(10, FILE_MODE_EXPORT, FILE_STATE_RUNNING);
    bool b_raw = false;
    std::string str_archive;
    int32_t n_ret = export_run(w_data, &b_raw, &str_archive);
    remove_tree(board_path(BP_EXPORT_WORK_DIR));
    if (b_raw && n_ret == 0) {
        r_data->append(str_archive);
    } else {
        json_code_answer(n_ret, "", r_data);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(CLOSING_PUSH_DELAY_MS));
    push_rate(100, FILE_MODE_EXPORT, n_ret == 0 ? FILE_STATE_DONE : FILE_STATE_FAILED);
    return n_ret;
}

int32_t Device::set_file_in(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    int32_t n_type = 0;
    int32_t n_ret = import_run(&n_type);
    json_code_answer(n_ret, "", r_data);
    if (n_type == 2) {
        if (n_ret == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(CLOSING_PUSH_DELAY_MS));
            push_rate(100, FILE_MODE_IMPORT, FILE_STATE_DONE);
        } else {
            push_rate(80, FILE_MODE_IMPORT, FILE_STATE_FAILED);
        }
    }
    device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    if (load32(st.state) == FILE_STATE_RUNNING) {
        int32_t n_percent = n_ret == 0 ? 100 : 80;
        store32(st.mode, FILE_MODE_IMPORT);
        store32(st.percent, n_percent);
        store32(st.subpercent, n_percent);
        store32(st.type, FILE_TYPE_PROJECT);
        store32(st.state, n_ret == 0 ? FILE_STATE_DONE : FILE_STATE_FAILED);
    }
    LOG_DEBUG(FILE_TAG, "end : %d", n_ret);
    return n_ret;
}

int32_t Device::get_file_rate(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    const device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    std::string str_data = "{}";
    if (load32(st.type) == FILE_TYPE_PROJECT) {
        str_data = "{\"percent\":" + std::to_string(load32(st.percent)) +
                   ",\"type\":" + std::to_string(load32(st.mode)) + ",\"state\":" + std::to_string(load32(st.state)) +
                   "}";
    }
    r_data->append("{\"data\":" + str_data + ",\"code\":0,\"message\":\"ok\"}");
    return 0;
}

int32_t Device::get_tmp_file_rate(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    const device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    r_data->append("{\"data\":{\"percent\":" + std::to_string(load32(st.percent)) +
                   ",\"subpercent\":" + std::to_string(load32(st.subpercent)) +
                   ",\"mode\":" + std::to_string(load32(st.mode)) + ",\"type\":" + std::to_string(load32(st.type)) +
                   ",\"state\":" + std::to_string(load32(st.state)) + "},\"code\":0,\"message\":\"ok\"}");
    return 0;
}

int32_t Device::report_file_export_rate(int32_t percent, int32_t subpercent, int32_t mode, int32_t type,
                                        int32_t state, int32_t n_code) {
    std::string str_text = "{\"percent\":" + std::to_string(percent) + ",\"subpercent\":" + std::to_string(subpercent) +
                           ",\"mode\":" + std::to_string(mode) + ",\"type\":" + std::to_string(type) +
                           ",\"state\":" + std::to_string(state) + ",\"code\":0,\"message\":\"ok\"}";
    LOG_DEBUG(FILE_TAG, "report : \n%s\n", str_text.c_str());
    web_socket_send(str_text.c_str(), static_cast<uint32_t>(str_text.size()), static_cast<uint32_t>(n_code));
    return 0;
}
