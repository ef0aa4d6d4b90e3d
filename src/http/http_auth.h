// Access to the web API: the node's login account and API token, the token
// check of requests, and the log forms of what a request carries.
//
// The account is one settings record in its own file (BP_API_ACCOUNT_FILE,
// mode 0600), outside the configuration folder, so it never travels in the
// configuration archive or to the peer controller: the user name, a salted
// PBKDF2-HMAC-SHA256 hash of the password and the token. The first start
// takes the account from the factory default (BP_API_ACCOUNT_DEFAULT, which
// holds only the hash) and draws the token at random.
#pragma once

#include <cstdint>
#include <string>

// Body of the 401 answer to a request without a valid token.
extern const char *const g_auth_unauthorized_answer;

// Loads the account, creating the account file from the factory default
// (with a new random token) when it is missing or unreadable. 0, or
// negative when there is no account (then every token is refused).
int32_t auth_init();

// Checks a login against the account. 0 with the token copied to
// *p_token_out; CC_ERR_MISSING_ARG for a wrong user name or password;
// CC_ERR_IO when no account is loaded.
int32_t auth_check_login(const std::string &str_user, const std::string &str_password,
                         std::string *p_token_out);
// Whether str_token is the node's current token (constant-time comparison).
bool auth_token_valid(const std::string &str_token);
// Whether an Authorization header value is "Bearer <current token>".
bool auth_bearer_valid(const std::string &str_authorization);
// Value of the query key "token" of a request target ("" when none).
std::string auth_query_token(const std::string &str_target);

// PBKDF2-HMAC-SHA256 of a password as hex text (32 bytes), the salt given as
// hex text. 0, or CC_ERR_MALFORMED for a bad salt or iteration count.
int32_t auth_hash_password(const std::string &str_password, const std::string &str_salt_hex,
                           uint32_t n_iterations, std::string *p_hash_hex);

// Log forms. A header: the value of a credential header masked, any other
// as log text. A target or any log text: the values of the query keys
// "token" and "password" and a bearer token wherever it stands masked.
// A body: "password" and "token" members masked at any depth of a JSON body;
// other text naming them is replaced by its length; long bodies are cut.
std::string auth_header_for_log(const std::string &str_name, const std::string &str_value);
std::string auth_uri_for_log(const std::string &str_text);
std::string auth_body_for_log(const std::string &str_body);
