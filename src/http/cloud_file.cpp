// The UI files exchanged with the cloud: the download of the cloud's UI
// project file (update order 0xf0308 and the start-up sync), the upload of
// the UI-state cache file to object storage, and the object-storage form
// post that the upload of the UI project file (0xf0304) shares.
#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "DAT_ProtocolTervik.h"
#include "board_paths.h"
#include "cloud.h"
#include "cloud_internal.h"
#include "device.h"
#include "http.h"
#include "mio_file.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

namespace {

// cloud_get_for_node puts the node's serial number straight after this prefix, so the closing
// slash has to stay.
const char *const CLOUD_FILE_INFO_PATH = "v1/quillmoss-service/project-file/device/";
// The serial number is appended as the value of the "sn" parameter, so nothing may follow the
// equals sign here.
const char *const CLOUD_UPLOAD_FORM_PATH = "v1/quillmoss-service/project-file/file-post-data?sn=";
const char *const CLOUD_VI_CACHE_FILE_NAME = "vi_cache_new_file.json";
// Schemes an object-storage post or a download may use.
const char *const CLOUD_TRANSFER_PROTOCOLS = "http,https";
// The post to object storage is bounded by its connect time and by a stall, not by a total time: a
// large file on a slow line may take as long as it needs while bytes still move.
constexpr long CLOUD_OSS_CONNECT_S = 10;
constexpr long CLOUD_OSS_LOW_SPEED_S = 40;
constexpr long CLOUD_OSS_MAX_REDIRS = 10;
// In seconds, for the whole download from connect to last byte. g_st_download_lock is held all
// that time, so a second download can wait this long before it starts.
constexpr long CLOUD_DOWNLOAD_TOTAL_S = 600;
constexpr long CLOUD_DOWNLOAD_OK = 200;
// Object storage's answer to a stored UI-state cache file (the form asks for it).
constexpr int32_t CLOUD_OSS_CACHE_OK = 200;

// One download at a time: they share the temporary file and the variable.
std::mutex g_st_download_lock;

// Where a download writes as the data arrive.
typedef struct cloud_download_sink_stru_t {
    // The descriptor belongs to deivce_cloud_download_vi_file, which opens and closes it; the
    // write callback only borrows it.
    int32_t n_fd = -1;
    // Place in the file for the next block, counted in bytes already written. It moves on only
    // after a complete write.
    int64_t n_offset = 0;
} cloud_download_sink_t;

// Progress of a download: the last whole percentage logged.
typedef struct cloud_download_progress_stru_t {
    // -1 is a percentage that no download reaches, so the first callback with a known size is
    // logged even at 0 %.
    int32_t n_percent = -1;
} cloud_download_progress_t;

// libcurl's write callback. It has to return the number of bytes it was given; any other number
// makes libcurl end the transfer with CURLE_WRITE_ERROR, which is how a full or failing disk stops
// the download.
size_t download_write(void *ptr, size_t size, size_t nmemb, void *stream) {
    size_t n_len = size * nmemb;
    cloud_download_sink_t *p_sink = static_cast<cloud_download_sink_t *>(stream);
    // For an empty block 0 is the full count, so this return is no error to libcurl.
    if (n_len == 0)
        return 0;
    // Each block goes to an explicit offset: after blocks of 16384 and 1000 bytes the next one is
    // written at 17384.
    int32_t n_done = mio_writestructtosd(p_sink->n_fd, ptr, static_cast<int32_t>(n_len),
                                         static_cast<int32_t>(p_sink->n_offset));
    if (n_done < 0 || static_cast<size_t>(n_done) != n_len)
        return 0;  // the transfer fails with a write error
    p_sink->n_offset += n_done;
    return n_len;
}

int download_progress(void *p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    return Cloud::download_vi_file_callback(p, dltotal, dlnow, ultotal, ulnow);
}

// Works on its own copy, so the caller's text keeps its case. The cast to unsigned char is needed
// because std::tolower is undefined for negative values, which a plain char above 0x7f may have.
std::string lower(std::string str_text) {
    for (char &n_c : str_text)
        n_c = static_cast<char>(std::tolower(static_cast<unsigned char>(n_c)));
    return str_text;
}

// The transfer of the download into the open file: the libcurl result, the
// HTTP status through p_n_http.
int32_t download_transfer(const std::string &str_url, cloud_download_sink_t *p_sink, int32_t *p_n_http) {
    *p_n_http = 0;
    // The global set-up has to be done before the first handle is made.
    cloud_curl_global_init();
    CURL *p_curl = curl_easy_init();
    if (p_curl == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "curl_easy_init failed.");
        return CURLE_FAILED_INIT;
    }
    // Lives on this stack frame, which is enough: libcurl calls download_progress only inside
    // curl_easy_perform below.
    cloud_download_progress_t st_progress;
    curl_easy_setopt(p_curl, CURLOPT_URL, str_url.c_str());
    curl_easy_setopt(p_curl, CURLOPT_HTTPGET, 1L);
    // Redirects are not followed. A 3xx answer ends the transfer without a libcurl error, and
    // download_verified then turns it away because its status is not 200.
    curl_easy_setopt(p_curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(p_curl, CURLOPT_PROTOCOLS_STR, CLOUD_TRANSFER_PROTOCOLS);
    cloud_curl_tls(p_curl);
    curl_easy_setopt(p_curl, CURLOPT_TIMEOUT, CLOUD_DOWNLOAD_TOTAL_S);
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a process with
    // several threads.
    curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, download_write);
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, p_sink);
    // libcurl calls the progress function only when NOPROGRESS is switched off; without this line
    // the two options after it have no effect.
    curl_easy_setopt(p_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(p_curl, CURLOPT_XFERINFOFUNCTION, download_progress);
    curl_easy_setopt(p_curl, CURLOPT_XFERINFODATA, &st_progress);
    CURLcode e_res = curl_easy_perform(p_curl);
    long n_status = 0;
    // The status must be read before the clean-up, which frees the handle. It stays 0 when no
    // answer arrived, and download_transfer hands that on beside the libcurl result.
    curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &n_status);
    curl_easy_cleanup(p_curl);
    *p_n_http = static_cast<int32_t>(n_status);
    return static_cast<int32_t>(e_res);
}

