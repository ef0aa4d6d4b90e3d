/*
 * Keeps the cloud account of the device: loads and saves it, logs in with it, checks the binding
 * at the cloud, and answers commands about the UI project file. The account strings sit in the one
 * Cloud object under st_account_lock, while state flags are read and set without it. A log-in
 * request is stored to file and handed to a pool task, which walks a table of steps (bind check,
 * registration, link, token report, confirmation) and publishes its state for the waiting request
 * to poll. The start-up runs its own bind check and either opens the link, drops the binding or
 * submits that same task. The account must be loaded from file before the start-up's bind check,
 * since host, serial number and stored state come from there. When both locks are needed,
 * g_st_login_start_lock is taken before st_account_lock.
 */
#include "cloud.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "DAT_ProtocolTervik.h"
#include "board_paths.h"
#include "cloud_internal.h"
#include "cloud_ws.h"
#include "device.h"
#include "http.h"
#include "httpevent.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread_pool.h"

namespace {

const char *const CLOUD_REGISTER_PATH = "v1/quillmoss-service/loginidentity/authenticate/username";
// Ends in a slash because cloud_get_for_node appends the serial number directly to it.
const char *const CLOUD_BIND_PATH = "v1/quillmoss-service/devices/";
constexpr long CLOUD_HTTP_CONNECT_S = 10;
// Limits the whole transfer, connecting included, so one call blocks its thread for about ten
// seconds at worst.
constexpr long CLOUD_HTTP_TOTAL_S = 10;
constexpr long CLOUD_HTTP_LOW_SPEED_S = 10;
constexpr long CLOUD_HTTP_MAX_REDIRS = 10;
// Amount read per fread in get_md5sum_value; the file size does not affect memory use.
constexpr size_t MD5_READ_CHUNK = 64 * 1024;
// Bind queries of the cloud start-up, at most.
constexpr int32_t CLOUD_INIT_BIND_TRIES = 5;
// Half-second polls of the log-in request after the first (13 s in all).
constexpr int32_t CLOUD_LOGIN_POLLS = 25;
// Not-bound answers after the token report that still allow a retry.
constexpr uint8_t CLOUD_LOGIN_UNBOUND_RETRIES = 3;
// Object storage's answer to a stored UI project file.
constexpr int32_t CLOUD_OSS_FILE_OK = 204;

// Log-ins accepted since the process started. The start-up's bind check
// leaves the binding to a log-in that began while its queries ran.
std::atomic<uint32_t> g_n_login_count{0};
// Held while a log-in takes the account over and while the start-up acts on
// its bind check, so that neither acts on the other's half-done work.
std::mutex g_st_login_start_lock;

// The account as read from one tree of the configuration file.
typedef struct cloud_file_account_stru_t {
    bool b_item = false;  // "data"[0] was there: state and token flag are read
    int32_t n_state = 0;
    uint8_t n_report_token = 0;
    // Two names differ from their JSON keys: str_websocketurl is "bind_host" and str_httpurl is
    // "platform_host". The same mapping is used when reading the file, reading a log-in request
    // and writing either answer, so a change must be made in all of them.
    std::string str_en, str_zh_cn, str_node, str_websocketurl, str_httpurl, str_key, str_icon, str_username,
        str_password, str_token;
} cloud_file_account_t;

// Reads the account members of "data"[0]; the labels last, as the file
// lists them after state and token flag.
int32_t parse_account_tree(const mio_json *p_tree, cloud_file_account_t *p_acc) {
    const mio_json *p_data = mio_json_getobjectitem(p_tree, "data");
    // The account is the first element of the "data" array; a missing or empty array ends in
    // CC_ERR_IO with *p_acc untouched.
    const mio_json *p_item = p_data != nullptr ? mio_json_getarrayitem(p_data, 0) : nullptr;
    if (p_item == nullptr)
        return CC_ERR_IO;
    // Set before the labels are checked, so that could_get_device_info still takes state and token
    // flag from a file whose account strings are rejected.
    p_acc->b_item = true;
    p_acc->n_state = json_int(p_item, "state");
    // Keeps the low byte to fit the flag's type: 1 stays 1, 257 also becomes 1, and -1 becomes
    // 255. Elsewhere the flag counts as set when it equals 1.
    p_acc->n_report_token = static_cast<uint8_t>(json_int(p_item, "report_token_status") & 0xFF);
    const mio_json *p_labels = mio_json_getobjectitem(p_item, "labels");
    if (p_labels == nullptr)
        return CC_ERR_IO;
    p_acc->str_en = json_text(p_labels, "en");
    p_acc->str_zh_cn = json_text(p_labels, "zh_cn");
    p_acc->str_node = json_text(p_item, "node");
    p_acc->str_websocketurl = json_text(p_item, "bind_host");
    p_acc->str_httpurl = json_text(p_item, "platform_host");
    p_acc->str_key = json_text(p_item, "key");
    p_acc->str_icon = json_text(p_item, "icon");
    p_acc->str_username = json_text(p_item, "username");
    p_acc->str_password = json_text(p_item, "password");
    p_acc->str_token = json_text(p_item, "token");
    return CC_OK;
}

// Step 3 of the reader: name and MD5 of the UI project file.
void read_vi_file_facts(Cloud &cloud) {
    std::string str_name;
    // Two failures are told apart here: CC_ERR_SYSENV means that no name could be read from the
    // environment, any other error that the name was read but is not a plain file name. Both mark
    // the file as absent and empty the live name.
    int32_t n_ret = cloud_vi_file_name(&str_name);
    if (n_ret == CC_ERR_SYSENV) {
        LOG_ERROR(CLOUD_LOG_TAG, "get vi_file_name errer...");
        cloud.n_vi_conf_file_status = 0;
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_filename.clear();
        return;
    }
    if (n_ret != CC_OK) {
        cloud.n_vi_conf_file_status = 0;
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_filename.clear();
        return;
    }
    std::string str_md5;
    n_ret = cloud_vi_file_md5(str_name, &str_md5);
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        // A failed digest leaves the former str_md5 in place; n_vi_conf_file_status below is what
        // tells whether the file could be read.
        if (n_ret == 0)
            cloud.str_md5 = str_md5;
        cloud.str_filename = std::string(BP_TMPFILE_DIR) + str_name;
    }
    // Set after the lock is released and after name and digest are stored, so a thread that sees 1
    // finds the strings already written.
    cloud.n_vi_conf_file_status = n_ret == 0 ? 1 : 0;
    if (n_ret != 0)
        LOG_ERROR(CLOUD_LOG_TAG, "sdk_get_md5sum_value err...");
    LOG_INFO(CLOUD_LOG_TAG, "vi_file_name : %s", str_name.c_str());
}

// Registration answer: {"token":{"token":"..."}}. The token is never logged.
void parse_register_answer(Cloud &cloud, const std::string &str_answer) {
    // Stays empty on each failure below and is stored all the same, so a token from an earlier
    // registration does not survive an answer that could not be read.
    std::string str_token;
    mio_json *p_root = mio_json_parse(str_answer.c_str());
    if (p_root == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_MALFORMED);
    } else {
        const mio_json *p_outer = mio_json_getobjectitem(p_root, "token");
        const mio_json *p_inner = p_outer != nullptr ? mio_json_getobjectitem(p_outer, "token") : nullptr;
        if (p_inner == nullptr || !cJSON_IsString(p_inner) || p_inner->valuestring == nullptr) {
            LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_IO);
        } else {
            // Copied before the tree is deleted, because valuestring belongs to the tree.
            str_token = p_inner->valuestring;
        }
        mio_json_delete(p_root);
        mio_json_release_heap();
    }
    std::lock_guard<std::mutex> lock(cloud.st_account_lock);
    cloud.str_token = str_token;
}

// Bind answer: {"binded": true|number, "sn": "...", "username": "..."}.
void parse_bind_answer(Cloud &cloud, const std::string &str_answer) {
    LOG_INFO(CLOUD_LOG_TAG, "\nData:\n%s \n\n", str_answer.c_str());
    mio_json *p_root = mio_json_parse(str_answer.c_str());
    // A text that does not parse, or lacks "binded" or "sn", returns without touching
    // e_bind_status. Callers therefore set it to BIND_NO before they query, or an old result would
    // pass for a new one.
    if (p_root == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_MALFORMED);
        return;
    }
    const mio_json *p_binded = mio_json_getobjectitem(p_root, "binded");
    const mio_json *p_sn = mio_json_getobjectitem(p_root, "sn");
    if (p_binded == nullptr || p_sn == nullptr || !cJSON_IsString(p_sn)) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_IO);
        mio_json_delete(p_root);
        mio_json_release_heap();
        return;
    }
    // Takes JSON true or a non-zero number as bound: true and 1 give BIND_OK, while false, 0 and
    // the string "true" give BIND_NO.
    bool b_bound = cJSON_IsTrue(p_binded) || (cJSON_IsNumber(p_binded) && p_binded->valuedouble != 0);
    cloud.e_bind_status = b_bound ? BIND_OK : BIND_NO;
    if (!b_bound) {
        LOG_INFO(CLOUD_LOG_TAG, "---device not bind, no need to process further");
    } else {
        std::string str_name = json_text(p_root, "username");
        {
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            // Appends rather than assigns, so str_bind_name has to be cleared before each query;
            // login_bind_query and deivce_cloud_init do that.
            cloud.str_bind_name += str_name;
        }
        LOG_INFO(CLOUD_LOG_TAG, "bind status:%d sn:%s username:%s", static_cast<int>(BIND_OK),
                 p_sn->valuestring, str_name.c_str());
    }
    mio_json_delete(p_root);
    mio_json_release_heap();
}

