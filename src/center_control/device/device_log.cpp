// Log export: PUT node/compresslog packs the log folder into a plain tar
// archive on a pool task while a second task moves the progress figure;
// GET node/exportlog hands out the default archive. The archive is written
// under a temporary name and renamed into place only when tar succeeded, so
// a download never sees a half-written one.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "board_paths.h"
#include "device.h"
#include "device_node.h"
#include "json_answer.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"
#include "thread_pool.h"

namespace {

constexpr int32_t LOG_RATE_DONE = 100;
constexpr int32_t LOG_STATE_RUNNING = 1;
constexpr int32_t LOG_STATE_ENDED = 2;
constexpr int32_t LOG_ANSWER_DELAY_MS = 500;

// Makes the progress task's test of log_rate and its next figure one step
// against the packing task's final write.
std::mutex g_log_rate_lock;
// The last packing job's result (0, or -4007 when no archive was left),
// answered by the progress route once the job has ended. Under the lock.
int32_t g_log_result = 0;

// Names in the log folder, without those beginning with a dot, sorted.
std::vector<std::string> log_entries() {
    std::vector<std::string> arr_names;
    DIR *p_dir = ::opendir(board_path(BP_LOG_DIR).c_str());
    if (p_dir == nullptr)
        return arr_names;
    while (struct dirent *p_ent = ::readdir(p_dir)) {
        if (p_ent->d_name[0] != '.')
            arr_names.emplace_back(p_ent->d_name);
    }
    ::closedir(p_dir);
    std::sort(arr_names.begin(), arr_names.end());
    return arr_names;
}

// Packs the log folder into str_archive (a path on this machine): members
// stored as userdata/log/<name>. 0, or -4007 when tar failed (nothing is
// left at str_archive then).
int32_t pack_logs(const std::string &str_archive) {
    std::string str_tmp = str_archive + ".XXXXXX";
    int n_fd = ::mkstemp(&str_tmp[0]);
    if (n_fd < 0) {
        LOG_ERROR("DEVICE", "cannot create %s", str_tmp.c_str());
        ::unlink(str_archive.c_str());
        return CC_ERR_EXTERNAL;
    }
    ::close(n_fd);
    const std::string &str_root = board_root();
    std::vector<std::string> arr_args = {SYS_TAR, "-c", "-f", str_tmp, "-C", str_root.empty() ? "/" : str_root};
    const std::string str_member_dir = std::string(BP_LOG_DIR).substr(1) + "/";
    for (const std::string &str_name : log_entries()) arr_args.push_back(str_member_dir + str_name);
    int32_t n_status = proc_run(arr_args);
    // Status 1 is tar's warning that a file changed while it was read (the
    // service's own log does): the archive itself is whole.
    bool b_ok = (n_status == 0 || n_status == 1) && ::rename(str_tmp.c_str(), str_archive.c_str()) == 0;
    if (!b_ok) {
        LOG_ERROR("DEVICE", "log archive %s failed, tar status %d; removed", str_archive.c_str(), n_status);
        ::unlink(str_tmp.c_str());
        ::unlink(str_archive.c_str());
        return CC_ERR_EXTERNAL;
    }
    return 0;
}

// The archive that a request asks for; -3 when the request is refused.
int32_t archive_target(const mio_json *p_in, std::string *p_local) {
    int32_t n_is_all = mio_json_getobjectitemint(p_in, "isAllCompress");
    if (n_is_all == 0) {
        const mio_json *p_types = mio_json_getobjectitem(p_in, "logTypes");
        if (p_types == nullptr) {
            LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
            return CC_ERR_NOT_FOUND;
        }
        // The types are read, but every archive holds the whole folder.
        int32_t n_num = cJSON_IsArray(p_types) ? mio_json_getarraysize(p_types) : 0;
        for (int32_t n_i = 0; n_i < n_num; ++n_i) {
            const mio_json *p_type = mio_json_getarrayitem(p_types, n_i);
            if (cJSON_IsNumber(p_type))
                LOG_DEBUG("DEVICE", "log type %d", p_type->valueint);
        }
    } else if (n_is_all != 1) {
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_type = mio_json_getobjectitemint(p_in, "compressType");
    if (n_type == 0) {
        *p_local = board_path(BP_LOG_ARCHIVE);
        return 0;
    }
    if (n_type != 1)
        return CC_ERR_NOT_FOUND;
    std::string str_path;
    if (!json_string(p_in, "compressPath", &str_path) || export_path_check(str_path, p_local) < 0) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    return 0;
}

}  // namespace

// PUT node/compresslog: starts one packing job at a time.
int32_t Device::compress_log(const std::string &w_data, std::string *r_data) {
    Device &dev = get_instance();
    mio_json *p_in = mio_json_parse(w_data.c_str());
    if (p_in == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    std::string str_local;
    int32_t n_ret = archive_target(p_in, &str_local);
    if (n_ret == 0) {
        std::lock_guard<std::mutex> guard(g_log_rate_lock);
        if (dev.log_state == LOG_STATE_RUNNING) {
            LOG_ERROR("DEVICE", "log compression already running");
            n_ret = CC_ERR_NOT_FOUND;
        } else {
            dev.log_rate = 0;
            dev.log_state = LOG_STATE_RUNNING;
            g_log_result = 0;
        }
    }
    if (n_ret < 0) {
        mio_json_delete(p_in);
        mio_json_release_heap();
        return json_code_answer(n_ret, "", r_data);
    }
    // The task learns its archive from the body copy it owns.
    mio_json *p_job = mio_json_copy(p_in);
    mio_json_delete(p_in);
    if (p_job != nullptr)
        json_add_text(p_job, "archivePath", str_local);
    Threadpool::get_instance().submit(&Device::do_compress_log, p_job);
    Threadpool::get_instance().submit(&Device::compress_log_rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(LOG_ANSWER_DELAY_MS));
    return json_code_answer(0, "", r_data);
}

void Device::do_compress_log(cJSON *p_job) {
    Device &dev = get_instance();
    LOG_DEBUG("DEVICE", "start");
    std::string str_archive;
    if (!json_string(p_job, "archivePath", &str_archive))
        str_archive = board_path(BP_LOG_ARCHIVE);
    int32_t n_ret = pack_logs(str_archive);
    LOG_DEBUG("DEVICE", "end");
    mio_json_delete(p_job);
    mio_json_release_heap();
    std::lock_guard<std::mutex> guard(g_log_rate_lock);
    // A failed job ends too (status 2, progress 100, so that a client
    // polling for the end stops), with its code beside.
    dev.log_rate = LOG_RATE_DONE;
    dev.log_state = LOG_STATE_ENDED;
    g_log_result = n_ret;
}

void Device::compress_log_rate() {
    Device &dev = get_instance();
    LOG_DEBUG("DEVICE", "start");
    for (int32_t n_rate = 9; n_rate <= LOG_RATE_DONE; n_rate += 10) {
        {
            std::lock_guard<std::mutex> guard(g_log_rate_lock);
            if (dev.log_rate == LOG_RATE_DONE)
                break;
            dev.log_rate = n_rate;
            dev.log_state = LOG_STATE_RUNNING;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    LOG_DEBUG("DEVICE", "end");
}

int32_t Device::get_log_rate(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    Device &dev = get_instance();
    LOG_DEBUG("DEVICE", "start");
    int32_t n_state = 0;
    int32_t n_rate = 0;
    int32_t n_code = 0;
    {
        std::lock_guard<std::mutex> guard(g_log_rate_lock);
        n_state = dev.log_state;
        n_rate = dev.log_rate;
        n_code = n_state == LOG_STATE_ENDED ? g_log_result : 0;
    }
    mio_json *p_data = mio_json_createobject();
    bool b_ok = json_add_number(p_data, "nodeId", 0) && json_add_number(p_data, "status", n_state) &&
                json_add_number(p_data, "progress", n_rate);
    int32_t n_ret = json_data_answer(b_ok ? p_data : nullptr, b_ok ? n_code : CC_ERR_NOT_FOUND, "", r_data);
    if (!b_ok)
        mio_json_delete(p_data);
    LOG_DEBUG("DEVICE", "n_ret %d\n", n_ret);
    LOG_DEBUG("DEVICE", "end");
    return n_ret;
}

// GET node/exportlog: the web server sends the default archive.
int32_t Device::get_device_log(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    r_data->append(BP_LOG_ARCHIVE);
    return 0;
}
