// Media player drivers: the binary protocol (frames CC 55 CC 55 ..., a default
// set of nine commands and the MD0 set of five) and the HTTPS REST interface
// on port 16674, whose send hook makes the request itself and pushes the result.
#pragma once

#include <string>

#include "order_driver.h"

// Binary protocol, default set.
int32_t pack_send_data_func_media(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t get_data_process_func_media(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t unpack_process_func_media(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
// Binary protocol, MD0 set.
int32_t pack_send_data_func_media_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t get_data_process_func_media_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t unpack_process_func_media_MD0(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