// The account strings out of and into the live fields (st_account_lock).
void account_snapshot(Cloud &cloud, cloud_file_account_t *p_acc) {
    // Copies the ten strings in one locked section so that they belong to the same account.
    // n_state, n_report_token and b_item keep the values the caller gave them. st_account_lock is
    // not recursive: calling this while holding it would deadlock.
    std::lock_guard<std::mutex> lock(cloud.st_account_lock);
    p_acc->str_en = cloud.str_en;
    p_acc->str_zh_cn = cloud.str_zh_cn;
    p_acc->str_node = cloud.str_node;
    p_acc->str_websocketurl = cloud.str_websocketurl;
    p_acc->str_httpurl = cloud.str_httpurl;
    p_acc->str_key = cloud.str_key;
    p_acc->str_icon = cloud.str_icon;
    p_acc->str_username = cloud.str_username;
    p_acc->str_password = cloud.str_password;
    p_acc->str_token = cloud.str_token;
}

// Replaces all ten strings under one lock, so a reader that copies them under the same lock gets
// either the old account or the new one, not a mixture. Passing a default-constructed account
// empties the live one.
void account_store(Cloud &cloud, const cloud_file_account_t &st_acc) {
    std::lock_guard<std::mutex> lock(cloud.st_account_lock);
    cloud.str_en = st_acc.str_en;
    cloud.str_zh_cn = st_acc.str_zh_cn;
    cloud.str_node = st_acc.str_node;
    cloud.str_websocketurl = st_acc.str_websocketurl;
    cloud.str_httpurl = st_acc.str_httpurl;
    cloud.str_key = st_acc.str_key;
    cloud.str_icon = st_acc.str_icon;
    cloud.str_username = st_acc.str_username;
    cloud.str_password = st_acc.str_password;
    cloud.str_token = st_acc.str_token;
}

// The log-in request's keys, in their order, into *p_acc; false at the
// first one that is missing or holds no string.
bool parse_login_request(const std::string &str_text, cloud_file_account_t *p_acc) {
    mio_json *p_root = mio_json_parse(str_text.c_str());
    if (p_root == nullptr)
        return false;
    const mio_json *p_labels = mio_json_getobjectitem(p_root, "labels");
    // The && chain stops at the first bad key, so after false *p_acc may be half filled. The
    // caller has to throw it away, as could_login does by parsing into a local copy.
    bool b_ok = p_labels != nullptr && cJSON_IsObject(p_labels) &&
                json_string(p_labels, "en", &p_acc->str_en) &&
                json_string(p_labels, "zh_cn", &p_acc->str_zh_cn) &&
                json_string(p_root, "key", &p_acc->str_key) &&
                json_string(p_root, "icon", &p_acc->str_icon) &&
                json_string(p_root, "username", &p_acc->str_username) &&
                json_string(p_root, "password", &p_acc->str_password) &&
                json_string(p_root, "node", &p_acc->str_node) &&
                json_string(p_root, "platform_host", &p_acc->str_httpurl) &&
                json_string(p_root, "bind_host", &p_acc->str_websocketurl) &&
                json_string(p_root, "token", &p_acc->str_token);
    mio_json_delete(p_root);
    mio_json_release_heap();
    return b_ok;
}

// The members "labels" to "password" of the state answer and the report;
// the stored password is never sent back.
bool add_login_account(mio_json *p_item, const cloud_file_account_t &st_acc) {
    mio_json *p_labels = mio_json_createobject();
    if (p_labels == nullptr)
        return false;
    if (!json_add_text(p_labels, "en", st_acc.str_en) ||
        !json_add_text(p_labels, "zh_cn", st_acc.str_zh_cn) ||
        mio_json_additemtoobject(p_item, "labels", p_labels) != 0) {
        // The labels object has not been attached on this path, so it is still owned here and must
        // be deleted. Once attached, it goes with p_item.
        mio_json_delete(p_labels);
        return false;
    }
    // The token is left out and the password is sent as an empty string; sync_cluld_info_to_file
    // is the writer that stores both in full.
    return json_add_text(p_item, "node", st_acc.str_node) &&
           json_add_text(p_item, "bind_host", st_acc.str_websocketurl) &&
           json_add_text(p_item, "platform_host", st_acc.str_httpurl) &&
           json_add_text(p_item, "key", st_acc.str_key) &&
           json_add_text(p_item, "icon", st_acc.str_icon) &&
           json_add_text(p_item, "username", st_acc.str_username) &&
           json_add_text(p_item, "password", "");
}

// Text of one of the log-in's JSON texts: {"code", "massage", "data": [item]}
// with "state" first in the item and, with b_account, the account members.
bool login_text(int32_t n_code, const std::string &str_massage, int32_t n_state, bool b_account,
                std::string *p_text) {
    // The three nodes are created first and checked together; those not yet attached to a parent
    // are released at the end. With b_account the function takes st_account_lock through
    // account_snapshot, so the caller must not hold it.
    mio_json *p_root = mio_json_createobject();
    mio_json *p_data = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    bool b_ok = p_root != nullptr && p_data != nullptr && p_item != nullptr &&
                json_add_number(p_item, "state", n_state);
    if (b_ok && b_account) {
        cloud_file_account_t st_acc;
        account_snapshot(Cloud::get_instance(), &st_acc);
        b_ok = add_login_account(p_item, st_acc);
    }
    if (b_ok && mio_json_additemtoarray(p_data, p_item) == 0) {
        // Ownership has passed to p_data. Clearing the pointer keeps the delete at the end from
        // freeing the item a second time; p_data is treated the same way once p_root has it.
        p_item = nullptr;
    } else {
        b_ok = false;
    }
    b_ok = b_ok && json_add_number(p_root, "code", n_code) &&
           json_add_text(p_root, "massage", str_massage);
    if (b_ok && mio_json_additemtoobject(p_root, "data", p_data) == 0) {
        p_data = nullptr;
    } else {
        b_ok = false;
    }
    b_ok = b_ok && json_print(p_root, p_text);
    mio_json_delete(p_item);
    mio_json_delete(p_data);
    mio_json_delete(p_root);
    mio_json_release_heap();
    return b_ok;
}

// A flag of the log-in turned from 0 to 1; false when it was set already.
bool test_and_set(std::atomic<uint8_t> &n_flag) {
    uint8_t n_expected = 0;
    // Compare and set are one atomic operation: of two threads that arrive together with the flag
    // at 0, exactly one gets true. This is what keeps a second log-in task from being submitted
    // while one is registered as running.
    return n_flag.compare_exchange_strong(n_expected, 1);
}

void sleep_ms(int n_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(n_ms));
}

// Deletes the configuration file and every file of its folder whose name
// begins with the file's name (its ".bak"), then flushes the file systems.
void remove_cloud_conf_files() {
    std::string str_file = board_path(BP_CLOUD_CONF_FILE);
    mio_deletefile(str_file.c_str());
    // Compared as a prefix of the bare file name: with a file called "a.json", both "a.json" and
    // "a.json.bak" match, while "b.json" and the shorter "a.js" do not.
    std::string str_prefix = std::filesystem::path(BP_CLOUD_CONF_FILE).filename().string();
    // Passing an error code lets a folder that cannot be opened give an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(board_path(BP_IOT_DIR), ec)) {
        if (entry.path().filename().string().compare(0, str_prefix.size(), str_prefix) == 0 &&
            !entry.is_directory(ec)) {
            mio_deletefile(entry.path().c_str());
        }
    }
    ::sync();
}

}  // namespace

Cloud &Cloud::get_instance() {
    // A function-local static is built on first use, and the language makes that first
    // construction thread-safe.
    static Cloud s_cloud;
    return s_cloud;
}

// ---- helpers shared by the units of Cloud --------------------------------------------

// Appends a piece of an answer body, dropping what exceeds the cap (the
// truncated text then fails to parse and is logged there).
size_t cloud_append_answer(void *ptr, size_t size, size_t nmemb, void *stream) {
    size_t n_len = size * nmemb;
    std::string *p_answer = static_cast<std::string *>(stream);
    if (p_answer != nullptr && ptr != nullptr && p_answer->size() < CLOUD_HTTP_ANSWER_MAX) {
        // Example: with a cap of 100 bytes and 90 already held, a 16-byte piece adds its first 10
        // bytes.
        size_t n_room = CLOUD_HTTP_ANSWER_MAX - p_answer->size();
        p_answer->append(static_cast<const char *>(ptr), n_len < n_room ? n_len : n_room);
    }
    // Reports the full piece as consumed even when part of it was dropped. A smaller number would
    // make libcurl abort the transfer with a write error.
    return n_len;
}

