/*
 * Loads the API account from its JSON record into memory, checks logins and tokens against that
 * copy, and masks secrets in text meant for the log. auth_init must succeed first; until then
 * logins and tokens are refused. A login password is hashed with the account's salt and iteration
 * count, compared with the stored hash and answered with the account's token, which later requests
 * present. One mutex guards the account and its loaded flag. The log functions use neither, so
 * they work before auth_init too.
 */
#include "http_auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board_paths.h"
#include "json_answer.h"
#include "mio_file.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

const char *const g_auth_unauthorized_answer = "{\"code\":-1000,\"message\":\"unauthorized\"}";

namespace {

// Both the length derived from a password and the decoded length a record's hash must have;
// changing it makes existing account records unreadable.
constexpr size_t AUTH_HASH_BYTES = 32;
constexpr size_t AUTH_TOKEN_BYTES = 32;
// Range for a record's iteration count. auth_hash_password itself accepts counts from 1 and shares
// only the upper bound.
constexpr uint32_t AUTH_ITERATIONS_MIN = 1000;
constexpr uint32_t AUTH_ITERATIONS_MAX = 10000000;
constexpr size_t AUTH_LOG_BODY_MAX = 8192;

typedef struct auth_account_stru_t {
    std::string str_user;
    std::string str_salt_hex;
    uint32_t n_iterations = 0;
    std::string str_hash_hex;
    std::string str_token;
} auth_account_t;

// Guards the two variables below. auth_init holds it across its file work, auth_check_login just
// long enough to copy the account.
std::mutex g_auth_lock;
auth_account_t g_auth_account;
// Set together with g_auth_account and not set back here, so a later auth_init that fails leaves
// the earlier account in use.
bool g_b_auth_loaded = false;

// High digit first and in lower case: 0xAF gives "af". A login compares hashes as hex text, so the
// stored hash has to be lower case as well.
std::string to_hex(const unsigned char *p_data, size_t n_len) {
    static const char arr_digits[] = "0123456789abcdef";
    std::string str_hex;
    str_hex.reserve(n_len * 2);
    for (size_t n = 0; n < n_len; ++n) {
        str_hex += arr_digits[p_data[n] >> 4];
        str_hex += arr_digits[p_data[n] & 0x0F];
    }
    return str_hex;
}

// Empty or odd-length text fails with *p_out untouched; a bad digit fails with the bytes decoded
// so far left in it. Callers may use the output only after true.
bool from_hex(const std::string &str_hex, std::string *p_out) {
    if (str_hex.empty() || str_hex.size() % 2 != 0)
        return false;
    p_out->clear();
    for (size_t n = 0; n < str_hex.size(); n += 2) {
        char arr_pair[3] = {str_hex[n], str_hex[n + 1], '\0'};
        char *p_end = nullptr;
        long n_val = std::strtol(arr_pair, &p_end, 16);
        // strtol skips a leading blank or sign, so "+5" would pass as 5 without the test of the
        // first character. A bad second character shows in p_end.
        if (*p_end != '\0' || !std::isxdigit(static_cast<unsigned char>(arr_pair[0])))
            return false;
        *p_out += static_cast<char>(n_val);
    }
    return true;
}

// Two empty strings do not match, so an absent token cannot pass for an absent one. The time
// CRYPTO_memcmp takes does not tell where the bytes differ.
bool equal_secret(const std::string &str_a, const std::string &str_b) {
    return str_a.size() == str_b.size() && !str_a.empty() &&
           CRYPTO_memcmp(str_a.data(), str_b.data(), str_a.size()) == 0;
}

// Reads an account record; b_need_token for the account file (the factory
// default has none). 0 or CC_ERR_MALFORMED.
int32_t account_read(const std::string &str_path, bool b_need_token, auth_account_t *p_acc) {
    mio_json *p_root = mio_json_fromfile(str_path.c_str());
    if (p_root == nullptr)
        return CC_ERR_MALFORMED;
    p_acc->str_user = json_text(p_root, "user");
    p_acc->str_salt_hex = json_text(p_root, "salt");
    p_acc->str_hash_hex = json_text(p_root, "hash");
    p_acc->str_token = json_text(p_root, "token");
    const mio_json *p_iter = mio_json_getobjectitem(p_root, "iterations");
    // A missing or non-numeric count becomes 0, which the range check below refuses.
    double f_iter = (p_iter != nullptr && cJSON_IsNumber(p_iter)) ? p_iter->valuedouble : 0;
    mio_json_delete(p_root);
    mio_json_release_heap();
    std::string str_bytes;
    // Tested as a double before the cast, since converting a value outside uint32_t's range is
    // undefined.
    if (f_iter < AUTH_ITERATIONS_MIN || f_iter > AUTH_ITERATIONS_MAX)
        return CC_ERR_MALFORMED;
    p_acc->n_iterations = static_cast<uint32_t>(f_iter);
    // str_bytes is overwritten by the second call, so the size test applies to the hash; the salt
    // may have any non-zero length.
    if (p_acc->str_user.empty() || !from_hex(p_acc->str_salt_hex, &str_bytes) ||
        !from_hex(p_acc->str_hash_hex, &str_bytes) || str_bytes.size() != AUTH_HASH_BYTES) {
        return CC_ERR_MALFORMED;
    }
    if (b_need_token && (!from_hex(p_acc->str_token, &str_bytes) || str_bytes.size() != AUTH_TOKEN_BYTES)) {
        return CC_ERR_MALFORMED;
    }
    return CC_OK;
}

// Writes the account file whole, readable and writable by the service only.
int32_t account_write(const std::string &str_path, const auth_account_t &acc) {
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr)
        return CC_ERR_MALFORMED;
    mio_json_additemtoobject(p_root, "user", mio_json_createstring(acc.str_user.c_str()));
    mio_json_additemtoobject(p_root, "salt", mio_json_createstring(acc.str_salt_hex.c_str()));
    mio_json_additemtoobject(p_root, "iterations", mio_json_createnumber(acc.n_iterations));
    mio_json_additemtoobject(p_root, "hash", mio_json_createstring(acc.str_hash_hex.c_str()));
    mio_json_additemtoobject(p_root, "token", mio_json_createstring(acc.str_token.c_str()));
    char *p_text = mio_json_print(p_root);
    mio_json_delete(p_root);
    if (p_text == nullptr)
        return CC_ERR_MALFORMED;
    std::string str_text = p_text;
    free(p_text);
    mio_json_release_heap();

