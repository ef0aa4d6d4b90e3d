#include "http.h"

#include "sdk_log.h"

int web_server_init() {
    LOG_INFO("DEVICE", "web servers not available in this build");
    return 0;
}

int32_t web_socket_send(const char *p_data, uint32_t n_length, uint32_t n_code) {
    (void)p_data;
    (void)n_length;
    (void)n_code;
    return 0;
}