// Does libcurl's process-wide set-up once, however many threads ask for it. It has to precede
// curl_easy_init, which would otherwise run that set-up itself without this guard.
void cloud_curl_global_init() {
    static std::once_flag s_once;
    std::call_once(s_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Turns on both certificate checks: VERIFYPEER validates the chain against the CA file of the
// board, and VERIFYHOST with 2 demands that the certificate names the host contacted. Apply it
// before curl_easy_perform; p_handle must be a live CURL easy handle.
void cloud_curl_tls(void *p_handle) {
    CURL *p_curl = static_cast<CURL *>(p_handle);
    std::string str_ca = board_path(BP_CLOUD_CA_FILE);
    curl_easy_setopt(p_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(p_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(p_curl, CURLOPT_CAINFO, str_ca.c_str());  // libcurl keeps its own copy
    // Clears any certificate directory preset in libcurl, so the CA file set above is the one that
    // counts.
    curl_easy_setopt(p_curl, CURLOPT_CAPATH, nullptr);
}

// ---- helpers of the common form ---------------------------------------------------

int32_t cloud_get_app_secret(std::string *p_secret) {
    if (p_secret == nullptr)
        return CC_ERR_IO;
    std::ifstream in(board_path(BP_CLOUD_APP_SECRET), std::ios::binary);
    if (!in)
        return CC_ERR_IO;
    // Takes the first line only and strips white space from its end: "abc\r\n" yields "abc", while
    // leading blanks stay. A blank first line counts as a missing secret, and on each failure
    // *p_secret keeps its value.
    std::string str_line;
    std::getline(in, str_line);
    // The cast matters because isspace is undefined for negative values, which a plain char may
    // hold for bytes above 127.
    while (!str_line.empty() && std::isspace(static_cast<unsigned char>(str_line.back())))
        str_line.pop_back();
    if (str_line.empty())
        return CC_ERR_IO;
    *p_secret = str_line;
    return CC_OK;
}

std::string cloud_base64_encode(const std::string &str_in) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating NUL. For 5 bytes that is 4 * ((5 + 2) / 3) + 1 = 9: eight characters and the
    // NUL. Empty input still gets one byte for the NUL.
    std::vector<unsigned char> arr_out(4 * ((str_in.size() + 2) / 3) + 1);
    int n_len = EVP_EncodeBlock(arr_out.data(), reinterpret_cast<const unsigned char *>(str_in.data()),
                                static_cast<int>(str_in.size()));
    // The length returned by EVP_EncodeBlock excludes the NUL, so the terminator does not end up
    // in the string.
    return std::string(reinterpret_cast<const char *>(arr_out.data()),
                       n_len > 0 ? static_cast<size_t>(n_len) : 0);
}

// The path travels as a Base64 query value instead of as a URL path. Base "host" and path "abc"
// give "host?zarvo=YWJj", or "host/apis?zarvo=YWJj" with b_apis.
std::string cloud_http_url(const std::string &str_base, const std::string &str_path, bool b_apis) {
    return str_base + (b_apis ? "/apis?zarvo=" : "?zarvo=") + cloud_base64_encode(str_path);
}

bool cloud_http_url_allowed(const std::string &str_url) {
    size_t n_scheme = str_url.find("://");
    // Accepting an address without a scheme relies on cloud_http_request setting
    // CURLOPT_DEFAULT_PROTOCOL to https; without that option libcurl could guess plain http.
    if (n_scheme == std::string::npos)
        return true;  // no scheme: https
    std::string str_scheme = str_url.substr(0, n_scheme);
    // Schemes are case-insensitive, so "HTTPS" has to pass just like "https"; "http" and "wss" are
    // refused.
    for (char &c : str_scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str_scheme == "https";
}

// Guards names that are joined to a folder: without a slash and without the two dot names, the
// result cannot point outside that folder. "../x", ".." and "" are refused, "a..b" is accepted.
// The NUL test matters because C file functions would cut the name there.
bool cloud_plain_file_name(const std::string &str_name) {
    return !str_name.empty() && str_name != "." && str_name != ".." &&
           str_name.find('/') == std::string::npos && str_name.find('\0') == std::string::npos;
}

int32_t cloud_vi_file_name(std::string *p_name) {
    char arr_name[SYS_ENV_VALUE_MAX] = {};
    // This error code is reserved for a name that cannot be read. Callers rely on it to tell
    // "nothing configured" from a bad name, which returns CC_ERR_PARAM_RANGE; in both cases
    // *p_name is left alone.
    if (get_sys_env("vi_file_name", arr_name) != 0)
        return CC_ERR_SYSENV;
    std::string str_name = arr_name;
    if (!cloud_plain_file_name(str_name)) {
        LOG_ERROR(CLOUD_LOG_TAG, "vi_file_name is not a plain file name");
        return CC_ERR_PARAM_RANGE;
    }
    *p_name = str_name;
    return CC_OK;
}

std::string cloud_vi_file_path(const std::string &str_name) {
    return board_path(std::string(BP_TMPFILE_DIR) + str_name);
}

// Bridges the byte-pointer interface of get_md5sum_value to strings. The digest needs 33 bytes of
// the zeroed buffer, and *p_md5 is assigned on success only, so callers can start from an empty
// string and read that as "no digest".
int32_t cloud_vi_file_md5(const std::string &str_name, std::string *p_md5) {
    std::string str_file = cloud_vi_file_path(str_name);
    uint8_t arr_md5[1024] = {};
    int32_t n_ret = Cloud::get_md5sum_value(reinterpret_cast<uint8_t *>(&str_file[0]), arr_md5);
    if (n_ret == CC_OK)
        *p_md5 = reinterpret_cast<const char *>(arr_md5);
    return n_ret;
}

int32_t cloud_http_request(const cloud_http_req_t &st_req,
                           size_t (*p_receive)(void *, size_t, size_t, void *), std::string *p_answer,
                           int32_t *p_n_curl_res) {
    // Preset to a failure, so that the early returns below do not look like a completed transfer
    // to a caller that checks the curl result.
    if (p_n_curl_res != nullptr)
        *p_n_curl_res = CURLE_FAILED_INIT;
    // The address is built and checked before any handle or header exists, so this early return
    // has nothing to release.
    std::string str_url = cloud_http_url(st_req.str_base, st_req.str_path, st_req.b_apis);
    if (!cloud_http_url_allowed(str_url)) {
        // The credentials and the token never travel in clear.
        LOG_ERROR(CLOUD_LOG_TAG, "cloud address is not https, call refused");
        return CLOUD_HTTP_NO_ANSWER;
    }
    cloud_curl_global_init();
    CURL *p_curl = curl_easy_init();
    if (p_curl == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "curl_easy_init failed.");
        return CLOUD_HTTP_NO_ANSWER;
    }
    bool b_post = std::strcmp(st_req.p_method, "POST") == 0;
    struct curl_slist *p_headers = nullptr;
    // curl_slist_append copies the text, so this string need not outlive the list. The header is
    // added when b_auth is set.
    std::string str_auth = "Authorization:" + st_req.str_token;
    if (st_req.b_auth)
        p_headers = curl_slist_append(p_headers, str_auth.c_str());
    p_headers = curl_slist_append(p_headers, b_post ? "Action: 2" : "Action: 1");
    p_headers = curl_slist_append(p_headers, "sourceApp: IOT-APP");
    p_headers = curl_slist_append(p_headers, "Content-Type: application/json");
    p_headers = curl_slist_append(p_headers, "Accept: application/json, text/plain, */*");
    p_headers = curl_slist_append(p_headers, "Connection: keep-alive");

    curl_easy_setopt(p_curl, CURLOPT_URL, str_url.c_str());
    // Sets the method name as text; the branch below still has to choose the matching transfer
    // type, with a body for POST and without one for GET.
    curl_easy_setopt(p_curl, CURLOPT_CUSTOMREQUEST, st_req.p_method);
    if (b_post) {
        // libcurl keeps this pointer and does not copy the body, so st_req.str_body must stay
        // unchanged until curl_easy_perform returns.
        curl_easy_setopt(p_curl, CURLOPT_POSTFIELDS, st_req.str_body.c_str());
        // The explicit size keeps libcurl from measuring the body with strlen.
        curl_easy_setopt(p_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(st_req.str_body.size()));
    } else {
        curl_easy_setopt(p_curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(p_curl, CURLOPT_HTTPHEADER, p_headers);
    curl_easy_setopt(p_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(p_curl, CURLOPT_MAXREDIRS, CLOUD_HTTP_MAX_REDIRS);
    curl_easy_setopt(p_curl, CURLOPT_DEFAULT_PROTOCOL, "https");
    // Restricts the first request and, with the next option, each redirect to https.
    // cloud_http_url_allowed sees only the first address, so a redirect to plain http has to be
    // stopped here.
    curl_easy_setopt(p_curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(p_curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    cloud_curl_tls(p_curl);
    curl_easy_setopt(p_curl, CURLOPT_CONNECTTIMEOUT, CLOUD_HTTP_CONNECT_S);
    curl_easy_setopt(p_curl, CURLOPT_TIMEOUT, CLOUD_HTTP_TOTAL_S);
    curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_TIME, CLOUD_HTTP_LOW_SPEED_S);
    // Keeps libcurl from using signals for its timeouts, which is required when several threads
    // make transfers.
    curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, p_receive != nullptr ? p_receive : cloud_append_answer);
    // p_answer may be null when cloud_append_answer is the receiver: it then discards the body but
    // still reports it as consumed.
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, p_answer);

    CURLcode e_res = curl_easy_perform(p_curl);
    if (p_n_curl_res != nullptr)
        *p_n_curl_res = static_cast<int32_t>(e_res);
    if (e_res == CURLE_OK) {
        LOG_INFO(CLOUD_LOG_TAG, "---result ok");
    } else {
        LOG_INFO(CLOUD_LOG_TAG, "---result err code : %d", static_cast<int>(e_res));
    }
    long n_status = 0;
    // Reads the status even after a failed transfer. It is 0 when no response line arrived, but it
    // can be a real code if the transfer broke later, so a caller that must tell these apart needs
    // p_n_curl_res.
    curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &n_status);
    // The header list is only referenced by the handle, so it may be freed now that the transfer
    // is over, but not before.
    curl_slist_free_all(p_headers);
    curl_easy_cleanup(p_curl);
    return static_cast<int32_t>(n_status);
}

// ---- account file -------------------------------------------------------------------

int32_t Cloud::could_get_device_info() {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    Device &device = Device::get_instance();
    uint32_t n_modelid = 0;
    std::string str_sn;
    {
        // The device values are copied out before the account lock is taken, so the two locks are
        // never nested here and no lock order between them arises.
        std::lock_guard<std::mutex> lock(device.st_device_info_lock);
        n_modelid = device.st_device_info.n_modelid;
        str_sn = device.st_device_info.arr_sn;
    }
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.n_modelid = n_modelid;
        // cloud_get_for_node puts this serial number into the bind query, so this function has to
        // run before the first query.
        cloud.arr_sn = str_sn;
    }

    read_vi_file_facts(cloud);

    // The account and its state are read first and replace the live ones in
    // one go: the other threads never see them emptied half-way (a link
    // whose state read 0 for a moment would be given up).
    std::string str_file = board_path(BP_CLOUD_CONF_FILE);
    std::string str_bak = board_path(BP_CLOUD_CONF_BAK);
    mio_json *p_tree = cloud.read_data_from_json(str_file.c_str(), str_bak.c_str(), nullptr);
    cloud_file_account_t st_acc;
    // Stands when there is no tree to read: the account is then emptied and both states become 0.
    int32_t n_ret = CC_ERR_IO;
    if (p_tree != nullptr) {
        n_ret = parse_account_tree(p_tree, &st_acc);
        mio_json_delete(p_tree);
        mio_json_release_heap();
    }
    // Any stored state other than 1 (-1, -3, -4) reads as not registered.
    int32_t n_state = st_acc.b_item && st_acc.n_state == COULD_STATUS_REGISTER ? 1 : 0;
    // The strings go in before the states, so that a thread which sees state 1 already finds the
    // matching account.
    account_store(cloud, n_ret == CC_OK ? st_acc : cloud_file_account_t());
    // Without a stored item the token flag keeps its live value. login_step_confirm depends on
    // knowing this: after the files are deleted it has to clear the flag itself.
    if (st_acc.b_item)
        cloud.n_report_token_flag = st_acc.n_report_token;
    cloud.n_cloud_status = n_state;
    cloud.n_cloud_register_status = n_state;
    if (n_ret != CC_OK) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", n_ret);
    } else {
        // Never the password or the token, nor the user name (a password typed
        // into the user field would land in the log).
        LOG_INFO(CLOUD_LOG_TAG,
                 "modelid:%u sn:%s state:%d report_token_status:%d en:%s zh_cn:%s node:%s bind_host:%s "
                 "platform_host:%s key:%s icon:%s username length:%u",
                 n_modelid, str_sn.c_str(), cloud.n_cloud_register_status.load(),
                 cloud.n_report_token_flag.load(), st_acc.str_en.c_str(), st_acc.str_zh_cn.c_str(),
                 st_acc.str_node.c_str(), st_acc.str_websocketurl.c_str(), st_acc.str_httpurl.c_str(),
                 st_acc.str_key.c_str(), st_acc.str_icon.c_str(),
                 static_cast<unsigned>(st_acc.str_username.size()));
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_ret);
    return n_ret;
}

int32_t Cloud::sync_cluld_info_to_file() {
    Cloud &cloud = get_instance();
    cloud_file_account_t st_acc;
    // Writes the registration state, not n_cloud_status. During a log-in that is -3, which
    // could_get_device_info later reads as not registered.
    st_acc.n_state = cloud.n_cloud_register_status;
    st_acc.n_report_token = cloud.n_report_token_flag;
    account_snapshot(cloud, &st_acc);
    // Builds the layout that parse_account_tree reads back: {"data": [{state, report_token_status,
    // labels, ...}], "code", "massage"}. A key renamed here must be renamed there as well.
    mio_json *p_root = mio_json_createobject();
    mio_json *p_data = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    mio_json *p_labels = mio_json_createobject();
    bool b_ok = p_root != nullptr && p_data != nullptr && p_item != nullptr && p_labels != nullptr;
    if (b_ok) {
        b_ok = json_add_number(p_item, "state", st_acc.n_state) &&
               json_add_number(p_item, "report_token_status", st_acc.n_report_token) &&
               json_add_text(p_labels, "en", st_acc.str_en) &&
               json_add_text(p_labels, "zh_cn", st_acc.str_zh_cn);
        if (b_ok && mio_json_additemtoobject(p_item, "labels", p_labels) == 0) {
            // From here on p_item owns the labels; the pointer is cleared so that the common
            // clean-up releases only nodes that never found a parent.
            p_labels = nullptr;
        } else {
            b_ok = false;
        }
    }
    b_ok = b_ok && json_add_text(p_item, "node", st_acc.str_node) &&
           json_add_text(p_item, "bind_host", st_acc.str_websocketurl) &&
           json_add_text(p_item, "platform_host", st_acc.str_httpurl) &&
           json_add_text(p_item, "key", st_acc.str_key) &&
           json_add_text(p_item, "icon", st_acc.str_icon) &&
           json_add_text(p_item, "username", st_acc.str_username) &&
           json_add_text(p_item, "password", st_acc.str_password) &&
           json_add_text(p_item, "token", st_acc.str_token);
    if (b_ok && mio_json_additemtoarray(p_data, p_item) == 0) {
        p_item = nullptr;
    } else {
        b_ok = false;
    }
    b_ok = b_ok && json_add_number(p_root, "code", 0) && json_add_text(p_root, "massage", "");
    if (b_ok && mio_json_additemtoobject(p_root, "data", p_data) == 0) {
        p_data = nullptr;
    } else {
        b_ok = false;
    }
    int32_t n_ret = CC_OK;
    if (!b_ok) {
        n_ret = CC_ERR_NOT_FOUND;
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", n_ret);
    } else {
        std::string str_file = board_path(BP_CLOUD_CONF_FILE);
        std::string str_bak = board_path(BP_CLOUD_CONF_BAK);
        // This file holds the password and the token in readable form, which is why it is written
        // with SECRET_FILE_MODE.
        cloud.write_data_to_json(p_root, str_file.c_str(), str_bak.c_str(), SECRET_FILE_MODE);
    }
    mio_json_delete(p_labels);
    mio_json_delete(p_item);
    mio_json_delete(p_data);
    mio_json_delete(p_root);
    mio_json_release_heap();
    return n_ret;
}

// ---- the two REST calls of the account ---------------------------------------------

size_t Cloud::could_http_register_receive(void *ptr, size_t size, size_t nmemb, void *stream) {
    return cloud_append_answer(ptr, size, nmemb, stream);
}

size_t Cloud::could_http_get_device_bind_info_receive(void *ptr, size_t size, size_t nmemb, void *stream) {
    return cloud_append_answer(ptr, size, nmemb, stream);
}

int32_t Cloud::could_http_register(const std::string &str_username, const std::string &str_passeord,
                                   const std::string &str_domain, const std::string &str_url) {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    // str_url is the base address, and str_domain becomes the "domain" member of the body; the
    // log-in task passes the account's node there. The return value is the HTTP status, so a 200
    // does not by itself prove that a token was found in the answer.
    cloud_http_req_t st_req;
    st_req.p_method = "POST";
    st_req.str_base = str_url;
    st_req.str_path = CLOUD_REGISTER_PATH;
    mio_json *p_body = mio_json_createobject();
    char *p_text = nullptr;
    if (p_body != nullptr && json_add_text(p_body, "username", str_username) &&
        json_add_text(p_body, "password", str_passeord) &&
        json_add_text(p_body, "domain", str_domain)) {
        p_text = mio_json_printunformatted(p_body);
    }
    mio_json_delete(p_body);
    if (p_text == nullptr) {
        mio_json_release_heap();
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_NOT_FOUND);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CLOUD_HTTP_NO_ANSWER);
        return CLOUD_HTTP_NO_ANSWER;
    }
    st_req.str_body = p_text;
    // The printed text is a separate heap block owned here; it is freed as soon as str_body has
    // its own copy.
    free(p_text);
    mio_json_release_heap();
    // The address can be logged because the credentials travel in the body.
    LOG_INFO(CLOUD_LOG_TAG, "url: %s", cloud_http_url(st_req.str_base, st_req.str_path, false).c_str());

    std::string str_answer;
    int32_t n_status = cloud_http_request(st_req, &Cloud::could_http_register_receive, &str_answer);
    // An empty body leaves the stored token as it is; any other body replaces it, with an empty
    // one if it cannot be read.
    if (!str_answer.empty())
        parse_register_answer(cloud, str_answer);
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_status);
    return n_status;
}

