#include "order.h"

#include "sdk_log.h"

int32_t pack_match_init() {
    LOG_INFO("CENTRAL_CTRL", "order engine not available yet");
    return 0;
}