// A downloaded file is taken only whole and right: HTTP 200 and the MD5
// that the order announced.
bool download_verified(const std::string &str_tmp, int32_t n_http, const std::string &str_md5) {
    // libcurl reports success for a 404 too, since an answer did arrive. Without this test the
    // body of an error page would go on to the MD5 check.
    if (n_http != CLOUD_DOWNLOAD_OK) {
        LOG_ERROR(CLOUD_LOG_TAG, "download answered http code:%d, file not taken", n_http);
        return false;
    }
    // get_md5sum_value takes a pointer to writable characters, so it gets a copy of the path
    // instead of the caller's const string.
    std::string str_path = str_tmp;
    // Zero-filled, so that the comparison and the error log find a terminated text even if no
    // digest was written.
    uint8_t arr_md5[1024] = {};
    // Hex digests are compared without regard to case: "9AF0" from the order matches "9af0" from
    // the file.
    if (Cloud::get_md5sum_value(reinterpret_cast<uint8_t *>(&str_path[0]), arr_md5) != CC_OK ||
        lower(reinterpret_cast<const char *>(arr_md5)) != lower(str_md5)) {
        LOG_ERROR(CLOUD_LOG_TAG, "download md5:%s expected:%s, file not taken",
                  reinterpret_cast<const char *>(arr_md5), str_md5.c_str());
        return false;
    }
    return true;
}