int32_t cloud_get_for_node(const char *p_path_prefix, size_t (*p_receive)(void *, size_t, size_t, void *),
                           std::string *p_answer) {
    Cloud &cloud = Cloud::get_instance();
    cloud_http_req_t st_req;
    st_req.p_method = "GET";
    {
        // Host and serial number are copied under the lock, which is released before the request.
        // Holding it across a transfer of up to ten seconds would stall each thread that needs the
        // account.
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        st_req.str_base = cloud.str_httpurl;
        st_req.str_path = std::string(p_path_prefix) + cloud.arr_sn;
    }
    LOG_INFO(CLOUD_LOG_TAG, "bind_url:%s\n\n", cloud_http_url(st_req.str_base, st_req.str_path, false).c_str());
    int32_t n_curl_res = 0;
    int32_t n_status = cloud_http_request(st_req, p_receive, p_answer, &n_curl_res);
    LOG_INFO(CLOUD_LOG_TAG, "res:%d", n_curl_res);
    return n_status;
}

int32_t Cloud::could_http_get_device_bind_info() {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    std::string str_answer;
    int32_t n_status =
        cloud_get_for_node(CLOUD_BIND_PATH, &Cloud::could_http_get_device_bind_info_receive, &str_answer);
    // The result is delivered through e_bind_status and str_bind_name, while the return value is
    // only the HTTP status. Both fields have to be reset before the call; login_bind_query does
    // that and is the form to use in new code.
    if (!str_answer.empty())
        parse_bind_answer(cloud, str_answer);
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_status);
    return n_status;
}

// ---- MD5 of a file -----------------------------------------------------------------

