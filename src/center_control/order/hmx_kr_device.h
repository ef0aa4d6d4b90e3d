// HDMI matrix driver (models 0xF00537 and 0xF00538): short ASCII command
// texts sent alone, no terminator ("All$.", "3All.", "1B2,3,4.",
// "USER/O/3:0119%;"). Any packet from the matrix answers the waiting
// command: success with [{"valType":5,"val":1,"valDesc":"type"}]. A
// synchronous command's caller is woken 50 ms after the answer, which spaces
// the matrix's next command. No monitoring.
#pragma once

#include "order_driver.h"

// What its registry rows name: the command table (its replies read with the
// pause after them) and the send hook (every command is answered).
extern const driver_table_stru_t HMX_KR_COMMANDS;
int32_t pack_send_data_func_hmx_kr(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data, uint32_t n_index);
