// Video-wall splicer driver (20 model ids, network or serial): every command
// is a one-element JSON array, printed compact with nothing before or after
// it, whose object starts with the five-character command code:
//   [{"cmd":"W0605","deviceId":1,"screenId":0,"presetId":3}]
// "W" codes set something, "R" codes read. The splicer answers with an array
// whose first object carries "ack" ("Ok" when accepted) and "cmd" (the code
// answered); only that answer completes a waiting command. A set command's
// result is [{"valType":5,"val":0,"valDesc":"success"}], a read command's
// [{"valType":11,"val":<the whole answer>,"valDesc":"ScreenInfo"}]. A
// refused or foreign answer leaves the command waiting until its time-out.
//
// Parameters are read by position, "val" only; numbers as their integer part
// saturated to 32 bits, texts as they stand. Nothing is range-checked: the
// splicer judges the values.
#pragma once

#include "order_driver.h"

// The longest command text that fits one SDK request with its envelope.
extern const uint32_t SPLICE_TEXT_MAX;

// Registry hooks.
int32_t pack_send_data_func_splice(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data, uint32_t n_index);
int32_t get_data_process_func_splice(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
// The reply check of the sent command's row; an acknowledged synchronous
// command then pauses the matcher 50 ms (the splicer needs the gap before
// its next command).
int32_t unpack_process_func_splice(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
