// Relay module (models 0xF004FF to 0xF00501) and dimming module (0xF00502,
// 0xF00503) drivers: 8-byte frames
// B2 <address> <command> <channel mask> <pause> <value> <sum> 2B, answered
// with FE <module kind> .. <sum> EF. The preset builders serve the dimming
// module's table too.
#pragma once

#include "order_driver.h"

typedef enum relay_module_preset_action_e {
    RELAY_MODULE_PRESET_ENTRY = 0,
    RELAY_MODULE_PRESET_SAVE = 1,
    RELAY_MODULE_PRESET_QUIT = 2,
} relay_module_preset_action_e;

// The command tables their registry rows name.
extern const driver_table_stru_t RELAY_MODULE_COMMANDS;
extern const driver_table_stru_t DIMMING_MODULE_COMMANDS;

// Frame builders shared by both modules' tables.
int32_t module_preset_call_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t module_preset_set_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
// Reply check of a module of the given kind (0x01 relay, 0x02 dimming):
// commands whose id is one of the two preset ids accept any frame, the others
// want the 8-byte reply with a good sum. Ends the command with the list
// [{"valType":5,"val":1,"valDesc":"4.2"}] or leaves it waiting.
int32_t module_unpack_check(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_reference,
                            uint32_t n_preset_id_a, uint32_t n_preset_id_b);
