// The temporary file: one file a client stores on the node and fetches back
// later, kept in /userdata/iot/tmpfile under its own name (the system
// variable vi_file_name). The export can instead write a backup set into a
// folder: the infrared codes, a configuration archive and the temporary file.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "DAT_ProtocolTervik.h"
#include "board_paths.h"
#include "device.h"
#include "device_files.h"
#include "device_node.h"
#include "interface.h"
#include "json_answer.h"
#include "mio_file.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

std::mutex g_tmpfile_lock;

namespace {

constexpr uint32_t TMPFILE_REPORT_CODE = 0x40830;
constexpr int32_t TMPFILE_BY_UPLOAD = 1;   // import: the uploaded part; export: the bytes
constexpr int32_t TMPFILE_BY_PATH = 2;     // a file or folder on the board
constexpr int32_t TMPFILE_BACKUP_SET = 3;  // export content code
constexpr int32_t MODE_IMPORT = 1;
constexpr int32_t MODE_EXPORT = 2;
constexpr int32_t TYPE_SET = 1;
constexpr int32_t TYPE_TMPFILE = 3;
constexpr int32_t STATE_RUNNING = 1;
constexpr int32_t STATE_DONE = 2;
constexpr int32_t STATE_FAILED = 4;
constexpr int32_t CLOSING_DELAY_MS = 50;
constexpr const char *INCOMING_NAME = ".incoming";

void progress(int32_t n_percent, int32_t n_mode, int32_t n_type, int32_t n_state) {
    Device::report_file_export_rate(n_percent, n_percent, n_mode, n_type, n_state, TMPFILE_REPORT_CODE);
}

void closing_progress(int32_t n_type, int32_t n_state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(CLOSING_DELAY_MS));
    progress(100, MODE_EXPORT, n_type, n_state);
}

std::string tmpfile_dir() {
    std::string str_dir = board_path(BP_TMPFILE_DIR);
    str_dir.pop_back();
    return str_dir;
}

// The stored file's name; false when the variable is unset or not a plain name.
bool stored_name(std::string *p_name) {
    char arr_name[SYS_ENV_VALUE_MAX] = {};
    if (get_sys_env("vi_file_name", arr_name) != 0)
        return false;
    std::string str_name = arr_name;
    if (str_name.empty() || str_name == "." || str_name == ".." || str_name.find('/') != std::string::npos)
        return false;
    *p_name = str_name;
    return true;
}

// Folders a path import may read below (board paths): the removable-media
// mounts and the user data folder, less the node's own state in it (the
// API account, the configuration, the cloud link's settings).
const char *const g_import_roots[] = {BP_MEDIA_MNT_DIR, BP_MEDIA_DIR, BP_USERDATA_DIR};
const char *const g_import_excluded[] = {BP_IOT_DIR};

bool starts_with(const std::string &str_text, const char *p_prefix) {
    return str_text.compare(0, std::strlen(p_prefix), p_prefix) == 0;
}

// Whether an absolute path is made of plain names only (none empty, "."
// or "..").
bool plain_components(const std::string &str_path) {
    if (str_path.size() < 2 || str_path[0] != '/' || str_path.find('\0') != std::string::npos)
        return false;
    size_t n_pos = 1;
    for (;;) {
        size_t n_end = str_path.find('/', n_pos);
        std::string str_part = str_path.substr(n_pos, n_end == std::string::npos ? n_end : n_end - n_pos);
        if (str_part.empty() || str_part == "." || str_part == "..")
            return false;
        if (n_end == std::string::npos)
            return true;
        n_pos = n_end + 1;
    }
}

std::string resolved(const std::string &str_path) {
    char arr_real[PATH_MAX];
    return ::realpath(str_path.c_str(), arr_real) != nullptr ? std::string(arr_real) : std::string();
}

