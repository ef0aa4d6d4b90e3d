// Distributed AV system driver (21 model ids, network or serial): each
// command is a one-element JSON array naming a "W" command code, sent as its
// compact text with nothing before or after it:
//   [{"cmd":"W0706","screenId":1,"layerId":2,"sourceType":3,"inputId":5,"cropId":0}]
// The system answers with an array of {"ack"} objects; the command is done
// when every element acknowledges "Ok", with the result list
// [{"valType":5,"val":1,"valDesc":"4.2"}]. No monitoring.
#pragma once

#include "order_driver.h"

// What its registry rows name: the command table and the send hook (which
// drops any result list the command carries in).
extern const driver_table_stru_t DISTRIBUTED_SYSTEM_COMMANDS;
int32_t pack_send_data_func_distributed_system(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data,
                                               uint32_t n_index);
