// Helpers shared by the units of Cloud (cloud.cpp: account, log-in and
// cloud commands; cloud_file.cpp: the UI files exchanged with the cloud).
// Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mio_json.h"

constexpr const char *CLOUD_LOG_TAG = "DEVICE";

// String member of an object, "" when missing or not a string.
std::string cloud_json_text(const mio_json *p_obj, const char *p_key);
// String member into *p_out; false (and *p_out untouched) when missing or
// not a string.
bool cloud_json_string(const mio_json *p_obj, const char *p_key, std::string *p_out);
// Adds a member; false when it can't be created (nothing added then).
bool cloud_json_add_text(mio_json *p_obj, const char *p_key, const std::string &str_value);
bool cloud_json_add_number(mio_json *p_obj, const char *p_key, double n_value);
// Unformatted text of a tree; false when it can't be printed.
bool cloud_json_print(const mio_json *p_obj, std::string *p_text);
// Parses n_len bytes (no NUL needed) as one JSON document; null when empty
// or not JSON.
mio_json *cloud_json_parse(const uint8_t *p_text, size_t n_len);
// libcurl write callback that appends to the std::string at stream, up to
// CLOUD_HTTP_ANSWER_MAX bytes.
size_t cloud_append_answer(void *ptr, size_t size, size_t nmemb, void *stream);
// A GET in the common form of the cloud path p_path_prefix followed by the
// node's serial number; the HTTP status, the answer body in *p_answer.
int32_t cloud_get_for_node(const char *p_path_prefix, size_t (*p_receive)(void *, size_t, size_t, void *),
                           std::string *p_answer);
// libcurl's global set-up, once per process.
void cloud_curl_global_init();
// TLS of every cloud transfer on a libcurl handle: the peer's chain against
// the board's trusted authorities, the host name against the certificate.
void cloud_curl_tls(void *p_curl);
