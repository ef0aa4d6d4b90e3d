#include "http_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "board_paths.h"
#include "device.h"
#include "http_auth.h"
#include "sdk_log.h"
#include "thread_pool.h"

namespace {

// Which request holds the upload slot and which began the running import
// progress. The flag and the record themselves are Device's.
std::mutex g_upload_lock;
const void *g_p_slot_owner = nullptr;
const void *g_p_progress_owner = nullptr;

// What the endpoint told a request before reading it, by owner.
typedef struct upload_request_opts_stru_t {
    bool b_uploads = true;
    upload_interim_send_t p_send;
} upload_request_opts_t;
std::map<const void *, upload_request_opts_t> g_request_opts;

const char *const HTTP_CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

typedef struct upload_import_row_stru_t {
    const char *p_uri;
    int32_t n_type;
} upload_import_row_t;

const upload_import_row_t g_import_rows[] = {
    {"/olvan/v1/system/auxiliary/tempfile/import", 3},
    {"/olvan/v1/project-file/import", 2},
    {"/olvan/v1/interface/irfile-import", 1},
};

// The progress record is read by the reporting task on a pool worker: each
// field is loaded and stored whole.
template <typename T>
T field_load(const T &r_field) {
    return __atomic_load_n(&r_field, __ATOMIC_SEQ_CST);
}
template <typename T>
void field_store(T &r_field, T n_val) {
    __atomic_store_n(&r_field, n_val, __ATOMIC_SEQ_CST);
}

// Ends the progress p_owner began if it still runs (g_upload_lock held).
void progress_end_locked(const void *p_owner, bool b_ok) {
    if (p_owner == nullptr || g_p_progress_owner != p_owner)
        return;
    g_p_progress_owner = nullptr;
    device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    if (field_load(st.state) != 1)
        return;  // the route settled it
    if (b_ok) {
        field_store(st.percent, 100);
        field_store(st.subpercent, 100);
        field_store(st.state, 2);
    } else {
        field_store(st.state, 4);
    }
}

// Where a part is written until it is put in place.
std::string part_temp_path(const std::string &str_dir, const std::string &str_name) {
    return str_dir + "." + str_name + ".part";
}

// Drops the last reference to a replaced file: the kernel frees its blocks
// in the thread that closes it, so that goes to a pool worker (or happens
// here if the pool does not run; a task the pool cannot queue closes it as
// it is dropped).
void replaced_file_release(int n_fd) {
    std::shared_ptr<int> p_fd(new int(n_fd), [](int *p_n) {
        ::close(*p_n);
        delete p_n;
    });
    Threadpool &pool = Threadpool::get_instance();
    if (pool.checkRunningState())
        pool.submit([p_fd] {});
}

}  // namespace

