// Helpers shared by the units of Cloud (cloud.cpp: account, log-in and
// cloud commands; cloud_file.cpp: the UI files exchanged with the cloud).
// Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "json_answer.h"
#include "mio_json.h"

constexpr const char *CLOUD_LOG_TAG = "DEVICE";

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