// Makes the verified download the UI project file: the new name in place,
// then the variable, then the old file gone.
void download_take(const std::string &str_tmp, const std::string &str_name) {
    std::string str_path = cloud_vi_file_path(str_name);
    // The rename puts the complete file under its final name in one step, so no reader sees half
    // of it. A file that already has this name is replaced.
    if (std::rename(str_tmp.c_str(), str_path.c_str()) != 0) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_MALFORMED);
        mio_deletefile(str_tmp.c_str());
        return;
    }
    // The old name has to be read before set_sys_env overwrites it, or the old file could not be
    // found and deleted further down.
    char arr_old[SYS_ENV_VALUE_MAX] = {};
    bool b_old = get_sys_env("vi_file_name", arr_old) == 0;
    std::string str_old = b_old ? arr_old : "";
    if (b_old) {
        LOG_INFO(CLOUD_LOG_TAG, "vi_old_file_name : %s", str_old.c_str());
    } else {
        LOG_ERROR(CLOUD_LOG_TAG, "get old vi_file_name error...");
    }
    if (set_sys_env("vi_file_name", str_name.c_str()) != 0) {
        // The variable still names the old file: the folder keeps that one only.
        LOG_ERROR(CLOUD_LOG_TAG, "set vi_file_name error...");
        // When both names are equal, the variable already points at the file just renamed into
        // place, and deleting it would leave the node without a project file.
        if (str_old != str_name)
            mio_deletefile(str_path.c_str());
        ::sync();
        return;
    }
    // Example: "a.bin" replaced by "b.bin" deletes "a.bin"; "a.bin" replaced by "a.bin" deletes
    // nothing. The name from the variable must also be a plain file name, so that it can't lead
    // the delete out of the project folder.
    if (b_old && str_old != str_name && cloud_plain_file_name(str_old))
        mio_deletefile(cloud_vi_file_path(str_old).c_str());
    ::sync();
    LOG_INFO(CLOUD_LOG_TAG, "new vi_file_name : %s\n", str_name.c_str());
}

// The cloud file information: {"md5", "name", "url"}.
void parse_vi_file_info(Cloud &cloud, const std::string &str_answer) {
    LOG_INFO(CLOUD_LOG_TAG, "\nData:\n%s \n\n", str_answer.c_str());
    mio_json *p_root = mio_json_parse(str_answer.c_str());
    std::string str_md5, str_name, str_url;
    // The three texts are copied out of the tree, which is why it can be deleted before they are
    // used. One absent field drops the whole answer and leaves the fields in Cloud as they were.
    bool b_ok = p_root != nullptr && json_string(p_root, "md5", &str_md5) &&
                json_string(p_root, "name", &str_name) && json_string(p_root, "url", &str_url);
    mio_json_delete(p_root);
    mio_json_release_heap();
    if (!b_ok) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_IO);
        return;
    }
    {
        // Set together under the account lock, so that could_file_info_sync never pairs the MD5 of
        // one answer with the URL of another.
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_cloud_file_md5 = str_md5;
        cloud.str_cloud_file_name = str_name;
        cloud.str_cloud_file_url = str_url;
    }
    LOG_INFO(CLOUD_LOG_TAG, "md5 : %s", str_md5.c_str());
    LOG_INFO(CLOUD_LOG_TAG, "name : %s", str_name.c_str());
    LOG_INFO(CLOUD_LOG_TAG, "url : %s", str_url.c_str());
}

// The UI-state cache file as it is on disk now: the file, or while the
// cache task rewrites it, its ".bak" (the previous version).
bool read_vi_cache_snapshot(std::string *p_data) {
    // Held for the whole read, so that a holder of the same lock can't change the file between two
    // blocks.
    std::lock_guard<std::mutex> lock(Device::get_instance().vi_cache_lock);
    // The order matters: the current file is preferred, and its backup is tried only when that one
    // can't be opened or read.
    for (const char *p_path : {BP_VI_CACHE_NEW_FILE, BP_VI_CACHE_NEW_BAK}) {
        std::ifstream in(board_path(p_path), std::ios::binary);
        if (!in)
            continue;
        std::ostringstream out;
        out << in.rdbuf();
        if (in.bad())
            continue;
        *p_data = out.str();
        // An existing but empty file counts as read and gives an empty text; false means that
        // neither file could be used.
        return true;
    }
    return false;
}

