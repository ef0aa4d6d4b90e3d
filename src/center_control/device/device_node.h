// Helpers shared by the node units of Device (start-up, store, routes,
// reports): the node file paths and the builders of
// the node views that the routes answer and the reports push.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"
#include "httpevent.h"

// device.json and custom_file.json with their backups and factory defaults.
#define BP_DEVICE_JSON "/userdata/iot/conf/device/device.json"
#define BP_DEVICE_JSON_BAK "/userdata/iot/conf/device/device.json.bak"
#define BP_DEVICE_JSON_DEFAULT "/usr/process/etc/vrz4700/default/device.json"
#define BP_DEVICE_CONF_DIR "/userdata/iot/conf/device"
#define BP_CUSTOM_JSON "/userdata/iot/conf/custom/custom_file.json"
#define BP_CUSTOM_JSON_BAK "/userdata/iot/conf/custom/custom_file.json.bak"
#define BP_CUSTOM_JSON_DEFAULT "/usr/process/etc/vrz4700/default/custom_file.json"
#define BP_CUSTOM_CONF_DIR "/userdata/iot/conf/custom"
#define BP_UPLOAD_FILE "/userdata/iot/file/file"

// Guards upgd_rate and reboot_upgd_rate of Device (the upgrade's progress
// and the snapshot that device.json carries across a reboot).
extern std::mutex g_upgd_lock;

// The port record built from the first element of a network answer (an
// answer without element gives the record with empty addresses).
net_info_stru_t device_port_record(const GetDeviceNetInfo &st_net);
// Asks the SDK for the node's own network port (slot 100, port 0); the
// request result, with the port record filled on success.
int32_t device_query_node_port(net_info_stru_t *p_port);

// The "data" trees of the node views that routes answer and reports push;
// null when a member could not be built.
// node/subcards from the given list (the caller holds st_subcard_info_lock
// when the list is the live one).
mio_json *device_subcards_view(const std::vector<device_info_stru_t> &arr_cards);
// node/ethernet: the node's network ports.
mio_json *device_ethernet_view();
// node/networkport-link: the link state of each port.
mio_json *device_net_link_view();

// Pushes the sub-card view built from the live list; the caller holds st_subcard_info_lock.
void device_push_subcards_locked();
