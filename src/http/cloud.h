// Cloud: the node's cloud account and its configuration file, the HTTPS
// calls to the cloud REST API (one common form), the flags that the cloud
// WebSocket client, the log-in and the cloud commands share, and the start
// of the cloud link.
//
// Locking: the account strings (and the binding the cloud reported) are
// guarded by st_account_lock, held only to copy values in or out and never
// across a network call. The numeric flags are atomics read and written whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "control_manager.h"

typedef enum device_bind_e : int32_t {
    BIND_NO = 0,
    BIND_OK = 1,
} device_bind_e;
typedef device_bind_e bind_status;

typedef enum client_type_e : int32_t {
    CLIENT_WS = 0,
    CLIENT_WSS = 1,
} client_type_e;

typedef enum ws_connect_status_e : int32_t {
    WS_CONNEECT_NO = 0,
    WS_CONNEECT_YES = 1,
} ws_connect_status_e;

typedef enum could_ws_process_create_status_e : int32_t {
    COULD_WS_PROCESS_CREATE_NO = 0,
    COULD_WS_PROCESS_CREATE_YES = 1,
} could_ws_process_create_status_e;

// Values of n_cloud_register_status and of the "state" of the log-in answers.
typedef enum could_bind_status_e : int32_t {
    COULD_STATUS_NO_BINGD = 0,
    COULD_STATUS_REGISTER = 1,
    COULD_STATUS_BINGD_FAIL = -1,
    COULD_STATUS_BINGD_OTHER = -2,
    COULD_STATUS_NET_ANOMALY = -3,
    COULD_STATUS_USERNAME_PASSWORD_ERR = -4,
} could_bind_status_e;

// HTTP status of a cloud call that got no answer.
constexpr int32_t CLOUD_HTTP_NO_ANSWER = 0;
constexpr int32_t CLOUD_HTTP_OK = 200;
// Registration status of refused credentials.
constexpr int32_t CLOUD_HTTP_REFUSED = 406;
// Largest answer body a cloud REST call collects.
constexpr size_t CLOUD_HTTP_ANSWER_MAX = 1024 * 1024;

// One cloud REST call in the common form.
typedef struct cloud_http_req_stru_t {
    const char *p_method = "GET";  // "GET" or "POST"
    std::string str_base;          // configured base address
    std::string str_path;          // resource path, "v1/quillmoss-service/..."
    bool b_apis = false;           // address "<base>/apis?zarvo=" instead of "<base>?zarvo="
    bool b_auth = false;           // send "Authorization:" with the token
    std::string str_token;
    std::string str_body;  // POST body (unformatted JSON)
} cloud_http_req_t;

class Cloud : public Control_Module {
  public:
    static Cloud &get_instance();

    Cloud(const Cloud &) = delete;
    Cloud &operator=(const Cloud &) = delete;

    // Loads the account from the configuration file and the facts of the UI
    // project file; 0, or -1 when the file cannot be used.
    static int32_t could_get_device_info();
    // Writes the account to the configuration file (mode 0600); 0 or -3.
    static int32_t sync_cluld_info_to_file();
    // Registration with the account's credentials: the HTTP status (0: none).
    static int32_t could_http_register(const std::string &str_username, const std::string &str_passeord,
                                       const std::string &str_domain, const std::string &str_url);
    // Query of the node's binding: the HTTP status (0: none); sets
    // e_bind_status and str_bind_name from a 200 answer.
    static int32_t could_http_get_device_bind_info();
    // libcurl write callbacks of the two calls: append the answer piece to
    // the std::string that stream points to; the answer is parsed once the
    // transfer has ended.
    static size_t could_http_register_receive(void *ptr, size_t size, size_t nmemb, void *stream);
    static size_t could_http_get_device_bind_info_receive(void *ptr, size_t size, size_t nmemb, void *stream);

    // Starts the cloud WebSocket client for the base URL given; 0.
    static int32_t could_websocket_init(const std::string &str_url);
    // Checks the binding and starts the cloud link when the node is bound.
    static int32_t deivce_cloud_init();