// The cache-upload push: {"fileKey"} under 0xf0503.
void report_vi_cache_key(const std::string &str_key) {
    mio_json *p_root = mio_json_createobject();
    std::string str_text;
    bool b_ok = p_root != nullptr && json_add_text(p_root, "fileKey", str_key) &&
                json_print(p_root, &str_text);
    mio_json_delete(p_root);
    mio_json_release_heap();
    if (!b_ok) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_NOT_FOUND);
        return;
    }
    LOG_INFO(CLOUD_LOG_TAG, "report:\n%s", str_text.c_str());
    // Sent with its length, since the report is passed on as bytes under the report code of the
    // cache file.
    web_socket_send(str_text.c_str(), static_cast<uint32_t>(str_text.size()), CLOUD_VI_CACHE_REPORT_CODE);
}

}  // namespace

// ---- object storage ------------------------------------------------------------------

int32_t cloud_parse_upload_form(const uint8_t *p_text, uint32_t n_len, cloud_upload_form_t *p_form) {
    mio_json *p_root = json_parse(p_text, n_len);
    if (p_root == nullptr)
        return CC_ERR_IO;
    // Filled as a local and copied out only when complete, so a failed parse leaves the caller's
    // form untouched.
    cloud_upload_form_t st_form;
    // All seven fields are required. cloud_form_post uses the host and the four signed values;
    // "expire" and "dir" are not sent in the post.
    bool b_ok = json_string(p_root, "accessid", &st_form.str_accessid) &&
                json_string(p_root, "host", &st_form.str_host) &&
                json_string(p_root, "policy", &st_form.str_policy) &&
                json_string(p_root, "signature", &st_form.str_signature) &&
                json_string(p_root, "expire", &st_form.str_expire) &&
                json_string(p_root, "dir", &st_form.str_dir) &&
                json_string(p_root, "key", &st_form.str_key);
    mio_json_delete(p_root);
    mio_json_release_heap();
    if (!b_ok)
        return CC_ERR_IO;
    *p_form = st_form;
    return CC_OK;
}

// Returns the libcurl result and gives the HTTP status apart from it, so a caller has to check
// both: a refused post is CURLE_OK with an error status. Without a p_receive the answer is
// appended by cloud_append_answer; without a p_answer it goes into a local string and is dropped.
int32_t cloud_form_post(const cloud_upload_form_t &st_form, const cloud_form_post_t &st_post,
                        int32_t *p_n_http, size_t (*p_receive)(void *, size_t, size_t, void *),
                        std::string *p_answer) {
    *p_n_http = 0;
    cloud_curl_global_init();
    CURL *p_curl = curl_easy_init();
    if (p_curl == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "curl_easy_init failed.");
        return CURLE_FAILED_INIT;
    }
    curl_mime *p_mime = curl_mime_init(p_curl);
    // The table holds pointers into st_form, not copies; curl_mime_data copies each value while
    // the table is still in scope.
    struct {
        const char *p_name;
        const std::string *p_value;
    } arr_fields[] = {
        {"key", &st_form.str_key},
        {"OSSAccessKeyId", &st_form.str_accessid},
        {"policy", &st_form.str_policy},
        {"signature", &st_form.str_signature},
    };
    for (const auto &field : arr_fields) {
        curl_mimepart *p_part = curl_mime_addpart(p_mime);
        curl_mime_name(p_part, field.p_name);
        curl_mime_data(p_part, field.p_value->c_str(), field.p_value->size());
    }
    if (st_post.p_status_part != nullptr) {
        curl_mimepart *p_part = curl_mime_addpart(p_mime);
        curl_mime_name(p_part, "success_action_status");
        curl_mime_data(p_part, st_post.p_status_part, CURL_ZERO_TERMINATED);
    }
    // The file part is added last on purpose: object storage expects the form fields ahead of the
    // file and disregards what comes after it.
    curl_mimepart *p_file = curl_mime_addpart(p_mime);
    curl_mime_name(p_file, "file");
    // Data in memory win over a path. The path form makes libcurl read the file during the
    // transfer, so that file must stay unchanged until the post is over.
    if (st_post.p_str_data != nullptr) {
        curl_mime_data(p_file, st_post.p_str_data->data(), st_post.p_str_data->size());
    } else {
        curl_mime_filedata(p_file, st_post.str_path.c_str());
    }
    // Has to come after curl_mime_filedata, which sets the part's file name from the local path.
    // For data in memory it is the only source of a name.
    curl_mime_filename(p_file, st_post.str_file_name.c_str());

    std::string str_answer;
    curl_easy_setopt(p_curl, CURLOPT_URL, st_form.str_host.c_str());
    curl_easy_setopt(p_curl, CURLOPT_MIMEPOST, p_mime);
    curl_easy_setopt(p_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(p_curl, CURLOPT_MAXREDIRS, CLOUD_OSS_MAX_REDIRS);
    // The host comes from the cloud's form and may lack a scheme; it is then taken as https
    // instead of being guessed from the host name.
    curl_easy_setopt(p_curl, CURLOPT_DEFAULT_PROTOCOL, "https");
    curl_easy_setopt(p_curl, CURLOPT_PROTOCOLS_STR, CLOUD_TRANSFER_PROTOCOLS);
    // Limits redirect targets to the same schemes as the first address, so that a redirect can't
    // switch to another protocol.
    curl_easy_setopt(p_curl, CURLOPT_REDIR_PROTOCOLS_STR, CLOUD_TRANSFER_PROTOCOLS);
    cloud_curl_tls(p_curl);
    curl_easy_setopt(p_curl, CURLOPT_CONNECTTIMEOUT, CLOUD_OSS_CONNECT_S);
    // Together with the next option: fewer than 1 byte per second for 40 seconds ends the
    // transfer.
    curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_TIME, CLOUD_OSS_LOW_SPEED_S);
    curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, p_receive != nullptr ? p_receive : cloud_append_answer);
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, p_answer != nullptr ? p_answer : &str_answer);
    CURLcode e_res = curl_easy_perform(p_curl);
    long n_status = 0;
    curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &n_status);
    curl_easy_cleanup(p_curl);
    // The form must live as long as the handle that refers to it, so it is freed after the
    // handle's clean-up.
    curl_mime_free(p_mime);
    *p_n_http = static_cast<int32_t>(n_status);
    return static_cast<int32_t>(e_res);
}