int32_t Cloud::get_md5sum_value(uint8_t *p_file_name, uint8_t *p_value) {
    // p_file_name is a NUL-terminated path, and p_value needs room for 33 bytes: 32 lower-case hex
    // digits and the NUL. p_value is written only once the whole file has been hashed.
    if (p_file_name == nullptr || p_value == nullptr)
        return CC_ERR_MALFORMED;
    const char *p_path = reinterpret_cast<const char *>(p_file_name);
    FILE *p_file = std::fopen(p_path, "rb");
    if (p_file == nullptr) {
        LOG_DEBUG(CLOUD_LOG_TAG, "not find file %s", p_path);
        return CC_ERR_PARAM_RANGE;
    }
    EVP_MD_CTX *p_ctx = EVP_MD_CTX_new();
    bool b_ok = p_ctx != nullptr && EVP_DigestInit_ex(p_ctx, EVP_md5(), nullptr) == 1;
    std::vector<unsigned char> arr_buf(MD5_READ_CHUNK);
    // Reads until a short block. A file of 150 KB comes as 64, 64 and 22 KB, and the third block
    // ends the loop. A file of exactly 128 KB needs a third read, which returns 0 and adds
    // nothing. An empty file gives the digest of no data, not an error.
    while (b_ok) {
        size_t n_read = std::fread(arr_buf.data(), 1, arr_buf.size(), p_file);
        if (n_read > 0 && EVP_DigestUpdate(p_ctx, arr_buf.data(), n_read) != 1)
            b_ok = false;
        if (n_read < arr_buf.size()) {
            // A short block can mean end of file or a read error; without this test a partly read
            // file would get a plausible but wrong digest.
            if (std::ferror(p_file))
                b_ok = false;
            break;
        }
    }
    unsigned char arr_digest[EVP_MAX_MD_SIZE];
    unsigned int n_digest = 0;
    b_ok = b_ok && EVP_DigestFinal_ex(p_ctx, arr_digest, &n_digest) == 1 && n_digest == 16;
    EVP_MD_CTX_free(p_ctx);
    std::fclose(p_file);
    if (!b_ok)
        return CC_ERR_PARAM_RANGE;
    for (unsigned int i = 0; i < n_digest; ++i) {
        // Each call writes two digits and a NUL, and the next call overwrites that NUL. For byte
        // 15 the text starts at offset 30, which leaves the final NUL at offset 32.
        std::snprintf(reinterpret_cast<char *>(p_value) + 2 * i, 3, "%02x", arr_digest[i]);
    }
    LOG_INFO(CLOUD_LOG_TAG, "file:%s md5sum_value:%s", p_path, reinterpret_cast<const char *>(p_value));
    return CC_OK;
}

// ---- cloud link start ------------------------------------------------------------------

int32_t Cloud::could_websocket_init(const std::string &str_url) {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    web_client_init(str_url);
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    // The result is always 0 and says nothing about the connection; login_step_link_state asks for
    // the real link state afterwards.
    return 0;
}

int32_t Cloud::deivce_cloud_init() {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    // Expects could_get_device_info to have run, because n_cloud_status, the platform host and the
    // serial number are used here but not loaded.
    cloud.n_register_process_flag = 0;
    cloud.n_ws_creat_status = 0;
    cloud.n_ws_heartbeat_status = 0;
    cloud.n_communication_flag = 0;
    cloud.n_bind_info_updata = 0;
    cloud.e_bind_status = BIND_NO;
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_bind_name.clear();
    }

    // Remembered before the first query. If the counter differs later, a log-in has started
    // meanwhile and the query result may describe its half-finished binding.
    uint32_t n_logins = g_n_login_count;
    int32_t n_status = CLOUD_HTTP_NO_ANSWER;
    // n_left runs from 4 to 0, which makes five tries. Each failed one is followed by a second of
    // waiting, so with ten-second timeouts the loop can take about 55 seconds.
    for (int32_t n_left = CLOUD_INIT_BIND_TRIES - 1; n_left >= 0; --n_left) {
        n_status = could_http_get_device_bind_info();
        if (g_n_login_count != n_logins)
            break;
        if (n_status == CLOUD_HTTP_OK) {
            if (cloud.e_bind_status == BIND_NO) {
                LOG_INFO(CLOUD_LOG_TAG, "device not bind");
            } else {
                LOG_ERROR(CLOUD_LOG_TAG, "device is bind");
            }
            // Any answer with status 200 ends the tries, bound or not; only a failed call is
            // repeated.
            break;
        }
        LOG_ERROR(CLOUD_LOG_TAG, "get bind info error code:%d n_count:%d", n_status, n_left);
        sleep_ms(1000);
    }
    {
        // The counter is compared again under the lock, because a log-in could begin between the
        // loop's own test and the actions below. could_login raises the counter under this same
        // lock, so the comparison holds until the block ends.
        std::lock_guard<std::mutex> lock(g_st_login_start_lock);
        if (g_n_login_count != n_logins) {
            // A log-in began meanwhile: the binding, the link and the log-in
            // task are its own now.
            LOG_INFO(CLOUD_LOG_TAG, "log-in under way, start-up leaves the binding to it");
            LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
            return 0;
        }
        if (n_status == CLOUD_HTTP_OK) {
            if (cloud.n_cloud_status == 1 && cloud.e_bind_status == BIND_NO) {
                // The cloud no longer knows the binding this node holds.
                cloud.n_cloud_status = 0;
                // Called with g_st_login_start_lock held, so deivce_cloud_remove_bind and what it
                // calls must not take that lock.
                deivce_cloud_remove_bind(nullptr, 0, nullptr);
            } else if (cloud.n_cloud_status != 1 && cloud.e_bind_status == BIND_OK) {
                // Bound at the cloud, not yet confirmed here: the log-in confirms it.
                cloud.n_report_token_flag = 1;
                sync_cluld_info_to_file();
            }
        }
    }
    // Read after the bind check on purpose: if the binding was just removed, the account is empty
    // now and no log-in task is started for it.
    std::string str_wsurl;
    bool b_user = false;
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        str_wsurl = cloud.str_websocketurl;
        b_user = !cloud.str_username.empty();
    }
    if (cloud.n_cloud_status == 1)
        could_websocket_init(str_wsurl);
    // A node that is registered and has no token awaiting confirmation needs just its link. The
    // task is for a stored user who is not registered, or whose token was reported but not
    // confirmed. test_and_set stands last so that the flag is claimed only when the task really is
    // submitted.
    if (b_user && (cloud.n_report_token_flag == 1 || cloud.n_cloud_status != 1) &&
        test_and_set(cloud.n_register_process_flag)) {
        Threadpool::get_instance().submit(&Cloud::could_login_process, nullptr);
    }
    if (cloud.n_cloud_status == 1)
        could_file_info_sync();
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    return 0;
}

// ---- cloud log-in ---------------------------------------------------------------------

int32_t Cloud::report_could_login_info(int32_t n_status, int32_t n_code, std::string str_massage) {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    std::string str_text;
    // Reduces the state to 1 for registered and 0 for anything else, so -3 is pushed as 0. The
    // text includes the account members, so st_account_lock must not be held by the caller.
    if (!login_text(n_code, str_massage, n_status == 1 ? 1 : 0, true, &str_text)) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_NOT_FOUND);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    LOG_INFO(CLOUD_LOG_TAG, "report_data > state:%d", n_status == 1 ? 1 : 0);
    web_socket_send(str_text.c_str(), static_cast<uint32_t>(str_text.size()), CLOUD_LOGIN_REPORT_CODE);
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    return 0;
}

int32_t Cloud::could_login(const std::string &w_data, std::string *r_data) {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    // Blocks the calling thread until the task reaches a final state: at worst 26 polls of half a
    // second and one more second, 14 seconds in all, apart from lock and file work. The outcome is
    // in the answer's "state"; the return value only tells whether the request could be read.
    Cloud &cloud = get_instance();
    int32_t n_ret = CC_OK;
    // Read into a copy: a refused request leaves the live account as it was.
    cloud_file_account_t st_acc;
    if (!parse_login_request(w_data, &st_acc)) {
        n_ret = CC_ERR_IO;
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", n_ret);
    } else {
        // Covers the counter, the new account, the states and the file as one unit, so that
        // deivce_cloud_init sees either none of it or a log-in that has fully taken over.
        std::unique_lock<std::mutex> login_lock(g_st_login_start_lock);
        ++g_n_login_count;
        account_store(cloud, st_acc);
        {
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            cloud.str_bind_name.clear();
        }
        cloud.n_cloud_status = COULD_STATUS_NET_ANOMALY;
        // No member of the request but the user name's length: a password
        // typed into the user field must not land in the log.
        LOG_INFO(CLOUD_LOG_TAG, "n_cloud_status:%d username length:%u", cloud.n_cloud_status.load(),
                 static_cast<unsigned>(st_acc.str_username.size()));
        // The state goes to -3 before the account is written, so that the task,
        // which reads the file, never takes a former binding's state for this
        // log-in's outcome.
        cloud.n_cloud_register_status = COULD_STATUS_NET_ANOMALY;
        // With the flag at 1 a reported token still awaits its confirmation. File and update mark
        // are then left alone, and the task goes on with the confirmation step.
        if (cloud.n_report_token_flag != 1) {
            sync_cluld_info_to_file();
            // Set after the file is written: a running task that sees the mark closes its link and
            // rereads the account from that file.
            cloud.n_bind_info_updata = 1;
        }
        // Released before the wait; otherwise a start-up running at the same time would be held up
        // for as long as this request polls.
        login_lock.unlock();
        LOG_INFO(CLOUD_LOG_TAG, "cloud.n_register_process_flag : %d", cloud.n_register_process_flag.load());
        // If a task is already running, no second one is submitted; the running one notices
        // n_bind_info_updata at the start of its next pass.
        if (test_and_set(cloud.n_register_process_flag))
            Threadpool::get_instance().submit(&Cloud::could_login_process, nullptr);
        for (int32_t n_count = 0; n_count <= CLOUD_LOGIN_POLLS; ++n_count) {
            int32_t n_state = cloud.n_cloud_register_status;
            // These three are final outcomes. COULD_STATUS_NET_ANOMALY is not among them because
            // the task keeps retrying after it; if the polls run out, the answer carries whatever
            // state holds then.
            if (n_state == COULD_STATUS_USERNAME_PASSWORD_ERR || n_state == COULD_STATUS_BINGD_FAIL ||
                n_state == COULD_STATUS_REGISTER) {
                break;
            }
            sleep_ms(500);
        }
        sleep_ms(1000);
    }
    std::string str_answer;
    // Also reached for a refused request, which is answered with the current, unchanged state. The
    // text is appended to *r_data, so existing content stays in front of it.
    if (!login_text(0, "", cloud.n_cloud_register_status, false, &str_answer)) {
        r_data->append(error_data);
    } else {
        r_data->append(str_answer);
    }
    LOG_INFO(CLOUD_LOG_TAG, "date > \n %s", str_answer.c_str());
    LOG_INFO(CLOUD_LOG_TAG, "n_result_status : %d", cloud.n_cloud_register_status.load());
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_ret);
    return n_ret;
}