    // In the same folder, so the rename below replaces the account file in one step. A leftover
    // temporary file is removed first because O_EXCL fails on an existing name.
    std::string str_tmp = str_path + ".tmp";
    ::unlink(str_tmp.c_str());
    int n_fd = ::open(str_tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (n_fd < 0)
        return CC_ERR_IO;
    // The umask may clear bits of the mode given to open; this sets exactly 0600.
    bool b_ok = ::fchmod(n_fd, 0600) == 0;
    size_t n_done = 0;
    // A write may take only part of the text, so n_done advances until all is out. An interrupted
    // call is repeated; any other result of zero or less ends the loop as a failure.
    while (b_ok && n_done < str_text.size()) {
        ssize_t n_wr = ::write(n_fd, str_text.data() + n_done, str_text.size() - n_done);
        if (n_wr < 0 && errno == EINTR)
            continue;
        b_ok = n_wr > 0;
        if (b_ok)
            n_done += static_cast<size_t>(n_wr);
    }
    // Flushed before the rename, so that after a power loss the account's name does not stand for
    // a file whose content never reached the disk.
    b_ok = b_ok && ::fsync(n_fd) == 0;
    // close comes first in the expression so that the descriptor is released after an earlier
    // failure too.
    b_ok = (::close(n_fd) == 0) && b_ok;
    if (!b_ok || ::rename(str_tmp.c_str(), str_path.c_str()) != 0) {
        ::unlink(str_tmp.c_str());
        return CC_ERR_IO;
    }
    return CC_OK;
}

bool new_token(std::string *p_token) {
    unsigned char arr_raw[AUTH_TOKEN_BYTES];
    if (RAND_bytes(arr_raw, sizeof(arr_raw)) != 1)
        return false;
    *p_token = to_hex(arr_raw, sizeof(arr_raw));
    // A plain memset of a buffer about to go out of scope may be optimised away; this call is not.
    OPENSSL_cleanse(arr_raw, sizeof(arr_raw));
    return true;
}

// Case-insensitive search of str_word in str_text from n_from.
size_t find_nocase(const std::string &str_text, const char *p_word, size_t n_from = 0) {
    size_t n_word = std::strlen(p_word);
    if (n_word == 0)
        return n_from <= str_text.size() ? n_from : std::string::npos;
    // Only where the first letter matches is the whole word compared.
    char c_lower = static_cast<char>(std::tolower(static_cast<unsigned char>(p_word[0])));
    char c_upper = static_cast<char>(std::toupper(static_cast<unsigned char>(p_word[0])));
    // Written as a sum because size() - n_word would wrap for a text shorter than the word.
    for (size_t n = n_from; n + n_word <= str_text.size(); ++n) {
        char c = str_text[n];
        if ((c == c_lower || c == c_upper) && ::strncasecmp(str_text.c_str() + n, p_word, n_word) == 0)
            return n;
    }
    return std::string::npos;
}

}  // namespace