    // MD5 of a file as 32 lower-case hex digits and a NUL (p_value holds at
    // least 33 bytes); 0, -5 null argument, -18 missing or unreadable file.
    static int32_t get_md5sum_value(uint8_t *p_file_name, uint8_t *p_value);

    // Route handlers of the cloud log-in.
    static int32_t get_could_login_info(const std::string &w_data, std::string *r_data);
    static int32_t could_login(const std::string &w_data, std::string *r_data);
    // The log-in task on the main pool (argument unused, always null); 0.
    // Started only by whoever turns n_register_process_flag from 0 to 1.
    static int32_t could_login_process(void *p_arg);
    // Pushes the log-in state to the report clients under 0xF0307 ("state" 1
    // when n_status is 1, else 0; "password" always ""); 0, or -3.
    static int32_t report_could_login_info(int32_t n_status, int32_t n_code, std::string str_massage);
    // Cloud command handlers (rows of the cloud table).
    static int32_t deivce_cloud_register(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_remove_bind(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_report_md5(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_read_file_md5(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_upload_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_file_send_end(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_updata_vi_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);

    // ---- UI files exchanged with the cloud -------------------------------------------
    // Downloads the cloud's UI project file (main-pool task): written under a
    // temporary name, taken only after HTTP 200 over http or https with the
    // MD5 announced, then renamed and named in vi_file_name. 0, or -5 when
    // the name is not a plain file name or the temporary file can't be made.
    static int32_t deivce_cloud_download_vi_file(std::string str_name, std::string str_url,
                                                 std::string str_md5);
    // Progress hook of the download; 0 to go on.
    static int download_vi_file_callback(void *p, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                                         int64_t ulnow);
    // At start: the cloud's UI project file information, then the update
    // order with it; 0, or -5.
    static int32_t could_file_info_sync();
    // File-information request: the HTTP status (0: none); fills the
    // str_cloud_file_ fields from a complete answer.
    static int32_t could_http_get_vi_file_info();
    static size_t could_http_get_vi_file_info_receive(void *ptr, size_t size, size_t nmemb, void *stream);
    // Upload-form request (main-pool task): the HTTP status (0: none); hands
    // the answer to upload_vi_cache_file.
    static int32_t could_http_get_vi_cache_file_path_info();
    static size_t could_http_get_vi_cache_file_path_info_receive(void *ptr, size_t size, size_t nmemb,
                                                                 void *stream);
    // Posts the UI-state cache file with the upload form in p_recv; pushes
    // {"fileKey"} under 0xf0503 after HTTP 200. Always 0.
    static int32_t upload_vi_cache_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static size_t upload_vi_cache_file_receive(void *ptr, size_t size, size_t nmemb, void *stream);

    // ---- the account (guarded by st_account_lock) ----------------------------
    std::mutex st_account_lock;
    std::string str_token;
    std::string arr_sn;
    uint32_t n_modelid = 0;
    std::atomic<bind_status> e_bind_status{BIND_NO};
    std::string str_bind_name;
    std::string str_username;
    std::string str_password;
    std::string str_node;
    std::string str_httpurl;
    std::string str_websocketurl;
    std::string str_md5;
    std::string str_filename;
    std::string str_en;
    std::string str_zh_cn;
    std::string str_key;
    std::string str_icon;
    // ---- flags (atomic) ----------------------------------------------------------
    std::atomic<int32_t> n_cloud_status{0};
    std::atomic<int32_t> n_cloud_register_status{0};
    std::atomic<uint8_t> n_vi_conf_file_status{0};
    std::atomic<uint8_t> n_ws_creat_status{0};
    std::atomic<uint8_t> n_ws_heartbeat_status{0};
    std::atomic<uint8_t> n_bind_info_updata{0};
    std::atomic<uint8_t> n_register_process_flag{0};
    std::atomic<uint8_t> n_communication_flag{0};
    std::atomic<uint8_t> n_report_token_flag{0};
    std::atomic<uint8_t> n_ws_type{CLIENT_WS};
    std::atomic<int8_t> n_ping_pong_count{0};
    // ---- the cloud's UI project file (guarded by st_account_lock) ----------------
    std::string str_cloud_file_name;
    std::string str_cloud_file_md5;
    std::string str_cloud_file_url;

  private:
    Cloud() = default;
    ~Cloud() = default;
};

// The factory application secret of the cloud link (a factory setting of
// the service, never logged); 0, or -1 when it is missing or empty.
int32_t cloud_get_app_secret(std::string *p_secret);

// Standard Base64 (RFC 4648, "=" padding, no line breaks).
std::string cloud_base64_encode(const std::string &str_in);
// The address of a cloud REST call: base, "?zarvo=" (or "/apis?zarvo="),
// the Base64 text of the resource path.
std::string cloud_http_url(const std::string &str_base, const std::string &str_path, bool b_apis);
// Whether the base address may carry the account's credentials: https, or
// no scheme (taken as https). A plain "http://" address is refused.
bool cloud_http_url_allowed(const std::string &str_url);
// One REST call in the common form: the answer body (at most
// CLOUD_HTTP_ANSWER_MAX bytes) is collected into *p_answer through
// p_receive (null: a plain collector), the libcurl result stored through
// p_n_curl_res when given. The HTTP status, 0 when no answer arrived.
int32_t cloud_http_request(const cloud_http_req_t &st_req,
                           size_t (*p_receive)(void *, size_t, size_t, void *), std::string *p_answer,
                           int32_t *p_n_curl_res = nullptr);
// Whether a name read from the system may stand for a file of the UI
// project folder: not empty, no "/", not "." or "..".
bool cloud_plain_file_name(const std::string &str_name);

// Report code of the log-in state push (local report clients only).
constexpr uint32_t CLOUD_LOGIN_REPORT_CODE = 0xF0307;
// Report code of the cache-upload push (also forwarded to the cloud).
constexpr uint32_t CLOUD_VI_CACHE_REPORT_CODE = 0xf0503;

// The current UI project file: its name from vi_file_name into *p_name.
// 0; CC_ERR_SYSENV when the variable can't be read; CC_ERR_PARAM_RANGE
// when the value is not a plain file name (it never goes into a path).
int32_t cloud_vi_file_name(std::string *p_name);
// Board path of a file of the UI project folder (a plain file name).
std::string cloud_vi_file_path(const std::string &str_name);
// MD5 (32 lower-case hex digits) of a file of the UI project folder:
// the result of Cloud::get_md5sum_value.
int32_t cloud_vi_file_md5(const std::string &str_name, std::string *p_md5);

// A signed upload form of the cloud's object storage.
typedef struct cloud_upload_form_stru_t {
    std::string str_accessid;
    std::string str_host;
    std::string str_policy;
    std::string str_signature;
    std::string str_expire;
    std::string str_dir;
    std::string str_key;
} cloud_upload_form_t;
// Reads the seven string fields of an upload form from JSON text (n_len
// bytes, no NUL needed); 0, or -1 when the text is missing, not JSON or
// lacks a field.
int32_t cloud_parse_upload_form(const uint8_t *p_text, uint32_t n_len, cloud_upload_form_t *p_form);

// One post of a file to object storage with an upload form.
typedef struct cloud_form_post_stru_t {
    std::string str_file_name;                // the "file" part's file name
    std::string str_path;                     // the file streamed from disk, or
    const std::string *p_str_data = nullptr;  // the content held in memory
    const char *p_status_part = nullptr;      // "success_action_status" value, or none
} cloud_form_post_t;
// Posts the form parts "key", "OSSAccessKeyId", "policy", "signature",
// ["success_action_status",] "file" to the form's host (https when it names
// no scheme; http or https only). The libcurl result; the HTTP status (0:
// none) through p_n_http. The answer body goes through p_receive (null: a
// plain collector) into *p_answer (null: dropped).
int32_t cloud_form_post(const cloud_upload_form_t &st_form, const cloud_form_post_t &st_post,
                        int32_t *p_n_http, size_t (*p_receive)(void *, size_t, size_t, void *),
                        std::string *p_answer);