int upload_part_open(const std::string &str_dir, const std::string &str_name) {
    std::string str_tmp = part_temp_path(str_dir, str_name);
    ::unlink(str_tmp.c_str());  // left by a request that never ended
    return ::open(str_tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

int32_t upload_part_install(const std::string &str_dir, const std::string &str_name) {
    std::string str_tmp = part_temp_path(str_dir, str_name);
    std::string str_path = str_dir + str_name;
    // Held open across the rename, so that its blocks are not freed here.
    int n_old = ::open(str_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (::rename(str_tmp.c_str(), str_path.c_str()) != 0) {
        int n_errno = errno;
        if (n_old >= 0)
            ::close(n_old);
        ::unlink(str_tmp.c_str());
        errno = n_errno;
        return -1;
    }
    if (n_old >= 0)
        replaced_file_release(n_old);
    return 0;
}

void upload_part_discard(const std::string &str_dir, const std::string &str_name) {
    ::unlink(part_temp_path(str_dir, str_name).c_str());
}

void upload_request_open(const void *p_owner, bool b_uploads, upload_interim_send_t p_send) {
    std::lock_guard<std::mutex> lock(g_upload_lock);
    upload_request_opts_t &st_opts = g_request_opts[p_owner];
    st_opts.b_uploads = b_uploads;
    st_opts.p_send = std::move(p_send);
}

bool upload_allowed(const void *p_owner) {
    std::lock_guard<std::mutex> lock(g_upload_lock);
    auto it = g_request_opts.find(p_owner);
    return it == g_request_opts.end() || it->second.b_uploads;
}

void upload_send_continue(const void *p_owner) {
    upload_interim_send_t p_send;
    {
        std::lock_guard<std::mutex> lock(g_upload_lock);
        auto it = g_request_opts.find(p_owner);
        if (it == g_request_opts.end())
            return;
        p_send = it->second.p_send;
    }
    if (p_send)
        p_send(HTTP_CONTINUE);
}

bool upload_slot_acquire(const void *p_owner) {
    Device &dev = Device::get_instance();
    std::lock_guard<std::mutex> lock(g_upload_lock);
    if (field_load(dev.e_file_load_flag) && g_p_slot_owner != p_owner)
        return false;
    g_p_slot_owner = p_owner;
    field_store(dev.e_file_load_flag, true);
    return true;
}

void upload_slot_release(const void *p_owner) {
    Device &dev = Device::get_instance();
    std::lock_guard<std::mutex> lock(g_upload_lock);
    if (g_p_slot_owner != p_owner)
        return;
    g_p_slot_owner = nullptr;
    field_store(dev.e_file_load_flag, false);
}

bool upload_slot_held_by(const void *p_owner) {
    std::lock_guard<std::mutex> lock(g_upload_lock);
    return p_owner != nullptr && g_p_slot_owner == p_owner;
}

int32_t upload_import_type(const std::string &str_uri) {
    for (const upload_import_row_t &row : g_import_rows) {
        if (str_uri == row.p_uri)
            return row.n_type;
    }
    return 0;
}

void upload_progress_step(const void *p_owner, const std::string &str_uri, uint64_t n_remaining) {
    int32_t n_type = upload_import_type(str_uri);
    if (n_type == 0) {
        LOG_DEBUG("UPGRADE", "#### url:%s", auth_uri_for_log(str_uri).c_str());
        return;
    }
    device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    bool b_begin = false;
    {
        std::lock_guard<std::mutex> lock(g_upload_lock);
        if (field_load(st.state) == 0) {
            field_store(st.type, n_type);
            field_store(st.size_sum, static_cast<uint32_t>(n_remaining));
            field_store(st.mode, 1);
            field_store(st.percent, 0);
            field_store(st.subpercent, 0);
            field_store(st.state, 1);
            g_p_progress_owner = p_owner;
            b_begin = true;
        } else if (g_p_progress_owner == p_owner) {
            uint64_t n_sum = field_load(st.size_sum);
            int32_t n_percent = 0;
            if (n_sum != 0 && n_remaining <= n_sum)
                n_percent = static_cast<int32_t>((n_sum - n_remaining) * 100 / n_sum);
            field_store(st.percent, n_percent);
            field_store(st.subpercent, n_percent);
        }
    }
    if (b_begin)
        Threadpool::get_instance().submit(Device::report_file_import_rate);
}

void upload_body_read(const void *p_owner) {
    upload_slot_release(p_owner);
}

void upload_route_answered(const void *p_owner, bool b_ok) {
    std::lock_guard<std::mutex> lock(g_upload_lock);
    progress_end_locked(p_owner, b_ok);
}

void upload_request_gone(const void *p_owner, bool b_complete) {
    Device &dev = Device::get_instance();
    std::lock_guard<std::mutex> lock(g_upload_lock);
    if (g_p_slot_owner == p_owner) {
        g_p_slot_owner = nullptr;
        field_store(dev.e_file_load_flag, false);
        if (!b_complete)
            LOG_INFO("DEVICE", "upload ended before its body was read");
    }
    progress_end_locked(p_owner, false);
    g_request_opts.erase(p_owner);
}

const std::string &upload_dir() {
    static const std::string s_dir = board_path(BP_UPLOAD_DIR);
    return s_dir;
}