namespace {

// Locals of the log-in task.
typedef struct cloud_login_task_stru_t {
    // Index into g_login_steps of the step to run next. It survives between passes, so a failed
    // step is retried without repeating the earlier ones.
    uint8_t n_flag = 0;
    // Outcome to publish when a pass ends; could_login_process saves the account only if it
    // finally is COULD_STATUS_REGISTER.
    int32_t n_result_status = COULD_STATUS_BINGD_FAIL;
    uint8_t n_end = 0;
    // Not-bound answers received since the token was reported. Failed queries are not counted, so
    // a network loss does not use up the retries.
    uint8_t n_get_bind_count = 0;
    int32_t n_ret_code = 0;
    int32_t n_ret_temp = 0;
    // The link address as of the last account read; steps 2 and 3 use this copy without taking the
    // lock.
    std::string wb_temp;
} cloud_login_task_t;

// What one step did: go on with the next step in this pass, retry this
// step in the next pass (with or without a push), or end the task.
typedef enum login_step_e : int32_t {
    LOGIN_STEP_NEXT = 0,
    LOGIN_STEP_RETRY = 1,
    // Leaves the published state as it is and pushes nothing, for a wait that is expected and not
    // a failure.
    LOGIN_STEP_RETRY_QUIET = 2,
    LOGIN_STEP_END = 3,
} login_step_e;

// (Re)reads the stored account; the task starts from it.
void login_read_account(cloud_login_task_t *p_task) {
    Cloud &cloud = Cloud::get_instance();
    // Takes and releases st_account_lock itself, so the lock below must not be taken before this
    // call.
    Cloud::could_get_device_info();
    cloud.n_bind_info_updata = 0;
    std::lock_guard<std::mutex> lock(cloud.st_account_lock);
    p_task->wb_temp = cloud.str_websocketurl;
}

// The bind query as every step runs it; the HTTP status.
int32_t login_bind_query() {
    Cloud &cloud = Cloud::get_instance();
    // Both results are reset because parse_bind_answer appends the name and leaves the status
    // alone when the answer cannot be read.
    cloud.e_bind_status = BIND_NO;
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_bind_name.clear();
    }
    return Cloud::could_http_get_device_bind_info();
}

// Step 0: the node must not be bound to an account already.
login_step_e login_step_bind_check(cloud_login_task_t *p_task) {
    p_task->n_ret_code = login_bind_query();
    // A failed query is retried without limit, one per pass, until an answer comes or a new
    // request restarts the task. Being bound already is final and ends the task.
    if (p_task->n_ret_code != CLOUD_HTTP_OK) {
        LOG_ERROR(CLOUD_LOG_TAG, "get bind info error code:%d", p_task->n_ret_code);
        p_task->n_result_status = COULD_STATUS_NET_ANOMALY;
        return LOGIN_STEP_RETRY;
    }
    if (Cloud::get_instance().e_bind_status == BIND_OK) {
        LOG_ERROR(CLOUD_LOG_TAG, "device is bind");
        p_task->n_result_status = COULD_STATUS_BINGD_FAIL;
        return LOGIN_STEP_END;
    }
    LOG_INFO(CLOUD_LOG_TAG, "device not bind");
    return LOGIN_STEP_NEXT;
}

// Step 1: registration with the account's credentials.
login_step_e login_step_register(cloud_login_task_t *p_task) {
    Cloud &cloud = Cloud::get_instance();
    std::string str_username, str_password, str_node, str_httpurl;
    {
        // Copies the credentials and lets go of the lock before the HTTP call.
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        str_username = cloud.str_username;
        str_password = cloud.str_password;
        str_node = cloud.str_node;
        str_httpurl = cloud.str_httpurl;
    }
    p_task->n_ret_code = Cloud::could_http_register(str_username, str_password, str_node, str_httpurl);
    if (p_task->n_ret_code == CLOUD_HTTP_OK)
        return LOGIN_STEP_NEXT;
    // Refused credentials would be refused again, so the task ends here. Other failures may pass
    // and are retried from this same step.
    if (p_task->n_ret_code == CLOUD_HTTP_REFUSED) {
        LOG_ERROR(CLOUD_LOG_TAG, "account or password error ...");
        p_task->n_result_status = COULD_STATUS_USERNAME_PASSWORD_ERR;
        return LOGIN_STEP_END;
    }
    LOG_ERROR(CLOUD_LOG_TAG, "could_http_register error code:%d", p_task->n_ret_code);
    p_task->n_result_status = COULD_STATUS_NET_ANOMALY;
    return LOGIN_STEP_RETRY;
}

// Step 2: the cloud link.
login_step_e login_step_link(cloud_login_task_t *p_task) {
    Cloud &cloud = Cloud::get_instance();
    // Set before the link is started, since a link that finds this state at 0 is given up.
    cloud.n_cloud_status = 1;
    LOG_INFO(CLOUD_LOG_TAG, "cloud.n_ws_creat_status %d", cloud.n_ws_creat_status.load());
    LOG_INFO(CLOUD_LOG_TAG, "cloud.n_ws_heartbeat_status %d", cloud.n_ws_heartbeat_status.load());
    Cloud::could_websocket_init(p_task->wb_temp);
    sleep_ms(1000);
    return LOGIN_STEP_NEXT;
}

// Step 3: the link must be open.
login_step_e login_step_link_state(cloud_login_task_t *p_task) {
    Cloud &cloud = Cloud::get_instance();
    // Secure and plain links have separate state queries, so the link type decides which one is
    // asked.
    p_task->n_ret_temp = cloud.n_ws_type == CLIENT_WSS ? get_connect_status_wss() : get_connect_status_ws();
    LOG_INFO(CLOUD_LOG_TAG, "get_connect_status_ws(con_ws) : %d\n", p_task->n_ret_temp);
    if (p_task->n_ret_temp == WS_CONNEECT_YES)
        return LOGIN_STEP_NEXT;
    p_task->n_result_status = COULD_STATUS_NET_ANOMALY;
    LOG_ERROR(CLOUD_LOG_TAG, "wbsocket connecting ... ");
    // A link that was still being torn down when step 2 asked for it has
    // started nothing: ask again (no effect while its run thread exists).
    if (cloud.n_ws_creat_status == 0)
        Cloud::could_websocket_init(p_task->wb_temp);
    return LOGIN_STEP_RETRY;
}

// Step 4: the token over the link.
login_step_e login_step_report_token(cloud_login_task_t *p_task) {
    Cloud &cloud = Cloud::get_instance();
    // A negative result means that the report was not sent; the step then runs again in the next
    // pass without a new registration.
    if (Cloud::deivce_cloud_register(nullptr, 0, nullptr) < 0) {
        p_task->n_result_status = COULD_STATUS_NET_ANOMALY;
        LOG_ERROR(CLOUD_LOG_TAG, "report token err ...");
        return LOGIN_STEP_RETRY;
    }
    // The flag is set and saved together: after a restart, the stored flag makes the task resume
    // at the confirmation instead of registering again.
    cloud.n_report_token_flag = 1;
    Cloud::sync_cluld_info_to_file();
    p_task->n_get_bind_count = 0;
    sleep_ms(2000);
    return LOGIN_STEP_NEXT;
}

// Step 5: the cloud confirms the binding, or after the fifth not-bound
// answer the binding is given up.
login_step_e login_step_confirm(cloud_login_task_t *p_task) {
    Cloud &cloud = Cloud::get_instance();
    p_task->n_ret_code = login_bind_query();
    LOG_INFO(CLOUD_LOG_TAG, "device bind info count : %d", p_task->n_get_bind_count);
    if (p_task->n_ret_code != CLOUD_HTTP_OK) {
        LOG_ERROR(CLOUD_LOG_TAG, "get bind info error code:%d", p_task->n_ret_code);
        p_task->n_result_status = COULD_STATUS_NET_ANOMALY;
        return LOGIN_STEP_RETRY;
    }
    if (cloud.e_bind_status == BIND_OK) {
        LOG_INFO(CLOUD_LOG_TAG, "device bind success...");
        p_task->n_result_status = COULD_STATUS_REGISTER;
        cloud.n_report_token_flag = 0;
        return LOGIN_STEP_END;
    }
    // Counts 0, 1, 2 and 3 allow another try and raise the counter to 4; the fifth not-bound
    // answer finds 4 and falls through to the removal.
    if (p_task->n_get_bind_count <= CLOUD_LOGIN_UNBOUND_RETRIES) {
        ++p_task->n_get_bind_count;
        return LOGIN_STEP_RETRY_QUIET;
    }
    LOG_ERROR(CLOUD_LOG_TAG, "device bind fail get_count:%d ...", p_task->n_get_bind_count);
    p_task->n_result_status = COULD_STATUS_BINGD_FAIL;
    cloud.n_cloud_status = 0;
    Cloud::deivce_cloud_remove_bind(nullptr, 0, nullptr);
    // Has to follow the removal. Rereading the deleted file does not change this flag, and left at
    // 1 it would send the next log-in straight to the confirmation.
    cloud.n_report_token_flag = 0;
    p_task->n_get_bind_count = 0;
    sleep_ms(1000);
    return LOGIN_STEP_END;
}

typedef login_step_e (*login_step_func_t)(cloud_login_task_t *p_task);

// The steps of the log-in task, by n_flag.
const login_step_func_t g_login_steps[] = {
    login_step_bind_check, login_step_register,     login_step_link,
    login_step_link_state, login_step_report_token, login_step_confirm,
};