int32_t auth_hash_password(const std::string &str_password, const std::string &str_salt_hex,
                           uint32_t n_iterations, std::string *p_hash_hex) {
    std::string str_salt;
    // The upper bound also keeps the count within int for the cast below. *p_hash_hex is written
    // only on success.
    if (!from_hex(str_salt_hex, &str_salt) || n_iterations < 1 || n_iterations > AUTH_ITERATIONS_MAX) {
        return CC_ERR_MALFORMED;
    }
    unsigned char arr_hash[AUTH_HASH_BYTES];
    if (PKCS5_PBKDF2_HMAC(str_password.data(), static_cast<int>(str_password.size()),
                          reinterpret_cast<const unsigned char *>(str_salt.data()),
                          static_cast<int>(str_salt.size()), static_cast<int>(n_iterations), EVP_sha256(),
                          sizeof(arr_hash), arr_hash) != 1) {
        return CC_ERR_MALFORMED;
    }
    *p_hash_hex = to_hex(arr_hash, sizeof(arr_hash));
    OPENSSL_cleanse(arr_hash, sizeof(arr_hash));
    return CC_OK;
}

int32_t auth_init() {
    std::lock_guard<std::mutex> lock(g_auth_lock);
    std::string str_path = board_path(BP_API_ACCOUNT_FILE);
    auth_account_t acc;
    if (account_read(str_path, true, &acc) == CC_OK) {
        ::chmod(str_path.c_str(), 0600);
        g_auth_account = acc;
        g_b_auth_loaded = true;
        LOG_INFO("TRANSFER", "api account loaded, user %s", acc.str_user.c_str());
        return CC_OK;
    }
    // Tells a damaged file from a first start, where a missing file is normal and not logged.
    if (mio_fileexist(str_path.c_str()))
        LOG_ERROR("TRANSFER", "api account file unreadable, factory account restored");
    // acc may hold fields of the failed read. This read replaces them, and new_token then replaces
    // whatever token it found.
    if (account_read(board_path(BP_API_ACCOUNT_DEFAULT), false, &acc) != CC_OK) {
        LOG_ERROR("TRANSFER", "no factory api account: every request is refused");
        LOG_ERROR("TRANSFER", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    if (!new_token(&acc.str_token)) {
        LOG_ERROR("TRANSFER", "error code %d", CC_ERR_IO);
        return CC_ERR_IO;
    }
    int32_t n_ret = account_write(str_path, acc);
    // A failed write is only logged: the account is still put in use, with its new token held in
    // memory alone.
    if (n_ret != CC_OK)
        LOG_ERROR("TRANSFER", "api account file not written: error code %d", n_ret);
    g_auth_account = acc;
    g_b_auth_loaded = true;
    LOG_INFO("TRANSFER", "api account created from the factory default, user %s", acc.str_user.c_str());
    return CC_OK;
}

int32_t auth_check_login(const std::string &str_user, const std::string &str_password,
                         std::string *p_token_out) {
    auth_account_t acc;
    {
        // Works on a copy, so that the slow password hash does not hold up token checks on other
        // threads.
        std::lock_guard<std::mutex> lock(g_auth_lock);
        if (!g_b_auth_loaded)
            return CC_ERR_IO;
        acc = g_auth_account;
    }
    std::string str_hash;
    // Hashed before the user name is judged, so a wrong name costs as much time as a wrong
    // password; the log line does not tell which was wrong.
    bool b_hash_ok = auth_hash_password(str_password, acc.str_salt_hex, acc.n_iterations, &str_hash) == CC_OK;
    bool b_user_ok = equal_secret(str_user, acc.str_user);
    if (!b_hash_ok || !equal_secret(str_hash, acc.str_hash_hex) || !b_user_ok) {
        LOG_INFO("TRANSFER", "login refused");
        return CC_ERR_MISSING_ARG;
    }
    if (p_token_out != nullptr)
        *p_token_out = acc.str_token;
    return CC_OK;
}

bool auth_token_valid(const std::string &str_token) {
    std::lock_guard<std::mutex> lock(g_auth_lock);
    return g_b_auth_loaded && equal_secret(str_token, g_auth_account.str_token);
}

bool auth_bearer_valid(const std::string &str_authorization) {
    static const char arr_scheme[] = "Bearer ";
    // sizeof counts the terminating NUL, hence the - 1: the value must be longer than the 7
    // characters of "Bearer ", whose case is ignored.
    if (str_authorization.size() <= sizeof(arr_scheme) - 1 ||
        ::strncasecmp(str_authorization.c_str(), arr_scheme, sizeof(arr_scheme) - 1) != 0) {
        return false;
    }
    std::string str_token = str_authorization.substr(sizeof(arr_scheme) - 1);
    // Extra blanks around the token are dropped: "bearer  ab12 " checks "ab12". A value of blanks
    // only is refused.
    size_t n_first = str_token.find_first_not_of(' ');
    if (n_first == std::string::npos)
        return false;
    str_token.erase(0, n_first);
    str_token.erase(str_token.find_last_not_of(' ') + 1);
    return auth_token_valid(str_token);
}

std::string auth_query_token(const std::string &str_target) {
    size_t n_q = str_target.find('?');
    while (n_q != std::string::npos) {
        // Compared right after '?' or '&', so "xtoken=" does not count. In "/a?x=1&token=ab&y=2"
        // the '&' at 6 puts the value at 13 and its end at 15, giving "ab". The first such key
        // wins, and its value is not percent-decoded.
        if (str_target.compare(n_q + 1, 6, "token=") == 0) {
            size_t n_val = n_q + 7;
            size_t n_end = str_target.find('&', n_val);
            return str_target.substr(n_val, n_end == std::string::npos ? std::string::npos : n_end - n_val);
        }
        n_q = str_target.find('&', n_q + 1);
    }
    return std::string();
}

std::string auth_header_for_log(const std::string &str_name, const std::string &str_value) {
    if (::strcasecmp(str_name.c_str(), "Authorization") == 0 ||
        ::strcasecmp(str_name.c_str(), "Cookie") == 0 ||
        ::strcasecmp(str_name.c_str(), "Proxy-Authorization") == 0) {
        return "******";
    }
    // Other headers can carry a target or a token inside their value, so they go through the same
    // masking.
    return auth_uri_for_log(str_value);
}

std::string auth_uri_for_log(const std::string &str_text) {
    std::string str_out = str_text;
    for (const char *p_key : {"token=", "password="}) {
        size_t n_at = find_nocase(str_out, p_key);
        while (n_at != std::string::npos) {
            size_t n_val = n_at + std::strlen(p_key);
            // Only a key at the start or after one of these separators is masked; "mytoken=" is
            // left as it is.
            bool b_key_start = n_at == 0 || std::strchr("?&; \"", str_out[n_at - 1]) != nullptr;
            bool b_quoted = n_val < str_out.size() && str_out[n_val] == '"';
            if (b_quoted)
                ++n_val;
            // A quoted value runs to its closing quote, an unquoted one to the next separator, and
            // either to the end of the text when none follows. "/a?token=ab12&x=1" becomes
            // "/a?token=******&x=1".
            size_t n_end = b_quoted ? str_out.find('"', n_val) : str_out.find_first_of("& \"\r\n", n_val);
            if (n_end == std::string::npos)
                n_end = str_out.size();
            if (b_key_start && n_end > n_val)
                str_out.replace(n_val, n_end - n_val, "******");
            // Goes on from the value's start, which lies past this key whether or not the text was
            // replaced, so the loop advances.
            n_at = find_nocase(str_out, p_key, n_val);
        }
    }
    // A bearer token, wherever a head carried it (inside another header's
    // value, a user agent, a target).
    size_t n_at = find_nocase(str_out, "bearer ");
    while (n_at != std::string::npos) {
        size_t n_val = str_out.find_first_not_of(' ', n_at + 7);
        size_t n_end = n_val == std::string::npos ? std::string::npos : str_out.find_first_of(" \"&,;\r\n\t", n_val);
        if (n_end == std::string::npos)
            n_end = str_out.size();
        if (n_val != std::string::npos && n_end > n_val && str_out.compare(n_val, n_end - n_val, "******") != 0)
            str_out.replace(n_val, n_end - n_val, "******");
        n_at = find_nocase(str_out, "bearer ", n_at + 7);
    }
    return str_out;
}

std::string auth_body_for_log(const std::string &str_body) {
    // A body naming none of these words skips the JSON parse and is logged as received, up to the
    // limit.
    if (find_nocase(str_body, "password") == std::string::npos && find_nocase(str_body, "token") == std::string::npos &&
        find_nocase(str_body, "eventData") == std::string::npos) {
        if (str_body.size() <= AUTH_LOG_BODY_MAX)
            return str_body;
        return str_body.substr(0, AUTH_LOG_BODY_MAX) + "...(" + std::to_string(str_body.size()) + " bytes)";
    }
    mio_json *p_tree = mio_json_parse(str_body.c_str());
    // Text that cannot be parsed cannot be masked member by member, so only its length is logged.
    if (p_tree == nullptr)
        return "(" + std::to_string(str_body.size()) + " bytes, not logged)";
    mask_secrets(p_tree);
    char *p_text = mio_json_printunformatted(p_tree);
    mio_json_delete(p_tree);
    std::string str_out = p_text != nullptr ? p_text : "";
    free(p_text);
    mio_json_release_heap();
    // Cut only after masking, since cut JSON would no longer parse. The length given is that of
    // the body received, not of the reprinted text.
    if (str_out.size() > AUTH_LOG_BODY_MAX) {
        str_out = str_out.substr(0, AUTH_LOG_BODY_MAX) + "...(" + std::to_string(str_body.size()) + " bytes)";
    }
    return str_out;
}
