// Display controller driver (models 0x6124 and 0x6126, "variant 1", and the
// default models 0x6207, 0x620F, 0x640F, 0x6208, 0x6214, 0x6212): the
// register protocol. Every command reads or writes one 32-bit register:
//
//   55 AA ACK Labels Src Dest DevType Port Board(2) Code PacketType Reg(4) Len(2) data.. sum(2)
//
// little-endian, sum = 16-bit sum of bytes 2 .. n-3 plus 0x5555, low byte
// first. The controller answers AA 55 with the register echoed and the sum
// over its own bytes. Three command tables (default, variant 1, variant 2;
// 0x6126 builds with the third and parses with the second), the hooks of
// the registry rows, the state and data monitors with their change reports,
// and six variant-1 command pairs that no table holds.
#pragma once

#include <cstdint>

#include "order_driver.h"

// Monitor block of one monitored controller: the values read by the last
// pass and, in the _old copies, the values last taken into a report.
typedef struct controller_screen_info_stru_t {
    uint8_t n_display_mode;  // 0 normal, 1 freeze, 2 fade to black, 3 other
    uint8_t n_normal_enable;
    uint8_t n_freeze_enable;
    uint8_t n_ftb_enable;
    uint8_t n_bkg_enable;
    uint8_t n_osd_enable;
    uint8_t n_screen3D_enable;
    uint8_t n_screenHDR_enable;
    uint8_t n_brightness;
    uint8_t n_preset_id;
    uint8_t n_display_mode_old;
    uint8_t n_normal_enable_old;
    uint8_t n_freeze_enable_old;
    uint8_t n_ftb_enable_old;
    uint8_t n_bkg_enable_old;
    uint8_t n_osd_enable_old;
    uint8_t n_screen3D_enable_old;
    uint8_t n_screenHDR_enable_old;
    uint8_t n_brightness_old;
    uint8_t n_preset_id_old;
    uint8_t arr_layer_source_id[6];
    uint8_t arr_layer_source_id_old[6];
} controller_screen_info_t, device_controller_monitor_data_t;

// ---- what the registry rows name -------------------------------------------------------
// The command tables (default, variant 1, variant 2), the state probes
// (default, variant 1), the reply hooks (short frames dumped and dropped,
// the table's check then the port's rest) and the data hooks.
extern const driver_table_stru_t CONTROLLER_COMMANDS;
extern const driver_table_stru_t CONTROLLER_F1_COMMANDS;
extern const driver_table_stru_t CONTROLLER_F2_COMMANDS;
extern const driver_probe_stru_t CONTROLLER_HEARTBEAT;
extern const driver_probe_stru_t CONTROLLER_F1_HEARTBEAT;
int32_t unpack_process_func_controller(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t unpack_process_func_controller_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t device_monitor_process_func_controller_default(device_bind_iter_t it_bind, uint32_t n_flag);
int32_t device_monitor_process_func_controller_function_1(device_bind_iter_t it_bind, uint32_t n_flag);

// ---- variant-1 commands outside the tables --------------------------------------------
// No row and no caller binds them; they build and accept these frames:
// get source state (read 0x022000EC), screen scaling (0x02200000), save and
// delete template (0x02200071, 0x02200072), layer offset (0x02200001, two
// 16-bit values) and screen cut (0x02200005, four 16-bit values).
int32_t controller_pack_get_source_state_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t controller_unpack_get_source_state_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t controller_pack_screen_scaling_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t controller_unpack_screen_scaling_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t controller_pack_save_template_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t controller_unpack_save_template_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t controller_pack_delete_template_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t controller_unpack_delete_template_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t controller_pack_layer_offset_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t controller_unpack_layer_offset_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t controller_pack_screen_cut_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t controller_unpack_screen_cut_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