// ---- the cloud's UI project file ---------------------------------------------------------

int Cloud::download_vi_file_callback(void *p, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                                     int64_t ulnow) {
    (void)ultotal;
    (void)ulnow;
    // The total is 0 while the size is unknown, and dividing by it has to be avoided. Returning 0
    // lets the transfer go on; another value, apart from libcurl's own "continue" code, would
    // abort it.
    if (dltotal <= 0)
        return 0;
    // Example: 512000 of 2048000 bytes gives 25.0. Calls up to 25.9 have the same whole percentage
    // and are not logged again.
    double n_percent = static_cast<double>(dlnow) * 100.0 / static_cast<double>(dltotal);
    cloud_download_progress_t *p_progress = static_cast<cloud_download_progress_t *>(p);
    // Once per whole percent.
    if (p_progress == nullptr || static_cast<int32_t>(n_percent) != p_progress->n_percent) {
        if (p_progress != nullptr)
            p_progress->n_percent = static_cast<int32_t>(n_percent);
        LOG_INFO(CLOUD_LOG_TAG, "Download progress: %3.0f%%\n", n_percent);
    }
    return 0;
}

// Loads into the shared temporary file, checks it with download_verified and puts it in place with
// download_take. An unusable name or temporary file returns CC_ERR_MALFORMED; after that the
// result is 0 whatever the transfer gave, and its failure shows only in the log.
int32_t Cloud::deivce_cloud_download_vi_file(std::string str_name, std::string str_url, std::string str_md5) {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    LOG_DEBUG(CLOUD_LOG_TAG, "str_name : %s", str_name.c_str());
    LOG_DEBUG(CLOUD_LOG_TAG, "str_url : %s", str_url.c_str());
    std::string str_dir = board_path(BP_TMPFILE_DIR);
    if (mio_directoryexist(str_dir.c_str()) != 1)
        mio_createdirectory(str_dir.c_str());
    // The name becomes part of a path in the project folder, so it is checked before anything is
    // loaded.
    if (!cloud_plain_file_name(str_name)) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_MALFORMED);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // Taken before the temporary file is opened and held until it is renamed or deleted, as a
    // second download would write into the same file.
    std::lock_guard<std::mutex> lock(g_st_download_lock);
    std::string str_tmp = board_path(BP_VI_DOWNLOAD_TMP);
    cloud_download_sink_t st_sink;
    st_sink.n_fd = mio_openwritefile(str_tmp.c_str());
    if (st_sink.n_fd < 0) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_MALFORMED);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    int32_t n_http = 0;
    int32_t n_res = download_transfer(str_url, &st_sink, &n_http);
    // Closed before the check, because download_verified opens the file again by its path.
    mio_closefile(st_sink.n_fd);
    if (n_res != CURLE_OK) {
        // A failed start of libcurl has been logged by download_transfer already.
        if (n_res != CURLE_FAILED_INIT)
            LOG_ERROR(CLOUD_LOG_TAG, "curl error code: %d\n", n_res);
        mio_deletefile(str_tmp.c_str());
    } else if (!download_verified(str_tmp, n_http, str_md5)) {
        mio_deletefile(str_tmp.c_str());
    } else {
        // Taken only for the swap, not for the transfer, so that other users of this lock don't
        // wait for the network. The order is the download lock first, then this one.
        std::lock_guard<std::mutex> tmpfile_guard(g_tmpfile_lock);
        download_take(str_tmp, str_name);
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    return 0;
}

