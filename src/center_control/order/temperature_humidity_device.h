// Temperature and humidity sensor driver (model 0xF00527): Modbus RTU,
// holding registers 0 (temperature) and 1 (humidity) of slave 1, both in
// tenths; temperatures above 10000 are negative (10001 is -0.1). Each poll
// feeds both readings to the rules' value store and pushes the ones that
// changed.
#pragma once

#include "order_driver.h"

typedef struct device_temperature_humidity_info_stru_t {
    float f_data_temp;
    float f_data_humi;
} temperature_humidity_data_t;

// Monitor block: the readings last compared and those of the latest poll.
typedef struct temperature_humidity_monitor_info_stru_t {
    temperature_humidity_data_t st_old_data;
    temperature_humidity_data_t st_new_data;
} temperature_humidity_monitor_data_t;

// Registry hooks.
int32_t pack_send_data_func_temperature_humidity(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t get_data_process_func_temperature_humidity(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t unpack_process_func_temperature_humidity(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t device_state_monitor_process_func_temperature_humidity(device_bind_iter_t it_bind, uint32_t n_row);
int32_t device_monitor_process_func_temperature_humidity(device_bind_iter_t it_bind, uint32_t n_flag);

// CRC-16/MODBUS of the first length bytes; its low byte travels first.
uint16_t modbus_rtu_check(const uint8_t *data, uint8_t length);
// Builds and pushes the monitor reports of one sensor from its block.
int32_t monitor_data_process_temperature_humidity_function_default(device_bind_iter_t it_bind);
