// Configuration and clock take-over between the two nodes of a pair. The
// packing side (device_data_file_sync, asked for by the peer on the sync
// channel) pushes its clock to the peer and packs its configuration into
// /userdata/iot/file/conf.iot; the taking side downloads that archive from
// the peer's web front end (port 8080), checks and installs it, marks the
// take-over in the system variable sync_file and ends the panel program,
// its launcher and itself, so that the board's supervision starts them
// again on the new configuration.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "board_paths.h"
#include "DAT_ProtocolTervik.h"
#include "device.h"
#include "device_archive.h"
#include "device_backup_sync.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"

namespace fs = std::filesystem;

namespace {

const char *const SYNC_TAG = "DEVICE";
constexpr uint32_t CLOCK_PUSH_ANSWER_SIZE = 4096;
constexpr long DOWNLOAD_TIMEOUT_S = 1;
constexpr int32_t DOWNLOAD_ERR_STATUS = -1003;
constexpr int32_t PANEL_KILL_PAUSE_MS = 200;
#define CLOCK_SYNC_URI "/olvan/v1/node/clock_sync"
#define SYNC_FILE_GET_PATH "/olvan/v1/node/sync_file_get"
#define SYNC_FILE_KEY "sync_file"

// The panel launcher and the panel program, ended after a take-over.
const char *const g_panel_programs[] = {"lcdrun.sh", "Lcd"};

// Whether the text is a dotted IPv4 address (the only form a peer address
// may take in a URL).
bool ipv4_text(const std::string &str_ip) {
    struct in_addr st_addr {};
    return ::inet_pton(AF_INET, str_ip.c_str(), &st_addr) == 1;
}

void set_mode(const std::string &str_path, fs::perms e_perms) {
    std::error_code ec;
    if (fs::exists(str_path, ec))
        fs::permissions(str_path, e_perms, ec);
}

// Packs the configuration into the sync archive (results not looked at: a
// missing archive shows on the taking side as a rejected one).
void pack_for_peer() {
    std::string str_work = board_path(BP_SYNC_WORK_DIR);
    std::string str_archive = board_path(BP_SYNC_ARCHIVE);
    // Folders 0755 and the archive 0644: only the service may replace what
    // the peer takes over.
    const fs::perms e_dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    const fs::perms e_file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;
    for (const char *p_dir : {BP_USERDATA_DIR, BP_IOT_DIR, BP_UPLOAD_DIR})
        set_mode(board_path(p_dir), e_dir);
    if (conf_archive_build(str_work) == 0) {
        std::error_code ec;
        fs::remove(str_archive, ec);
        fs::copy_file(str_work + "/conf.iot", str_archive, fs::copy_options::overwrite_existing, ec);
        if (ec)
            LOG_ERROR(SYNC_TAG, "copy %s: %s", str_archive.c_str(), ec.message().c_str());
        set_mode(str_archive, e_file);
    }
    LOG_INFO(SYNC_TAG, "tar -czvf %s conf", str_archive.c_str());
    std::error_code ec;
    fs::remove_all(str_work, ec);
}

// Takes the downloaded archive over; 0 or -3 (the previous configuration back).
int32_t install_download() {
    ::sync();
    return conf_archive_take_over(board_path(BP_SYNC_DOWNLOAD), board_path(BP_SYNC_UNPACK_COPY));
}

// Ends the panel program, its launcher and this process.
[[noreturn]] void restart_all() {
    for (const char *p_name : g_panel_programs)
        proc_run({board_path(BP_KILLALL), "-9", p_name});
    std::this_thread::sleep_for(std::chrono::milliseconds(PANEL_KILL_PAUSE_MS));
    LOG_INFO(SYNC_TAG, "configuration taken over, the service restarts");
    // Buffered log records would go with the process.
    sdk_log_flush();
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

}  // namespace

size_t backup_conf_file_write_func(void *p_data, size_t n_size, size_t n_count, FILE *p_file) {
    size_t n_written = std::fwrite(p_data, n_size, n_count, p_file);
    LOG_DEBUG(SYNC_TAG, "len:%d", static_cast<int>(n_written));
    return n_written;
}

int32_t Device::backup_conf_file_sync(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    (void)r_data;
    std::error_code ec;
    fs::create_directories(board_path(BP_UPLOAD_DIR), ec);
    pairing_peer_packed();
    data_time_sync();
    pack_for_peer();
    LOG_INFO(SYNC_TAG, "end:%d", 0);
    return 0;
}

int32_t Device::data_time_sync() {
    struct tm st_now {};
    int32_t n_ret = get_sys_time(&st_now);
    if (n_ret < 0)
        return n_ret;
    int32_t n_timestamp = static_cast<int32_t>(mktime(&st_now));
    int32_t n_zone = get_instance().copy_device_info().timezone;
    std::string str_body = "{\"nodeId\":0,\"time\":{\"timestamp\":" + std::to_string(n_timestamp) +
                           ",\"timezone\":" + std::to_string(n_zone) + "}}";
    std::vector<int8_t> arr_answer(CLOCK_PUSH_ANSWER_SIZE);
    n_ret = get_instance().backup_sync_send(reinterpret_cast<int8_t *>(&str_body[0]),
                                            static_cast<uint32_t>(str_body.size()), CLOCK_SYNC_URI,
                                            arr_answer.data(), static_cast<uint32_t>(arr_answer.size()));
    if (n_ret < 0)
        LOG_ERROR(SYNC_TAG, "backup_sync_send error :%d", n_ret);
    return n_ret;
}

int32_t Device::backup_get_conf_file(std::string peer_address) {
    std::string str_file = board_path(BP_SYNC_DOWNLOAD);
    std::error_code ec;
    fs::remove(str_file, ec);
    if (!ipv4_text(peer_address)) {
        LOG_ERROR(SYNC_TAG, "peer address %s is no IPv4 address", peer_address.c_str());
        return CC_ERR_IO;
    }
    std::string str_url = "http://" + peer_address + ":" + std::to_string(board_port(PORT_PANEL_API)) +
                          SYNC_FILE_GET_PATH;
    LOG_INFO(SYNC_TAG, "url:%s", str_url.c_str());
    FILE *p_file = std::fopen(str_file.c_str(), "wb");
    if (p_file == nullptr) {
        LOG_ERROR(SYNC_TAG, "Error opening file");
        return CC_ERR_IO;
    }
    CURL *p_curl = curl_easy_init();
    struct curl_slist *p_headers = nullptr;
    for (const char *p_header : {"Action: 1", "Content-Type: application/json",
                                 "Accept: application/json, text/plain, */*", "Connection: keep-alive"})
        p_headers = curl_slist_append(p_headers, p_header);
    int32_t n_ret = CC_ERR_IO;
    if (p_curl != nullptr) {
        curl_easy_setopt(p_curl, CURLOPT_URL, str_url.c_str());
        curl_easy_setopt(p_curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(p_curl, CURLOPT_HTTPHEADER, p_headers);
        // Redirects are followed, to plain HTTP only.
        curl_easy_setopt(p_curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(p_curl, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(p_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
        curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(p_curl, CURLOPT_CONNECTTIMEOUT, DOWNLOAD_TIMEOUT_S);
        curl_easy_setopt(p_curl, CURLOPT_TIMEOUT, DOWNLOAD_TIMEOUT_S);
        curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_TIME, DOWNLOAD_TIMEOUT_S);
        curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, backup_conf_file_write_func);
        curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, p_file);
        CURLcode e_res = curl_easy_perform(p_curl);
        LOG_INFO(SYNC_TAG, "res:%d", static_cast<int>(e_res));
        if (e_res == CURLE_OK) {
            LOG_INFO(SYNC_TAG, "result ok");
            n_ret = 0;
        } else {
            LOG_ERROR(SYNC_TAG, "result err code:%d", static_cast<int>(e_res));
        }
        long n_status = 0;
        curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &n_status);
        LOG_INFO(SYNC_TAG, "http_code:%ld", n_status);
        if (n_status != 200)
            n_ret = DOWNLOAD_ERR_STATUS;
        curl_easy_cleanup(p_curl);
    }
    curl_slist_free_all(p_headers);
    std::fclose(p_file);
    LOG_DEBUG(SYNC_TAG, "end:%d", n_ret);
    return n_ret;
}

int32_t device_conf_file_sync_process() {
    // The peer by the addresses (a master standing by holds role 1 but
    // still pulls from the backup).
    std::string str_peer = Device::get_instance().peer_ip();
    int32_t n_ret = Device::backup_get_conf_file(str_peer);
    if (n_ret < 0) {
        LOG_ERROR(SYNC_TAG, "backup_get_conf_file error");
        return n_ret;
    }
    n_ret = install_download();
    if (n_ret != 0)
        return n_ret;
    set_sys_env(SYNC_FILE_KEY, "1");
    ::sync();
    restart_all();
}
