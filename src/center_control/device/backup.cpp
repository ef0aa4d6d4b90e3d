// The Device side of the peer link: one request on the heartbeat or the sync
// channel (backup_link.h does the work).
#include "backup_link.h"
#include "device.h"

int Device::backup_sync_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer) {
    return backup_sync_send(data, length, uri, answer, PEER_ANSWER_BUF_SIZE);
}

int Device::backup_heartbeat_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer, uint32_t n_cap) {
    return backup_channel_send(BACKUP_CHANNEL_HEARTBEAT, data, length, uri, answer, n_cap);
}

int Device::backup_sync_send(int8_t *data, uint32_t length, std::string uri, int8_t *answer, uint32_t n_cap) {
    return backup_channel_send(BACKUP_CHANNEL_SYNC, data, length, uri, answer, n_cap);
}