// One pass: the checks, then the steps from n_flag on while they succeed.
void login_pass(cloud_login_task_t *p_task) {
    Cloud &cloud = Cloud::get_instance();
    // Looked at once per pass: a step already running finishes first, then the new account takes
    // over.
    if (cloud.n_bind_info_updata == 1) {
        // A new log-in request: start over with its account.
        cloud.n_cloud_status = 0;
        cloud.n_cloud_register_status = COULD_STATUS_NET_ANOMALY;
        // The open link may point to the former account's address, so it is closed before the new
        // address is read.
        client_close();
        sleep_ms(2000);
        login_read_account(p_task);
        p_task->n_flag = 0;
    }
    if (cloud.n_report_token_flag == 1) {
        // Token reported, binding not yet confirmed: resume at the confirmation.
        p_task->n_result_status = COULD_STATUS_NET_ANOMALY;
        cloud.n_cloud_register_status = COULD_STATUS_NET_ANOMALY;
        cloud.n_cloud_status = 1;
        Cloud::could_websocket_init(p_task->wb_temp);
        // Applies to each pass while the flag is 1, so a quiet retry of the confirmation comes
        // back to the same step. The counter in p_task is kept and goes on counting.
        p_task->n_flag = 5;
    }
    // Successful steps follow one another within a single pass; the first step that asks for a
    // retry or the end leaves the function, and n_flag stays on it.
    while (p_task->n_flag < std::size(g_login_steps)) {
        LOG_INFO(CLOUD_LOG_TAG, "n_flag : %d", p_task->n_flag);
        login_step_e e_step = g_login_steps[p_task->n_flag](p_task);
        if (e_step == LOGIN_STEP_NEXT) {
            ++p_task->n_flag;
            continue;
        }
        if (e_step == LOGIN_STEP_RETRY_QUIET)
            return;
        // Published at the end of the step, which also restores the failure state after
        // deivce_cloud_remove_bind has set it to 0. could_login polls this value.
        cloud.n_cloud_register_status = p_task->n_result_status;
        Cloud::report_could_login_info(p_task->n_result_status, 0, "");
        if (e_step == LOGIN_STEP_END)
            p_task->n_end = 1;
        return;
    }
    p_task->n_end = 1;  // past the last step: nothing left to do
}

}  // namespace

int32_t Cloud::could_login_process(void *p_arg) {
    (void)p_arg;
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    cloud_login_task_t st_task;
    // Whoever submits this task must first have turned n_register_process_flag from 0 to 1. The
    // account comes from the file, so it has to be written before the submission.
    login_read_account(&st_task);
    while (st_task.n_end == 0) {
        login_pass(&st_task);
        if (st_task.n_end == 0)
            sleep_ms(500);
    }
    // Saves only a confirmed binding, which stores state 1 and token flag 0. By now login_pass has
    // published the state that is written.
    if (st_task.n_result_status == COULD_STATUS_REGISTER)
        sync_cluld_info_to_file();
    // Released last, so that a new task cannot start while this one is still writing the file.
    cloud.n_register_process_flag = 0;
    LOG_INFO(CLOUD_LOG_TAG, "could login process exit ###");
    return 0;
}

int32_t Cloud::get_could_login_info(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    std::string str_username;
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        str_username = cloud.str_username;
    }
    LOG_INFO(CLOUD_LOG_TAG,
             "n_communication_flag:%d username length:%u n_report_token_flag:%d n_cloud_register_status:%d",
             cloud.n_communication_flag.load(), static_cast<unsigned>(str_username.size()),
             cloud.n_report_token_flag.load(), cloud.n_cloud_register_status.load());
    int32_t n_state = COULD_STATUS_BINGD_OTHER;
    // A registered account with a user name, or a token awaiting confirmation, is answered with
    // COULD_STATUS_BINGD_OTHER and no network call. Otherwise the cloud is asked, which can block
    // for the length of an HTTP timeout.
    if (!((cloud.n_cloud_register_status == COULD_STATUS_REGISTER && !str_username.empty()) ||
          cloud.n_report_token_flag == 1)) {
        int32_t n_status = login_bind_query();
        // Read once into a local: another thread's query may reset e_bind_status, and the adoption
        // and the answered state should rest on the same value.
        bool b_bound = cloud.e_bind_status == BIND_OK;
        if (n_status != CLOUD_HTTP_OK) {
            LOG_ERROR(CLOUD_LOG_TAG, "get bind info error code:%d", n_status);
        } else if (b_bound) {
            LOG_ERROR(CLOUD_LOG_TAG, "device is bind");
        } else {
            LOG_INFO(CLOUD_LOG_TAG, "device not bind");
        }
        // Adoption needs a log-in to have been tried, that is, a state other than 0. Setting the
        // token flag makes the task begin at the confirmation step.
        if (n_status == CLOUD_HTTP_OK && cloud.n_cloud_register_status != 0 && b_bound) {
            // Bound at the cloud: adopt it, the log-in task confirms it.
            cloud.n_report_token_flag = 1;
            sync_cluld_info_to_file();
            if (test_and_set(cloud.n_register_process_flag))
                Threadpool::get_instance().submit(&Cloud::could_login_process, nullptr);
        }
        n_state = n_status != CLOUD_HTTP_OK ? COULD_STATUS_NET_ANOMALY
                  : b_bound                 ? COULD_STATUS_BINGD_OTHER
                                            : COULD_STATUS_NO_BINGD;
    }
    std::string str_answer;
    if (!login_text(0, "", n_state, true, &str_answer)) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_NOT_FOUND);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    r_data->append(str_answer);
    LOG_INFO(CLOUD_LOG_TAG, "state:%d", n_state);  // the answer holds the user name: not logged
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    return 0;
}

// ---- cloud commands -----------------------------------------------------------------

int32_t Cloud::deivce_cloud_register(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    (void)p_recv;
    (void)n_len;
    (void)p_data;
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    std::string str_token;
    {
        // Sends the token that could_http_register stored, so registration comes first. The
        // arguments are unused, and the log-in task passes null for both pointers; it treats a
        // negative result as not sent.
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        str_token = cloud.str_token;
    }
    mio_json *p_root = mio_json_createobject();
    std::string str_text;
    bool b_ok = p_root != nullptr && json_add_text(p_root, "token", str_token) &&
                json_print(p_root, &str_text);
    mio_json_delete(p_root);
    mio_json_release_heap();
    int32_t n_ret = CC_ERR_NOT_FOUND;
    if (!b_ok) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", n_ret);
    } else {
        // The report holds the token: never logged.
        n_ret = web_socket_client_send(str_text.c_str(), static_cast<uint32_t>(str_text.size()),
                                       EN_CLOUD_TAG_DEVICE_REGISTER);
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_ret);
    return n_ret;
}

int32_t Cloud::deivce_cloud_remove_bind(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    (void)p_recv;
    (void)n_len;
    (void)p_data;
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    // The states drop to 0 before the link is closed, so that nothing still takes the node for
    // registered while it goes down.
    cloud.n_cloud_status = 0;
    cloud.n_cloud_register_status = 0;
    cloud.n_communication_flag = 0;
    LOG_DEBUG(CLOUD_LOG_TAG, "cloud.n_cloud_status : %d\n", cloud.n_cloud_status.load());
    LOG_DEBUG(CLOUD_LOG_TAG, "cloud.n_cloud_register_status : %d\n", cloud.n_cloud_register_status.load());
    client_close();
    // The files must be gone before the reread: could_get_device_info then finds no account and
    // empties the live one. In the other order the old account would come back. The report at the
    // end therefore carries state 0 and empty members.
    remove_cloud_conf_files();
    could_get_device_info();
    report_could_login_info(0, 0, "");
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    return 0;
}

namespace {

// The MD5 report and answer: {"md5", "fileName"}.
bool md5_report_text(const std::string &str_md5, const std::string &str_name, std::string *p_text) {
    mio_json *p_root = mio_json_createobject();
    // json_add_text escapes nothing by hand here; digest and name are passed as they are, and an
    // empty digest is a valid value that stands for "none".
    bool b_ok = p_root != nullptr && json_add_text(p_root, "md5", str_md5) &&
                json_add_text(p_root, "fileName", str_name) && json_print(p_root, p_text);
    mio_json_delete(p_root);
    mio_json_release_heap();
    return b_ok;
}

}  // namespace

int32_t Cloud::deivce_cloud_report_md5(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    (void)p_recv;
    (void)n_len;
    (void)p_data;
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    std::string str_name;
    int32_t n_ret = cloud_vi_file_name(&str_name);
    // No configured name is not an error for the caller: the digest is emptied, no report is sent
    // and 0 is returned. A bad name or an unreadable file goes on to the next test and returns its
    // error code.
    if (n_ret == CC_ERR_SYSENV) {
        {
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            cloud.str_md5.clear();
        }
        LOG_ERROR(CLOUD_LOG_TAG, "get vi_file_name error...");
        LOG_DEBUG(CLOUD_LOG_TAG, "n_ret:%d", 0);
        return 0;
    }
    std::string str_md5;
    if (n_ret == CC_OK) {
        LOG_INFO(CLOUD_LOG_TAG, "vi_file_name : %s", str_name.c_str());
        n_ret = cloud_vi_file_md5(str_name, &str_md5);
    }
    if (n_ret != CC_OK) {
        // A missing or unreadable file, or a name that is not a plain file name.
        cloud.n_vi_conf_file_status = 0;
        {
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            cloud.str_md5.clear();
        }
        LOG_ERROR(CLOUD_LOG_TAG, "sdk_get_md5sum_value err...");
        LOG_DEBUG(CLOUD_LOG_TAG, "n_ret:%d", n_ret);
        return n_ret;
    }
    cloud.n_vi_conf_file_status = 1;
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_md5 = str_md5;
        cloud.str_filename = str_name;
    }
    std::string str_text;
    if (!md5_report_text(str_md5, str_name, &str_text)) {
        n_ret = CC_ERR_NOT_FOUND;
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", n_ret);
    } else {
        LOG_DEBUG(CLOUD_LOG_TAG, "\nreport > \n %s \n\n", str_text.c_str());
        // The result of the send becomes the return value, so success here means what
        // web_socket_client_send says it means.
        n_ret = web_socket_client_send(str_text.c_str(), static_cast<uint32_t>(str_text.size()),
                                       EN_CLOUD_TAG_REPORT_MD5);
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "n_ret:%d", n_ret);
    return n_ret;
}

