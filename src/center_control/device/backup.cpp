// Master/backup link with the peer controller (heartbeat and sync channels).
#include "device.h"
#include "sdk_log.h"

int Device::backup_sync_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer) {
    (void)data;
    (void)answer;
    LOG_DEBUG("DEVICE", "peer link not available in this build: %s (%u bytes) not mirrored", uri.c_str(), length);
    return 0;
}