// Whether a path import may read the file at str_path (a board path): a
// regular file below an import root and outside the excluded folders,
// reached through no link. Its path on this machine into *p_local.
bool import_source_allowed(const std::string &str_path, std::string *p_local) {
    if (!plain_components(str_path))
        return false;
    bool b_root = false;
    for (const char *p_root : g_import_roots)
        b_root = b_root || (starts_with(str_path, p_root) && str_path.size() > std::strlen(p_root));
    for (const char *p_excluded : g_import_excluded)
        b_root = b_root && !starts_with(str_path + "/", p_excluded);
    if (!b_root)
        return false;
    std::string str_local = board_path(str_path);
    std::string str_real_root = resolved(board_root().empty() ? "/" : board_root());
    if (str_real_root == "/")
        str_real_root.clear();
    struct stat st {};
    if (resolved(str_local) != str_real_root + str_path || ::lstat(str_local.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    *p_local = str_local;
    return true;
}

// The name a file is stored under: the last component of the given name,
// sanitised; "" for a base name that is empty, "." or "..".
std::string base_name(const std::string &str_name) {
    std::string str_base = str_name.substr(str_name.rfind('/') + 1);
    if (str_base.empty() || str_base == "." || str_base == "..")
        return std::string();
    return device_file_name_part(str_base);
}

// Copies the source in under a temporary name, then removes the other
// files and renames it: a failed copy leaves the stored file as it was.
int32_t store_tmpfile(const std::string &str_source, const std::string &str_base) {
    std::string str_dir = tmpfile_dir();
    mio_createdirectory(str_dir.c_str());
    std::string str_incoming = str_dir + "/" + INCOMING_NAME;
    if (!mio_fileexist(str_source.c_str()) || device_file_copy(str_source, str_incoming) < 0) {
        LOG_ERROR("DEVICE", "copy of %s failed, stored file kept", str_source.c_str());
        mio_deletefile(str_incoming.c_str());
        return CC_ERR_NOT_FOUND;
    }
    std::error_code ec;
    for (const auto &st_entry : std::filesystem::directory_iterator(str_dir, ec)) {
        if (st_entry.path().filename() != INCOMING_NAME)
            std::filesystem::remove_all(st_entry.path(), ec);
    }
    ::sync();
    if (std::rename(str_incoming.c_str(), (str_dir + "/" + str_base).c_str()) != 0) {
        mio_deletefile(str_incoming.c_str());
        return CC_ERR_NOT_FOUND;
    }
    ::sync();
    return 0;
}

// The node's date and time; the local clock when the device-SDK service
// does not answer.
struct tm node_time() {
    struct tm st_tm {};
    if (Device::get_sys_time(&st_tm) >= 0 && st_tm.tm_year > 0)
        return st_tm;
    time_t n_now = time(nullptr);
    localtime_r(&n_now, &st_tm);
    return st_tm;
}

std::string date_digits(const struct tm &st_tm) {
    char arr_digits[32];
    std::snprintf(arr_digits, sizeof(arr_digits), "%04d%02d%02d%02d%02d%02d", st_tm.tm_year + 1900, st_tm.tm_mon + 1,
                  st_tm.tm_mday, st_tm.tm_hour, st_tm.tm_min, st_tm.tm_sec);
    return arr_digits;
}

// The three files of the backup set in the folder; false when one failed.
bool write_backup_set(Device &dev, const std::string &str_folder) {
    struct row_t {
        std::string str_name;
        std::string str_local;
    };
    struct tm st_tm = node_time();
    std::string str_digits = date_digits(st_tm);
    std::vector<net_info_stru_t> arr_ports = dev.copy_ethinfo();
    std::string str_ip = arr_ports.empty() ? std::string() : arr_ports.front().ip;
    std::string str_tmpname;
    bool b_tmpfile = stored_name(&str_tmpname);
    row_t st_ir{str_folder + "/" + device_file_name_part(str_ip + "_command" + str_digits + ".ir"), ""};
    row_t st_tprj{str_folder + "/" + device_file_name_part(dev.copy_node_name() + "_" + str_digits + ".tprj"), ""};
    row_t st_tmp{str_folder + "/" + str_tmpname, ""};
    bool b_ok = export_path_check(st_ir.str_name, &st_ir.str_local) == 0 &&
                export_path_check(st_tprj.str_name, &st_tprj.str_local) == 0 &&
                (!b_tmpfile || export_path_check(st_tmp.str_name, &st_tmp.str_local) == 0);
    if (!b_ok) {
        LOG_ERROR("DEVICE", "backup set refused in %s", str_folder.c_str());
        return false;
    }
    b_ok = Interface::get_instance().export_ir_data_to_file(st_ir.str_local.c_str()) == 0;

    std::string str_archive = board_path(BP_CONF_ARCHIVE);
    std::string str_iot = board_path(BP_IOT_DIR);
    int32_t n_status = proc_run({SYS_TAR, "-c", "-z", "-f", str_archive, "-C", str_iot, "conf"});
    progress(40, MODE_EXPORT, TYPE_SET, STATE_RUNNING);
    LOG_INFO("DEVICE", "tar -czvf /userdata/iot/conf.iot");
    b_ok = n_status == 0 && device_file_copy(str_archive, st_tprj.str_local) == 0 && b_ok;
    progress(50, MODE_EXPORT, TYPE_SET, STATE_RUNNING);

    if (b_tmpfile) {
        LOG_INFO("DEVICE", "vi_file_name : %s", str_tmpname.c_str());
        b_ok = device_file_copy(tmpfile_dir() + "/" + str_tmpname, st_tmp.str_local) == 0 && b_ok;
    }
    ::sync();
    progress(60, MODE_EXPORT, TYPE_SET, STATE_RUNNING);
    if (!b_ok)
        LOG_ERROR("DEVICE", "backup set in %s incomplete", str_folder.c_str());
    return b_ok;
}

}  // namespace

// POST system/auxiliary/tempfile/import: stores the uploaded part "file"
// (type 1, named "fileName") or the file at "path" (type 2).
int32_t Device::set_tmp_file_in(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    Device &dev = get_instance();
    LOG_INFO("DEVICE", "start");
    std::lock_guard<std::mutex> guard(g_tmpfile_lock);
    mio_createdirectory(tmpfile_dir().c_str());
    mio_json *p_config = mio_json_fromfile_checked(board_path(BP_UPLOAD_CONFIG).c_str());
    int32_t n_type = p_config != nullptr ? mio_json_getobjectitemint(p_config, "type") : -1;
    int32_t n_ret = CC_ERR_NOT_FOUND;
    std::string str_source;
    std::string str_name;
    if (n_type == TMPFILE_BY_PATH)
        progress(10, MODE_IMPORT, TYPE_TMPFILE, STATE_RUNNING);
    if (n_type == TMPFILE_BY_UPLOAD) {
        str_source = board_path(BP_UPLOAD_FILE);
        if (json_string(p_config, "fileName", &str_name))
            n_ret = 0;
    } else if (n_type == TMPFILE_BY_PATH) {
        progress(20, MODE_IMPORT, TYPE_TMPFILE, STATE_RUNNING);
        if (json_string(p_config, "path", &str_name) && import_source_allowed(str_name, &str_source)) {
            n_ret = 0;
            progress(40, MODE_IMPORT, TYPE_TMPFILE, STATE_RUNNING);
        } else {
            LOG_ERROR("DEVICE", "import path refused");
        }
    }
    mio_json_delete(p_config);
    mio_json_release_heap();
    if (n_ret == 0) {
        LOG_INFO("DEVICE", "### path : %s", str_name.c_str());
        // A name without a base (empty, ".", "..", a folder) is refused
        // before anything moves: the folder and the variable keep their file.
        std::string str_base = base_name(str_name);
        n_ret = str_base.empty() ? CC_ERR_NOT_FOUND : store_tmpfile(str_source, str_base);
        if (n_ret == 0) {
            n_ret = set_sys_env("vi_file_name", str_base.c_str());
            ::sync();
            LOG_INFO("DEVICE", "vi_file_name %s\n", str_base.c_str());
        }
    }
    int32_t n_answer = json_code_answer(n_ret, "", r_data);
    if (n_type == TMPFILE_BY_PATH)
        progress(100, MODE_IMPORT, TYPE_TMPFILE, STATE_DONE);
    device_file_ctl_state_stru_t &st = dev.st_file_ctl_state;
    if (__atomic_load_n(&st.state, __ATOMIC_SEQ_CST) == STATE_RUNNING) {
        __atomic_store_n(&st.mode, MODE_IMPORT, __ATOMIC_SEQ_CST);
        __atomic_store_n(&st.percent, 100, __ATOMIC_SEQ_CST);
        __atomic_store_n(&st.subpercent, 100, __ATOMIC_SEQ_CST);
        __atomic_store_n(&st.type, TYPE_TMPFILE, __ATOMIC_SEQ_CST);
        __atomic_store_n(&st.state, STATE_DONE, __ATOMIC_SEQ_CST);
    }
    LOG_INFO("DEVICE", "end : %d", n_ret);
    return n_answer;
}

// POST system/auxiliary/tempfile/export: the stored file's bytes (type 1),
// a copy at "path" (type 2), or with content 3 the backup set in the folder.
int32_t Device::set_tmp_file_out(const std::string &w_data, std::string *r_data) {
    Device &dev = get_instance();
    std::lock_guard<std::mutex> guard(g_tmpfile_lock);
    mio_json *p_in = mio_json_parse(w_data.c_str());
    int32_t n_type = p_in != nullptr ? mio_json_getobjectitemint(p_in, "type") : -1;
    std::string str_path;
    bool b_request = n_type == TMPFILE_BY_UPLOAD || (n_type == TMPFILE_BY_PATH && json_string(p_in, "path", &str_path));
    const mio_json *p_content = mio_json_getarrayitem(mio_json_getobjectitem(p_in, "content"), 0);
    bool b_set = cJSON_IsNumber(p_content) && p_content->valueint == TMPFILE_BACKUP_SET;
    mio_json_delete(p_in);
    mio_json_release_heap();
    if (!b_request)
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);

    int32_t n_ret = 0;
    std::string str_body;
    if (b_set) {
        int32_t n_state = STATE_DONE;
        if (n_type == TMPFILE_BY_PATH) {
            progress(0, MODE_EXPORT, TYPE_SET, STATE_RUNNING);
            if (!mio_directoryexist(board_path(str_path).c_str())) {
                LOG_ERROR("DEVICE", "dir is not exit %s", str_path.c_str());
                progress(0, MODE_EXPORT, TYPE_SET, STATE_FAILED);
                return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
            }
            progress(30, MODE_EXPORT, TYPE_SET, STATE_RUNNING);
            if (!write_backup_set(dev, str_path)) {
                n_ret = CC_ERR_NOT_FOUND;
                n_state = STATE_FAILED;
            }
        }
        closing_progress(TYPE_SET, n_state);
    } else {
        progress(0, MODE_EXPORT, TYPE_TMPFILE, STATE_RUNNING);
        std::string str_name;
        if (!stored_name(&str_name)) {
            LOG_ERROR("DEVICE", "get vi_file_name error...");
            closing_progress(TYPE_TMPFILE, STATE_DONE);
        } else {
            LOG_INFO("DEVICE", "vi_file_name : %s", str_name.c_str());
            progress(30, MODE_EXPORT, TYPE_TMPFILE, STATE_RUNNING);
            std::string str_stored = tmpfile_dir() + "/" + str_name;
            if (n_type == TMPFILE_BY_UPLOAD) {
                if (!device_file_read(str_stored, &str_body)) {
                    LOG_ERROR("DEVICE", "cannot read %s", str_stored.c_str());
                    return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
                }
            } else {
                if (mio_directoryexist(board_path(str_path).c_str()))
                    str_path += "/" + str_name;
                std::string str_target;
                if (export_path_check(str_path, &str_target) < 0 || device_file_copy(str_stored, str_target) < 0) {
                    LOG_ERROR("DEVICE", "copy to %s refused or failed", str_path.c_str());
                    n_ret = CC_ERR_NOT_FOUND;
                }
            }
            closing_progress(TYPE_TMPFILE, n_ret == 0 ? STATE_DONE : STATE_FAILED);
        }
    }
    if (n_ret < 0)
        return json_code_answer(n_ret, "", r_data);
    if (n_type == TMPFILE_BY_UPLOAD) {
        r_data->append(str_body);
        return 0;
    }
    return json_code_answer(0, "ok", r_data);
}