size_t Cloud::could_http_get_vi_file_info_receive(void *ptr, size_t size, size_t nmemb, void *stream) {
    return cloud_append_answer(ptr, size, nmemb, stream);
}

int32_t Cloud::could_http_get_vi_file_info() {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    std::string str_answer;
    int32_t n_status =
        cloud_get_for_node(CLOUD_FILE_INFO_PATH, &Cloud::could_http_get_vi_file_info_receive, &str_answer);
    // The body decides, not the status: parse_vi_file_info turns away an error text that lacks the
    // three fields.
    if (!str_answer.empty()) {
        parse_vi_file_info(cloud, str_answer);
    } else {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_IO);
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_status);
    return n_status;
}

int32_t Cloud::could_file_info_sync() {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    mio_json *p_order = mio_json_createobject();
    if (p_order == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_MALFORMED);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        // Emptied before the request, so that a failed one leaves empty fields and no download
        // starts from an earlier answer.
        cloud.str_cloud_file_name.clear();
        cloud.str_cloud_file_md5.clear();
        cloud.str_cloud_file_url.clear();
    }
    could_http_get_vi_file_info();
    std::string str_name, str_md5, str_url;
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        str_name = cloud.str_cloud_file_name;
        str_md5 = cloud.str_cloud_file_md5;
        str_url = cloud.str_cloud_file_url;
    }
    std::string str_text;
    // Builds the same kind of body that a cloud order carries, so the start-up sync takes the road
    // of an ordinary update order. A missing value skips the update, and the function still ends
    // with 0.
    if (!str_name.empty() && !str_md5.empty() && !str_url.empty() &&
        json_add_text(p_order, "filename", str_name) &&
        json_add_text(p_order, "md5sum", str_md5) && json_add_text(p_order, "url", str_url) &&
        json_print(p_order, &str_text)) {
        deivce_cloud_updata_vi_file(reinterpret_cast<uint8_t *>(&str_text[0]),
                                    static_cast<uint32_t>(str_text.size()), nullptr);
    }
    mio_json_delete(p_order);
    mio_json_release_heap();
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    return 0;
}

// ---- the UI-state cache file ---------------------------------------------------------------

size_t Cloud::could_http_get_vi_cache_file_path_info_receive(void *ptr, size_t size, size_t nmemb,
                                                             void *stream) {
    return cloud_append_answer(ptr, size, nmemb, stream);
}

