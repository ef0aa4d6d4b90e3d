// Multimedia player driver (models 0xF0051D to 0xF00520): fixed frames
// 55 AA ... 56; any frame holding AA 55 00 is the player's answer.
#pragma once

#include "order_driver.h"

int32_t pack_send_data_func_multimedia_player(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t get_data_process_func_multimedia_player(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t unpack_process_func_multimedia_player(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
