// Virtual PC power control (model 0xF004ED): a networked PC as a bindable
// device. Power on sends a Wake-on-LAN magic packet as a UDP broadcast to
// port 9, power off the text "pcoff" over TCP to the PC's port 9000, both
// through the device-SDK link; the PC answers nothing, so the driver pushes
// each command's result itself. The monitor pings the PC and pushes its
// reachability ("switch") when it changes.
#pragma once

#include <string>

#include "order_driver.h"

// Monitor block: the reachability last compared and that of the latest ping
// (0 no answer, 1 answer).
typedef struct device_virtual_power_monitor_info_stru_t {
    uint8_t n_channel_old_state;
    uint8_t n_channel_new_state;
} device_virtual_power_monitor_data_t;

// Registry hooks.
int32_t pack_send_data_func_virtual_power(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data, uint32_t n_index);
int32_t device_monitor_process_func_virtual_power(device_bind_iter_t p_device_iter, uint32_t n_operate_type);
int32_t device_monitor_order_init_process_func_virtual_power(device_bind_iter_t p_device_iter, cJSON *p_data);

// (1, 0) wakes the PC of the MAC text, (0, 1) sends "pcoff" to the address.
// The SDK request's result; -3 for any other pair.
int32_t virtual_power_control(const std::string &str_args, uint8_t n_cmd_type, uint8_t n_control_type);
// Appends the magic packet of the MAC to *p_data. -3 without p_data, -18
// for a MAC that is not six hexadecimal fields of one or two digits with
// one separator (":", or "-" when the text has one) and nothing after.
int32_t get_power_magic_pack(const std::string &str_mac, std::string *p_data);
// Pings the address once (1 s at most) and stores 1 (answer) or 0 in
// *p_state. -18 when the ping program cannot be started (*p_state
// untouched). An address that is neither an IP literal nor a host name
// (a text starting with "-" included) gives 0 without starting anything.
int32_t get_device_state_ping(uint8_t *p_state, const std::string &str_ip);