int32_t Cloud::deivce_cloud_read_file_md5(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    // Copied by length, because the received bytes need not end in a NUL; a null pointer gives an
    // empty text.
    std::string str_args =
        p_recv != nullptr ? std::string(reinterpret_cast<const char *>(p_recv), n_len) : "";
    LOG_PRINTF(SDK_LOG_LEVEL_DEBUG, CLOUD_LOG_TAG, "\n args > \n %s \n\n", str_args.c_str());
    Cloud &cloud = get_instance();
    // Three kinds of result: 0 with *p_data untouched when there is nothing to answer, an error
    // code, or the length of the answer in *p_data.
    if (cloud.n_cloud_register_status != COULD_STATUS_REGISTER) {
        LOG_DEBUG(CLOUD_LOG_TAG, "n_ret:%d", 0);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_md5.clear();
    }
    if (p_data == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    // After a failed digest has set the file status to 0, later calls stop here until another
    // function finds the file readable and sets it to 1 again.
    if (cloud.n_vi_conf_file_status != 1 || cloud.n_cloud_status != 1) {
        LOG_DEBUG(CLOUD_LOG_TAG, "n_ret:%d", 0);
        return 0;
    }
    std::string str_name;
    std::string str_md5;
    int32_t n_ret = cloud_vi_file_name(&str_name);
    if (n_ret == CC_ERR_SYSENV)
        LOG_ERROR(CLOUD_LOG_TAG, "get vi_file_name error...");
    if (n_ret == CC_OK)
        n_ret = cloud_vi_file_md5(str_name, &str_md5);
    if (n_ret == CC_ERR_SYSENV) {
        // No name: the answer carries empty fields.
    } else if (n_ret != CC_OK) {
        // The answer is still sent in this case, with the name if one was read and an empty
        // digest, for example {"md5":"","fileName":"x"}.
        cloud.n_vi_conf_file_status = 0;
        LOG_ERROR(CLOUD_LOG_TAG, "sdk_get_md5sum_value err...");
    } else {
        cloud.n_vi_conf_file_status = 1;
    }
    LOG_INFO(CLOUD_LOG_TAG, "vi_file_name : %s", str_name.c_str());
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_md5 = str_md5;  // the digest computed now, "" when there is none
        cloud.str_filename = str_name;
    }
    // The answer carries the digest it computed.
    std::string str_text;
    if (!md5_report_text(str_md5, str_name, &str_text)) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_NOT_FOUND);
        LOG_DEBUG(CLOUD_LOG_TAG, "n_ret:%d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    // Sized to the text alone, without a terminating NUL, so the receiver has to go by the
    // returned length. The block is handed over through *p_data and is the caller's to free.
    uint8_t *p_buf = static_cast<uint8_t *>(malloc(str_text.size()));
    if (p_buf == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_MALFORMED);
        LOG_DEBUG(CLOUD_LOG_TAG, "n_ret:%d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    std::memcpy(p_buf, str_text.data(), str_text.size());
    *p_data = p_buf;
    n_ret = static_cast<int32_t>(str_text.size());
    LOG_DEBUG(CLOUD_LOG_TAG, "n_ret:%d", n_ret);
    return n_ret;
}

int32_t Cloud::deivce_cloud_upload_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    std::string str_name;
    if (cloud_vi_file_name(&str_name) == CC_OK) {
        LOG_INFO(CLOUD_LOG_TAG, "vi_file_name : %s", str_name.c_str());
    } else {
        LOG_ERROR(CLOUD_LOG_TAG, "get vi_file_name errer...");
    }
    cloud_upload_form_t st_form;
    // p_data has to be non-null although nothing is written to it. This function returns 0 on each
    // path, so a failed upload shows in the log and not in the result.
    if (p_data == nullptr || cloud_parse_upload_form(p_recv, n_len, &st_form) != CC_OK) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_IO);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
        return 0;
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "host:%s\n", st_form.str_host.c_str());
    LOG_DEBUG(CLOUD_LOG_TAG, "expire:%s\n", st_form.str_expire.c_str());
    LOG_DEBUG(CLOUD_LOG_TAG, "dir:%s\n", st_form.str_dir.c_str());
    LOG_DEBUG(CLOUD_LOG_TAG, "key:%s\n\n", st_form.str_key.c_str());
    int32_t n_http = 0;
    // Starts as a failure, so that a missing name or file, for which no transfer is made, is not
    // taken for a successful upload below.
    int32_t n_res = CURLE_READ_ERROR;
    cloud_form_post_t st_post;
    st_post.str_file_name = str_name;
    if (!str_name.empty()) {
        st_post.str_path = cloud_vi_file_path(str_name);
        if (mio_fileexist(st_post.str_path.c_str()) == 1)
            n_res = cloud_form_post(st_form, st_post, &n_http, nullptr, nullptr);
    }
    LOG_INFO(CLOUD_LOG_TAG, "res:%d http_code:%d", n_res, n_http);
    // Both tests are needed: the transfer must have completed and the storage must have answered
    // 204. Only then is the cloud told, by the object key, that the file has arrived.
    if (n_res == CURLE_OK && n_http == CLOUD_OSS_FILE_OK) {
        LOG_INFO(CLOUD_LOG_TAG, "send file success ...");
        if (deivce_cloud_file_send_end(reinterpret_cast<uint8_t *>(&st_form.str_key[0]),
                                       static_cast<uint32_t>(st_form.str_key.size()), nullptr) < 0) {
            LOG_ERROR(CLOUD_LOG_TAG, "deivce_cloud_file_send_end err ...");
        }
    } else {
        LOG_ERROR(CLOUD_LOG_TAG, "send file err ...");
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", 0);
    return 0;
}

int32_t Cloud::deivce_cloud_file_send_end(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    (void)p_data;
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    // An upload form with an empty key ends here as well, since its length is 0.
    if (p_recv == nullptr || n_len == 0) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_NOT_FOUND);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    std::string str_key(reinterpret_cast<const char *>(p_recv), n_len);
    mio_json *p_root = mio_json_createobject();
    std::string str_text;
    bool b_ok = p_root != nullptr && json_add_text(p_root, "key", str_key) &&
                json_print(p_root, &str_text);
    mio_json_delete(p_root);
    mio_json_release_heap();
    int32_t n_ret = CC_ERR_NOT_FOUND;
    if (!b_ok) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", n_ret);
    } else {
        // The key is wrapped as {"key": ...} and sent over the link, and the result of that send
        // is returned.
        LOG_DEBUG(CLOUD_LOG_TAG, "\ndate > \n%s\n\n", str_text.c_str());
        n_ret = web_socket_client_send(str_text.c_str(), static_cast<uint32_t>(str_text.size()),
                                       EN_CLOUD_TAG_FILE_SEND_END);
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_ret);
    return n_ret;
}

int32_t Cloud::deivce_cloud_updata_vi_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    (void)p_data;
    LOG_DEBUG(CLOUD_LOG_TAG, "start");
    Cloud &cloud = get_instance();
    mio_json *p_root = json_parse(p_recv, n_len);
    if (p_root == nullptr) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_MALFORMED);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    std::string str_md5_new, str_name_new, str_url;
    // All three strings are required; the chain stops at the first missing one, and the live
    // fields have not been touched by then.
    bool b_ok = json_string(p_root, "md5sum", &str_md5_new) &&
                json_string(p_root, "filename", &str_name_new) &&
                json_string(p_root, "url", &str_url);
    mio_json_delete(p_root);
    mio_json_release_heap();
    if (!b_ok) {
        LOG_ERROR(CLOUD_LOG_TAG, "error code %d", CC_ERR_IO);
        LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", CC_ERR_IO);
        return CC_ERR_IO;
    }
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        // The announced name and digest replace the live ones before the comparison and before any
        // download has finished.
        cloud.str_filename = str_name_new;
        cloud.str_md5 = str_md5_new;
    }
    LOG_INFO(CLOUD_LOG_TAG, "p_filename : %s", str_name_new.c_str());
    LOG_INFO(CLOUD_LOG_TAG, "p_md5 : %s", str_md5_new.c_str());
    LOG_INFO(CLOUD_LOG_TAG, "p_url : %s", str_url.c_str());

    // The node's own copy, as the MD5 report computes it.
    int32_t n_ret = CC_OK;
    std::string str_name, str_md5_old;
    int32_t n_name = cloud_vi_file_name(&str_name);
    if (n_name == CC_ERR_SYSENV) {
        LOG_ERROR(CLOUD_LOG_TAG, "get vi_file_name error...");
    } else {
        // The digest is taken from the file named by vi_file_name in the environment, not from the
        // announced file name.
        n_ret = n_name == CC_OK ? cloud_vi_file_md5(str_name, &str_md5_old) : n_name;
        cloud.n_vi_conf_file_status = n_ret == CC_OK ? 1 : 0;
        if (n_ret != CC_OK) {
            // An empty old digest differs from any real one, so a missing or unreadable local file
            // leads to a download.
            str_md5_old.clear();
            LOG_ERROR(CLOUD_LOG_TAG, "sdk_get_md5sum_value err...");
        }
    }
    LOG_INFO(CLOUD_LOG_TAG, "old_file_md5 : %s", str_md5_old.c_str());
    LOG_INFO(CLOUD_LOG_TAG, "new_file_md5 : %s", str_md5_new.c_str());
    // An exact text comparison: the local digest is lower-case hex, so the same digest in upper
    // case would count as an update.
    if (str_md5_old == str_md5_new) {
        LOG_INFO(CLOUD_LOG_TAG, "vi_file md5 no updata...");
    } else {
        LOG_INFO(CLOUD_LOG_TAG, "vi_file md5 is updata...");
        // The download runs in the pool, so this command returns at once. The value returned is
        // the result of the local digest, which is an error code when there was no readable local
        // file, even though the download was submitted.
        Threadpool::get_instance().submit(&Cloud::deivce_cloud_download_vi_file, str_name_new, str_url,
                                          str_md5_new);
    }
    LOG_DEBUG(CLOUD_LOG_TAG, "end:%d", n_ret);
    return n_ret;
}