int32_t Cloud::could_http_get_vi_cache_file_path_info() {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    cloud_http_req_t st_req;
    st_req.p_method = "GET";
    st_req.b_apis = true;
    st_req.b_auth = true;
    {
        // The account data are copied under the lock and the request runs without it, so that a
        // slow network doesn't block other users of the account.
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        st_req.str_base = cloud.str_httpurl;
        st_req.str_path = std::string(CLOUD_UPLOAD_FORM_PATH) + cloud.arr_sn;
        st_req.str_token = cloud.str_token;
    }
    LOG_INFO(CLOUD_LOG_TAG, "old_url:%s\n\n", (st_req.str_base + "/apis?zarvo=" + st_req.str_path).c_str());
    LOG_INFO(CLOUD_LOG_TAG, "base64_url:%s\n\n",
             cloud_http_url(st_req.str_base, st_req.str_path, st_req.b_apis).c_str());
    std::string str_answer;
    int32_t n_curl_res = 0;
    int32_t n_status = cloud_http_request(st_req, &Cloud::could_http_get_vi_cache_file_path_info_receive,
                                          &str_answer, &n_curl_res);
    LOG_INFO(CLOUD_LOG_TAG, "res:%d", n_curl_res);
    // Tests only that an answer arrived. An HTTP error body without the form fields is stopped by
    // cloud_parse_upload_form.
    if (n_curl_res == CURLE_OK) {
        LOG_INFO(CLOUD_LOG_TAG, "result ok");
        upload_vi_cache_file(reinterpret_cast<uint8_t *>(&str_answer[0]),
                             static_cast<uint32_t>(str_answer.size()), nullptr);
    } else {
        LOG_ERROR(CLOUD_LOG_TAG, "result err code:%d", n_curl_res);
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_status);
    return n_status;
}

size_t Cloud::upload_vi_cache_file_receive(void *ptr, size_t size, size_t nmemb, void *stream) {
    return cloud_append_answer(ptr, size, nmemb, stream);
}

int32_t Cloud::upload_vi_cache_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    (void)p_data;
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    cloud_upload_form_t st_form;
    if (cloud_parse_upload_form(p_recv, n_len, &st_form) != CC_OK) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_IO);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
        return 0;
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "host:%s\n", st_form.str_host.c_str());
    LOG_DEBUG(CLOUD_LOG_TAG, "expire:%s\n", st_form.str_expire.c_str());
    LOG_DEBUG(CLOUD_LOG_TAG, "dir:%s\n", st_form.str_dir.c_str());
    LOG_DEBUG(CLOUD_LOG_TAG, "key:%s\n\n", st_form.str_key.c_str());
    // One read of the file: the post carries one consistent version.
    std::string str_content;
    int32_t n_http = 0;
    // Stands for "file not read": if no snapshot can be had, this value leads to the error branch
    // below and no key is reported.
    int32_t n_res = CURLE_READ_ERROR;
    if (read_vi_cache_snapshot(&str_content)) {
        cloud_form_post_t st_post;
        st_post.str_file_name = CLOUD_VI_CACHE_FILE_NAME;
        // Only the address is kept, so str_content has to outlive the post; it is declared outside
        // this block.
        st_post.p_str_data = &str_content;
        // Asks for status 200 on success, the value that the check below compares with. Object
        // storage answers a stored file with 204 if the form doesn't ask.
        st_post.p_status_part = "200";
        std::string str_answer;
        n_res = cloud_form_post(st_form, st_post, &n_http, &Cloud::upload_vi_cache_file_receive, &str_answer);
        LOG_INFO(CLOUD_LOG_TAG, "\nData:\n%s \n\n", str_answer.c_str());
    }
    LOG_INFO(CLOUD_LOG_TAG, "res:%d http_code:%d", n_res, n_http);
    if (n_res == CURLE_OK && n_http == CLOUD_OSS_CACHE_OK) {
        LOG_INFO(CLOUD_LOG_TAG, "send file success ...");
        // The key is announced only after the file is stored, so the cloud isn't pointed at an
        // object that doesn't exist.
        report_vi_cache_key(st_form.str_key);
    } else {
        LOG_ERROR(CLOUD_LOG_TAG, "send file err ...");
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    return 0;
}
